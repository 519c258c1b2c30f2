/*
 * Loads and creates a church's events and changes or deletes an event together with its room
 * reservations. changeCalendarEvent checks the ids and starts a coroutine, which reads the stored
 * event, the user's profile and the reservations from the server before it decides anything.
 * Permission rests on these stored documents and not on the event passed in. Deletion then goes
 * out as one batch, while a change computes the full set of wanted reservations and gives it, with
 * the previous ones, to commitBookings. Nothing is written before all checks have passed.
 */
#include "services/DatabaseService.h"

#include <QUuid>

#include <algorithm>

void DatabaseService::fetchEvents(const QString& churchId,
                                  std::function<void(const QList<Event>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("fetchEvents", {churchId})) {
        completion({}, *refused);
        return;
    }
    db().collection(QStringLiteral("events"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .orderBy(QStringLiteral("startDate"))
        .getDocuments([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // The error travels beside an empty list, so a failed load can be told from a church
            // without events.
            if (error) {
                const AppError appError = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Laden der Termine (fetchEvents): "), appError);
                completion({}, appError);
                return;
            }
            completion(decodeAll<Event>(snapshot), std::nullopt);
        });
}

void DatabaseService::createEvent(const Event& event, ErrorCompletion completion)
{
    if (auto refused = refuseIds("createEvent", {event.churchId})) {
        if (completion)
            completion(*refused);
        return;
    }
    Event copy = event;
    const QString uid = currentUserId();
    // The creator is always the signed-in user, whatever the passed event says.
    // changeCalendarEventTask later compares this field with the user's id, so an event saved
    // without a user can be changed only by an administrator.
    copy.createdBy = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    db().collection(QStringLiteral("events"))
        .addDocument(copy.toDocument(), [completion](const std::optional<docdb::Error>& error) {
            const auto result = toAppError(error);
            if (result)
                logFailure(QStringLiteral("🔥 Fehler beim Speichern des Termins (createEvent): "), *result);
            completion(result);
        });
}

void DatabaseService::changeCalendarEvent(const Event& event, bool deleting,
                                          const std::optional<QSet<QString>>& selectedRoomIds,
                                          ErrorCompletion completion)
{
    // Gathers the optional event id and the selected rooms for one check. An event without an id
    // adds nothing here and is turned down at the start of the task.
    QStringList ids;
    if (event.id)
        ids << *event.id;
    if (selectedRoomIds)
        ids += QStringList(selectedRoomIds->cbegin(), selectedRoomIds->cend());
    if (auto refused = refuseIds("changeCalendarEvent", {}, ids)) {
        if (completion)
            completion(*refused);
        return;
    }
    finish(changeCalendarEventTask(event, deleting, selectedRoomIds), std::move(completion));
}

// The parameters are taken by value because the coroutine is suspended at each co_await and may
// outlive the caller's references.
QCoro::Task<std::optional<AppError>> DatabaseService::changeCalendarEventTask(Event event, bool deleting,
                                                                              std::optional<QSet<QString>> selectedRoomIds)
{
    const QString uid = currentUserId();
    if (uid.isEmpty() || !event.id)
        co_return urlError(-1013);
    const QString eventId = *event.id;

    const auto eventDoc = co_await getDocument(db().document(QStringLiteral("events/") + eventId), docdb::Source::Server);
    if (eventDoc.error)
        co_return eventDoc.error;
    QString why;
    // From here on the stored event decides about church, creator and import state; the passed
    // event supplies only the new content.
    const auto stored = Event::from(*eventDoc.value, &why);
    if (!stored)
        co_return decodingError(why);
    const QString churchId = stored->churchId;
    // churchId comes from a document and not from the caller, so it was not covered by the earlier
    // id check and is tested before it enters a path.
    if (!usableId(churchId, "changeCalendarEvent"))
        co_return decodingError(QStringLiteral("Termin ohne gültige Gemeinde: ") + eventId);

    const auto profileDoc = co_await getDocument(db().document(QStringLiteral("profiles/") + uid), docdb::Source::Server);
    if (profileDoc.error)
        co_return profileDoc.error;
    const docdb::DocumentSnapshot& profile = *profileDoc.value;
    const QString role = stringField(profile, QStringLiteral("role")).value_or(QString()).toLower();
    const bool administrator = role == QStringLiteral("admin") || role == QStringLiteral("founder")
        || role == QStringLiteral("gründer");
    // Three conditions must hold: the user belongs to the event's church, the event is not
    // imported, and the user is an administrator or its creator. An imported event is thus refused
    // even to a founder. A profile without churchId matches no church and is refused too.
    const bool mayChange = stringField(profile, QStringLiteral("churchId")) == churchId && stored->isImported != true
        && (administrator || stored->createdBy == uid);
    if (!mayChange)
        co_return error(QStringLiteral("Calendar"), 403, QStringLiteral("Du darfst diesen Termin nicht ändern."));

    const QString reservationsPath = QStringLiteral("churches/") + churchId + QStringLiteral("/roomReservations");
    // Read before the branch because both ways need it: deletion removes these reservations, and a
    // change reuses them.
    const auto current = co_await getDocuments(
        db().collection(reservationsPath).whereEqualTo(QStringLiteral("eventId"), eventId), docdb::Source::Server);
    if (current.error)
        co_return current.error;

    // Reservations, the event and the document with the same id below the church go in one batch,
    // so no room stays booked for an event that is gone. Title and times are not checked, as they
    // do not matter for a deletion.
    if (deleting) {
        docdb::WriteBatch batch = db().batch();
        for (const auto& doc : current.value->documents())
            batch.deleteDocument(db().document(doc.path()));
        batch.deleteDocument(db().document(QStringLiteral("events/") + eventId));
        batch.deleteDocument(db().document(QStringLiteral("churches/%1/events/%2").arg(churchId, eventId)));
        co_return co_await runBatch(std::move(batch));
    }

    // The end must be later than the start: 10:00 to 10:00 is refused, and so is a title made of
    // spaces only.
    if (!(event.startDate < event.endDate) || event.title.trimmed().isEmpty())
        co_return error(QStringLiteral("Calendar"), 400, QStringLiteral("Bitte prüfe Titel und Zeitraum."));
    QList<RoomReservation> reservations;
    for (const auto& doc : current.value->documents()) {
        auto decoded = RoomReservation::fromDocument(doc.id(), doc.data(), &why);
        // One unreadable reservation stops the whole change. Skipping it would leave it out of the
        // previous bookings given to commitBookings.
        if (!decoded)
            co_return decodingError(why);
        reservations.append(std::move(*decoded));
    }
    QSet<QString> targetRooms;
    // No selection means keeping the rooms already reserved, while an empty selection means that
    // the event wants no room.
    if (selectedRoomIds) {
        targetRooms = *selectedRoomIds;
    } else {
        for (const RoomReservation& r : reservations)
            targetRooms.insert(r.roomId);
    }
    const auto rooms = co_await getDocuments(
        db().collection(QStringLiteral("churches/") + churchId + QStringLiteral("/rooms")), docdb::Source::Server);
    if (rooms.error)
        co_return rooms.error;

    QStringList ordered(targetRooms.cbegin(), targetRooms.cend());
    // A QSet has no dependable order, so sorting makes the reservations come out in the same
    // sequence for the same rooms.
    std::sort(ordered.begin(), ordered.end(),
              [](const QString& a, const QString& b) { return docdb::compareCodePoints(a, b) < 0; });
    const QString bookerName = stringField(profile, QStringLiteral("fullName")).value_or(QString());
    QList<RoomReservation> updated;
    for (const QString& roomId : ordered) {
        const docdb::DocumentSnapshot* room = findDocument(*rooms.value, roomId);
        // Applies to kept rooms as well: if a reserved room no longer exists, the change fails
        // unless the selection leaves that room out.
        if (!room)
            co_return urlError(-1008);
        const auto held = std::find_if(reservations.cbegin(), reservations.cend(),
                                       [&](const RoomReservation& r) { return r.roomId == roomId; });
        RoomReservation r;
        // An existing reservation keeps its id, status, creation time and booker, even when
        // someone else edits the event. Example: with rooms A and B reserved and B and C selected,
        // B is carried over, C gets a new id, and A does not appear in updated.
        if (held != reservations.cend()) {
            r = *held;
        } else {
            r.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            r.churchId = churchId;
            r.roomId = roomId;
            r.roomName = stringField(*room, QStringLiteral("name")).value_or(QString());
            r.reservedBy = uid;
            r.reservedByName = bookerName;
            r.status = QStringLiteral("confirmed");
            r.createdAt = docdb::Timestamp::fromDateTime(now());
        }
        // Set for kept and new reservations alike, so that each one follows the event's new times
        // and texts.
        r.eventId = eventId;
        r.startDate = event.startDate;
        r.endDate = event.endDate;
        r.title = event.title;
        r.notes = event.description;
        updated.append(r);
    }
    updated = co_await resolveReservationNames(updated);
    // Only these five fields are passed on as event data, so creator and church are not part of
    // the change. A missing location becomes an empty text.
    const docdb::Map eventData{{QStringLiteral("title"), event.title},
                               {QStringLiteral("description"), event.description},
                               {QStringLiteral("startDate"), event.startDate},
                               {QStringLiteral("endDate"), event.endDate},
                               {QStringLiteral("location"), event.location.value_or(QString())}};
    // The previous reservations go along with the new ones because updated alone does not show
    // which rooms were given up, such as A in the example above.
    co_return co_await commitBookings(updated, churchId, eventId, eventData, reservations);
}
