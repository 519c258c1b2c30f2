#pragma once

#include "models/ChurchRoom.h"
#include "viewmodels/rooms/AddEditRoomState.h"
#include "views/rooms/RoomSheetParts.h"

#include <QString>

#include <optional>

class DatabaseService;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The room editor sheet: "Raum hinzufügen" or "Raum bearbeiten" with
// "Raum löschen"; failures show in the alert "Aktion nicht möglich".
class AddEditRoomView : public RoomSheets::GuardedSheet {
    Q_OBJECT
public:
    AddEditRoomView(const QString& churchId, const std::optional<ChurchRoom>& editingRoom, DatabaseService& service,
                    QWidget* parent = nullptr);
    AddEditRoomView(const QString& churchId, const std::optional<ChurchRoom>& editingRoom, QWidget* parent = nullptr);

    AddEditRoomState& state() { return *m_state; }
    // The delete confirmation; "Löschen" deletes.
    void confirmDelete();

private:
    void refresh();

    AddEditRoomState* m_state;
    QPushButton* m_delete = nullptr;
};
