#pragma once

#include "models/RoomReservation.h"
#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// The one room availability rule: plain values in, an answer out, so that it
// can be applied to any list of reservations.
namespace RoomAvailability {

// The earliest moment at or after `start` from which `roomId` is free for the
// length of `start`..`end`; none when `end` is not after `start`. Only
// reservations whose status is exactly "confirmed" and whose end is after
// their start occupy the room; bookings of `excludingEventId` and those whose
// document id is in `excludingReservationIds` count as free.
std::optional<docdb::Timestamp> nextFreeStart(const QString& roomId, const docdb::Timestamp& start,
                                              const docdb::Timestamp& end, const QList<RoomReservation>& reservations,
                                              const std::optional<QString>& excludingEventId,
                                              const QSet<QString>& excludingReservationIds);
std::optional<QDateTime> nextFreeStart(const QString& roomId, const QDateTime& start, const QDateTime& end,
                                       const QList<RoomReservation>& reservations,
                                       const std::optional<QString>& excludingEventId,
                                       const QSet<QString>& excludingReservationIds);

} // namespace RoomAvailability

// The live reservations of one congregation as one booking form sees them,
// and whether the server has confirmed that copy. Every form that books rooms
// owns a store of its own; stores are never shared.
//
// watch() shows the cached reservations at once and attaches a listener on
// churches/{churchId}/roomReservations ordered by "startDate". The listener
// lives until stop(), the next watch() or the store's end. Each delivery is
// handed to the event loop on its own and carries the token of its watch;
// deliveries of an older watch are dropped. Main thread only.
class RoomAvailabilityStore : public QObject {
    Q_OBJECT
public:
    static inline const QString unreadableText =
        QStringLiteral("Die Raumbelegung konnte nicht vollständig gelesen werden.");
    static inline const QString listenerErrorPrefix = QStringLiteral("Belegung konnte nicht geprüft werden: ");

    // Without a database: the process-wide one.
    explicit RoomAvailabilityStore(docdb::Database* database = nullptr, QObject* parent = nullptr);
    ~RoomAvailabilityStore() override;

    // The reservation documents as last received, in the order received.
    const QList<RoomReservation>& reservations() const { return m_reservations; }
    // True only while reservations() is a complete server snapshot without
    // pending local writes.
    bool isVerified() const { return m_isVerified; }
    // The German text of the last listener or reading failure.
    const std::optional<QString>& error() const { return m_error; }
    // Whether a listener is attached.
    bool isWatching() const;
    const QString& churchId() const { return m_churchId; }

    // Prefills from the congregation's cache, resets the state to unverified
    // and attaches a new listener (the previous one is removed first).
    void watch(const QString& churchId);
    // Removes the listener; the state stays as last set.
    void stop();

    // True exactly when the store is verified and the room is free for
    // exactly `start`..`end` on the current list.
    bool canSelect(const QString& roomId, const QDateTime& start, const QDateTime& end,
                   const std::optional<QString>& excludingEventId = std::nullopt,
                   const QSet<QString>& excludingReservationIds = {}) const;

signals:
    // reservations(), isVerified() or error() may have changed.
    void changed();

private:
    void deliver(const QUuid& token, const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error);

    docdb::Database* m_database;
    QList<RoomReservation> m_reservations;
    bool m_isVerified = false;
    std::optional<QString> m_error;
    QUuid m_generation = QUuid::createUuid();
    QString m_churchId;
    docdb::ListenerRegistration m_listener;
};
