#pragma once

#include "viewmodels/calendar/AddEventForm.h"
#include "views/calendar/EventSheet.h"

#include <functional>

// "Termin hinzufügen": title and description, the rooms to book (only free
// ones can be chosen), an optional cover and the period. The rooms screens
// supply the availability line of each room row.
class AddEventView : public EventSheet {
    Q_OBJECT
public:
    using AvailabilityLine = std::function<QWidget*(const ChurchRoom& room, const QDateTime& start, const QDateTime& end)>;

    AddEventView(AddEventForm& form, AvailabilityLine availabilityLine = {}, QWidget* parent = nullptr);

    AddEventForm& form() { return m_form; }

private:
    AddEventForm& m_form;
};
