/*
 * Books the picked rooms for one period: reserve() turns the form into a draft,
 * confirmedBookings() makes the bookings from it, and the service stores the list. The account is
 * asked for when reserve() runs, not when the form opens.
 */
#include "viewmodels/rooms/NewRoomReservationState.h"

#include "services/DatabaseService.h"

#include <QPointer>

// --- State -------------------------------------------------------------------

NewRoomReservationState::NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms,
                                                 DatabaseService& service, QObject* parent)
    : ReservationFormState(churchId, rooms, service, {}, {}, parent)
{
    // The base class was given empty dates, because the period starts from the service's clock. A
    // start at 14:07 gives an end at 15:07.
    m_start = RoomSheets::wholeMinute(service.now());
    m_end = m_start.addSecs(3600);
    m_account = [this]() -> std::optional<BookingAccount> {
        const QString uid = m_service.currentUserId();
        if (uid.isEmpty())
            return std::nullopt;
        return BookingAccount{uid, std::nullopt};
    };
}

NewRoomReservationState::NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms,
                                                 QObject* parent)
    : NewRoomReservationState(churchId, rooms, DatabaseService::shared(), parent)
{
}

void NewRoomReservationState::setAccountProvider(std::function<std::optional<BookingAccount>()> provider)
{
    m_account = std::move(provider);
}

void NewRoomReservationState::reserve()
{
    if (m_isSaving)
        return;
    if (m_selectedRoomIds.isEmpty() || !selectedRoomsAreAvailable())
        return;
    // The provider is tested first, because calling an empty std::function throws. Without an
    // account id the call ends before beginSave().
    const auto account = m_account ? m_account() : std::nullopt;
    if (!account || account->uid.isEmpty())
        return;
    beginSave();

    // The braces fill the draft by position, and start and end share a type, so swapping them
    // would still compile.
    const QList<RoomReservation> bookings = confirmedBookings(
        {m_churchId, m_title.trimmed(), m_notes, m_start, m_end, account->uid,
         account->displayName.value_or(QStringLiteral("Mitglied")), m_service.now(), std::nullopt},
        m_rooms, m_selectedRoomIds);
    QPointer<NewRoomReservationState> self(this);
    m_service.saveRoomReservations(bookings, m_churchId, std::nullopt, std::nullopt, m_selectedRoomIds, {},
                                   [self](const std::optional<AppError>& error) {
                                       if (self && self->finishSave(error))
                                           emit self->reserved();
                                   });
}
