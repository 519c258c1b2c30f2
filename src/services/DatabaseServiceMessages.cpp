/*
 * Sends, streams, edits and reacts to the messages stored under a group, and writes a short
 * preview of the newest one to the group and its linked channel. Sending reads the group first,
 * because the recipients come from its member list, then commits message and summaries in one
 * batch. Listening turns query snapshots into MessageChanges, which applyMessageChanges folds into
 * a list sorted by createdAt and id. Edits, deletions and reactions share one transaction that
 * checks membership and the message's state before it writes. Ids given by callers pass refuseIds
 * before a path is built from them.
 */
#include "cache/EmojiReactions.h"
#include "core/utilities/Mentions.h"
#include "platform/docdb/AccessRuleFields.h"
#include "services/DatabaseService.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

const QString kMessageDeleted = QStringLiteral("Diese Nachricht wurde bereits gelöscht.");

// The id goes into the path as it is, so callers run it through refuseIds first.
QString messagesPath(const QString& groupId)
{
    return QStringLiteral("groups/") + groupId + QStringLiteral("/messages");
}

// What a message shows in its conversation's list entry, whole.
std::optional<QString> fullPreview(const Message& message)
{
    // The order decides when a message carries several kinds of content: a poll with accompanying
    // text is announced by its question, not by the text.
    if (message.poll)
        return QStringLiteral("📊 ") + message.poll->question;
    if (message.chatEvent)
        return QStringLiteral("📅 ") + message.chatEvent->title;
    // A location's own text wins over the generic label, which stands in only when no text is set.
    if (message.sharedLocation)
        return message.text ? *message.text : QStringLiteral("📍 Standort");
    if (message.text && !message.text->isEmpty())
        return *message.text;
    if (message.mediaUrls && !message.mediaUrls->isEmpty())
        return QStringLiteral("📷 Foto");
    // Content of none of these kinds yields no preview, and sendGroupStep then leaves
    // lastMessageText out of its update.
    return std::nullopt;
}

} // namespace

// Shortens a preview so that it never exceeds the limit, counted in UTF-16 units with the ellipsis
// included. With a limit of 10, a text of 12 units keeps 9 and gains the ellipsis, 10 in all. If
// the ninth unit is the first half of a surrogate pair, only 8 are kept and the result has 9.
QString DatabaseService::summaryPreview(const QString& text)
{
    constexpr int longest = docdb::rulefields::kMaxSummaryTextLength;
    if (text.size() <= longest)
        return text;
    qsizetype cut = longest - 1;
    // Never half a character: a surrogate pair stays whole or goes.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

std::optional<QString> DatabaseService::lastMessagePreview(const Message& message)
{
    if (auto preview = fullPreview(message))
        return summaryPreview(*preview);
    return std::nullopt;
}

// Checks the ids, reserves a document for the message and reads the group; sendGroupStep does the
// writing once that read has answered. A refused id ends the call before anything is read.
void DatabaseService::sendMessage(const QString& groupId, const Message& message,
                                  const std::optional<QString>& channelId, ErrorCompletion completion)
{
    QStringList channel;
    // An empty channel id is not an error. It is kept out of the check and later means that no
    // channel is updated.
    if (channelId && !channelId->isEmpty())
        channel << *channelId;
    if (auto refused = refuseIds("sendMessage", {groupId}, channel)) {
        if (completion)
            completion(*refused);
        return;
    }
    // The reference has its id before anything is written, which lets the group summary name the
    // message in the same batch.
    const docdb::DocumentReference messageRef = db().collection(messagesPath(groupId)).document();
    const docdb::DocumentReference groupRef = db().document(QStringLiteral("groups/") + groupId);
    groupRef.getDocument([this, message, messageRef, groupRef, channelId, completion](
                             const docdb::DocumentSnapshot& group, const std::optional<docdb::Error>& error) {
        sendGroupStep(message, messageRef, groupRef, channelId, group, error, completion);
    });
}

// Second half of sendMessage, run with the result of the group read. A failed read and a missing
// group both end here with an error and no write.
void DatabaseService::sendGroupStep(const Message& message, const docdb::DocumentReference& messageRef,
                                    const docdb::DocumentReference& groupRef,
                                    const std::optional<QString>& channelId, const docdb::DocumentSnapshot& group,
                                    const std::optional<docdb::Error>& readError, ErrorCompletion completion)
{
    if (readError) {
        completion(databaseError(*readError));
        return;
    }
    if (!group.exists()) {
        completion(error(QStringLiteral("Chat"), 404));
        return;
    }

    docdb::Map fields = message.toDocument();
    // Recipients are the members at the moment of sending, without the sender. Members a, b and c
    // with sender a give b and c.
    QStringList recipients = stringList(group.get(QStringLiteral("memberIds")));
    recipients.removeAll(message.senderId);
    fields[QStringLiteral("recipientIds")] = recipients;
    // The server fills in sentAt, while createdAt comes from the message itself. The listener
    // relies on this: a missing or null sentAt is part of how it recognises a message still on its
    // way.
    fields[QStringLiteral("sentAt")] = docdb::Value::serverTimestamp();
    fields[QStringLiteral("deliveredTo")] = docdb::Array{};
    // The sender counts as having read the message from the start, whereas deliveredTo begins
    // empty and is not filled in for the sender by the listener.
    fields[QStringLiteral("readBy")] = QStringList{message.senderId};

    docdb::WriteBatch batch = db().batch();
    batch.setData(messageRef, fields);

    // The same map goes to the group and to the linked channel, so both list entries show the same
    // last message.
    docdb::Map summary{
        {QStringLiteral("lastMessageAt"), docdb::Value(message.createdAt)},
        {QStringLiteral("lastMessageId"), messageRef.id()},
        {QStringLiteral("lastMessageSenderName"), message.senderName},
        {QStringLiteral("lastMessageSenderId"), message.senderId},
        {QStringLiteral("lastMessageReadBy"), QStringList{message.senderId}},
    };
    if (auto preview = lastMessagePreview(message))
        summary[QStringLiteral("lastMessageText")] = *preview;
    batch.updateData(groupRef, summary);

    // A given channelId wins even when it is empty, which suppresses the channel update. Only when
    // none is given does the group's stored channelId apply.
    const QString linkedChannel = channelId ? *channelId : stringField(group, QStringLiteral("channelId")).value_or(QString());
    // An id taken from the group document has not been through refuseIds, so it is checked here.
    // An unusable one skips the channel update but does not stop the message.
    if (!linkedChannel.isEmpty() && usableId(linkedChannel, "sendMessage"))
        batch.updateData(db().document(QStringLiteral("channels/") + linkedChannel), summary);

    batch.commit([completion](const std::optional<docdb::Error>& commitError) {
        if (commitError) {
            const AppError appError = databaseError(*commitError);
            logFailure(QStringLiteral("🔥 Fehler beim Senden der Nachricht (sendMessage, Datenbank): "), appError);
            completion(appError);
            return;
        }
        completion(std::nullopt);
    });
}

// Hands the consumer the complete sorted list after each reported change, built on top of the
// overload that reports changes only.
docdb::ListenerRegistration DatabaseService::listenToMessages(const QString& groupId,
                                                              std::function<void(const QList<Message>&)> completion)
{
    // The list lives as long as the callback that shares it and carries the state from one
    // delivery to the next.
    auto list = std::make_shared<QList<Message>>();
    // Spelling out the std::function type selects the overload taking MessageChanges.
    return listenToMessages(groupId, std::function<void(const MessageChanges&)>(
                                         [list, completion](const MessageChanges& changes) {
                                             applyMessageChanges(*list, changes);
                                             completion(*list);
                                         }));
}

// An empty range sets neither bound, so the whole conversation is followed.
docdb::ListenerRegistration DatabaseService::listenToMessages(const QString& groupId,
                                                              std::function<void(const MessageChanges&)> completion)
{
    return listenToMessages(groupId, MessageRange{}, std::move(completion));
}

// Finds the createdAt at which a window of count messages begins, counted back from before, or
// from the newest message when before is absent. The result suits MessageRange::since, which is
// inclusive. No timestamp and no error means that fewer than count messages are left, so the
// window reaches the beginning of the conversation. count has to be at least 1, because the last
// document of the page is read.
void DatabaseService::fetchMessageWindowStart(
    const QString& groupId, const std::optional<docdb::Timestamp>& before, int count,
    std::function<void(const std::optional<docdb::Timestamp>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("fetchMessageWindowStart", {groupId})) {
        completion(std::nullopt, *refused);
        return;
    }
    // Newest first, so the limit keeps the messages closest to before and the last document of the
    // page is the oldest.
    docdb::Query query = db().collection(messagesPath(groupId)).orderBy(QStringLiteral("createdAt"), true);
    if (before)
        query = query.whereLessThan(QStringLiteral("createdAt"), docdb::Value(*before));
    query.limit(count).getDocuments(
        [count, completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error) {
                const AppError appError = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Laden älterer Nachrichten: "), appError);
                completion(std::nullopt, appError);
                return;
            }
            // With count 50, a page of 49 answers with no start, while a full page of 50 answers
            // with the createdAt of its last document, even if nothing older exists.
            if (snapshot.count() < count) {
                completion(std::nullopt, std::nullopt);
                return;
            }
            const docdb::Value* oldest = snapshot.documents().back().get(QStringLiteral("createdAt"));
            completion(oldest && oldest->isTimestamp() ? std::optional(oldest->toTimestamp()) : std::nullopt,
                       std::nullopt);
        });
}

// Looks up the createdAt of a single message. A field that is absent or not a timestamp gives
// neither a value nor an error, so callers have to handle both being empty.
void DatabaseService::fetchMessageCreatedAt(
    const QString& groupId, const QString& messageId,
    std::function<void(const std::optional<docdb::Timestamp>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("fetchMessageCreatedAt", {groupId, messageId})) {
        completion(std::nullopt, *refused);
        return;
    }
    db().collection(messagesPath(groupId))
        .document(messageId)
        .getDocument([completion](const docdb::DocumentSnapshot& doc, const std::optional<docdb::Error>& error) {
            if (error) {
                completion(std::nullopt, databaseError(*error));
                return;
            }
            const docdb::Value* createdAt = doc.get(QStringLiteral("createdAt"));
            completion(createdAt && createdAt->isTimestamp() ? std::optional(createdAt->toTimestamp()) : std::nullopt,
                       std::nullopt);
        });
}

// Follows the messages of a range and reports first the whole content, then only differences. It
// also records delivery for messages from others that do not yet list the current user. A refused
// id returns an empty registration and the consumer is never called; listener errors are logged
// but not passed on.
docdb::ListenerRegistration DatabaseService::listenToMessages(const QString& groupId, const MessageRange& range,
                                                              std::function<void(const MessageChanges&)> completion)
{
    if (refuseIds("listenToMessages", {groupId}))
        return {};
    // Ids of the documents the consumer was given as messages: a document
    // that never fitted the record is not reported when it goes.
    auto listed = std::make_shared<QSet<QString>>();
    // Shared like the id set, because the flag has to survive from one snapshot callback to the
    // next.
    auto first = std::make_shared<bool>(true);
    auto decode = [](const docdb::DocumentSnapshot& doc) {
        std::optional<Message> message = Message::fromDocument(doc.id(), doc.data());
        if (message) {
            const docdb::Value* sentAt = doc.get(QStringLiteral("sentAt"));
            // Pending means a new message whose sending is unconfirmed, not just any local write.
            // An edit to a message that already has its sentAt leaves this false, although the
            // document has pending writes.
            message->pendingWrites = doc.metadata().hasPendingWrites && (!sentAt || sentAt->isNull())
                && doc.get(QStringLiteral("recipientIds")) != nullptr;
        }
        return message;
    };
    docdb::Query query = db().collection(messagesPath(groupId));
    // The lower bound is included and the upper one is not, so two ranges meeting at the same
    // timestamp share no message: one ending at 20 stops before it, one starting at 20 contains
    // it.
    if (range.since)
        query = query.whereGreaterThanOrEqualTo(QStringLiteral("createdAt"), docdb::Value(*range.since));
    if (range.until)
        query = query.whereLessThan(QStringLiteral("createdAt"), docdb::Value(*range.until));
    // Metadata changes are included because pendingWrites is derived from metadata and can change
    // without any field doing so.
    return query.orderBy(QStringLiteral("createdAt"))
        .addSnapshotListener(
            docdb::MetadataChanges::Include,
            [this, groupId, completion, listed, first, decode](const docdb::QuerySnapshot& snapshot,
                                                               const std::optional<docdb::Error>& error) {
                if (error) {
                    logFailure(QStringLiteral("🔥 Fehler beim Lauschen auf Nachrichten: "), databaseError(*error));
                    return;
                }
                const QString uid = currentUserId();
                QStringList undelivered;
                // Collects ids that need a delivery receipt. Own and pending messages are passed
                // over, as are messages without an id, and nothing is collected while nobody is
                // signed in. A message already listing the user in deliveredTo is not noted again.
                auto noteReceipt = [&](const Message& m) {
                    if (uid.isEmpty() || !m.id || m.senderId == uid || m.pendingWrites.value_or(false))
                        return;
                    if (!m.deliveredTo.value_or(QStringList{}).contains(uid))
                        undelivered.append(*m.id);
                };

                MessageChanges changes;
                if (*first) {
                    // The first delivery lists every document; later ones
                    // only look at the changes.
                    *first = false;
                    changes.initial = true;
                    changes.messages.reserve(snapshot.count());
                    for (const auto& doc : snapshot.documents()) {
                        std::optional<Message> message = decode(doc);
                        if (!message)
                            continue;
                        listed->insert(doc.id());
                        noteReceipt(*message);
                        changes.messages.push_back(std::move(*message));
                    }
                } else {
                    for (const auto& change : snapshot.documentChanges()) {
                        const QString id = change.document.id();
                        std::optional<Message> message;
                        // A removed document is not decoded. It then takes the same path as one
                        // that no longer decodes: both are reported as removed if the consumer had
                        // them.
                        if (change.type != docdb::DocumentChange::Type::Removed)
                            message = decode(change.document);
                        if (!message) {
                            // remove() is true only if the id was in the set, so each removal is
                            // reported once and unknown documents stay silent.
                            if (listed->remove(id))
                                changes.removedIds.append(id);
                            continue;
                        }
                        listed->insert(id);
                        noteReceipt(*message);
                        changes.upserted.push_back(std::move(*message));
                    }
                    // A later snapshot without usable changes stays silent. The first one is
                    // passed on even when empty, so that the consumer learns the conversation has
                    // no messages.
                    if (changes.upserted.isEmpty() && changes.removedIds.isEmpty())
                        return;
                }
                if (!undelivered.isEmpty())
                    writeReceipts(groupId, uid, undelivered, false, {});
                completion(changes);
            });
}

namespace {

// The listener's order: createdAt, then document id.
bool messageBefore(const Message& message, const docdb::Timestamp& createdAt, const QString& id)
{
    // Comparing the id on equal timestamps gives messages of the same instant a fixed order, which
    // the binary search in messagePosition needs.
    if (message.createdAt != createdAt)
        return message.createdAt < createdAt;
    return message.id.value_or(QString()) < id;
}

// The position of the message with that id; the createdAt it has now is
// tried first (a receipt or an edit keeps it), then the list from its end.
qsizetype findMessage(const QList<Message>& messages, const docdb::Timestamp& createdAt, const QString& id)
{
    // The binary search gives only the place where the id would belong, so the id found there
    // still has to be compared. If createdAt has changed, the message sits elsewhere and the scan
    // finds it.
    const qsizetype at = DatabaseService::messagePosition(messages, createdAt, id);
    if (at < messages.size() && messages[at].id == id)
        return at;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].id == id)
            return i;
    }
    return -1;
}

} // namespace

// Returns the index of the first message not ordered before the given key, which is also where a
// new one is to be inserted. The list must already be sorted by createdAt and id. For (10, a),
// (20, b), (20, d) the key (20, c) gives 2, between b and d.
qsizetype DatabaseService::messagePosition(const QList<Message>& messages, const docdb::Timestamp& createdAt,
                                           const QString& id)
{
    // Most changes concern the newest messages.
    if (messages.isEmpty() || messageBefore(messages.back(), createdAt, id))
        return messages.size();
    // The 0 is only a placeholder, as lower_bound demands a value; the comparison uses the
    // captured createdAt and id instead.
    const auto it = std::lower_bound(messages.cbegin(), messages.cend(), 0, [&](const Message& m, int) {
        return messageBefore(m, createdAt, id);
    });
    return it - messages.cbegin();
}

// Brings a list up to date in place and keeps it sorted. It expects a list built from earlier
// changes of the same listener, since an initial set replaces everything and later ones hold only
// differences.
void DatabaseService::applyMessageChanges(QList<Message>& messages, const MessageChanges& changes)
{
    if (changes.initial) {
        messages = changes.messages;
        return;
    }
    for (const QString& id : changes.removedIds) {
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            // Reading through as_const keeps a shared QList from being copied merely for the
            // comparison. Searching from the end finds recent messages sooner.
            if (std::as_const(messages)[i].id == id) {
                messages.removeAt(i);
                break;
            }
        }
    }
    for (const Message& message : changes.upserted) {
        const QString id = message.id.value_or(QString());
        const qsizetype old = findMessage(messages, message.createdAt, id);
        // With createdAt and id unchanged the position is still right, so the entry is overwritten
        // without moving the others.
        if (old >= 0 && std::as_const(messages)[old].createdAt == message.createdAt) {
            messages[old] = message;
            continue;
        }
        // The old entry has to go before the new position is computed. In 10, 20, 30, moving the
        // first to 25 leaves 20, 30 and gives index 1. Computed beforehand, the index would be 2
        // and the message would land after 30.
        if (old >= 0)
            messages.removeAt(old);
        messages.insert(messagePosition(messages, message.createdAt, id), message);
    }
}

// Loads the whole conversation once, oldest first, without keeping a listener. On failure the list
// is empty and the error is set.
void DatabaseService::fetchMessages(
    const QString& groupId, std::function<void(const QList<Message>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("fetchMessages", {groupId})) {
        completion({}, *refused);
        return;
    }
    db().collection(messagesPath(groupId))
        .orderBy(QStringLiteral("createdAt"))
        .getDocuments([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error) {
                const AppError appError = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Laden der Nachrichten (fetchMessages, Datenbank): "),
                           appError);
                completion({}, appError);
                return;
            }
            completion(decodeAll<Message>(snapshot), std::nullopt);
        });
}

// Applies one change to a message: a reaction if one is given, otherwise a deletion if asked for,
// otherwise new text. With none of these it succeeds without writing, though the checks on
// membership and message still apply.
void DatabaseService::changeMessage(const QString& groupId, const QString& messageId,
                                    const std::optional<QString>& text, bool deleting,
                                    const std::optional<QString>& reaction, bool forceReaction,
                                    ErrorCompletion completion)
{
    if (auto refused = refuseIds("changeMessage", {groupId, messageId})) {
        if (completion)
            completion(*refused);
        return;
    }
    const QString uid = currentUserId();
    if (uid.isEmpty()) {
        completion(urlError(-1013));
        return;
    }
    // A pointer, because the block captures by copy and a captured reference would copy the object
    // itself.
    docdb::Database* database = &db();
    const docdb::DocumentReference groupRef = database->document(QStringLiteral("groups/") + groupId);
    const docdb::DocumentReference messageRef = database->document(messagesPath(groupId) + QLatin1Char('/') + messageId);

    auto block = [=](docdb::Transaction& transaction) -> std::optional<AppError> {
        const auto group = read(transaction, groupRef);
        // The host keeps a chat from those it does not list: that refusal
        // is the same answer as a member list without us.
        if (isPermissionDenied(group.error))
            return urlError(-1013);
        if (group.error)
            return group.error;
        if (!stringList(group.value->get(QStringLiteral("memberIds"))).contains(uid))
            return urlError(-1013);

        const auto message = read(transaction, messageRef);
        if (message.error)
            return message.error;
        const docdb::DocumentSnapshot& doc = *message.value;
        const docdb::Value* isDeleted = doc.get(QStringLiteral("isDeleted"));
        // Only a stored true counts as deleted. A missing document and a deleted message get the
        // same answer, so neither can be edited, reacted to or deleted again.
        if (!doc.exists() || (isDeleted && isDeleted->asBool() == true))
            return error(QStringLiteral("Chat"), 404, kMessageDeleted);
        const std::optional<QString> senderId = stringField(doc, QStringLiteral("senderId"));

        if (reaction) {
            // The ownership rule is the reverse of the one for editing: reactions are for other
            // people's messages, text and deletion for one's own.
            if (senderId == uid)
                return error(QStringLiteral("Chat"), 403, QStringLiteral("Auf eigene Nachrichten kannst du nicht reagieren."));
            if (!EmojiReactions::isValid(*reaction))
                return error(QStringLiteral("Chat"), 400, QStringLiteral("Bitte wähle ein einzelnes Emoji."));
            QMap<QString, QString> reactions = stringMap(doc.get(QStringLiteral("reactions")));
            // Each user has at most one reaction, and repeating it takes it back. With 👍 stored,
            // another 👍 removes it and ❤️ replaces it; forceReaction makes the repeated 👍 stay.
            // contains() is needed because value() returns an empty string for a user without a
            // reaction.
            if (reactions.value(uid) == *reaction && reactions.contains(uid) && !forceReaction)
                reactions.remove(uid);
            else
                reactions.insert(uid, *reaction);
            docdb::Map stored;
            for (auto it = reactions.cbegin(); it != reactions.cend(); ++it)
                stored.emplace(it.key(), it.value());
            transaction.updateData(messageRef, {{QStringLiteral("reactions"), stored}});
            return std::nullopt;
        }

        if (senderId != uid)
            return error(QStringLiteral("Chat"), 403, QStringLiteral("Du kannst nur eigene Nachrichten ändern."));

        docdb::Map update;
        QString preview;
        if (deleting) {
            update[QStringLiteral("isDeleted")] = true;
            update[QStringLiteral("deletedAt")] = docdb::Value::serverTimestamp();
            // The content goes but the document stays, so senderId and createdAt remain and the
            // message keeps its place in the conversation.
            for (const char* key : {"reactions", "text", "mediaUrls", "attachmentUrls", "poll", "chatEvent",
                                    "todoListNotification", "sharedLocation", "mentionedUserIds", "replyTo"})
                update[QString::fromLatin1(key)] = docdb::Value::deleteField();
            preview = QStringLiteral("Nachricht gelöscht");
        } else if (text) {
            const QString trimmed = text->trimmed();
            bool notText = trimmed.isEmpty();
            // The presence of the key is enough, whatever its value, because the text of such a
            // message only accompanies its real content.
            for (const char* key : {"poll", "chatEvent", "todoListNotification", "sharedLocation"})
                notText = notText || doc.data().count(QString::fromLatin1(key)) > 0;
            if (notText)
                return error(QStringLiteral("Chat"), 400,
                             QStringLiteral("Dieser Nachrichtentyp lässt sich nicht als Text bearbeiten."));
            // Mentions are worked out again from the new text and the group's current names, so
            // those dropped by the edit disappear as well.
            const QStringList mentioned = extractMentionedUserIds(trimmed, stringMap(group.value->get(QStringLiteral("memberNames"))));
            update[QStringLiteral("text")] = trimmed;
            update[QStringLiteral("editedAt")] = docdb::Value::serverTimestamp();
            update[QStringLiteral("mentionedUserIds")] = mentioned;
            preview = trimmed;
        } else {
            // Nothing to change.
            return std::nullopt;
        }
        transaction.updateData(messageRef, update);

        // The list entries change only if this message is the one they show; editing an older
        // message leaves them alone.
        if (stringField(*group.value, QStringLiteral("lastMessageId")) == messageId) {
            const docdb::Map previewUpdate{{QStringLiteral("lastMessageText"), summaryPreview(preview)}};
            transaction.updateData(groupRef, previewUpdate);
            const QString channelId = stringField(*group.value, QStringLiteral("channelId")).value_or(QString());
            // The stored id becomes a path only when it is one segment, as on sending.
            if (!channelId.isEmpty() && usableId(channelId, "changeMessage"))
                transaction.updateData(database->document(QStringLiteral("channels/") + channelId), previewUpdate);
        }
        return std::nullopt;
    };
    // The result is passed to the main thread before the caller's completion runs.
    runTransaction(block, [completion](const std::optional<AppError>& result) {
        postToMainThread([completion, result] { completion(result); });
    });
}
