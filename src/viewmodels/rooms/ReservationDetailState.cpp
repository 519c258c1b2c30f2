/*
 * Turns one booking into the texts of its detail sheet and deletes its group on request. The texts
 * are computed on each call from the stored copies, so follow() only has to replace those copies
 * and emit changed(). A delete is guarded by m_isDeleting and reports through changed() and, on
 * success, deleted().
 */
#include "viewmodels/rooms/ReservationDetailState.h"

#include "core/utilities/GermanDateFormat.h"
#include "services/DatabaseService.h"

#include <QDebug>
#include <QLocale>
#include <QPointer>

namespace {

// A German date and/or time by an ICU skeleton (every text of the app is German).
QString formatBySkeleton(const docdb::Timestamp& when, const char16_t* skeleton)
{
    const QDateTime local = when.toDateTime().toLocalTime();
    if (std::optional<QString> text = germanDateBySkeleton(local, skeleton))
        return *text;
    // Without a skeleton text the German short format stands in, and it gives date and time
    // whatever the skeleton asked for.
    return QLocale(QLocale::German, QLocale::Germany).toString(local, QLocale::ShortFormat);
}

} // namespace

ReservationDetailState::ReservationDetailState(const RoomReservation& reservation, const QString& churchId,
                                               const QList<ChurchRoom>& rooms,
                                               const QList<RoomReservation>& allReservations,
                                               const QString& currentUserId, bool isAdmin, bool canReserveRooms,
                                               DatabaseService& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_reservation(reservation)
    , m_churchId(churchId)
    , m_rooms(rooms)
    , m_allReservations(allReservations)
    , m_currentUserId(currentUserId)
    , m_isAdmin(isAdmin)
    , m_canReserveRooms(canReserveRooms)
{
}

QString ReservationDetailState::periodText() const
{
    // In an ICU skeleton, j stands for the hour style that the locale prefers.
    return formatBySkeleton(m_reservation.startDate, u"yMMMdjmm") + QStringLiteral(" – ")
        + formatBySkeleton(m_reservation.endDate, u"jmm");
}

QString ReservationDetailState::roomNames() const
{
    const QString key = m_reservation.seriesKey();
    for (const RoomReservation& series : RoomReservation::grouped(m_allReservations)) {
        if (series.seriesKey() == key)
            return series.roomName;
    }
    return m_reservation.roomName;
}

// Computes in 128 bits, as the nanoseconds of an interval beyond about 292 years leave the signed
// 64-bit range. The nanosecond parts count before the cut to whole seconds: from 10 s and
// 900,000,000 ns to 5410 s and 100,000,000 ns is 5399.2 s, cut to 5399 s, which reads "1h 29min".
QString ReservationDetailState::durationText(const docdb::Timestamp& start, const docdb::Timestamp& end)
{
    // Whole seconds of the interval, truncated toward zero.
    __int128 nanos = (static_cast<__int128>(end.seconds) - start.seconds) * 1'000'000'000
        + (end.nanoseconds - start.nanoseconds);
    const qint64 seconds = static_cast<qint64>(nanos / 1'000'000'000);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    return QStringLiteral("Dauer: %1h %2min").arg(hours).arg(minutes);
}

QString ReservationDetailState::durationText() const
{
    return durationText(m_reservation.startDate, m_reservation.endDate);
}

QString ReservationDetailState::reservedByText() const
{
    return QStringLiteral("Reserviert von: ") + m_reservation.reservedByName;
}

void ReservationDetailState::follow(const QList<ChurchRoom>& rooms, const QList<RoomReservation>& allReservations)
{
    m_rooms = rooms;
    m_allReservations = allReservations;
    if (m_reservation.id) {
        for (const RoomReservation& stored : allReservations) {
            // This booking's id is set here, so a listed entry without an id cannot match.
            if (stored.id == m_reservation.id) {
                m_reservation = stored;
                break;
            }
        }
    }
    emit changed();
}

bool ReservationDetailState::canManage() const
{
    if (m_isAdmin || m_canReserveRooms)
        return true;
    // The test for an empty user id keeps a missing sign-in from matching a booking whose
    // reservedBy is empty.
    return !m_currentUserId.isEmpty() && m_reservation.reservedBy == m_currentUserId;
}

void ReservationDetailState::deleteReservation()
{
    if (!m_reservation.id || m_isDeleting)
        return;
    m_isDeleting = true;
    emit changed();
    QPointer<ReservationDetailState> self(this);
    m_service.deleteRoomReservation(m_churchId, *m_reservation.id, [self](const std::optional<AppError>& error) {
        if (!self)
            return;
        // Cleared on failure too, so that the delete can be tried again, and before deleted(),
        // whose listeners then see isDeleting() false.
        self->m_isDeleting = false;
        emit self->changed();
        if (error) {
            qWarning().noquote() << QStringLiteral("⚠️ Reservierung nicht gelöscht: ")
                    + error->localizedDescription();
            return;
        }
        emit self->deleted();
    });
}
