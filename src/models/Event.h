#pragma once

#include "platform/docdb/Value.h"

#include <QString>

#include <optional>

// A calendar event, the document events/{eventId} (and its copy under the
// congregation). Keys written by the booking commit ("roomIds",
// "roomReservationIds") are not part of the record.
struct Event {
    std::optional<QString> id; // document id; a stored "id" key is not read
    QString churchId;
    QString title;
    QString description;
    docdb::Timestamp startDate;
    docdb::Timestamp endDate;
    docdb::Timestamp createdAt;
    std::optional<QString> location;
    std::optional<bool> isReported;
    std::optional<bool> isImported;
    std::optional<QString> imageUrl;
    std::optional<QString> channelId;
    std::optional<QString> createdBy;
    std::optional<QString> sourceURL;

    docdb::Map toDocument() const;
    static std::optional<Event> fromDocument(const QString& id, const docdb::Map& fields,
                                             QString* error = nullptr);

    // The event of a read document snapshot (anything with id() and data();
    // a missing document has empty data and fails).
    template <class Snapshot>
    static std::optional<Event> from(const Snapshot& snapshot, QString* error = nullptr)
    {
        return fromDocument(snapshot.id(), snapshot.data(), error);
    }
};
