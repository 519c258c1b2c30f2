/*
 * Converts an event to a stored document map and back, with one field list driving both directions
 * so that the key names and required marks cannot drift apart.
 */
#include "models/Event.h"

#include "models/Coding.h"

namespace {

// The stored fields of Event, in declaration order.
const auto eventFields = [](auto& c, auto& m) {
    c.required("churchId", m.churchId)
        .required("title", m.title)
        .required("description", m.description)
        .required("startDate", m.startDate)
        .required("endDate", m.endDate)
        .required("createdAt", m.createdAt)
        .optional("location", m.location)
        .optional("isReported", m.isReported)
        .optional("isImported", m.isImported)
        .optional("imageUrl", m.imageUrl)
        .optional("channelId", m.channelId)
        .optional("createdBy", m.createdBy)
        .optional("sourceURL", m.sourceURL);
};

} // namespace

docdb::Map Event::toDocument() const
{
    return coding::write(*this, eventFields);
}

std::optional<Event> Event::fromDocument(const QString& id, const docdb::Map& fields,
                                         QString* error)
{
    // The id argument seeds the object before the fields are applied, because the field list has
    // no entry for it and would leave it unset.
    return coding::read(coding::withId<Event>(id), fields, eventFields, error);
}
