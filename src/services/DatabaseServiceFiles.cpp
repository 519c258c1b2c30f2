/*
 * Stores and reads a group's shared files and folders, which lie side by side in one collection
 * per group and form a tree only through each item's parentId. The listener delivers the decoded
 * collection, sharedFilesForParent then picks one folder's level out of such a list in memory, and
 * sharedFolderHasChildren asks the database itself. Methods that reach the database hand their ids
 * to refuseIds before a path is built, and send nothing when it refuses.
 */
#include "services/DatabaseService.h"

namespace {

// The id is joined in as it stands: "g1" gives "groups/g1/sharedFiles", and an id with a slash in
// it would address a different path. Check ids before calling this.
QString filesPath(const QString& groupId)
{
    return QStringLiteral("groups/") + groupId + QStringLiteral("/sharedFiles");
}

} // namespace

docdb::ListenerRegistration DatabaseService::listenToSharedFiles(
    const QString& groupId, std::function<void(const QList<SharedFileItem>&)> completion)
{
    // After a refusal the caller holds a default registration and completion is not called.
    if (refuseIds("listenToSharedFiles", {groupId}))
        return {};
    return db().collection(filesPath(groupId))
        .addSnapshotListener([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error) {
                logFailure(QStringLiteral("🔥 Fehler beim Laden der Dateien: "), databaseError(*error));
                completion({});
                return;
            }
            completion(decodeAll<SharedFileItem>(snapshot));
        });
}

QList<SharedFileItem> DatabaseService::sharedFilesForParent(const QList<SharedFileItem>& items,
                                                            const std::optional<QString>& parentId)
{
    // No parent and an empty parent compare as equal on both sides. With items whose parentId is
    // unset, "" and "f1", asking for std::nullopt returns the first two, in their original order.
    const QString wanted = parentId.value_or(QString());
    QList<SharedFileItem> out;
    for (const SharedFileItem& item : items) {
        if (item.parentId.value_or(QString()) == wanted)
            out.append(item);
    }
    return out;
}

void DatabaseService::sharedFolderHasChildren(const QString& groupId, const QString& folderId,
                                              std::function<void(bool, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("sharedFolderHasChildren", {groupId, folderId})) {
        completion(false, *refused);
        return;
    }
    // One hit settles the question, so the query is limited to a single document.
    db().collection(filesPath(groupId))
        .whereEqualTo(QStringLiteral("parentId"), folderId)
        .limit(1)
        .getDocuments([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // A failed query also reports false, so callers must look at the error before treating
            // the folder as empty.
            if (error)
                completion(false, databaseError(*error));
            else
                completion(!snapshot.isEmpty(), std::nullopt);
        });
}

void DatabaseService::addSharedFileItem(const QString& groupId, const SharedFileItem& item, ErrorCompletion completion)
{
    if (auto refused = refuseIds("addSharedFileItem", {groupId})) {
        if (completion)
            completion(*refused);
        return;
    }
    db().collection(filesPath(groupId)).addDocument(item.toDocument(), forward(std::move(completion)));
}

void DatabaseService::updateSharedFileItem(const QString& groupId, const QString& itemId, const docdb::Map& fields,
                                           ErrorCompletion completion)
{
    if (auto refused = refuseIds("updateSharedFileItem", {groupId, itemId})) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(filesPath(groupId) + QLatin1Char('/') + itemId).updateData(fields, forward(std::move(completion)));
}

void DatabaseService::deleteSharedFileItem(const QString& groupId, const QString& itemId, ErrorCompletion completion)
{
    if (auto refused = refuseIds("deleteSharedFileItem", {groupId, itemId})) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(filesPath(groupId) + QLatin1Char('/') + itemId).deleteDocument(forward(std::move(completion)));
}
