/*
 * Books, edits and frees church rooms while keeping confirmed bookings in a room from overlapping.
 * The public calls check ids and start coroutine tasks; the tasks work out which reservations to
 * write and which to remove, and both lists end up in commitBookings. There, stored bookings are
 * compared first, then one transaction rechecks a lock document per room and writes locks,
 * reservations and event data together. Each lock carries a revision and a log of recently booked
 * periods, so a commit can tell whether bookings made since its check really clash. Edits and
 * deletions first load the whole group through reservationGroup.
 */
#include "services/DatabaseService.h"

#include <QUuid>

#include <algorithm>
#include <map>

namespace {

// Only reservations with this status take part in overlap checks and in the lock's log; one with
// another status is still written, but blocks nothing.
const QString kConfirmed = QStringLiteral("confirmed");
// Counts the first try as well, so a booking that keeps meeting other commits goes through
// pre-check and transaction at most five times.
constexpr int kBookingAttempts = 5;
// How many booked periods a room's lock remembers of its latest commits.
constexpr int kLoggedPeriods = 256;

// The domain set here matters beyond display: commitBookings recognises its own 412 by this domain
// and code and tries again, while other codes from here end the booking.
AppError failure(int code, const QString& message)
{
    return DatabaseService::error(QStringLiteral("RoomReservation"), code, message);
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString reservationsPath(const QString& churchId)
{
    return QStringLiteral("churches/") + churchId + QStringLiteral("/roomReservations");
}

// Periods are half open, so back-to-back bookings are allowed: 10:00-11:00 and 11:00-12:00 do not
// overlap, because 11:00 < 11:00 is false. 10:00-11:30 and 11:00-12:00 do, since both comparisons
// hold.
bool overlaps(const docdb::Timestamp& startA, const docdb::Timestamp& endA, const docdb::Timestamp& startB,
              const docdb::Timestamp& endB)
{
    return startA < endB && startB < endA;
}

void sortByCodePoint(QStringList& list)
{
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return docdb::compareCodePoints(a, b) < 0; });
}

// The ids of bookings that become parts of document paths.
QStringList bookingIds(const QList<RoomReservation>& reservations)
{
    QStringList ids;
    for (const RoomReservation& r : reservations) {
        // A reservation without an id gets a new one in commitBookings, so there is nothing to
        // check yet. An empty room id is also left out here; for a reservation to be written,
        // commitBookings refuses it with a message about room and period.
        if (r.id)
            ids << *r.id;
        if (!r.roomId.isEmpty())
            ids << r.roomId;
    }
    return ids;
}

// An absent value adds nothing to the list, so an optional id that was not given is not checked as
// if it were an empty one.
QStringList optionalIds(const std::optional<QString>& id, const std::optional<QSet<QString>>& more = std::nullopt)
{
    QStringList ids;
    if (id)
        ids << *id;
    if (more)
        ids += QStringList(more->cbegin(), more->cend());
    return ids;
}

// A booked period as a room's lock logs it.
struct LoggedPeriod {
    // Lets a commit skip logged periods of the reservations it rewrites or removes itself.
    QString id;
    docdb::Timestamp start;
    docdb::Timestamp end;
};

// The periods the commits after `revision` booked, from the log of the
// lock (`recent`: newest first, one entry per revision with the confirmed
// periods that commit wrote in the room); nothing when the log does not
// reach back that far, so the changes are not known.
std::optional<std::vector<LoggedPeriod>> periodsSince(const docdb::DocumentSnapshot& lock, int64_t revision,
                                                      int64_t current)
{
    std::vector<LoggedPeriod> out;
    const docdb::Value* recent = lock.get(QStringLiteral("recent"));
    // A lock that was never written has no log either, and that counts as unknown, not as "nothing
    // booked".
    if (!recent || !recent->isArray())
        return std::nullopt;
    // Counts down from the current revision. With revision 5 and current 7, the entries must read
    // 7 and then 6; expected is then 5 and the loop stops before touching older entries.
    int64_t expected = current;
    for (const docdb::Value& entry : recent->toArray()) {
        if (expected == revision)
            break;
        if (!entry.isMap())
            return std::nullopt;
        const docdb::Map& map = entry.toMap();
        const auto rev = map.find(QStringLiteral("revision"));
        const auto periods = map.find(QStringLiteral("periods"));
        // Entries have to follow each other without a gap. A skipped or malformed one could hide a
        // booking, so the whole answer becomes unknown instead of leaving that entry out.
        if (rev == map.end() || !rev->second.isInteger() || rev->second.toInteger() != expected
            || periods == map.end() || !periods->second.isArray())
            return std::nullopt;
        for (const docdb::Value& period : periods->second.toArray()) {
            if (!period.isMap())
                return std::nullopt;
            const docdb::Map& p = period.toMap();
            const auto id = p.find(QStringLiteral("id"));
            const auto start = p.find(QStringLiteral("startDate"));
            const auto end = p.find(QStringLiteral("endDate"));
            // One unreadable period makes the result unknown for the same reason: its overlap
            // cannot be ruled out.
            if (id == p.end() || !id->second.isString() || start == p.end() || !start->second.isTimestamp()
                || end == p.end() || !end->second.isTimestamp())
                return std::nullopt;
            out.push_back({id->second.toString(), start->second.toTimestamp(), end->second.toTimestamp()});
        }
        --expected;
    }
    // The log ended before reaching the revision, for example because loggedAfter dropped older
    // entries. With revision 2, current 7 and only entries 7 to 5 left, expected stops at 4 and
    // the caller must look at the stored reservations again.
    if (expected != revision)
        return std::nullopt;
    return out;
}

// The lock's log after a commit at `revision` that booked `periods`: the new
// entry first, then the older ones while the log stays within its bound.
docdb::Array loggedAfter(const docdb::DocumentSnapshot& lock, int64_t revision, docdb::Array periods)
{
    docdb::Array log;
    // The new commit's periods count first and are logged even if they alone exceed the bound, so
    // the newest entry is present in the log after a commit.
    qsizetype total = qsizetype(periods.size());
    log.emplace_back(docdb::Map{{QStringLiteral("revision"), revision}, {QStringLiteral("periods"), std::move(periods)}});
    const docdb::Value* recent = lock.get(QStringLiteral("recent"));
    if (!recent || !recent->isArray())
        return log;
    for (const docdb::Value& entry : recent->toArray()) {
        const docdb::Value* older = entry.isMap() && entry.toMap().count(QStringLiteral("periods"))
                                        ? &entry.toMap().at(QStringLiteral("periods"))
                                        : nullptr;
        // Stops instead of skipping, because periodsSince needs an unbroken run of revisions;
        // anything older than a gap would be useless to it.
        if (!older || !older->isArray())
            break;
        total += qsizetype(older->toArray().size());
        // Entries are kept or dropped whole. With 3 new periods and older entries of 250 and 10,
        // the total goes 3, 253, 263: the first older entry stays, the second and everything
        // behind it go.
        if (total > kLoggedPeriods)
            break;
        log.push_back(entry);
    }
    return log;
}

} // namespace

// Fills in display names from the profiles, reading each distinct member once however many
// reservations they hold. Names are a convenience, so nothing here fails the booking: an
// unreadable profile or a blank name leaves the reservation's existing name in place.
QCoro::Task<QList<RoomReservation>> DatabaseService::resolveReservationNames(QList<RoomReservation> reservations)
{
    QStringList members;
    for (const RoomReservation& r : reservations) {
        if (!members.contains(r.reservedBy))
            members.append(r.reservedBy);
    }
    QMap<QString, QString> names;
    for (const QString& member : members) {
        // These values are not looked up: an empty or unusable id cannot form a profile path, and
        // the import marker is handled as a fixed value instead of a member id.
        if (member.isEmpty() || member == QStringLiteral("ics_import") || !usableId(member, "resolveReservationNames"))
            continue;
        const auto profile = co_await getDocument(db().document(QStringLiteral("profiles/") + member));
        if (!profile.value)
            continue;
        const auto fullName = stringField(*profile.value, QStringLiteral("fullName"));
        if (fullName && !fullName->trimmed().isEmpty())
            names.insert(member, *fullName);
    }
    for (RoomReservation& r : reservations)
        r.reservedByName = names.value(r.reservedBy, r.reservedByName);
    co_return reservations;
}

// Saves all given reservations in one commit, together with the event's data if there is any, and
// removes those in `removing`. Ids are checked before the task starts, and a refusal reaches the
// completion directly from this call.
void DatabaseService::saveRoomReservations(const QList<RoomReservation>& reservations, const QString& churchId,
                                           const std::optional<QString>& eventId,
                                           const std::optional<docdb::Map>& eventData,
                                           const std::optional<QSet<QString>>& requiredRoomIds,
                                           const QList<RoomReservation>& removing, ErrorCompletion completion)
{
    if (auto refused = refuseIds("saveRoomReservations", {churchId},
                                 bookingIds(reservations + removing) + optionalIds(eventId, requiredRoomIds))) {
        if (completion)
            completion(*refused);
        return;
    }
    finish(saveRoomReservationsTask(reservations, churchId, eventId, eventData, requiredRoomIds, removing),
           std::move(completion));
}

void DatabaseService::saveRoomReservationsInTurn(const QList<RoomReservation>& reservations,
                                                 std::function<void(const AppError&)> failed,
                                                 ErrorCompletion completion)
{
    finish(saveRoomReservationsInTurnTask(reservations, std::move(failed)), std::move(completion));
}

// Commits each reservation on its own, so a refused one neither stops those after it nor undoes
// those before it. `failed` hears of every error as it happens; the returned value is just the
// last one, and is empty if all were saved. As each call carries a single reservation, no common
// group id is assigned here.
QCoro::Task<std::optional<AppError>> DatabaseService::saveRoomReservationsInTurnTask(
    QList<RoomReservation> reservations, std::function<void(const AppError&)> failed)
{
    // No braced lists in this body: GCC 12 miscompiles their arrays in a
    // coroutine.
    const auto refusal = [](const RoomReservation& r) {
        return refuseIds("saveRoomReservations", {r.churchId}, bookingIds({r}));
    };
    std::optional<AppError> last;
    for (const RoomReservation& r : reservations) {
        std::optional<AppError> error = refusal(r);
        if (!error)
            error = co_await saveRoomReservationsTask(QList<RoomReservation>(1, r), r.churchId, std::nullopt,
                                                      std::nullopt, std::nullopt, QList<RoomReservation>());
        if (error) {
            last = error;
            if (failed)
                failed(*error);
        }
    }
    co_return last;
}

QCoro::Task<std::optional<AppError>> DatabaseService::saveRoomReservationsTask(
    QList<RoomReservation> reservations, QString churchId, std::optional<QString> eventId,
    std::optional<docdb::Map> eventData, std::optional<QSet<QString>> requiredRoomIds, QList<RoomReservation> removing)
{
    // The sets must match exactly. If A and B were required but only A has a reservation, nothing
    // is saved, so an event is not created with fewer rooms than were picked.
    if (requiredRoomIds) {
        QSet<QString> rooms;
        for (const RoomReservation& r : reservations)
            rooms.insert(r.roomId);
        if (rooms != *requiredRoomIds)
            co_return failure(400, QStringLiteral("Ein ausgewählter Raum ist nicht mehr verfügbar. Es wurde kein "
                                                  "Termin erstellt. Bitte prüfe die Raumauswahl."));
    }
    reservations = co_await resolveReservationNames(reservations);
    const bool unattached = std::none_of(reservations.cbegin(), reservations.cend(), [](const RoomReservation& r) {
        return r.id || r.eventId || r.bookingGroupId;
    });
    // Two or more new, independent reservations saved together become a group, which lets a later
    // edit or deletion find them all. A lone one needs no group id, and if any already has an id,
    // an event or a group, the existing ties are left as they are.
    if (reservations.size() >= 2 && unattached) {
        const QString series = newUuid();
        for (RoomReservation& r : reservations)
            r.bookingGroupId = series;
    }
    co_return co_await commitBookings(reservations, churchId, eventId, eventData, removing);
}

QCoro::Task<std::optional<AppError>> DatabaseService::commitBookings(QList<RoomReservation> reservations,
                                                                     QString churchId, std::optional<QString> eventId,
                                                                     std::optional<docdb::Map> eventData,
                                                                     QList<RoomReservation> removing)
{
    // Checked here again because edits and deletions pass in reservations loaded from the
    // database, whose ids did not go through the checks of the public calls.
    if (auto refused = refuseIds("commitBookings", {churchId}, bookingIds(reservations + removing) + optionalIds(eventId)))
        co_return refused;
    for (const RoomReservation& r : reservations) {
        // The paths below are built from the churchId argument, so a reservation of another church
        // would land in the wrong collection. The start must lie strictly before the end; a period
        // of zero length is refused.
        if (r.churchId != churchId || r.roomId.isEmpty() || !(r.startDate < r.endDate))
            co_return failure(400, QStringLiteral("Bitte wähle einen gültigen Raum und Zeitraum."));
    }
    // Compares each pair of new reservations once. The later checks only see what is stored, so
    // two clashing entries within the same request would otherwise both be written.
    for (qsizetype i = 0; i < reservations.size(); ++i) {
        for (qsizetype j = i + 1; j < reservations.size(); ++j) {
            const RoomReservation& a = reservations[i];
            const RoomReservation& b = reservations[j];
            if (a.status == kConfirmed && b.status == kConfirmed && a.roomId == b.roomId
                && overlaps(a.startDate, a.endDate, b.startDate, b.endDate))
                co_return failure(409, QStringLiteral("Die ausgewählten Reservierungen überschneiden sich."));
        }
    }

    // What the commit writes, fixed before the first attempt.
    const QString collection = reservationsPath(churchId);
    struct Write {
        docdb::DocumentReference ref;
        docdb::Map data;
    };
    std::vector<Write> writes;
    // The ids written by this commit; a reservation listed for removal that is also written is
    // overwritten and must not be deleted as well.
    QSet<QString> writtenIds;
    // roomIds and reservationIds run parallel to the reservations, repeats included, while
    // newRooms holds each room once: bookings in A, A and B give roomIds A, A, B and newRooms A,
    // B.
    docdb::Array roomIds;
    docdb::Array reservationIds;
    QStringList rooms;
    QStringList newRooms;
    QSet<QString> knownIds;
    for (const RoomReservation& r : reservations) {
        // The id is settled outside the retry loop, so a repeated attempt writes to the same
        // document and does not create a second booking under another id.
        const QString id = r.id.value_or(newUuid());
        writes.push_back({db().document(collection + QLatin1Char('/') + id), r.toDocument()});
        writtenIds.insert(id);
        roomIds.emplace_back(r.roomId);
        reservationIds.emplace_back(id);
        if (!newRooms.contains(r.roomId))
            newRooms.append(r.roomId);
    }
    // Rooms that are only being freed are included, because their locks must advance too. knownIds
    // collects stored reservations this commit replaces or removes; they must not count as
    // conflicts with their own successors.
    for (const RoomReservation& r : reservations + removing) {
        if (!rooms.contains(r.roomId))
            rooms.append(r.roomId);
        if (r.id)
            knownIds.insert(*r.id);
    }
    // A fixed order makes the reads, and so which of several errors is reported first, independent
    // of the order the caller listed the rooms in.
    sortByCodePoint(rooms);
    sortByCodePoint(newRooms);
    std::vector<docdb::DocumentReference> deletes;
    for (const RoomReservation& r : removing) {
        if (r.id && !writtenIds.contains(*r.id))
            deletes.push_back(db().document(collection + QLatin1Char('/') + *r.id));
    }
    std::map<QString, docdb::DocumentReference> lockRefs;
    std::map<QString, docdb::Array> bookedPeriods; // what each room's lock logs of this commit
    for (const QString& room : rooms) {
        // The locks share the collection with the reservations. They carry no roomId, eventId or
        // bookingGroupId field, which keeps them out of the queries for a room's bookings and for
        // a group; adding such a field would mix them in.
        lockRefs.emplace(room, db().document(collection + QStringLiteral("/_bookingLock_") + room));
        // Creates the entry even if nothing confirmed is booked in the room. The transaction reads
        // it with at(), and the log needs an entry, possibly empty, for every revision.
        docdb::Array& periods = bookedPeriods[room];
        for (qsizetype i = 0; i < reservations.size(); ++i) {
            const RoomReservation& r = reservations[i];
            if (r.roomId == room && r.status == kConfirmed)
                periods.emplace_back(docdb::Map{{QStringLiteral("id"), reservationIds[size_t(i)].toString()},
                                                {QStringLiteral("startDate"), r.startDate},
                                                {QStringLiteral("endDate"), r.endDate}});
        }
    }
    std::vector<docdb::DocumentReference> roomRefs;
    // Only rooms being booked have to exist; a reservation can still be removed after its room is
    // gone.
    for (const QString& room : newRooms)
        roomRefs.push_back(db().document(QStringLiteral("churches/%1/rooms/%2").arg(churchId, room)));
    std::vector<docdb::DocumentReference> eventRefs;
    // Without event data the event documents stay untouched, even if an event id was given. With
    // data, both copies of the event receive the same room and reservation lists in this commit.
    if (eventId && eventData) {
        (*eventData)[QStringLiteral("roomIds")] = roomIds;
        (*eventData)[QStringLiteral("roomReservationIds")] = reservationIds;
        eventRefs = {db().document(QStringLiteral("events/") + *eventId),
                     db().document(QStringLiteral("churches/%1/events/%2").arg(churchId, *eventId))};
    }
    // A lock that does not exist yet counts as revision 0, so the first commit for a room writes
    // revision 1.
    const auto revisionOf = [](const docdb::DocumentSnapshot& lock) {
        const docdb::Value* revision = lock.get(QStringLiteral("revision"));
        return revision && revision->isInteger() ? revision->toInteger() : int64_t(0);
    };

    for (int attempt = 0;; ++attempt) {
        // Pre-check against the server: the lock revision first, then the
        // room's confirmed reservations.
        std::map<QString, int64_t> revisions;
        // The revision has to be read before the reservations. A booking committed between the two
        // reads then shows up as a changed revision in the transaction; with the reads swapped,
        // the new revision would be recorded without its booking having been seen.
        for (const QString& room : rooms) {
            const auto lock = co_await getDocument(lockRefs.at(room), docdb::Source::Server);
            if (lock.error)
                co_return lock.error;
            revisions[room] = revisionOf(*lock.value);
            const auto stored = co_await getDocuments(
                db().collection(collection).whereEqualTo(QStringLiteral("roomId"), room), docdb::Source::Server);
            if (stored.error)
                co_return stored.error;
            for (const auto& doc : stored.value->documents()) {
                if (knownIds.contains(doc.id()) || stringField(doc, QStringLiteral("status")) != kConfirmed)
                    continue;
                const docdb::Value* start = doc.get(QStringLiteral("startDate"));
                const docdb::Value* end = doc.get(QStringLiteral("endDate"));
                // A confirmed booking whose period cannot be read refuses the request, since an
                // overlap with it can be neither shown nor excluded.
                if (!start || !end || !start->isTimestamp() || !end->isTimestamp()
                    || !(start->toTimestamp() < end->toTimestamp()))
                    co_return failure(409, QStringLiteral("Die Raumbelegung konnte nicht sicher geprüft werden."));
                for (const RoomReservation& r : reservations) {
                    if (r.status == kConfirmed && r.roomId == room
                        && overlaps(r.startDate, r.endDate, start->toTimestamp(), end->toTimestamp()))
                        co_return failure(409, QStringLiteral("Der Raum ist in diesem Zeitraum bereits reserviert."));
                }
            }
        }

        // A named block: GCC 12 destroys a temporary std::function inside a
        // co_await expression twice.
        const TransactionBlock block = [=](docdb::Transaction& transaction) -> std::optional<AppError> {
            // Filled while the locks are read and written out only after the last check, so any
            // refusal returns before the transaction has been given a change.
            std::map<QString, docdb::Map> newLocks;
            for (const auto& [room, ref] : lockRefs) {
                const auto lock = read(transaction, ref);
                if (lock.error)
                    return lock.error;
                const int64_t current = revisionOf(*lock.value);
                // An equal revision means no commit has touched the room since the pre-check, so
                // its result still holds. Say the pre-check saw 5 and the lock is now at 7:
                // entries 7 and 6 are compared. If they booked 10:00-12:00 and this request wants
                // 12:00-13:00, it goes ahead and writes revision 8.
                if (current != revisions.at(room)) {
                    // Others booked the room since the pre-check. Their
                    // periods, as the lock logs them, decide: only one that
                    // overlaps refuses; changes the log cannot account for
                    // send the booking back to its pre-check.
                    const auto since = periodsSince(*lock.value, revisions.at(room), current);
                    if (!since || current < revisions.at(room))
                        return failure(412, QStringLiteral("Die Raumbelegung wurde inzwischen geändert."));
                    for (const LoggedPeriod& other : *since) {
                        if (knownIds.contains(other.id))
                            continue;
                        for (const RoomReservation& r : reservations) {
                            if (r.status == kConfirmed && r.roomId == room
                                && overlaps(r.startDate, r.endDate, other.start, other.end))
                                return failure(409, QStringLiteral("Der Raum ist in diesem Zeitraum bereits reserviert."));
                        }
                    }
                }
                // Every commit moves the lock forward by exactly one and logs one entry, also when
                // it only frees the room. periodsSince depends on this step width.
                newLocks[room] = {{QStringLiteral("kind"), QStringLiteral("bookingLock")},
                                  {QStringLiteral("revision"), current + 1},
                                  {QStringLiteral("recent"), loggedAfter(*lock.value, current + 1, bookedPeriods.at(room))}};
            }
            for (const auto& ref : roomRefs) {
                const auto room = read(transaction, ref);
                if (room.error)
                    return room.error;
                // Read inside the transaction, so a room deleted since the user picked it stops
                // the whole commit, event included.
                if (!room.value->exists())
                    return failure(409, QStringLiteral("Ein ausgewählter Raum wurde entfernt. Termin und "
                                                       "Reservierungen wurden nicht gespeichert."));
            }
            for (const auto& [room, ref] : lockRefs)
                transaction.setData(ref, newLocks.at(room));
            for (const auto& ref : deletes)
                transaction.deleteDocument(ref);
            for (const Write& write : writes)
                transaction.setData(write.ref, write.data);
            for (const auto& ref : eventRefs)
                transaction.setData(ref, *eventData, true);
            return std::nullopt;
        };
        const auto result = co_await runTransaction(block);
        // Another commit came between the pre-check and the transaction, or
        // between the transaction's reads and its commit too often: check
        // again.
        const bool lockChanged = result && result->domain == QStringLiteral("RoomReservation") && result->code == 412;
        const bool contended = result && result->domain == QStringLiteral("DocDB")
                               && result->code == int(docdb::Error::Code::Aborted);
        // Only these two outcomes are worth another round; success, an overlap or a read error is
        // returned at once. After the fifth attempt (attempt is 4) the caller receives even a 412
        // or an abort as the result.
        if (!(lockChanged || contended) || attempt + 1 == kBookingAttempts)
            co_return result;
    }
}

// Loads a reservation and everything booked together with it, from the server. Edits and deletions
// act on the whole result, so a failure anywhere returns an error and no partial list.
QCoro::Task<DbResult<QList<RoomReservation>>> DatabaseService::reservationGroup(QString churchId, QString reservationId)
{
    if (auto refused = refuseIds("reservationGroup", {churchId, reservationId}))
        co_return DbResult<QList<RoomReservation>>{std::nullopt, refused};
    using Result = DbResult<QList<RoomReservation>>;
    const QString collection = reservationsPath(churchId);
    const auto doc = co_await getDocument(db().document(collection + QLatin1Char('/') + reservationId),
                                          docdb::Source::Server);
    if (doc.error)
        co_return Result{std::nullopt, doc.error};
    QString why;
    const auto reservation = decode<RoomReservation>(*doc.value, &why);
    if (!reservation)
        co_return Result{std::nullopt, decodingError(why)};

    // The event takes precedence over the group id if a reservation has both. With neither, the
    // reservation stands alone and is returned as a list of one.
    std::optional<std::pair<QString, QString>> seriesFilter;
    if (reservation->eventId)
        seriesFilter = {QStringLiteral("eventId"), *reservation->eventId};
    else if (reservation->bookingGroupId)
        seriesFilter = {QStringLiteral("bookingGroupId"), *reservation->bookingGroupId};
    if (!seriesFilter)
        co_return Result{QList<RoomReservation>{*reservation}, std::nullopt};

    const auto series = co_await getDocuments(
        db().collection(collection).whereEqualTo(seriesFilter->first, seriesFilter->second), docdb::Source::Server);
    if (series.error)
        co_return Result{std::nullopt, series.error};
    QList<RoomReservation> members;
    for (const auto& member : series.value->documents()) {
        auto decoded = RoomReservation::fromDocument(member.id(), member.data(), &why);
        // Skipping an undecodable member would leave its booking behind when the rest of the group
        // is replaced or deleted.
        if (!decoded)
            co_return Result{std::nullopt, decodingError(why)};
        members.append(std::move(*decoded));
    }
    co_return Result{members, std::nullopt};
}

void DatabaseService::replaceReservationRooms(const RoomReservation& edited, const QSet<QString>& roomIds,
                                              ErrorCompletion completion)
{
    if (auto refused = refuseIds("replaceReservationRooms", {edited.churchId},
                                 bookingIds({edited}) + optionalIds(edited.eventId, roomIds))) {
        if (completion)
            completion(*refused);
        return;
    }
    finish(replaceReservationRoomsTask(edited, roomIds), std::move(completion));
}

// Applies an edit to the whole group by rebuilding it for the chosen rooms. The old members are
// passed on as `removing`: if A (id 1) and B (id 2) become B and C, B is rewritten under id 2, C
// gets a new id, and id 1 is deleted, all in one commit.
QCoro::Task<std::optional<AppError>> DatabaseService::replaceReservationRoomsTask(RoomReservation edited,
                                                                                  QSet<QString> roomIds)
{
    // The id check in replaceReservationRooms passes over a missing id, so it is caught here.
    if (!edited.id)
        co_return urlError(-1000);
    const auto series = co_await reservationGroup(edited.churchId, *edited.id);
    if (series.error)
        co_return series.error;
    // An event may give up all its rooms and live on without them. For a plain booking, an empty
    // choice would mean deletion, which has its own call.
    if (roomIds.isEmpty() && !edited.eventId)
        co_return error(QStringLiteral("Calendar"), 400, QStringLiteral("Bitte wähle mindestens einen Raum."));
    const auto rooms = co_await getDocuments(
        db().collection(QStringLiteral("churches/") + edited.churchId + QStringLiteral("/rooms")), docdb::Source::Server);
    if (rooms.error)
        co_return rooms.error;

    const QList<RoomReservation>& members = *series.value;
    // The group keeps its id across edits. A booking that had none gets one now, even if only one
    // room is chosen.
    const QString seriesId = !members.isEmpty() && members.front().bookingGroupId ? *members.front().bookingGroupId
                                                                                   : newUuid();
    QStringList chosen(roomIds.cbegin(), roomIds.cend());
    // A set has no dependable order; sorting gives the event's room and reservation lists a stable
    // one.
    sortByCodePoint(chosen);
    QList<RoomReservation> updated;
    for (const QString& roomId : chosen) {
        const docdb::DocumentSnapshot* room = findDocument(*rooms.value, roomId);
        if (!room)
            co_return urlError(-1008);
        const auto previous = std::find_if(members.cbegin(), members.cend(),
                                           [&](const RoomReservation& m) { return m.roomId == roomId; });
        // Period, status, texts and the rest come from the edited reservation, so all rooms of the
        // group end up alike; only id, room and group id are set per room.
        RoomReservation copy = edited;
        copy.id = previous != members.cend() && previous->id ? *previous->id : newUuid();
        copy.roomId = roomId;
        copy.roomName = stringField(*room, QStringLiteral("name")).value_or(QString());
        copy.bookingGroupId = edited.eventId ? std::nullopt : std::optional<QString>(seriesId);
        updated.append(copy);
    }
    updated = co_await resolveReservationNames(updated);
    // Stays empty for a booking without an event, which makes commitBookings leave the event
    // documents alone.
    std::optional<docdb::Map> eventData;
    if (edited.eventId)
        eventData = docdb::Map{{QStringLiteral("title"), edited.title},
                               {QStringLiteral("description"), edited.notes},
                               {QStringLiteral("startDate"), edited.startDate},
                               {QStringLiteral("endDate"), edited.endDate}};
    co_return co_await commitBookings(updated, edited.churchId, edited.eventId, eventData, members);
}

// Deletes the whole group the reservation belongs to, not just the one named.
void DatabaseService::deleteRoomReservation(const QString& churchId, const QString& reservationId,
                                            ErrorCompletion completion)
{
    if (auto refused = refuseIds("deleteRoomReservation", {churchId, reservationId})) {
        if (completion)
            completion(*refused);
        return;
    }
    finish(deleteRoomReservationTask(churchId, reservationId), std::move(completion));
}

QCoro::Task<std::optional<AppError>> DatabaseService::deleteRoomReservationTask(QString churchId, QString reservationId)
{
    const auto series = co_await reservationGroup(churchId, reservationId);
    if (series.error)
        co_return series.error;
    const std::optional<QString> eventId = series.value->isEmpty() ? std::nullopt : series.value->front().eventId;
    // An empty map, not an absent one: commitBookings then adds the two lists, both empty here,
    // and the event no longer refers to the deleted reservations.
    const std::optional<docdb::Map> eventData = eventId ? std::optional<docdb::Map>(docdb::Map{}) : std::nullopt;
    co_return co_await commitBookings({}, churchId, eventId, eventData, *series.value);
}
