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

#include <functional>
#include <optional>

class DatabaseService;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QDateTimeEdit;
class QVBoxLayout;

// Who books: the signed-in account's id and, when the account has one, its
// display name.
struct BookingAccount {
    QString uid;
    std::optional<QString> displayName;
};

// State and actions of the form that books one or more rooms for one period
// as one booking group, without an event. It owns its availability store on
// the database of its service; rooms are picked only while the store says
// they are free. Bookings are written only by the service's booking commit.
// Main thread only.
class NewRoomReservationState : public QObject {
    Q_OBJECT
public:
    static inline const QString unavailableHint =
        QStringLiteral("Bitte ändere den Zeitraum oder entferne belegte Räume aus der Auswahl.");

    NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms, DatabaseService& service,
                            QObject* parent = nullptr);
    // On the shared service.
    NewRoomReservationState(const QString& churchId, const QList<ChurchRoom>& rooms, QObject* parent = nullptr);

    // Who is signed in when reserve() runs; by default the service's user id
    // and no display name.
    void setAccountProvider(std::function<std::optional<BookingAccount>()> provider);

    const QString& churchId() const { return m_churchId; }
    const QList<ChurchRoom>& rooms() const { return m_rooms; }
    RoomAvailabilityStore& availability() { return m_availability; }
    const RoomAvailabilityStore& availability() const { return m_availability; }

    const QSet<QString>& selectedRoomIds() const { return m_selectedRoomIds; }
    const QString& title() const { return m_title; }
    const QString& notes() const { return m_notes; }
    const QDateTime& start() const { return m_start; }
    const QDateTime& end() const { return m_end; }
    const std::optional<QString>& error() const { return m_error; }
    bool isSaving() const { return m_isSaving; }

    void setTitle(const QString& title);
    void setNotes(const QString& notes);
    void setStart(const QDateTime& start);
    void setEnd(const QDateTime& end);

    // Starts watching the congregation's bookings (the form appears).
    void appear();
    // Stops watching (the form goes away).
    void disappear();

    // A tap on a room row: deselecting always works, selecting only while
    // the room can be booked for the period. An empty id does nothing.
    void toggleRoom(const QString& roomId);
    bool isSelected(const QString& roomId) const { return m_selectedRoomIds.contains(roomId); }
    bool selectedRoomsAreAvailable() const;
    // Whether "Reservieren" is enabled.
    bool canReserve() const;
    // Hands one booking per picked room to the booking commit.
    void reserve();

signals:
    void changed();
    // The bookings were stored; the form closes.
    void reserved();

private:
    DatabaseService& m_service;
    RoomAvailabilityStore m_availability;
    std::function<std::optional<BookingAccount>()> m_account;
    QString m_churchId;
    QList<ChurchRoom> m_rooms;
    QSet<QString> m_selectedRoomIds;
    QString m_title;
    QString m_notes;
    QDateTime m_start;
    QDateTime m_end;
    std::optional<QString> m_error;
    bool m_isSaving = false;
};

// The sheet of the booking form. Closes itself (accepted) after a booking
// was stored; refuses to close while it saves.
class NewRoomReservationView : public RoomSheets::GuardedSheet {
    Q_OBJECT
public:
    NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms, DatabaseService& service,
                           QWidget* parent = nullptr);
    NewRoomReservationView(const QString& churchId, const QList<ChurchRoom>& rooms, QWidget* parent = nullptr);
    ~NewRoomReservationView() override;

    NewRoomReservationState& state() { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refresh();

    NewRoomReservationState* m_state;
    struct RoomRowWidgets;
    std::vector<RoomRowWidgets*> m_rows;
    QWidget* m_content = nullptr;
    QLineEdit* m_titleField = nullptr;
    QPlainTextEdit* m_notesField = nullptr;
    QDateTimeEdit* m_startPicker = nullptr;
    QDateTimeEdit* m_endPicker = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_unavailable = nullptr;
    RoomSheets::SheetBar m_bar;
};
