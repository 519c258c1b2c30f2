#pragma once

#include "viewmodels/calendar/EventEditForm.h"
#include "views/calendar/EventSheet.h"

#include <functional>

// "Termin bearbeiten": title, description, place, period and the rooms of
// the event. The rooms screens supply each row's availability line.
class CalendarEventEditSheet : public EventSheet {
    Q_OBJECT
public:
    using AvailabilityLine = EventSheet::AvailabilityLine;
    CalendarEventEditSheet(EventEditForm& form, std::function<void()> onSaved, AvailabilityLine line = {},
                           QWidget* parent = nullptr);
};
