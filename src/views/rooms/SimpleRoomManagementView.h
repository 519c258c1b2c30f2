#pragma once

#include "models/ChurchRoom.h"
#include "platform/docdb/Client.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QList>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

Q_DECLARE_METATYPE(ChurchRoom)

class DatabaseService;
class QListView;
class QStackedWidget;

// The live list of a congregation's rooms: the cached rooms right after
// start(), then every list the service's room listener delivers, each handed
// over through the event loop. The listener lives until the next start() or
// the model's end. Main thread only.
class RoomManagementModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RoomRole = Qt::UserRole + 1 };

    explicit RoomManagementModel(DatabaseService& service, QObject* parent = nullptr);
    explicit RoomManagementModel(QObject* parent = nullptr);
    ~RoomManagementModel() override;

    const QList<ChurchRoom>& rooms() const { return m_rooms; }
    // Removes the previous listener, then listens to the congregation's rooms.
    void start(const QString& churchId);
    bool isListening() const { return m_listener.isActive(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    // The rooms were replaced.
    void roomsChanged();

private:
    void setRooms(const QList<ChurchRoom>& rooms);

    DatabaseService& m_service;
    QList<ChurchRoom> m_rooms;
    docdb::ListenerRegistration m_listener;
};

// One row of the room list, painted: the name with "Bearbeiten" at its end,
// the details when there are any, and "Bis zu N Personen" with the people
// symbol when a capacity is set.
class RoomRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RoomRow(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the "Bearbeiten" button lies in a row rectangle.
    static QRect editButtonRect(const QRect& row);

signals:
    void editRequested(const ChurchRoom& room);
};

// The room management sheet: "Raumverwaltung" with "Fertig", "plus" for a new
// room, the list or its empty state, and the room editor as a sheet.
class SimpleRoomManagementView : public QDialog {
    Q_OBJECT
public:
    SimpleRoomManagementView(const QString& churchId, DatabaseService& service, QWidget* parent = nullptr);
    explicit SimpleRoomManagementView(const QString& churchId, QWidget* parent = nullptr);

    RoomManagementModel& model() { return *m_model; }
    // Opens the room editor for a new room, or for `room`.
    void openEditor(const std::optional<ChurchRoom>& room);
    // Tests and the gallery: a hook that receives each editor instead of it
    // being shown.
    void setEditorPresenter(std::function<void(QDialog*)> present) { m_present = std::move(present); }

private:
    void refresh();

    QString m_churchId;
    DatabaseService& m_service;
    RoomManagementModel* m_model;
    QStackedWidget* m_stack = nullptr;
    QListView* m_list = nullptr;
    std::function<void(QDialog*)> m_present;
};
