#include "viewmodels/rooms/RoomAvailabilityStore.h"

#include "cache/RoomCalendarCache.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace {

const QString kConfirmed = QStringLiteral("confirmed");

// Nanoseconds since the epoch, wide enough for every date the database holds.
__int128 nanos(const docdb::Timestamp& t)
{
    return static_cast<__int128>(t.seconds) * 1'000'000'000 + t.nanoseconds;
}

} // namespace

std::optional<docdb::Timestamp> RoomAvailability::nextFreeStart(const QString& roomId, const docdb::Timestamp& start,
                                                                const docdb::Timestamp& end,
                                                                const QList<RoomReservation>& reservations,
                                                                const std::optional<QString>& excludingEventId,
                                                                const QSet<QString>& excludingReservationIds)
{
    if (!(start < end))
        return std::nullopt;
    QList<const RoomReservation*> blocking;
    for (const RoomReservation& r : reservations) {
        if (r.roomId != roomId || r.status != kConfirmed || !(r.startDate < r.endDate))
            continue;
        if (excludingEventId && r.eventId && *r.eventId == *excludingEventId)
            continue;
        if (r.id && excludingReservationIds.contains(*r.id))
            continue;
        blocking.append(&r);
    }
    std::stable_sort(blocking.begin(), blocking.end(),
                     [](const RoomReservation* a, const RoomReservation* b) { return a->startDate < b->startDate; });
    const __int128 duration = nanos(end) - nanos(start);
    docdb::Timestamp t = start;
    for (const RoomReservation* r : blocking) {
        if (r->endDate <= t)
            continue;
        if (nanos(r->startDate) >= nanos(t) + duration)
            break;
        t = r->endDate;
    }
    return t;
}

std::optional<QDateTime> RoomAvailability::nextFreeStart(const QString& roomId, const QDateTime& start,
                                                         const QDateTime& end,
                                                         const QList<RoomReservation>& reservations,
                                                         const std::optional<QString>& excludingEventId,
                                                         const QSet<QString>& excludingReservationIds)
{
    const auto result = nextFreeStart(roomId, docdb::Timestamp::fromDateTime(start),
                                      docdb::Timestamp::fromDateTime(end), reservations, excludingEventId,
                                      excludingReservationIds);
    if (!result)
        return std::nullopt;
    return result->toDateTime().toTimeZone(start.timeZone());
}

RoomAvailabilityStore::RoomAvailabilityStore(docdb::Database* database, QObject* parent)
    : QObject(parent)
    , m_database(database)
{
}

RoomAvailabilityStore::~RoomAvailabilityStore()
{
    m_listener.remove();
}

bool RoomAvailabilityStore::isWatching() const
{
    return m_listener.isActive();
}

void RoomAvailabilityStore::watch(const QString& churchId)
{
    m_listener.remove();
    const QUuid token = QUuid::createUuid();
    m_generation = token;
    m_churchId = churchId;
    m_reservations = RoomCalendarCache::load(churchId).reservations;
    m_isVerified = false;
    m_error.reset();
    emit changed();

    docdb::Database& db = m_database ? *m_database : docdb::Database::instance();
    QPointer<RoomAvailabilityStore> self(this);
    m_listener = db.collection(QStringLiteral("churches/") + churchId + QStringLiteral("/roomReservations"))
                     .orderBy(QStringLiteral("startDate"))
                     .addSnapshotListener(
                         docdb::MetadataChanges::Include,
                         [self, token](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
                             // Each delivery takes its own turn of the event loop.
                             QMetaObject::invokeMethod(
                                 self.data(),
                                 [self, token, snapshot, error] {
                                     if (self)
                                         self->deliver(token, snapshot, error);
                                 },
                                 Qt::QueuedConnection);
                         });
}

void RoomAvailabilityStore::stop()
{
    m_listener.remove();
}

void RoomAvailabilityStore::deliver(const QUuid& token, const docdb::QuerySnapshot& snapshot,
                                    const std::optional<docdb::Error>& error)
{
    if (token != m_generation)
        return;
    if (error) {
        m_isVerified = false;
        m_error = listenerErrorPrefix
            + (error->message.isEmpty() ? docdb::Error::defaultMessage(error->code) : error->message);
        emit changed();
        return;
    }
    QList<RoomReservation> decoded;
    decoded.reserve(snapshot.count());
    for (const auto& document : snapshot.documents()) {
        QString problem;
        auto reservation = RoomReservation::fromDocument(document.id(), document.data(), &problem);
        if (!reservation) {
            qWarning().noquote() << QStringLiteral("⚠️ Reservierung %1 nicht lesbar: %2").arg(document.path(), problem);
            m_isVerified = false;
            m_error = unreadableText;
            emit changed();
            return;
        }
        decoded.append(std::move(*reservation));
    }
    const auto& metadata = snapshot.metadata();
    if (!metadata.isFromCache || !decoded.isEmpty())
        m_reservations = std::move(decoded);
    m_isVerified = !metadata.isFromCache && !metadata.hasPendingWrites;
    m_error.reset();
    emit changed();
}

bool RoomAvailabilityStore::canSelect(const QString& roomId, const QDateTime& start, const QDateTime& end,
                                      const std::optional<QString>& excludingEventId,
                                      const QSet<QString>& excludingReservationIds) const
{
    if (!m_isVerified)
        return false;
    const docdb::Timestamp from = docdb::Timestamp::fromDateTime(start);
    const docdb::Timestamp to = docdb::Timestamp::fromDateTime(end);
    const auto next = RoomAvailability::nextFreeStart(roomId, from, to, m_reservations, excludingEventId,
                                                      excludingReservationIds);
    return next && *next == from && from < to;
}
