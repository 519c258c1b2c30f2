#pragma once

#include "core/AppError.h"
#include "models/ChurchRoom.h"
#include "models/Event.h"
#include "viewmodels/calendar/EventEditForm.h"
#include "viewmodels/calendar/EventSheetForm.h"
#include "views/calendar/EventSheet.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;

// "Termin bearbeiten": title, description, place, period and the rooms of
// the event. The rooms screens supply each row's availability line.
class CalendarEventEditSheet : public EventSheet {
    Q_OBJECT
public:
    using AvailabilityLine = EventSheet::AvailabilityLine;
    CalendarEventEditSheet(EventEditForm& form, std::function<void()> onSaved, AvailabilityLine line = {},
                           QWidget* parent = nullptr);
};
