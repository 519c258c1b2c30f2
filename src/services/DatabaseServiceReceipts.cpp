/*
 * Records who has received and who has read group chat messages. Both mark methods and the push
 * acknowledgement end in writeReceipts, which commits the message ids batch by batch and reports
 * after the last commit or the first failure. markGroupAsRead works apart from them: in one
 * transaction it adds the member to the read marker of the group, and of the channel if one is
 * given, provided the message is still the group's latest. User ids are added through array
 * unions, so repeating a receipt adds no second entry.
 */
#include "services/DatabaseService.h"

#include <QDebug>

namespace {

// Ids per commit: 900 distinct ids go out as 400, 400 and 100.
constexpr int kReceiptChunkSize = 400;

// Payload values are untyped, so the type is checked first: a number is turned down, although
// toString() would make a text of it.
bool isDocumentId(const QVariant& value)
{
    return value.typeId() == QMetaType::QString && docdb::Database::isValidId(value.toString());
}

} // namespace

// Extends only deliveredTo; readBy stays as it is.
void DatabaseService::markMessagesDelivered(const QString& groupId, const QString& userId,
                                            const QStringList& messageIds, ErrorCompletion completion)
{
    writeReceipts(groupId, userId, messageIds, false, std::move(completion));
}

// Reading implies delivery, so both lists are extended and no separate delivery call is needed.
void DatabaseService::markMessagesRead(const QString& groupId, const QString& userId, const QStringList& messageIds,
                                       ErrorCompletion completion)
{
    writeReceipts(groupId, userId, messageIds, true, std::move(completion));
}

// Calls itself with the remaining ids after each successful commit, so the batches run strictly
// one after another. With 900 ids there are three commits, and a fourth call with an empty list
// reports success. A failed commit ends the chain, but the batches before it stay written.
void DatabaseService::writeReceipts(const QString& groupId, const QString& userId, const QStringList& messageIds,
                                    bool read, ErrorCompletion completion)
{
    // Holds the completion by reference and is therefore only for the early exits of this call;
    // the commit callback below keeps its own copy.
    const auto done = [&completion](const std::optional<AppError>& result) {
        if (completion)
            completion(result);
    };
    const QString uid = currentUserId();
    // Receipts can be written only for the signed-in user. Since each round passes through here, a
    // sign-out or a change of account between two batches stops the rest with 401.
    if (uid.isEmpty() || uid != userId) {
        done(error(QStringLiteral("ChatReceipts"), 401));
        return;
    }
    // The ids become parts of document paths below, so they are checked before a path is built
    // from them.
    if (auto refused = refuseIds(read ? "markMessagesRead" : "markMessagesDelivered", {groupId, userId}, messageIds)) {
        done(*refused);
        return;
    }
    // A repeated id would update the same document twice and use up a place in the chunk.
    QStringList ids = messageIds;
    ids.removeDuplicates();
    // Reached both by a request without ids and by the last round of a longer one; either way
    // there is nothing left to do.
    if (ids.isEmpty()) {
        done(std::nullopt);
        return;
    }
    // mid() past the end gives an empty list, so up to 400 ids leave rest empty and the next round
    // finishes.
    const QStringList chunk = ids.mid(0, kReceiptChunkSize);
    const QStringList rest = ids.mid(kReceiptChunkSize);

    docdb::Map fields{{QStringLiteral("deliveredTo"), docdb::Value::arrayUnion({userId})}};
    if (read)
        fields[QStringLiteral("readBy")] = docdb::Value::arrayUnion({userId});
    docdb::WriteBatch batch = db().batch();
    for (const QString& id : chunk)
        batch.updateData(db().document(QStringLiteral("groups/%1/messages/%2").arg(groupId, id)), fields);
    // The service is captured as a plain pointer and has to be alive when the commit reports.
    batch.commit([this, groupId, userId, rest, read, completion](const std::optional<docdb::Error>& commitError) {
        if (commitError) {
            if (completion)
                completion(databaseError(*commitError));
            return;
        }
        writeReceipts(groupId, userId, rest, read, completion);
    });
}

// There is no completion: a refused id ends the call silently, and a failed transaction is only
// logged.
void DatabaseService::markGroupAsRead(const QString& groupId, const QString& userId, const Message& message,
                                      const std::optional<QString>& channelId)
{
    QStringList channel;
    // An empty channel id counts as no channel, here and for channelRef below.
    if (channelId && !channelId->isEmpty())
        channel << *channelId;
    if (refuseIds("markGroupAsRead", {groupId, userId}, channel))
        return;
    const docdb::DocumentReference groupRef = db().document(QStringLiteral("groups/") + groupId);
    std::optional<docdb::DocumentReference> channelRef;
    if (channelId && !channelId->isEmpty())
        channelRef = db().document(QStringLiteral("channels/") + *channelId);
    const std::optional<QString> messageId = message.id;
    const docdb::Timestamp createdAt = *docdb::Value(message.createdAt).asTimestamp();

    // Check and update share one transaction. Done separately, a newer message could become the
    // latest in between and would be marked as read unseen.
    runTransaction(
        [=](docdb::Transaction& transaction) -> std::optional<AppError> {
            const auto group = read(transaction, groupRef);
            if (group.error)
                return group.error;
            const docdb::Value* lastId = group.value->get(QStringLiteral("lastMessageId"));
            // A stored id decides on its own, and a message without an id then never matches. The
            // creation time is compared only for a group that has no such id as a string.
            if (lastId && lastId->isString()) {
                // An outdated message is no error: the transaction ends without a write.
                if (!messageId || *messageId != lastId->toString())
                    return std::nullopt;
            } else {
                const docdb::Value* lastAt = group.value->get(QStringLiteral("lastMessageAt"));
                if (!lastAt || lastAt->asTimestamp() != createdAt)
                    return std::nullopt;
            }
            const docdb::Map marker{{QStringLiteral("lastMessageReadBy"), docdb::Value::arrayUnion({userId})}};
            transaction.updateData(groupRef, marker);
            // Both updates belong to the same transaction, so the group and the channel change
            // together or not at all.
            if (channelRef)
                transaction.updateData(*channelRef, marker);
            return std::nullopt;
        },
        [](const std::optional<AppError>& result) {
            if (result)
                logFailure(QStringLiteral("Chat receipt: "), *result);
        });
}

// Confirms delivery of a message announced by a push, after reading the group and the message.
// Whatever makes a receipt needless is reported as success; an error means that a read or the
// write failed.
void DatabaseService::acknowledgeChatPush(const QVariantMap& payload, ErrorCompletion completion)
{
    if (payload.value(QStringLiteral("type")) != QStringLiteral("chat_message")
        || !isDocumentId(payload.value(QStringLiteral("groupId")))
        || !isDocumentId(payload.value(QStringLiteral("messageId")))) {
        completion(std::nullopt);
        return;
    }
    // The user is fixed here for both reads. writeReceipts compares it with the signed-in user
    // again, so a change of account in the meantime ends in 401 and not in a receipt for the wrong
    // person.
    const QString uid = currentUserId();
    if (uid.isEmpty()) {
        completion(std::nullopt);
        return;
    }
    const QString groupId = payload.value(QStringLiteral("groupId")).toString();
    const QString messageId = payload.value(QStringLiteral("messageId")).toString();

    db().document(QStringLiteral("groups/") + groupId)
        .getDocument([this, uid, groupId, messageId, completion](const docdb::DocumentSnapshot& group,
                                                                 const std::optional<docdb::Error>& error) {
            if (error) {
                completion(databaseError(*error));
                return;
            }
            // A missing group, a missing field and a field that is no string list all count as not
            // being a member.
            const docdb::Value* members = group.get(QStringLiteral("memberIds"));
            if (!members || !members->asStringList().value_or(QStringList{}).contains(uid)) {
                completion(std::nullopt);
                return;
            }
            db().document(QStringLiteral("groups/%1/messages/%2").arg(groupId, messageId))
                .getDocument([this, uid, groupId, messageId, completion](const docdb::DocumentSnapshot& message,
                                                                         const std::optional<docdb::Error>& error) {
                    if (error) {
                        completion(databaseError(*error));
                        return;
                    }
                    const docdb::Value* sender = message.get(QStringLiteral("senderId"));
                    const docdb::Value* recipients = message.get(QStringLiteral("recipientIds"));
                    const docdb::Value* delivered = message.get(QStringLiteral("deliveredTo"));
                    // Without a recipient list the message is not restricted, so the recipient
                    // test below applies only when there is one.
                    const auto recipientList = recipients ? recipients->asStringList() : std::nullopt;
                    // No receipt for a message that is gone, that the user sent, that is meant for
                    // others, or that already lists the user.
                    const bool skip = !message.exists() || (sender && sender->asString() == uid)
                        || (recipientList && !recipientList->contains(uid))
                        || (delivered && delivered->asStringList().value_or(QStringList{}).contains(uid));
                    if (skip) {
                        completion(std::nullopt);
                        return;
                    }
                    writeReceipts(groupId, uid, {messageId}, false, completion);
                });
        });
}
