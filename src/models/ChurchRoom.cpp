/*
 * Maps a room to and from its document through one field list used in both directions.
 */
#include "models/ChurchRoom.h"

#include "models/Coding.h"

namespace {

// The stored fields of ChurchRoom, in declaration order.
const auto churchRoomFields = [](auto& c, auto& m) {
    // An unset `capacity` leaves out the key, which differs from 0; a fractional one such as 12.5
    // fails the whole record.
    c.required("churchId", m.churchId)
        .required("name", m.name)
        .required("details", m.details)
        .optional("capacity", m.capacity)
        .required("createdAt", m.createdAt);
};

} // namespace

docdb::Map ChurchRoom::toDocument() const
{
    return coding::write(*this, churchRoomFields);
}

std::optional<ChurchRoom> ChurchRoom::fromDocument(const QString& id, const docdb::Map& fields,
                                                   QString* error)
{
    return coding::read(coding::withId<ChurchRoom>(id), fields, churchRoomFields, error);
}
