#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

class RoomAvailabilityStore;

// What the status line under a room says: the first of five rows whose
// condition holds.
struct RoomAvailabilityVerdict {
    enum class Row {
        InvalidPeriod, // the end is not after the start
        Unavailable,   // not verified, with an error
        Checking,      // not verified, no error yet
        Free,          // free for exactly the period
        Taken,         // occupied; freeFrom says from when on it is free
    };
    Row row = Row::Checking;
    QString symbol;
    QString text;
    std::optional<QDateTime> freeFrom; // Taken only

    // "Für diese Dauer frei ab " and the next free start; empty unless Taken.
    QString secondLine() const;

    static RoomAvailabilityVerdict of(const RoomAvailabilityStore& store, const QString& roomId,
                                      const QDateTime& start, const QDateTime& end,
                                      const std::optional<QString>& excludingEventId = std::nullopt,
                                      const QSet<QString>& excludingReservationIds = {});
};

// A date and time in German: day, abbreviated month, year, hour (24-hour
// clock) and minute, ordered and punctuated as the "de_DE" locale does it.
QString germanShortDateTime(const QDateTime& dateTime);
