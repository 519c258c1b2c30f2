#pragma once

#include "models/Event.h"
#include "viewmodels/calendar/EventDetailState.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;
class QToolButton;

// "Termin-Details": cover, title, period, place, description and the
// system-calendar button; for those who may manage the event a menu with
// "Bearbeiten" and "Löschen".
class CalendarEventDetailSheet : public QDialog {
    Q_OBJECT
public:
    CalendarEventDetailSheet(const Event& event, bool canManage, DatabaseService& service, QWidget* parent = nullptr);
    EventDetailState& state() { return m_state; }
    // Tests answer the confirmation themselves.
    void setConfirmDelete(std::function<bool()> confirm) { m_confirm = std::move(confirm); }
    void requestDelete();

signals:
    // "Bearbeiten": the presenter opens the edit sheet and closes this one
    // after a successful save.
    void editRequested(const Event& event);

private:
    EventDetailState m_state;
    QToolButton* m_menuButton = nullptr;
    std::function<bool()> m_confirm;
};
