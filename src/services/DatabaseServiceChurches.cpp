/*
 * Reads and updates church and profile documents and lists a church's posts, answering through
 * completion callbacks. Ids that go into a document path or a query filter first pass refuseIds,
 * and a refusal is reported inside the call itself, before the database is touched. Results come
 * back as model objects made from the snapshots. Some callbacks carry only a value, while
 * getChurch and fetchPosts also hand over the error, so the choice of method decides how much a
 * caller learns about a failure. joinChurch alone runs a transaction, because what it writes
 * depends on what it has just read.
 */
#include "services/DatabaseService.h"
#include "services/ICSParser.h"

#include <QDebug>

// The callback has no place for an error, so the caller gets a church or nullopt without a reason;
// getChurch is the variant that explains the outcome. A refused id completes before this method
// returns, so callers must be ready for a synchronous callback.
void DatabaseService::fetchChurch(const QString& id, std::function<void(const std::optional<Church>&)> completion)
{
    if (auto refused = refuseIds("fetchChurch", {id})) {
        completion(std::nullopt);
        return;
    }
    db().document(QStringLiteral("churches/") + id)
        .getDocument([completion](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>&) {
            completion(decode<Church>(snapshot));
        });
}

void DatabaseService::getChurch(const QString& churchId,
                                std::function<void(const std::optional<Church>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("getChurch", {churchId})) {
        completion(std::nullopt, *refused);
        return;
    }
    db().document(QStringLiteral("churches/") + churchId)
        .getDocument([completion](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // The three outcomes are tested in a fixed order: a failed request first, then a
            // missing document, then one that cannot be decoded. A missing church is therefore
            // reported as 404 and not as a decoding error.
            if (error) {
                completion(std::nullopt, databaseError(*error));
                return;
            }
            if (!snapshot.exists()) {
                completion(std::nullopt, DatabaseService::error(QStringLiteral("DatabaseService"), 404,
                                                                QStringLiteral("Gemeinde nicht gefunden")));
                return;
            }
            // Filled by fromDocument when the fields do not form a church, so that the reported
            // error can say what was wrong.
            QString why;
            if (auto church = Church::fromDocument(snapshot.id(), snapshot.data(), &why))
                completion(church, std::nullopt);
            else
                completion(std::nullopt, decodingError(why));
        });
}

void DatabaseService::fetchAllChurches(std::function<void(const QList<Church>&)> completion)
{
    // The database sorts by name, and the callback receives the decoded list without any word on a
    // failed request.
    db().collection(QStringLiteral("churches"))
        .orderBy(QStringLiteral("name"))
        .getDocuments([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>&) {
            completion(decodeAll<Church>(snapshot));
        });
}

void DatabaseService::joinChurch(const QString& userId, const QString& churchId, ErrorCompletion completion)
{
    if (auto refused = refuseIds("joinChurch", {userId, churchId})) {
        if (completion)
            completion(*refused);
        return;
    }
    // Rights belong to one congregation: a member who moves to another one
    // takes none along and is its founder only when it names them so. Joining
    // the current congregation again changes nothing else.
    docdb::DocumentReference profileRef = db().document(QStringLiteral("profiles/") + userId);
    docdb::DocumentReference churchRef = db().document(QStringLiteral("churches/") + churchId);
    // The lambda captures the references and ids by value, so it does not depend on the arguments
    // of joinChurch still being alive when it runs. Returning an error ends it before any write is
    // queued; returning nullopt means the queued update is to be committed.
    runTransaction(
        [profileRef, churchRef, userId, churchId](docdb::Transaction& transaction) -> std::optional<AppError> {
            std::optional<docdb::Error> error;
            const docdb::DocumentSnapshot profile = transaction.getDocument(profileRef, &error);
            if (error)
                return databaseError(*error);
            if (!profile.exists())
                return databaseError(docdb::Error::of(docdb::Error::Code::NotFound));
            const docdb::Value* current = profile.get(QStringLiteral("churchId"));
            // The type is checked before the comparison, so a missing or non-text churchId counts
            // as belonging to no church and takes the full path below.
            if (current && current->isString() && current->toString() == churchId) {
                transaction.updateData(profileRef, {{QStringLiteral("churchId"), churchId}});
                return std::nullopt;
            }
            // This second read is made only for a real move, and it comes before the first write
            // of this path, because the role written below depends on the church's founderId.
            const docdb::DocumentSnapshot church = transaction.getDocument(churchRef, &error);
            if (error)
                return databaseError(*error);
            const docdb::Value* founder = church.get(QStringLiteral("founderId"));
            // Example: user u1 moves from c1 to c2. If c2 has founderId "u1", the role becomes
            // "founder"; with "u2", or with no text value there, it becomes "member".
            const bool founds = founder && founder->isString() && founder->toString() == userId;
            // Church, role and the removal of old permissions go in one update, so a profile never
            // shows the new church together with rights from the previous one. deleteField removes
            // the two fields instead of storing empty values.
            transaction.updateData(profileRef,
                                   {{QStringLiteral("churchId"), churchId},
                                    {QStringLiteral("role"), founds ? QStringLiteral("founder") : QStringLiteral("member")},
                                    {QStringLiteral("customPermissions"), docdb::Value::deleteField()},
                                    {QStringLiteral("permissionsValidUntil"), docdb::Value::deleteField()}});
            return std::nullopt;
        },
        std::move(completion));
}

void DatabaseService::fetchMembers(const QString& churchId, const QString& currentUserId,
                                   std::function<void(const QList<UserProfile>&)> completion)
{
    // Only churchId is checked, because currentUserId never reaches the query and serves just for
    // the comparison in the callback.
    if (auto refused = refuseIds("fetchMembers", {churchId})) {
        completion({});
        return;
    }
    db().collection(QStringLiteral("profiles"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .getDocuments([currentUserId, completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>&) {
            QList<UserProfile> members = decodeAll<UserProfile>(snapshot);
            // The current user is taken out after decoding, so a church whose sole member is the
            // caller gives an empty list.
            members.removeIf([&](const UserProfile& p) { return p.id == currentUserId; });
            completion(members);
        });
}

void DatabaseService::fetchUserName(const QString& userId, std::function<void(const std::optional<QString>&)> completion)
{
    if (auto refused = refuseIds("fetchUserName", {userId})) {
        completion(std::nullopt);
        return;
    }
    db().document(QStringLiteral("profiles/") + userId)
        .getDocument([completion](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>&) {
            // The whole profile is decoded to obtain one name, so a profile that does not decode
            // gives nullopt even if its name field is present.
            const auto profile = decode<UserProfile>(snapshot);
            completion(profile ? std::optional<QString>(profile->fullName) : std::nullopt);
        });
}

void DatabaseService::updateChurchICSUrl(const QString& churchId, const QString& icsUrl, ErrorCompletion completion)
{
    if (auto refused = refuseIds("updateChurchICSUrl", {churchId})) {
        if (completion)
            completion(*refused);
        return;
    }
    // The log gets the address only through loggableAddress, while the full string goes to the
    // database below. Keep the raw icsUrl out of log lines, since a calendar feed address can
    // itself grant access to the feed.
    qInfo().noquote() << QStringLiteral("📅 DatabaseService: Updating ICS URL for church ") + churchId
            + QStringLiteral(": ") + ICSParser::loggableAddress(icsUrl);
    db().document(QStringLiteral("churches/") + churchId)
        .updateData({{QStringLiteral("icsUrl"), icsUrl}}, [completion](const std::optional<docdb::Error>& error) {
            const auto result = toAppError(error);
            if (result)
                logFailure(QStringLiteral("❌ DatabaseService: Error updating ICS URL: "), *result);
            else
                qInfo().noquote() << QStringLiteral("✅ DatabaseService: ICS URL updated successfully");
            completion(result);
        });
}

void DatabaseService::fetchPosts(const QString& churchId,
                                 std::function<void(const QList<Post>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("fetchPosts", {churchId})) {
        completion({}, *refused);
        return;
    }
    db().collection(QStringLiteral("posts"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .orderBy(QStringLiteral("createdAt"), true)
        .getDocuments([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // A failure gives an empty list together with the error, so callers must look at the
            // error before they take an empty list to mean that there are no posts.
            if (error) {
                const AppError appError = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Laden der Beiträge (fetchPosts): "), appError);
                completion({}, appError);
                return;
            }
            completion(decodeAll<Post>(snapshot), std::nullopt);
        });
}
