// Demo content of the profile and the congregation's administration: contact
// data and general information of the congregation, a staff member with two
// rights for a month, and two more congregations for the directory.
#include "platform/host/DemoData.h"

#include "platform/docdb/Client.h"

namespace host {

// Merges into the existing congregation and Miriam's profile, then adds two new congregations. No
// path here returns an error text.
std::optional<QString> demoProfile(DemoContext& demo)
{
    // A merge touches only these two fields, so the name and other data of the congregation stay.
    demo.merge(QStringLiteral("churches/") + demo.churchId,
               {{QStringLiteral("contactEmail"), QStringLiteral("gemeindebuero@demo.brisvaner.invalid")},
                {QStringLiteral("generalInfo"),
                 QStringLiteral("Gottesdienst ist jeden Sonntag um 10 Uhr, parallel dazu Kindergottesdienst. "
                                "Das Gemeindebüro ist dienstags und donnerstags von 9 bis 12 Uhr besetzt.")}});

    // Miriam helps with the calendar and the news until the end of next month.
    docdb::Map rights;
    // All six rights are written as false first and two are then switched on, so the stored map
    // states each of them explicitly. A new right belongs in this list even if it stays off.
    for (const char* key : {"canEditCalendar", "canManageMembers", "canPostNews", "canEditChurchDetails",
                            "canCreateChannels", "canReserveRooms"})
        rights[QString::fromLatin1(key)] = false;
    rights[QStringLiteral("canEditCalendar")] = true;
    rights[QStringLiteral("canPostNews")] = true;
    // The rights end 45 days from today at 18:00, so that number decides how long the demo shows
    // them as valid.
    demo.merge(QStringLiteral("profiles/") + demo.miriam->uid,
               {{QStringLiteral("role"), QStringLiteral("staff")},
                {QStringLiteral("customPermissions"), rights},
                {QStringLiteral("permissionsValidUntil"), demo.at(45, 18)}});

    // Plain UTF-8 literals, converted with fromUtf8 below because names and streets can contain
    // umlauts or ß.
    const struct {
        const char* name;
        const char* city;
        const char* address;
        const char* website;
        const char* phone;
        const char* denomination;
    } others[] = {
        {"Evangelische Kirchengemeinde Lindenhof", "Mannheim", "Meerfeldstraße 12", "https://lindenhof.demo.invalid",
         "0621 555 0101", "evangelisch"},
        {"Freie Gemeinde am Neckar", "Heidelberg", "Uferweg 3", "https://neckar.demo.invalid", "06221 555 0202",
         "freikirchlich"},
    };
    // The document ids are generated, so every run adds two further congregations instead of
    // replacing the earlier ones. The founder ids are generated too and match no profile written
    // here.
    for (const auto& other : others) {
        demo.set(QStringLiteral("churches/") + docdb::Database::generateId(),
                 {{QStringLiteral("founderId"), docdb::Database::generateId()},
                  {QStringLiteral("name"), QString::fromUtf8(other.name)},
                  {QStringLiteral("city"), QString::fromUtf8(other.city)},
                  {QStringLiteral("address"), QString::fromUtf8(other.address)},
                  {QStringLiteral("website"), QString::fromUtf8(other.website)},
                  {QStringLiteral("phoneNumber"), QString::fromUtf8(other.phone)},
                  {QStringLiteral("denomination"), QString::fromUtf8(other.denomination)},
                  {QStringLiteral("createdAt"), demo.created}});
    }
    return std::nullopt;
}

} // namespace host
