#include "views/calendar/AddEventView.h"

namespace {

// The sheet names a row's room by its id; the caller's line wants the room.
EventSheet::AvailabilityLine byRoom(const AddEventForm& form, AddEventView::AvailabilityLine line)
{
    if (!line)
        return {};
    return [&form, line](const QString& roomId, const QDateTime& start, const QDateTime& end,
                         const std::optional<QString>&) -> QWidget* {
        for (const ChurchRoom& room : form.availableRooms()) {
            if (room.id.value_or(QString()) == roomId)
                return line(room, start, end);
        }
        return nullptr;
    };
}

} // namespace

AddEventView::AddEventView(AddEventForm& form, AvailabilityLine availabilityLine, QWidget* parent)
    : EventSheet(Mode::Add, form, byRoom(form, std::move(availabilityLine)), {}, parent)
    , m_form(form)
{
}
