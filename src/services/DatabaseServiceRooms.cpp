/*
 * Supplies a church's rooms and room reservations to the screen and edits the rooms. Both
 * listeners first hand over the list from RoomCalendarCache; each usable snapshot then replaces
 * their own half of the cache and is passed on. Reservations are delivered a second time once
 * their names are resolved. New rooms go through saveRoomWithUniqueName, which compares the name
 * with the rooms on the server before it writes.
 */
#include "cache/RoomCalendarCache.h"
#include "services/DatabaseService.h"

#include <QRegularExpression>

namespace {

// No slash at the end: callers that address a single room add the slash and its id.
QString roomsPath(const QString& churchId)
{
    return QStringLiteral("churches/") + churchId + QStringLiteral("/rooms");
}

// The cached list of one kind stays on screen when an offline start finds
// nothing in the local cache.
bool keepsCachedList(const docdb::QuerySnapshot& snapshot, bool cacheHasEntries)
{
    // An empty snapshot from the server does get through, so a church that deleted its last room
    // loses the cached list as well.
    return snapshot.metadata().isFromCache && snapshot.isEmpty() && cacheHasEntries;
}

// Takes the list and the callback by value because a coroutine keeps such parameters in its frame
// while it waits; references would point into a snapshot callback that has long returned. The
// service stays a plain pointer and must live until the names are there.
QCoro::Task<void> deliverWithNames(DatabaseService* service, QList<RoomReservation> reservations,
                                   std::function<void(const QList<RoomReservation>&)> completion)
{
    completion(co_await service->resolveReservationNames(std::move(reservations)));
}

} // namespace

// Makes names comparable: "  Kleiner   Saal " becomes "kleiner saal". The Unicode option lets \s
// match a no-break space too, which could otherwise pass for a different name.
QString DatabaseService::normalizedRoomName(const QString& name)
{
    return name.split(QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption),
                      Qt::SkipEmptyParts)
        .join(QLatin1Char(' '))
        .toLower();
}

docdb::ListenerRegistration DatabaseService::listenToChurchRooms(const QString& churchId,
                                                                 std::function<void(const QList<ChurchRoom>&)> completion)
{
    // With a refused id the completion is not called at all, not even with the cached list.
    if (refuseIds("listenToChurchRooms", {churchId}))
        return {};
    // Runs before this method returns, so the caller must be ready for a list before it holds the
    // registration.
    completion(RoomCalendarCache::load(churchId).rooms);
    // Metadata changes are included because an empty cached snapshot may be held back below. When
    // the server then confirms that there are no rooms, the documents are unchanged and only the
    // metadata differs.
    return db().collection(roomsPath(churchId))
        .orderBy(QStringLiteral("name"))
        .addSnapshotListener(docdb::MetadataChanges::Include,
                             [churchId, completion](const docdb::QuerySnapshot& snapshot,
                                                    const std::optional<docdb::Error>& error) {
                                 // The caller is not told of an error; the list delivered last
                                 // stays in place.
                                 if (error)
                                     return;
                                 // Loaded afresh for each snapshot, because the reservation
                                 // listener saves to the same cache entry. A copy kept from the
                                 // start would overwrite its newer reservations.
                                 RoomCalendarCache::Snapshot cache = RoomCalendarCache::load(churchId);
                                 if (keepsCachedList(snapshot, !cache.rooms.isEmpty()))
                                     return;
                                 cache.rooms = decodeAll<ChurchRoom>(snapshot);
                                 RoomCalendarCache::save(cache, churchId);
                                 completion(cache.rooms);
                             });
}

// Delivers the cached list first, then for each usable snapshot the list as stored and later the
// same list with resolved names.
docdb::ListenerRegistration DatabaseService::listenToRoomReservations(
    const QString& churchId, std::function<void(const QList<RoomReservation>&)> completion)
{
    if (refuseIds("listenToRoomReservations", {churchId}))
        return {};
    completion(RoomCalendarCache::load(churchId).reservations);
    // The names of a list are resolved after the snapshot; a list whose names
    // arrive after the listener was removed is not delivered any more.
    auto listening = std::make_shared<bool>(true);
    // The flag is shared by the copies of deliver and the returned registration, so it lives as
    // long as the last of them.
    const auto deliver = [listening, completion](const QList<RoomReservation>& reservations) {
        if (*listening)
            completion(reservations);
    };
    docdb::ListenerRegistration registration =
        db().collection(QStringLiteral("churches/") + churchId + QStringLiteral("/roomReservations"))
            .orderBy(QStringLiteral("startDate"))
            .addSnapshotListener(docdb::MetadataChanges::Include,
                                 [this, churchId, deliver](const docdb::QuerySnapshot& snapshot,
                                                           const std::optional<docdb::Error>& error) {
                                     if (error)
                                         return;
                                     RoomCalendarCache::Snapshot cache = RoomCalendarCache::load(churchId);
                                     if (keepsCachedList(snapshot, !cache.reservations.isEmpty()))
                                         return;
                                     cache.reservations = decodeAll<RoomReservation>(snapshot);
                                     RoomCalendarCache::save(cache, churchId);
                                     // The stored list goes out at once so that the screen need
                                     // not wait for the names. It is also the one in the cache;
                                     // resolved names are not saved.
                                     deliver(cache.reservations);
                                     // The returned task may be dropped: a QCoro task starts at
                                     // once and runs on without its handle.
                                     deliverWithNames(this, cache.reservations, deliver);
                                 });
    // The flag falls before the inner listener is removed. Removal alone would not stop a
    // coroutine that is still waiting for names.
    return docdb::ListenerRegistration([listening, registration]() mutable {
        *listening = false;
        registration.remove();
    });
}

// No room id means a new room, so its name is compared with every existing one.
void DatabaseService::addChurchRoom(const QString& churchId, const ChurchRoom& room, ErrorCompletion completion)
{
    saveRoomWithUniqueName(churchId, std::nullopt, room, std::move(completion));
}

// With a room id that document is written, without one a new document is added. The write starts
// only after the whole list has been searched for the name.
void DatabaseService::saveRoomWithUniqueName(const QString& churchId, const std::optional<QString>& roomId,
                                             const ChurchRoom& room, ErrorCompletion completion)
{
    if (auto refused = refuseIds("saveRoomWithUniqueName", {churchId}, roomId ? QStringList{*roomId} : QStringList{})) {
        if (completion)
            completion(*refused);
        return;
    }
    // Asks the server and not the local cache, which may lack a room that another device has
    // added.
    db().collection(roomsPath(churchId))
        .getDocuments(
            [this, churchId, roomId, room, completion](const docdb::QuerySnapshot& snapshot,
                                                       const std::optional<docdb::Error>& readError) {
                if (readError) {
                    completion(databaseError(*readError));
                    return;
                }
                const QString wanted = normalizedRoomName(room.name);
                for (const auto& doc : snapshot.documents()) {
                    // A room may keep its own name; without this exception, saving it unchanged
                    // would be refused.
                    if (roomId && doc.id() == *roomId)
                        continue;
                    // A document without a name counts as an empty name and clashes only with
                    // another empty one.
                    if (normalizedRoomName(stringField(doc, QStringLiteral("name")).value_or(QString())) == wanted) {
                        completion(error(QStringLiteral("Vantorell"), 1,
                                         QStringLiteral("Ein Raum mit diesem Namen ist bereits vorhanden. Bitte "
                                                        "bearbeite den vorhandenen Raum.")));
                        return;
                    }
                }
                if (roomId)
                    db().document(roomsPath(churchId) + QLatin1Char('/') + *roomId)
                        .setData(room.toDocument(), forward(completion));
                else
                    db().collection(roomsPath(churchId)).addDocument(room.toDocument(), forward(completion));
            },
            docdb::Source::Server);
}

// Deletes the room document alone; entries in roomReservations that refer to it are not touched
// here.
void DatabaseService::deleteChurchRoom(const QString& churchId, const QString& roomId, ErrorCompletion completion)
{
    if (auto refused = refuseIds("deleteChurchRoom", {churchId, roomId})) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(roomsPath(churchId) + QLatin1Char('/') + roomId).deleteDocument(forward(std::move(completion)));
}
