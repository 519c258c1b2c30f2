#pragma once

#include "models/ChurchRoom.h"
#include "models/RoomReservation.h"
#include "viewmodels/rooms/RoomAvailabilityStore.h"
#include "views/rooms/RoomSheetParts.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class DatabaseService;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QDateTimeEdit;
class RoomAvailabilityLabel;

// State and actions of the sheet that changes a whole booking group: title,
// notes, period and the set of rooms. Its own availability store judges the
// rooms with the group's own bookings counted as free. Saving hands the
// edited booking and the rooms to the service, which rebuilds the group in
// one commit. Main thread only.
class EditReservationState : public QObject {
    Q_OBJECT
public:
    static inline const QString unavailableHint = QStringLiteral(
        "Bitte ändere den Zeitraum oder entferne belegte Räume. Die bisherige Reservierung bleibt unverändert.");

    // One toggle row: a room of the congregation, or a room of the group that
    // the congregation no longer lists (named by the booking's room name).
    struct RoomRow {
        QString id;
        QString name;
        bool missing = false;
    };

    EditReservationState(const RoomReservation& reservation, const QString& churchId, const QList<ChurchRoom>& rooms,
                         const QList<RoomReservation>& allReservations, DatabaseService& service,
                         QObject* parent = nullptr);

    const RoomReservation& reservation() const { return m_reservation; }
    const QString& churchId() const { return m_churchId; }
    RoomAvailabilityStore& availability() { return m_availability; }
    const RoomAvailabilityStore& availability() const { return m_availability; }
    const std::vector<RoomRow>& roomRows() const { return m_rows; }
    bool hasRooms() const { return !m_rooms.isEmpty(); }

    const QString& title() const { return m_title; }
    const QString& notes() const { return m_notes; }
    const QDateTime& startDate() const { return m_startDate; }
    const QDateTime& endDate() const { return m_endDate; }
    const QSet<QString>& selectedRoomIds() const { return m_selectedRoomIds; }
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString>& saveError() const { return m_saveError; }

    void setTitle(const QString& title);
    void setNotes(const QString& notes);
    void setStartDate(const QDateTime& start);
    void setEndDate(const QDateTime& end);
    // Switching on only while the room is free; switching off always.
    void setRoomSelected(const QString& roomId, bool selected);
    bool isRoomEnabled(const QString& roomId) const;
    void clearSaveError();

    // The document ids of the group's bookings.
    QSet<QString> excludedIds() const;
    bool selectedRoomsAreAvailable() const;
    bool canSave() const;

    void appear();
    void disappear();
    void saveChanges();

signals:
    void changed();
    // The group was saved; the sheet closes.
    void saved();

private:
    QList<RoomReservation> group() const;

    DatabaseService& m_service;
    RoomAvailabilityStore m_availability;
    RoomReservation m_reservation;
    QString m_churchId;
    QList<ChurchRoom> m_rooms;
    QList<RoomReservation> m_allReservations;
    std::vector<RoomRow> m_rows;
    QString m_title;
    QString m_notes;
    QDateTime m_startDate;
    QDateTime m_endDate;
    QSet<QString> m_selectedRoomIds;
    bool m_isSaving = false;
    std::optional<QString> m_saveError;
};

// The sheet of the edit; shows "Reservierung nicht gespeichert" with the
// service's text when a save fails, and closes itself after a save.
class EditReservationSheet : public RoomSheets::GuardedSheet {
    Q_OBJECT
public:
    EditReservationSheet(const RoomReservation& reservation, const QString& churchId, const QList<ChurchRoom>& rooms,
                         const QList<RoomReservation>& allReservations, DatabaseService& service,
                         QWidget* parent = nullptr);
    EditReservationSheet(const RoomReservation& reservation, const QString& churchId, const QList<ChurchRoom>& rooms,
                         const QList<RoomReservation>& allReservations, QWidget* parent = nullptr);

    EditReservationState& state() { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void showSaveError();

    EditReservationState* m_state;
    struct Row {
        QString id;
        QCheckBox* toggle;
        RoomAvailabilityLabel* label;
    };
    std::vector<Row> m_rows;
    QWidget* m_content = nullptr;
    QDateTimeEdit* m_startPicker = nullptr;
    QDateTimeEdit* m_endPicker = nullptr;
    QLabel* m_hint = nullptr;
    RoomSheets::SheetBar m_bar;
    bool m_alertOpen = false;
};
