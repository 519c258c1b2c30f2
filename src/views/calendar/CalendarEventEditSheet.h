#pragma once

#include "models/ChurchRoom.h"
#include "models/Event.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The edit sheet's state: the working copy of the event, the congregation's
// rooms and the rooms the event has booked (read once from the server), the
// room and save rules and the save through the service. A booked room whose
// document is gone keeps a row (its booked name, "Raum gelöscht") that can
// only be switched off. Belongs to the main thread.
class EventEditForm : public QObject {
    Q_OBJECT
public:
    using CanSelect = std::function<bool(const QString& roomId, const QDateTime& start, const QDateTime& end,
                                         const std::optional<QString>& excludingEventId)>;
    struct RoomRow {
        QString roomId;
        QString name;
        bool deleted = false;
    };
    static inline const QString Warning = QStringLiteral(
        "Bitte ändere den Zeitraum oder entferne belegte Räume. Der bisherige Termin bleibt unverändert.");

    EventEditForm(Event event, CanSelect canSelect, DatabaseService& service, QObject* parent = nullptr);

    Event edited;

    void loadRooms();
    bool roomsLoaded() const { return m_loaded; }
    QList<RoomRow> roomRows() const;
    const QSet<QString>& selectedRoomIds() const { return m_selected; }
    bool isFree(const QString& roomId) const;
    // Switches a room on (only a free, existing one) or off (always).
    void setRoomSelected(const QString& roomId, bool selected);
    bool selectedRoomsAreAvailable() const;
    bool canSave() const;
    void save();
    bool isSaving() const { return m_saving; }
    std::optional<QString> error() const { return m_error; }

signals:
    void changed();
    void saved();

private:
    CanSelect m_canSelect;
    DatabaseService& m_service;
    QList<ChurchRoom> m_rooms;
    QList<RoomRow> m_deletedRooms;
    QSet<QString> m_selected;
    bool m_loaded = false;
    bool m_saving = false;
    std::optional<QString> m_error;
};

// "Termin bearbeiten": title, description, place, period and the rooms of
// the event. The rooms screens supply each row's availability line.
class CalendarEventEditSheet : public QDialog {
    Q_OBJECT
public:
    using AvailabilityLine = std::function<QWidget*(const QString& roomId, const QDateTime& start, const QDateTime& end,
                                                    const std::optional<QString>& excludingEventId)>;
    CalendarEventEditSheet(EventEditForm& form, std::function<void()> onSaved, AvailabilityLine line = {},
                           QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void rebuildRooms();
    void refresh();

    EventEditForm& m_form;
    AvailabilityLine m_line;
    QVBoxLayout* m_rooms;
    QLabel* m_error;
    QLabel* m_warning;
    QPushButton* m_save;
    QPushButton* m_cancel;
    QWidget* m_formArea;
    bool m_loadStarted = false;
};
