#pragma once

#include "platform/docdb/Value.h"

#include <QList>
#include <QString>

#include <optional>

// One booked room and period, a document of churches/{churchId}/roomReservations.
struct RoomReservation {
    std::optional<QString> id; // document id, never written
    QString churchId;
    QString roomId;
    QString roomName;
    QString title;
    QString notes;
    docdb::Timestamp startDate;
    docdb::Timestamp endDate;
    QString reservedBy;
    QString reservedByName;
    QString status; // only "confirmed" occupies a room
    docdb::Timestamp createdAt;
    std::optional<QString> eventId;
    std::optional<QString> bookingGroupId;

    // The series the reservation belongs to: "event:<eventId>" when eventId is
    // present, else "booking:<bookingGroupId>", else "single:<id>".
    QString seriesKey() const;

    // One entry per series: the member with the smallest id (by code point)
    // whose roomName lists the distinct room names of the series, sorted by
    // code point and joined with ", "; ordered by start.
    static QList<RoomReservation> grouped(const QList<RoomReservation>& reservations);

    docdb::Map toDocument() const;
    static std::optional<RoomReservation> fromDocument(const QString& id,
                                                       const docdb::Map& fields,
                                                       QString* error = nullptr);
    bool operator==(const RoomReservation&) const = default;
};
