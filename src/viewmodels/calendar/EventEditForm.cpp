/*
 * Holds the working copy of an event and the set of rooms it shall have, and saves both in one
 * service call. loadRooms() reads the congregation's rooms and then the event's bookings; only
 * when both have arrived does m_loaded open the way to saving. Rows, choices and save rules are
 * worked out afresh from the draft's current period, so moving the event can turn a picked room
 * into a conflict.
 */
#include "viewmodels/calendar/EventEditForm.h"

#include "services/DatabaseService.h"

#include <QPointer>

EventEditForm::EventEditForm(Event event, CanSelect canSelect, DatabaseService& service, QObject* parent)
    : EventSheetForm(parent)
    , edited(std::move(event))
    , m_canSelect(std::move(canSelect))
    , m_service(service)
{
}

void EventEditForm::loadRooms()
{
    QPointer<EventEditForm> self(this);
    const QString churchId = edited.churchId;
    const QString eventId = edited.id.value_or(QString());
    m_service.db().collection(QStringLiteral("churches/%1/rooms").arg(churchId)).getDocuments(
        [self, churchId, eventId](const docdb::QuerySnapshot& rooms, const std::optional<docdb::Error>& error) {
            // The form may be closed during either read, so both answers test self before they
            // touch it.
            if (!self)
                return;
            if (error) {
                self->failLoading(DatabaseService::databaseError(*error));
                return;
            }
            QList<ChurchRoom> decoded;
            for (const auto& doc : rooms.documents()) {
                QString why;
                auto room = ChurchRoom::fromDocument(doc.id(), doc.data(), &why);
                // One room that can't be decoded fails the whole load. Skipping it instead would
                // make a booking of that room look like one of a deleted room.
                if (!room) {
                    self->failLoading(DatabaseService::decodingError(why));
                    return;
                }
                decoded.append(*room);
            }
            self->m_service.db()
                .collection(QStringLiteral("churches/%1/roomReservations").arg(churchId))
                .whereEqualTo(QStringLiteral("eventId"), eventId)
                .getDocuments(
                    [self, decoded](const docdb::QuerySnapshot& bookings, const std::optional<docdb::Error>& error) {
                        if (!self)
                            return;
                        if (error) {
                            self->failLoading(DatabaseService::databaseError(*error));
                            return;
                        }
                        // Rooms and bookings are taken over together in this last answer, so the
                        // view doesn't see rooms without their selection.
                        self->m_rooms = decoded;
                        QSet<QString> known;
                        for (const ChurchRoom& room : decoded)
                            known.insert(room.id.value_or(QString()));
                        for (const auto& doc : bookings.documents()) {
                            const docdb::Value* roomId = doc.get(QStringLiteral("roomId"));
                            if (!roomId || !roomId->isString())
                                continue;
                            const QString id = roomId->toString();
                            self->m_selected.insert(id);
                            // Several bookings may name the same missing room. With room r1
                            // present and bookings for r1, r9 and r9, the selection becomes {r1,
                            // r9} and r9 gets a single deleted row.
                            const bool listed = std::any_of(self->m_deletedRooms.begin(), self->m_deletedRooms.end(),
                                                            [&](const RoomRow& r) { return r.roomId == id; });
                            if (!known.contains(id) && !listed) {
                                const docdb::Value* name = doc.get(QStringLiteral("roomName"));
                                self->m_deletedRooms.append(
                                    {id, name && name->isString() ? name->toString() : id, true});
                            }
                        }
                        self->m_loaded = true;
                        emit self->changed();
                    },
                    docdb::Source::Server);
        },
        docdb::Source::Server);
}

// m_loaded is left as it is, so a failed first load keeps canSave() false.
void EventEditForm::failLoading(const AppError& error)
{
    m_error = error.localizedDescription();
    emit changed();
}

QList<EventEditForm::RoomRow> EventEditForm::roomRows() const
{
    QList<RoomRow> rows;
    for (const ChurchRoom& room : m_rooms) {
        if (room.id)
            rows.append({*room.id, room.name, false});
    }
    // A deleted room is listed only while selected. Once switched off its row vanishes, and
    // setRoomSelected() won't bring it back because the room isn't in m_rooms.
    for (const RoomRow& row : m_deletedRooms) {
        if (m_selected.contains(row.roomId))
            rows.append(row);
    }
    return rows;
}

QList<EventSheetForm::RoomChoice> EventEditForm::roomChoices() const
{
    QList<RoomChoice> choices;
    for (const RoomRow& row : roomRows()) {
        const bool selected = m_selected.contains(row.roomId);
        // A selected room stays selectable even when it is no longer free, so that a conflict can
        // be resolved by switching it off. After that it can't be picked again until the period
        // suits.
        choices.append({row.roomId, row.name, QString(), std::nullopt, row.deleted, selected,
                        selected || (!row.deleted && isFree(row.roomId))});
    }
    return choices;
}

bool EventEditForm::isFree(const QString& roomId) const
{
    // The event's own id goes along so that its existing bookings don't block it. Without a
    // callback no room counts as free.
    return m_canSelect && m_canSelect(roomId, edited.startDate.toDateTime(), edited.endDate.toDateTime(), edited.id);
}

void EventEditForm::setRoomSelected(const QString& roomId, bool selected)
{
    // The selection is frozen during a save, so what the sheet shows remains what was sent.
    if (m_saving)
        return;
    if (!selected) {
        m_selected.remove(roomId);
    } else {
        const bool exists = std::any_of(m_rooms.begin(), m_rooms.end(), [&](const ChurchRoom& r) { return r.id == roomId; });
        if (!exists || !isFree(roomId))
            return;
        m_selected.insert(roomId);
    }
    emit changed();
}

bool EventEditForm::selectedRoomsAreAvailable() const
{
    // True for an empty selection, so an event without rooms can be saved.
    return std::all_of(m_selected.begin(), m_selected.end(), [this](const QString& id) { return isFree(id); });
}

bool EventEditForm::canSave() const
{
    // m_selected is sent as the event's rooms. Before loading has finished it lacks the existing
    // bookings, so saving must wait for m_loaded.
    return m_loaded && draftIsComplete();
}

void EventEditForm::save()
{
    if (!canSave())
        return;
    m_saving = true;
    m_error.reset();
    emit changed();
    QPointer<EventEditForm> self(this);
    // The flag and the error are settled before any signal goes out, and changed() precedes
    // saved() or failed(), so a listener that closes the sheet or shows the reason finds the save
    // already ended.
    m_service.changeCalendarEvent(edited, false, m_selected, [self](const std::optional<AppError>& error) {
        if (!self)
            return;
        self->m_saving = false;
        if (error)
            self->m_error = error->localizedDescription();
        emit self->changed();
        if (error)
            emit self->failed(*self->m_error);
        else
            emit self->saved();
    });
}
