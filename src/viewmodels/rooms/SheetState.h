#pragma once

// The state every room and booking sheet shares: the saving flag, the last
// failure's text and the field rules, and the whole-minute rule of picked
// times.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

struct AppError;

namespace RoomSheets {

// The state behind a sheet: the saving flag, the last failure's text and one
// rule for every field (no edits while saving, a signal only for a change).
class SheetState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isSaving() const { return m_isSaving; }
    // The text of the last refused save or check, until it is cleared.
    const std::optional<QString>& errorText() const { return m_errorText; }
    void clearErrorText();

signals:
    void changed();

protected:
    template<typename T> void setField(T& field, const T& value)
    {
        if (m_isSaving || value == field)
            return;
        field = value;
        emit changed();
    }
    // Starts a save: locks the fields.
    void beginSave();
    // Ends a save with the service's answer; true when it went through.
    bool finishSave(const std::optional<AppError>& error);

    bool m_isSaving = false;
    std::optional<QString> m_errorText;
};

// The instant at the start of its minute: times a member picks are whole
// minutes, whatever seconds the clock had when a form opened.
QDateTime wholeMinute(const QDateTime& value);

} // namespace RoomSheets
