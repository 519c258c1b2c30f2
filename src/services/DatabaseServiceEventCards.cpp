/*
 * Turns an event into a chat message, the event card, and sends it to one group or to the chats
 * that belong to a channel. eventCardMessage builds the shared content and leaves groupId open,
 * which each sender fills in for its target. The group path reads the group and leaves the rest to
 * sendGroupStep, while the channel path looks up its chats and writes messages and chat summaries
 * itself in one batch. Both need a signed-in user and accept an empty completion.
 */
#include "services/DatabaseService.h"

#include <QLocale>

namespace {

// Event cards may be sent without anyone waiting for the outcome.
DatabaseService::ErrorCompletion orIgnore(DatabaseService::ErrorCompletion completion)
{
    // The wrapper can be called unconditionally, which spares the nested callbacks below a null
    // check at every exit.
    return [completion = std::move(completion)](const std::optional<AppError>& result) {
        if (completion)
            completion(result);
    };
}

} // namespace

QString DatabaseService::eventCardText(const Event& event, const QString& headerLabel)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    // Both times are converted to local time before their dates are compared, so whether an event
    // counts as a one-day event depends on the time zone of this device.
    const QDateTime start = event.startDate.toDateTime().toLocalTime();
    const QDateTime end = event.endDate.toDateTime().toLocalTime();
    const QString pattern = QStringLiteral("dd.MM.yyyy, HH:mm");
    // Only the separator changes; the date is printed on both sides either way. An event from
    // 18:00 to 20:00 on one day gets " – ", one from 22:00 to 01:00 the next day gets " bis ".
    const QString separator = start.date() == end.date() ? QStringLiteral(" – ") : QStringLiteral(" bis ");
    QString text = QStringLiteral("📅 ") + headerLabel + QStringLiteral("\n„") + event.title + QStringLiteral("“\n")
        + german.toString(start, pattern) + separator + german.toString(end, pattern);
    if (!event.description.isEmpty())
        text += QStringLiteral("\n\n") + event.description;
    return text;
}

Message DatabaseService::eventCardMessage(const Event& event, bool chatOnly, const QString& headerLabel) const
{
    // The payload copies the event's details into the message, so the card carries them itself and
    // does not depend on a lookup of the event.
    ChatEventPayload payload;
    payload.title = event.title;
    payload.description = event.description;
    payload.startDate = event.startDate;
    payload.endDate = event.endDate;
    payload.location = event.location;
    payload.imageUrl = event.imageUrl;
    payload.isChatOnly = chatOnly;
    payload.headerLabel = headerLabel;

    Message message;
    message.senderId = currentUserId();
    // m_currentUserName is an optional callback. If it is unset or returns an empty name, the card
    // is signed "System", while senderId still holds the current user's id.
    const QString name = m_currentUserName ? m_currentUserName() : QString();
    message.senderName = name.isEmpty() ? QStringLiteral("System") : name;
    // The text is always set here, and the channel sender relies on that when it dereferences
    // card.text for the summary.
    message.text = eventCardText(event, headerLabel);
    message.mediaUrls = event.imageUrl ? QStringList{*event.imageUrl} : QStringList{};
    message.attachmentUrls = QStringList{};
    message.createdAt = docdb::Timestamp::fromDateTime(now());
    message.deliveredTo = QStringList{};
    message.readBy = QStringList{};
    message.chatEvent = payload;
    return message;
}

void DatabaseService::sendEventCardToGroup(const QString& groupId, const Event& event, bool chatOnly,
                                           const QString& headerLabel, ErrorCompletion completion)
{
    if (auto refused = refuseIds("sendEventCardToGroup", {groupId})) {
        if (completion)
            completion(*refused);
        return;
    }
    // Wrapped only after the id check, because completion is moved from here on and must not be
    // used again; later exits go through done.
    const ErrorCompletion done = orIgnore(std::move(completion));
    if (currentUserId().isEmpty()) {
        done(urlError(-1013));
        return;
    }
    Message message = eventCardMessage(event, chatOnly, headerLabel);
    message.groupId = groupId;
    const docdb::DocumentReference messageRef =
        db().collection(QStringLiteral("groups/") + groupId + QStringLiteral("/messages")).document();
    const docdb::DocumentReference groupRef = db().document(QStringLiteral("groups/") + groupId);
    // The group is read first because sendGroupStep works from its snapshot. A read error is
    // passed along with it, so that step handles failure as well as success. The callback uses
    // this, so the service must still exist when it runs.
    groupRef.getDocument([this, message, messageRef, groupRef, done](const docdb::DocumentSnapshot& group,
                                                                     const std::optional<docdb::Error>& error) {
        sendGroupStep(message, messageRef, groupRef, std::nullopt, group, error, done);
    });
}

void DatabaseService::sendEventCardToChannel(const QString&, const QString& channelId, const Event& event,
                                             const QString& headerLabel, ErrorCompletion completion)
{
    if (auto refused = refuseIds("sendEventCardToChannel", {channelId})) {
        if (completion)
            completion(*refused);
        return;
    }
    const ErrorCompletion done = orIgnore(std::move(completion));
    if (currentUserId().isEmpty()) {
        done(urlError(-1013));
        return;
    }
    // Built once, so that the copies share the same text, sender and createdAt however many chats
    // the channel has.
    const Message card = eventCardMessage(event, false, headerLabel);
    db().collection(QStringLiteral("groups"))
        .whereEqualTo(QStringLiteral("channelId"), channelId)
        .getDocuments([this, channelId, card, done](const docdb::QuerySnapshot& snapshot,
                                                   const std::optional<docdb::Error>& queryError) {
            if (queryError) {
                const AppError appError = databaseError(*queryError);
                logFailure(QStringLiteral("⚠ Fehler beim Suchen des Kanal-Chats: "), appError);
                done(appError);
                return;
            }
            // Messages and summaries are collected in one batch and committed together, so no chat
            // can point to a last message that was not stored.
            docdb::WriteBatch batch = db().batch();
            int chats = 0;
            for (const ChatGroup& group : decodeShown<ChatGroup>(snapshot)) {
                // The id becomes part of the document paths below, so a group without one is
                // skipped and not counted.
                if (!group.id || group.id->isEmpty())
                    continue;
                Message copy = card;
                copy.groupId = *group.id;
                const docdb::DocumentReference messageRef =
                    db().collection(QStringLiteral("groups/") + *group.id + QStringLiteral("/messages")).document();
                docdb::Map fields = copy.toDocument();
                // The sender is not a recipient of their own card: members a, b and c with sender
                // a give b and c. In return the sender is entered in readBy at once.
                QStringList recipients = group.memberIds;
                recipients.removeAll(card.senderId);
                fields[QStringLiteral("recipientIds")] = recipients;
                // sentAt is filled in by the server, whereas createdAt comes from this service's
                // own clock.
                fields[QStringLiteral("sentAt")] = docdb::Value::serverTimestamp();
                fields[QStringLiteral("readBy")] = QStringList{card.senderId};
                batch.setData(messageRef, fields);
                // The summary repeats the card's values and names the message by messageRef.id(),
                // which is known before the commit.
                batch.updateData(db().document(QStringLiteral("groups/") + *group.id),
                                 {{QStringLiteral("lastMessageAt"), card.createdAt},
                                  {QStringLiteral("lastMessageId"), messageRef.id()},
                                  {QStringLiteral("lastMessageSenderName"), card.senderName},
                                  {QStringLiteral("lastMessageSenderId"), card.senderId},
                                  {QStringLiteral("lastMessageReadBy"), QStringList{card.senderId}},
                                  {QStringLiteral("lastMessageText"), summaryPreview(*card.text)}});
                ++chats;
            }
            // Also reached when chats were found but none was usable. The batch is then empty, so
            // the caller gets a 404 instead of a success that sent nothing.
            if (chats == 0) {
                qInfo().noquote() << QStringLiteral("⚠ Kein Kanal-Chat für channelId ") + channelId
                        + QStringLiteral(" gefunden.");
                done(error(QStringLiteral("Chat"), 404, QStringLiteral("Für diesen Kanal gibt es keinen Chat.")));
                return;
            }
            batch.commit([done](const std::optional<docdb::Error>& commitError) {
                if (commitError)
                    logFailure(QStringLiteral("⚠ Fehler beim Senden der Event-Karte: "), databaseError(*commitError));
                done(toAppError(commitError));
            });
        });
}
