/*
 * Maps a congregation to and from its document through one field list shared by writing and
 * reading.
 */
#include "models/Church.h"

#include "models/Coding.h"

namespace {

// The stored fields of Church, in declaration order.
const auto churchFields = [](auto& c, auto& m) {
    // `icsUrl` and `icsUrls` are coded independently; neither fills in for the other. The texts
    // listed as required may be empty, but their keys must be present and not null.
    c.required("founderId", m.founderId)
        .required("name", m.name)
        .required("website", m.website)
        .required("address", m.address)
        .required("phoneNumber", m.phoneNumber)
        .required("denomination", m.denomination)
        .required("city", m.city)
        .optional("logoUrl", m.logoUrl)
        .required("createdAt", m.createdAt)
        .optional("icsUrl", m.icsUrl)
        .optional("icsUrls", m.icsUrls)
        .optional("eventLocations", m.eventLocations);
};

} // namespace

docdb::Map Church::toDocument() const
{
    return coding::write(*this, churchFields);
}

std::optional<Church> Church::fromDocument(const QString& id, const docdb::Map& fields,
                                           QString* error)
{
    return coding::read(coding::withId<Church>(id), fields, churchFields, error);
}
