/*
 * Books one or more rooms in a single save and shows the sheet for it. The state starts with a
 * one-hour slot, and reserve() checks the selection and the account, builds a booking per selected
 * room and hands the whole list to the service. The answer arrives in a callback; when
 * finishSave() accepts it, reserved() is emitted and the sheet closes through accept().
 */
#include "views/profile/NewRoomReservationView.h"

#include "services/DatabaseService.h"

#include <QPointer>

#include <algorithm>

// --- State -------------------------------------------------------------------

NewRoomReservationState::NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms,
                                                 DatabaseService& service, QObject* parent)
    : ReservationFormState(churchId, rooms, service, {}, {}, parent)
{
    // The end is derived from the start, not from a second reading of the clock, so a start of
    // 14:07 gives an end of 15:07.
    m_start = RoomSheets::wholeMinute(service.now());
    m_end = m_start.addSecs(3600);
    m_account = [this]() -> std::optional<BookingAccount> {
        const QString uid = m_service.currentUserId();
        if (uid.isEmpty())
            return std::nullopt;
        // No display name is supplied here, so bookings made through this default account carry
        // "Mitglied" as reservedByName.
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
    // A second press while a save is running must not book the same rooms twice.
    if (m_isSaving)
        return;
    if (m_selectedRoomIds.isEmpty() || !selectedRoomsAreAvailable())
        return;
    const auto account = m_account ? m_account() : std::nullopt;
    if (!account || account->uid.isEmpty())
        return;
    beginSave();

    // Read once before the loop so that all bookings of this save share the same creation time.
    const docdb::Timestamp createdAt = docdb::Timestamp::fromDateTime(m_service.now());
    QList<RoomReservation> bookings;
    for (const QString& roomId : m_selectedRoomIds) {
        const auto room = std::find_if(m_rooms.begin(), m_rooms.end(),
                                       [&roomId](const ChurchRoom& r) { return r.id && *r.id == roomId; });
        // An id without a matching entry in m_rooms yields no booking, because the room's name
        // could not be filled in.
        if (room == m_rooms.end())
            continue;
        RoomReservation booking;
        booking.churchId = m_churchId;
        booking.roomId = roomId;
        booking.roomName = room->name;
        booking.title = m_title.trimmed();
        booking.notes = m_notes;
        booking.startDate = docdb::Timestamp::fromDateTime(m_start);
        booking.endDate = docdb::Timestamp::fromDateTime(m_end);
        booking.reservedBy = account->uid;
        booking.reservedByName = account->displayName.value_or(QStringLiteral("Mitglied"));
        booking.status = QStringLiteral("confirmed");
        booking.createdAt = createdAt;
        bookings.append(booking);
    }
    // The callback may come after the sheet and its state are gone; the guarded pointer is then
    // null and the answer is dropped.
    QPointer<NewRoomReservationState> self(this);
    m_service.saveRoomReservations(bookings, m_churchId, std::nullopt, std::nullopt, m_selectedRoomIds, {},
                                   [self](const std::optional<AppError>& error) {
                                       if (self && self->finishSave(error))
                                           emit self->reserved();
                                   });
}

// --- Sheet -------------------------------------------------------------------

NewRoomReservationView::NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms,
                                               DatabaseService& service, QWidget* parent)
    : ReservationSheet(Mode::New, new NewRoomReservationState(churchId, rooms, service), parent)
{
    connect(&state(), &NewRoomReservationState::reserved, this, &NewRoomReservationView::accept);
}

NewRoomReservationView::NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms,
                                               QWidget* parent)
    : NewRoomReservationView(churchId, rooms, DatabaseService::shared(), parent)
{
}
