/*
 * Holds the room editor's texts and turns them into one add, change or delete on the service. The
 * capacity stays text until saveRoom() parses it, so half-typed input is kept as it is. Saves and
 * deletes share the m_isSaving guard and both end in complete(), where the result of finishSave()
 * decides whether finished() is emitted.
 */
#include "viewmodels/rooms/AddEditRoomState.h"

#include "services/DatabaseService.h"

#include <QPointer>

#include <limits>

namespace {

// Whitespace and line breaks removed at both ends.
QString trimmed(const QString& text)
{
    return text.trimmed();
}

} // namespace

AddEditRoomState::AddEditRoomState(const QString& churchId, const std::optional<ChurchRoom>& editingRoom,
                                   DatabaseService& service, QObject* parent)
    : SheetState(parent)
    , m_service(service)
    , m_churchId(churchId)
    , m_editingRoom(editingRoom)
{
    if (editingRoom) {
        m_name = editingRoom->name;
        m_details = editingRoom->details;
        // A room without a capacity leaves the text empty, which parseCapacity() reads back as no
        // capacity, so an untouched field survives a save.
        if (editingRoom->capacity)
            m_capacity = QString::number(*editingRoom->capacity);
    }
}

QString AddEditRoomState::navigationTitle() const
{
    return m_editingRoom ? QStringLiteral("Raum bearbeiten") : QStringLiteral("Raum hinzufügen");
}

void AddEditRoomState::setName(const QString& name)
{
    setField(m_name, name);
}

void AddEditRoomState::setDetails(const QString& details)
{
    setField(m_details, details);
}

void AddEditRoomState::setCapacity(const QString& capacity)
{
    setField(m_capacity, capacity);
}

bool AddEditRoomState::canSave() const
{
    return !trimmed(m_name).isEmpty();
}

// `valid` tells the two empty results apart: true for a blank field, false for a refused text.
// "12" runs through 0, -1 and -12 and becomes 12 at the end.
std::optional<int64_t> AddEditRoomState::parseCapacity(const QString& text, bool* valid)
{
    const QString t = trimmed(text);
    *valid = true;
    if (t.isEmpty())
        return std::nullopt;
    *valid = false;
    qsizetype i = 0;
    bool negative = false;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= t.size())
        return std::nullopt;
    // Accumulated as a negative number so that the whole signed range fits.
    int64_t value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, since signed overflow is undefined. At -922337203685477580 a
        // digit 8 still passes and gives the minimum, while a digit 9 moves the limit to
        // -922337203685477579 and is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so 9223372036854775808 is refused.
        if (value == std::numeric_limits<int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    // Refuses 0 and every number with a minus, such as -5.
    if (value < 1)
        return std::nullopt;
    *valid = true;
    return value;
}

void AddEditRoomState::saveRoom()
{
    if (m_isSaving)
        return;
    bool valid = false;
    const std::optional<int64_t> capacity = parseCapacity(m_capacity, &valid);
    if (!valid) {
        m_errorText = capacityMessage;
        emit changed();
        return;
    }
    beginSave();

    ChurchRoom room;
    room.churchId = m_churchId;
    room.name = trimmed(m_name);
    room.details = trimmed(m_details);
    room.capacity = capacity;
    // An edit keeps the first creation time; only a new room takes the service's clock.
    room.createdAt = m_editingRoom ? m_editingRoom->createdAt : docdb::Timestamp::fromDateTime(m_service.now());

    QPointer<AddEditRoomState> self(this);
    auto completion = [self](const std::optional<AppError>& error) {
        if (self)
            self->complete(error);
    };
    // The id decides here, not the mere presence of a room: a given room without an id is added as
    // a new one.
    if (m_editingRoom && m_editingRoom->id)
        m_service.saveRoomWithUniqueName(m_churchId, m_editingRoom->id, room, completion);
    else
        m_service.addChurchRoom(m_churchId, room, completion);
}

void AddEditRoomState::deleteRoom()
{
    if (m_isSaving || !m_editingRoom || !m_editingRoom->id)
        return;
    beginSave();
    QPointer<AddEditRoomState> self(this);
    m_service.deleteChurchRoom(m_churchId, *m_editingRoom->id, [self](const std::optional<AppError>& error) {
        if (self)
            self->complete(error);
    });
}

void AddEditRoomState::complete(const std::optional<AppError>& error)
{
    if (finishSave(error))
        emit finished();
}
