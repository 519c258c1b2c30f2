#include "views/calendar/CalendarEventEditSheet.h"

#include "services/DatabaseService.h"

#include <QPointer>

CalendarEventEditSheet::CalendarEventEditSheet(EventEditForm& form, std::function<void()> onSaved,
                                               AvailabilityLine line, QWidget* parent)
    : EventSheet(Mode::Edit, form, std::move(line), std::move(onSaved), parent)
{
}
