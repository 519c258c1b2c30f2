#pragma once

#include "core/AppError.h"
#include "models/ChurchRoom.h"
#include "models/Event.h"
#include "viewmodels/calendar/EventSheetForm.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;

// The edit sheet's state: the working copy of the event, the congregation's
// rooms and the rooms the event has booked (read once from the server), the
// room and save rules and the save through the service. A booked room whose
// document is gone keeps a row (its booked name, "Raum gelöscht") that can
// only be switched off. Belongs to the main thread.
class EventEditForm : public EventSheetForm {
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

    void loadRooms() override;
    bool roomsLoaded() const override { return m_loaded; }
    QList<RoomRow> roomRows() const;
    const QSet<QString>& selectedRoomIds() const { return m_selected; }
    bool isFree(const QString& roomId) const;
    void setRoomSelected(const QString& roomId, bool selected) override;
    bool selectedRoomsAreAvailable() const override;
    bool canSave() const override;
    void save() override;
    bool isSaving() const override { return m_saving; }
    std::optional<QString> error() const { return m_error; }

    // The sheet's view of the draft.
    QString draftTitle() const override { return edited.title; }
    void setDraftTitle(const QString& text) override { edited.title = text; }
    QString draftDescription() const override { return edited.description; }
    void setDraftDescription(const QString& text) override { edited.description = text; }
    QString draftLocation() const override { return edited.location.value_or(QString()); }
    void setDraftLocation(const QString& text) override { edited.location = text; }
    QDateTime draftStart() const override { return edited.startDate.toDateTime().toLocalTime(); }
    void setDraftStart(const QDateTime& start) override { edited.startDate = docdb::Timestamp::fromDateTime(start); }
    QDateTime draftEnd() const override { return edited.endDate.toDateTime().toLocalTime(); }
    void setDraftEnd(const QDateTime& end) override { edited.endDate = docdb::Timestamp::fromDateTime(end); }
    QList<RoomChoice> roomChoices() const override;
    std::optional<QString> ownEventId() const override { return edited.id; }
    std::optional<QString> saveError() const override { return m_error; }

private:
    void failLoading(const AppError& error);

    CanSelect m_canSelect;
    DatabaseService& m_service;
    QList<ChurchRoom> m_rooms;
    QList<RoomRow> m_deletedRooms;
    QSet<QString> m_selected;
    bool m_loaded = false;
    bool m_saving = false;
    std::optional<QString> m_error;
};
