/*
 * Sets up EventSheet in its edit mode and moves both callbacks into it.
 */
#include "views/calendar/CalendarEventEditSheet.h"

CalendarEventEditSheet::CalendarEventEditSheet(EventEditForm& form, std::function<void()> onSaved,
                                               AvailabilityLine line, QWidget* parent)
    : EventSheet(Mode::Edit, form, std::move(line), std::move(onSaved), parent)
{
}
