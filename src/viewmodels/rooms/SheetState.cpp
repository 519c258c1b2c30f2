#include "viewmodels/rooms/SheetState.h"

#include "core/AppError.h"

namespace RoomSheets {

void SheetState::beginSave()
{
    m_isSaving = true;
    emit changed();
}

bool SheetState::finishSave(const std::optional<AppError>& error)
{
    m_isSaving = false;
    if (error)
        m_errorText = error->localizedDescription();
    emit changed();
    return !error;
}

void SheetState::clearErrorText()
{
    if (!m_errorText)
        return;
    m_errorText.reset();
    emit changed();
}

QDateTime wholeMinute(const QDateTime& value)
{
    if (!value.isValid())
        return value;
    constexpr qint64 minute = 60 * 1000;
    const qint64 past = ((value.toMSecsSinceEpoch() % minute) + minute) % minute;
    return value.addMSecs(-past);
}

} // namespace RoomSheets
