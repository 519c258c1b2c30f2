#pragma once

#include "core/AppError.h"
#include "models/ChurchRoom.h"
#include "viewmodels/rooms/SheetState.h"

#include <QString>

#include <cstdint>
#include <optional>

class DatabaseService;

// State and actions of the room editor: adds a room, or changes or deletes
// the given one. The capacity is checked here; unique names are enforced by
// the service's room save, whose refusal this editor shows. Main thread only.
class AddEditRoomState : public RoomSheets::SheetState {
    Q_OBJECT
public:
    static inline const QString capacityMessage =
        QStringLiteral("Bitte gib eine positive ganze Zahl als Kapazität ein oder lasse das Feld leer.");

    AddEditRoomState(const QString& churchId, const std::optional<ChurchRoom>& editingRoom, DatabaseService& service,
                     QObject* parent = nullptr);

    const QString& churchId() const { return m_churchId; }
    const std::optional<ChurchRoom>& editingRoom() const { return m_editingRoom; }
    QString navigationTitle() const;

    const QString& name() const { return m_name; }
    const QString& details() const { return m_details; }
    const QString& capacity() const { return m_capacity; }
    const std::optional<QString>& errorMessage() const { return errorText(); }

    void setName(const QString& name);
    void setDetails(const QString& details);
    void setCapacity(const QString& capacity);
    void clearError() { clearErrorText(); }

    // "Speichern" is enabled: the trimmed name is not empty.
    bool canSave() const;

    // The capacity field read: nothing for an empty (trimmed) text, the value
    // for a whole number of at least 1 (optional sign, ASCII digits, signed
    // 64-bit range), and false in `valid` for anything else.
    static std::optional<int64_t> parseCapacity(const QString& text, bool* valid);

    void saveRoom();
    void deleteRoom();

signals:
    // A save or delete went through; the sheet closes.
    void finished();

private:
    void complete(const std::optional<AppError>& error);

    DatabaseService& m_service;
    QString m_churchId;
    std::optional<ChurchRoom> m_editingRoom;
    QString m_name;
    QString m_details;
    QString m_capacity;
};
