/*
 * Copies selected messages from one chat into another on behalf of the signed-in user.
 * forwardMessages only starts the coroutine and passes its outcome to finish; forwardMessagesTask
 * does the work in a fixed order: check the selection, read both chats and judge the rights, read
 * the messages, read the sender's profile, then write. Writes are collected in one batch that is
 * sent last, so an early return leaves the target chat untouched.
 */
#include "services/DatabaseService.h"

#include <algorithm>

namespace {

const QString kChat = QStringLiteral("Chat");

QString groupPath(const QString& groupId)
{
    return QStringLiteral("groups/") + groupId;
}

} // namespace

void DatabaseService::forwardMessages(const QString& sourceGroupId, const QStringList& messageIds,
                                      const QString& targetGroupId, ErrorCompletion completion)
{
    finish(forwardMessagesTask(sourceGroupId, messageIds, targetGroupId), std::move(completion));
}

// The parameters are taken by value because the coroutine goes on after its caller has returned;
// references could dangle after the first co_await.
QCoro::Task<std::optional<AppError>> DatabaseService::forwardMessagesTask(QString sourceGroupId,
                                                                          QStringList messageIds,
                                                                          QString targetGroupId)
{
    const QString uid = currentUserId();
    if (uid.isEmpty())
        co_return urlError(-1013);

    QStringList ids;
    for (const QString& id : messageIds) {
        // Duplicates go before the count is checked, so 101 ids with one repeated still pass as
        // 100. It also keeps a message from being copied twice in one call.
        if (!ids.contains(id))
            ids.append(id);
    }
    if (ids.isEmpty() || ids.size() > 100)
        co_return error(kChat, 400, QStringLiteral("Bitte wähle zwischen 1 und 100 Nachrichten aus."));
    if (auto refused = refuseIds("forwardMessages", {sourceGroupId, targetGroupId}, ids))
        co_return refused;

    // Both chats come from the server: rights are never judged on a cached copy.
    // A chat the host keeps from us (not listed there) is refused alike.
    const AppError refused = error(kChat, 403, QStringLiteral("In diesen Chat kannst du nicht weiterleiten."));
    const auto source = co_await getDocument(db().document(groupPath(sourceGroupId)), docdb::Source::Server);
    // A denied read gives the same 403 as a failed membership check below, so the answer does not
    // reveal which of the two it was. Other read errors are passed on unchanged.
    if (isPermissionDenied(source.error))
        co_return refused;
    if (source.error)
        co_return source.error;
    const auto targetDoc = co_await getDocument(db().document(groupPath(targetGroupId)), docdb::Source::Server);
    if (isPermissionDenied(targetDoc.error))
        co_return refused;
    if (targetDoc.error)
        co_return targetDoc.error;
    QString decodeProblem;
    const std::optional<ChatGroup> target = decode<ChatGroup>(*targetDoc.value, &decodeProblem);
    if (!target)
        co_return decodingError(decodeProblem);

    // Of the source chat only the member list matters, so that field is read directly. The target
    // is decoded in full because its channel and read-only flags decide as well.
    if (!stringList(source.value->get(QStringLiteral("memberIds"))).contains(uid))
        co_return refused;
    if (!target->memberIds.contains(uid))
        co_return refused;
    if (target->isChannel.value_or(false))
        co_return refused;
    // In a chat that is read-only for members, only admins may write. A missing admin list counts
    // as empty, so then nobody can forward into it.
    if (target->isReadOnlyForMembers.value_or(false) && !target->adminIds.value_or(QStringList{}).contains(uid))
        co_return refused;

    QList<Message> messages;
    // The messages are read one after another, and the first that fails, cannot be decoded or is
    // marked deleted ends the whole call. A selection is never forwarded in part.
    for (const QString& id : ids) {
        const auto doc = co_await getDocument(
            db().document(groupPath(sourceGroupId) + QStringLiteral("/messages/") + id), docdb::Source::Server);
        if (doc.error)
            co_return doc.error;
        std::optional<Message> message = decode<Message>(*doc.value, &decodeProblem);
        if (!message)
            co_return decodingError(decodeProblem);
        if (message->isDeleted.value_or(false))
            co_return error(kChat, 404,
                            QStringLiteral("Eine ausgewählte Nachricht wurde inzwischen gelöscht. "
                                           "Bitte passe die Auswahl an."));
        messages.append(std::move(*message));
    }
    // The copies follow the age of the originals, not the order of selection. The id breaks ties
    // between equal times, which keeps the result the same on each run.
    std::sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.id.value_or(QString()) < b.id.value_or(QString());
    });

    const auto profileDoc = co_await getDocument(db().document(QStringLiteral("profiles/") + uid));
    if (profileDoc.error)
        co_return profileDoc.error;
    const std::optional<UserProfile> sender = decode<UserProfile>(*profileDoc.value, &decodeProblem);
    if (!sender)
        co_return decodingError(decodeProblem);

    // The account may have changed while the reads were under way.
    if (currentUserId() != uid)
        co_return urlError(-1013);

    // The sender is not a recipient of their own copy; they are entered under readBy instead.
    QStringList recipients = target->memberIds;
    recipients.removeAll(uid);
    const int64_t start = now().toMSecsSinceEpoch();
    const docdb::CollectionReference messagesRef = db().collection(groupPath(targetGroupId) + QStringLiteral("/messages"));
    docdb::WriteBatch batch = db().batch();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Each copy gets its own millisecond so that sorting by createdAt keeps the order: with
        // start 5000, three messages get 5000, 5001 and 5002.
        const Message copy = messages[i].forwardedCopy(*sender, targetGroupId,
                                                       docdb::Timestamp::fromMSecsSinceEpoch(start + i));
        const docdb::DocumentReference ref = messagesRef.document();
        docdb::Map fields = copy.toDocument();
        fields[QStringLiteral("recipientIds")] = recipients;
        fields[QStringLiteral("sentAt")] = docdb::Value::serverTimestamp();
        fields[QStringLiteral("deliveredTo")] = docdb::Array{};
        fields[QStringLiteral("readBy")] = QStringList{uid};
        batch.setData(ref, fields);
        // Only the last copy, the newest by createdAt, feeds the chat's summary. It reuses that
        // copy's time and document id, so the summary and the message agree.
        if (i == messages.size() - 1) {
            batch.updateData(db().document(groupPath(targetGroupId)),
                             {{QStringLiteral("lastMessageAt"), docdb::Value(copy.createdAt)},
                              {QStringLiteral("lastMessageId"), ref.id()},
                              {QStringLiteral("lastMessageText"), summaryPreview(copy.actionPreview())},
                              {QStringLiteral("lastMessageSenderName"), sender->fullName},
                              {QStringLiteral("lastMessageSenderId"), uid},
                              {QStringLiteral("lastMessageReadBy"), QStringList{uid}}});
        }
    }
    const std::optional<AppError> committed = co_await runBatch(std::move(batch));
    if (committed)
        logFailure(QStringLiteral("🔥 Fehler beim Weiterleiten der Nachrichten: "), *committed);
    co_return committed;
}
