// The forms the calendar tab opens: a new event, editing an event, a new room
// booking and a booking's detail. Each form that books rooms watches the
// congregation's bookings through an availability store of its own.

#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "viewmodels/calendar/AddEventForm.h"
#include "viewmodels/calendar/CalendarViewModel.h"
#include "viewmodels/rooms/RoomAvailabilityStore.h"
#include "views/calendar/AddEventView.h"
#include "views/calendar/CalendarEventEditSheet.h"
#include "views/calendar/CalendarView.h"
#include "views/rooms/NewRoomReservationView.h"
#include "views/rooms/ReservationDetailSheet.h"
#include "views/rooms/RoomAvailabilityLabel.h"

#include <QPointer>

namespace {

// A status line for one room of a form, redrawn whenever the store changes.
QWidget* availabilityLine(const RoomAvailabilityStore& store, const QString& roomId, const QDateTime& start,
                          const QDateTime& end, const std::optional<QString>& excludingEventId = std::nullopt)
{
    auto* line = new RoomAvailabilityLabel(store, roomId);
    line->setExclusions(excludingEventId, {});
    line->setPeriod(start, end);
    return line;
}

// The form's store judges its rooms from the congregation's live bookings;
// a changed verdict changes which rooms can be picked.
void followBookings(RoomAvailabilityStore* store, EventSheetForm* form, const QString& churchId)
{
    store->setParent(form);
    QObject::connect(store, &RoomAvailabilityStore::changed, form, &EventSheetForm::changed);
    store->watch(churchId);
}

// The sheet owns its form and goes away when it closes.
void openSheet(QDialog* sheet, EventSheetForm* form)
{
    form->setParent(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace

void CalendarScreen::connectForms(AuthService* auth, DatabaseService& service)
{
    DatabaseService* db = &service;

    connect(&m_state, &CalendarScreenState::newEventRequested, this, [this, db] {
        if (!m_state.hasChurch())
            return;
        auto* store = new RoomAvailabilityStore(&db->db());
        AddEventForm::Availability availability {
            [store](const QString& roomId, const QDateTime& start, const QDateTime& end) {
                return store->canSelect(roomId, start, end);
            }};
        AddEventForm::Services services;
        services.database = db;
        auto* form = new AddEventForm(*m_state.churchId(), std::nullopt, availability, services, m_viewModel);
        // The form follows the calendar's live room list: rooms that arrive
        // later appear, a selected room that leaves the list is dropped.
        form->setAvailableRooms(m_state.rooms());
        connect(&m_state, &CalendarScreenState::roomsChanged, form,
                [this, form] { form->setAvailableRooms(m_state.rooms()); });
        followBookings(store, form, *m_state.churchId());
        openSheet(new AddEventView(
                      *form,
                      [store](const ChurchRoom& room, const QDateTime& start, const QDateTime& end) {
                          return availabilityLine(*store, room.id.value_or(QString()), start, end);
                      },
                      this),
                  form);
    });

    connect(this, &CalendarScreen::editEventRequested, this, [this, db](const Event& event, QDialog* detailSheet) {
        if (!m_state.hasChurch())
            return;
        auto* store = new RoomAvailabilityStore(&db->db());
        auto* form = new EventEditForm(
            event,
            [store](const QString& roomId, const QDateTime& start, const QDateTime& end,
                    const std::optional<QString>& excludingEventId) {
                return store->canSelect(roomId, start, end, excludingEventId);
            },
            *db);
        followBookings(store, form, *m_state.churchId());
        QPointer<QDialog> detail(detailSheet);
        auto* sheet = new CalendarEventEditSheet(
            *form,
            [detail] {
                if (detail)
                    detail->accept();
            },
            [store](const QString& roomId, const QDateTime& start, const QDateTime& end,
                    const std::optional<QString>& excludingEventId) {
                return availabilityLine(*store, roomId, start, end, excludingEventId);
            },
            this);
        openSheet(sheet, form);
    });

    connect(&m_state, &CalendarScreenState::newReservationRequested, this, [this, auth, db](const QDateTime&) {
        if (!m_state.hasChurch())
            return;
        auto* sheet = new NewRoomReservationView(*m_state.churchId(), m_state.rooms(), *db, this);
        if (auth)
            sheet->state().setAccountProvider([auth]() -> std::optional<BookingAccount> {
                const auto& user = auth->currentUser();
                if (!user)
                    return std::nullopt;
                BookingAccount account {user->uid, std::nullopt};
                if (!user->displayName.isEmpty())
                    account.displayName = user->displayName;
                return account;
            });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });

    connect(&m_state, &CalendarScreenState::reservationSelected, this, [this, auth, db](const RoomReservation& r) {
        if (!m_state.hasChurch())
            return;
        const QString uid = auth ? auth->uid() : db->currentUserId();
        auto* sheet = new ReservationDetailSheet(r, *m_state.churchId(), m_state.rooms(), m_state.reservations(), uid,
                                                 m_state.isAdmin(), m_state.rights().canReserveRooms, *db, this);
        // An edit made from the sheet shows there once the calendar has it.
        const auto follow = [this, sheet] { sheet->state().follow(m_state.rooms(), m_state.reservations()); };
        connect(&m_state, &CalendarScreenState::roomsChanged, sheet, follow);
        connect(&m_state, &CalendarScreenState::reservationsChanged, sheet, follow);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
}
