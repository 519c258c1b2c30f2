/*
 * Stores a snapshot as one JSON object with a "rooms" and a "reservations" array, and reads it
 * back. Both directions get their path from roomsFile, which asks for the current user on each
 * call, so a change of user switches files without a reset. Codec errors end inside load and save.
 */
#include "cache/RoomCalendarCache.h"

#include "cache/CacheFiles.h"
#include "cache/CacheSession.h"

namespace {

const QString kRooms = QStringLiteral("rooms");
const QString kReservations = QStringLiteral("reservations");

// Nobody signed in: no file. Failures here are not logged.
std::optional<QString> roomsFile(const QString& churchId)
{
    const QString uid = CacheSession::currentUserId();
    if (uid.isEmpty())
        return std::nullopt;
    return CacheFiles::documentFile(QStringLiteral("rooms_"), { churchId, uid }, {});
}

template <typename T>
QList<T> decodeList(const QJsonObject& object, const QString& key)
{
    // An absent key counts as an empty list, so a file holding only "rooms" still loads. A key
    // that is present with another type, even null, throws, and load then drops both lists.
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return {};
    if (!value.isArray())
        throw LocalCodecError(LocalCodecError::Kind::Corrupt, key);
    return LocalModelCodec::models<T>(value.toArray());
}

} // namespace

RoomCalendarCache::Snapshot RoomCalendarCache::load(const QString& churchId)
{
    try {
        const auto path = roomsFile(churchId);
        const auto bytes = path ? CacheFiles::readIfExists(*path) : std::nullopt;
        if (!bytes)
            return {};
        const QJsonValue top = LocalModelCodec::parse(*bytes);
        if (!top.isObject())
            return {};
        const QJsonObject object = top.toObject();
        return { decodeList<ChurchRoom>(object, kRooms), decodeList<RoomReservation>(object, kReservations) };
    } catch (const LocalCodecError&) {
        return {};
    }
}

void RoomCalendarCache::save(const Snapshot& snapshot, const QString& churchId)
{
    const auto path = roomsFile(churchId);
    if (!path)
        return;
    try {
        // Both lists are encoded before the write begins, so an encoding error leaves the file
        // untouched.
        const QJsonObject object {
            { kRooms, LocalModelCodec::records(snapshot.rooms) },
            { kReservations, LocalModelCodec::records(snapshot.reservations) },
        };
        CacheFiles::writeAtomically(*path, LocalModelCodec::serialize(object));
    } catch (const LocalCodecError&) {
        // The previous file stays.
    }
}
