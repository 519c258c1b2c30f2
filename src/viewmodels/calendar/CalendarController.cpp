/*
 * Feeds a calendar screen's state from several sources: events from the view model, the role from
 * the user profile, rights from the permission manager, rooms and bookings from two database
 * listeners. The constructor connects the signals, and start() begins listening for one
 * congregation. The permission manager and the auth service may be null; their part is then left
 * out.
 */
#include "viewmodels/calendar/CalendarController.h"

#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "viewmodels/calendar/CalendarViewModel.h"

#include <QPointer>

CalendarController::CalendarController(CalendarScreenState& state, CalendarViewModel& viewModel,
                                       PermissionManager* permissions, AuthService* auth, DatabaseService& service,
                                       QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_viewModel(viewModel)
    , m_permissions(permissions)
    , m_auth(auth)
    , m_service(service)
{
    connect(&viewModel, &CalendarViewModel::eventsChanged, this, [this] { m_state.setEvents(m_viewModel.events()); });
    if (permissions) {
        // The three signals share one slot that reads all rights afresh, so the state gets them as
        // one set.
        for (auto signal : {&PermissionManager::canEditCalendarChanged, &PermissionManager::canEditChurchDetailsChanged,
                            &PermissionManager::canReserveRoomsChanged})
            connect(permissions, signal, this, &CalendarController::applyRights);
    }
    if (auth) {
        auto readRole = [this] {
            const auto& profile = m_auth->userProfile();
            m_state.setRole(profile ? std::optional(profile->role) : std::nullopt);
        };
        connect(auth, &AuthService::userProfileChanged, this, readRole);
        // Read once by hand, because the signal reports only later changes; applyRights() below is
        // called for the same reason.
        readRole();
    }
    applyRights();
}

CalendarController::~CalendarController()
{
    stop();
}

void CalendarController::applyRights()
{
    if (!m_permissions)
        return;
    m_state.setRights({m_permissions->canEditCalendar(), m_permissions->canEditChurchDetails(),
                       m_permissions->canReserveRooms()});
}

// The old room listeners go first, so that a switch of congregation does not leave them feeding
// the new one's state. The id is passed on even when it is empty or missing, and only then does
// the method return.
void CalendarController::start(const std::optional<QString>& churchId)
{
    stop();
    m_state.setChurchId(churchId);
    if (m_permissions)
        m_permissions->startListening();
    if (!churchId || churchId->isEmpty())
        return;
    m_viewModel.startListeningToEvents(*churchId);
    startRoomListeners(*churchId);
}

// Ends the two room listeners only; the view model's events and the permission listening go on.
void CalendarController::stop()
{
    m_roomListener.remove();
    m_reservationListener.remove();
}

// Both listeners hand their lists over through the event queue, so the state changes on the
// controller's thread and not inside the listener's call. The pointer is tested again when the
// queued call runs, as the controller may have ended in between.
void CalendarController::startRoomListeners(const QString& churchId)
{
    QPointer<CalendarController> self(this);
    m_roomListener = m_service.listenToChurchRooms(churchId, [self](const QList<ChurchRoom>& rooms) {
        QMetaObject::invokeMethod(self, [self, rooms] {
            if (self)
                self->m_state.setRooms(rooms);
        }, Qt::QueuedConnection);
    });
    m_reservationListener = m_service.listenToRoomReservations(churchId, [self](const QList<RoomReservation>& list) {
        QMetaObject::invokeMethod(self, [self, list] {
            if (self)
                self->m_state.setReservations(list);
        }, Qt::QueuedConnection);
    });
}
