// Two more channels of the demo congregation, so the channel picker of the
// post composer has a choice and descriptions to search.
#include "platform/host/DemoData.h"

#include "platform/docdb/Client.h"

namespace host {

// Stores no files and so always returns nullopt. The channels differ only in id, name and
// description.
std::optional<QString> addComposerDemo(DemoContext& demo)
{
    // Plain literals, decoded from UTF-8 in the loop below.
    struct ChannelText {
        const char* name;
        const char* description;
    };
    const ChannelText channels[] = {
        {"Jugendkreis", "Freitagabend für alle von 13 bis 19 Jahren"},
        {"Gebetskreis", "Anliegen und Gebetszeiten der Gemeinde"},
    };
    for (const ChannelText& channel : channels) {
        // The whole congregation is a member of each channel, but only founder and admin may
        // write. Both channels share the creation time `demo.created`, so that time does not set
        // them apart. No chat group is created for them here.
        demo.set(QStringLiteral("channels/") + docdb::Database::generateId(),
                 {{QStringLiteral("churchId"), demo.churchId},
                  {QStringLiteral("name"), QString::fromUtf8(channel.name)},
                  {QStringLiteral("description"), QString::fromUtf8(channel.description)},
                  {QStringLiteral("isPublic"), true},
                  {QStringLiteral("joinMode"), QStringLiteral("public")},
                  {QStringLiteral("memberIds"), demo.everyone},
                  {QStringLiteral("writerIds"), QStringList{demo.founder->uid, demo.admin->uid}},
                  {QStringLiteral("createdBy"), demo.founder->uid},
                  {QStringLiteral("createdAt"), demo.created}});
    }
    return std::nullopt;
}

} // namespace host
