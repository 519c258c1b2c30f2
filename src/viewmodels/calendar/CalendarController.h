#pragma once

#include "platform/docdb/Client.h"
#include "viewmodels/calendar/CalendarScreenState.h"

#include <QObject>
#include <QString>

#include <optional>

class AuthService;
class CalendarViewModel;
class DatabaseService;
class PermissionManager;

// Keeps a calendar screen's state live for one member and congregation: the
// permission listener, the calendar view model's events and the room and
// booking listeners. Removes the room listeners when it ends.
class CalendarController : public QObject {
    Q_OBJECT
public:
    CalendarController(CalendarScreenState& state, CalendarViewModel& viewModel, PermissionManager* permissions,
                       AuthService* auth, DatabaseService& service, QObject* parent = nullptr);
    ~CalendarController() override;

    // Starts everything for the congregation (nothing but the permission
    // listener without a usable id).
    void start(const std::optional<QString>& churchId);
    void stop();
    CalendarViewModel& viewModel() { return m_viewModel; }

private:
    void applyRights();
    void startRoomListeners(const QString& churchId);

    CalendarScreenState& m_state;
    CalendarViewModel& m_viewModel;
    PermissionManager* m_permissions;
    AuthService* m_auth;
    DatabaseService& m_service;
    docdb::ListenerRegistration m_roomListener;
    docdb::ListenerRegistration m_reservationListener;
};
