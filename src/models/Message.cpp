#include "models/Message.h"

#include "models/Coding.h"

#include <algorithm>
#include <set>

namespace {

// The stored fields of MessageReply, in declaration order.
const auto messageReplyFields = [](auto& c, auto& m) {
    // The parameters are generic so that one list can serve both a const object being written and
    // a fresh one being filled. The same holds for the lists below.
    c.required("messageId", m.messageId)
        .required("senderId", m.senderId)
        .required("senderName", m.senderName)
        .required("preview", m.preview);
};

// The stored fields of PollOption, in declaration order.
const auto pollOptionFields = [](auto& c, auto& m) {
    c.required("id", m.id).required("text", m.text).required("voterIds", m.voterIds);
};

// The stored fields of Poll, in declaration order.
const auto pollFields = [](auto& c, auto& m) {
    c.required("question", m.question)
        .required("options", m.options)
        .required("allowMultipleAnswers", m.allowMultipleAnswers)
        .required("hideVoters", m.hideVoters)
        .optional("endsAt", m.endsAt);
};

// The stored fields of ChatEventPayload, in declaration order.
const auto chatEventPayloadFields = [](auto& c, auto& m) {
    c.required("title", m.title)
        .required("description", m.description)
        .required("startDate", m.startDate)
        .required("endDate", m.endDate)
        .optional("location", m.location)
        .optional("imageUrl", m.imageUrl)
        .required("isChatOnly", m.isChatOnly)
        .optional("headerLabel", m.headerLabel);
};

// The stored fields of SharedLocation, in declaration order.
const auto sharedLocationFields = [](auto& c, auto& m) {
    // shareMode passes through as plain text; locationShareModeFromRawValue is the separate step
    // that turns it into the enum.
    c.required("latitude", m.latitude)
        .required("longitude", m.longitude)
        .optional("address", m.address)
        .required("shareMode", m.shareMode)
        .optional("expiresAt", m.expiresAt)
        .optional("lastUpdatedAt", m.lastUpdatedAt)
        .optional("userId", m.userId)
        .optional("groupId", m.groupId);
};

// The stored fields of Message, in declaration order.
const auto messageFields = [](auto& c, auto& m) {
    // id and pendingWrites have no entry, so neither comes from or goes into the stored fields. A
    // new member that should be stored needs an entry here.
    c.required("senderId", m.senderId)
        .required("senderName", m.senderName)
        .optional("senderAvatarUrl", m.senderAvatarUrl)
        .optional("text", m.text)
        .optional("mediaUrls", m.mediaUrls)
        .optional("attachmentUrls", m.attachmentUrls)
        .required("createdAt", m.createdAt)
        .optional("groupId", m.groupId)
        .optional("deliveredTo", m.deliveredTo)
        .optional("readBy", m.readBy)
        .optional("recipientIds", m.recipientIds)
        .optional("sentAt", m.sentAt)
        .optional("poll", m.poll)
        .optional("chatEvent", m.chatEvent)
        .optional("sharedLocation", m.sharedLocation)
        .optional("mentionedUserIds", m.mentionedUserIds)
        .optional("todoListNotification", m.todoListNotification)
        .optional("replyTo", m.replyTo)
        .optional("reactions", m.reactions)
        .optional("editedAt", m.editedAt)
        .optional("isDeleted", m.isDeleted)
        .optional("deletedAt", m.deletedAt)
        .optional("isForwarded", m.isForwarded);
};

} // namespace

docdb::Map MessageReply::toDocument() const
{
    return coding::write(*this, messageReplyFields);
}

std::optional<MessageReply> MessageReply::fromDocument(const docdb::Map& fields, QString* error)
{
    return coding::read(MessageReply(), fields, messageReplyFields, error);
}

docdb::Map PollOption::toDocument() const
{
    return coding::write(*this, pollOptionFields);
}

std::optional<PollOption> PollOption::fromDocument(const docdb::Map& fields, QString* error)
{
    return coding::read(PollOption(), fields, pollOptionFields, error);
}

docdb::Map Poll::toDocument() const
{
    return coding::write(*this, pollFields);
}

std::optional<Poll> Poll::fromDocument(const docdb::Map& fields, QString* error)
{
    return coding::read(Poll(), fields, pollFields, error);
}

docdb::Map ChatEventPayload::toDocument() const
{
    return coding::write(*this, chatEventPayloadFields);
}

std::optional<ChatEventPayload> ChatEventPayload::fromDocument(const docdb::Map& fields,
                                                               QString* error)
{
    return coding::read(ChatEventPayload(), fields, chatEventPayloadFields, error);
}

QString rawValue(LocationShareMode mode)
{
    // Every mode other than live gives oneTime, so a further mode would need its own branch.
    return mode == LocationShareMode::live ? QStringLiteral("live") : QStringLiteral("oneTime");
}

std::optional<LocationShareMode> locationShareModeFromRawValue(const QString& raw)
{
    return coding::caseForRawValue(allLocationShareModes, raw);
}

docdb::Map SharedLocation::toDocument() const
{
    return coding::write(*this, sharedLocationFields);
}

std::optional<SharedLocation> SharedLocation::fromDocument(const docdb::Map& fields,
                                                           QString* error)
{
    return coding::read(SharedLocation(), fields, sharedLocationFields, error);
}

// The order of the checks decides when a message has several parts. The deleted mark comes first
// so that content still held by a deleted message does not show, and text comes before the parts,
// so a poll with a caption previews as the caption.
QString Message::actionPreview() const
{
    if (isDeleted.value_or(false))
        return QStringLiteral("Nachricht gelöscht");
    // Trimming serves the test only: text of nothing but spaces falls through to the parts, while
    // other text is returned with its surrounding spaces.
    if (text && !text->trimmed().isEmpty())
        return *text;
    if (poll)
        return QStringLiteral("Umfrage: ") + poll->question;
    if (chatEvent)
        return QStringLiteral("Termin: ") + chatEvent->title;
    if (todoListNotification)
        return QStringLiteral("Aufgaben: ")
            + todoListNotification->title.value_or(QStringLiteral("To-Do Liste"));
    if (sharedLocation)
        return QStringLiteral("Standort");
    if (mediaUrls && !mediaUrls->isEmpty())
        return QStringLiteral("Foto / Video");
    return QStringLiteral("Anhang");
}

QString Message::forwardedTodoText(const TodoListNotification& notice)
{
    QString out = QStringLiteral("Aufgaben (Kopie): ") + notice.title.value_or(QStringLiteral("To-Do Liste"))
        + QLatin1Char('\n');
    // A task list that is present but empty also takes this branch, so the result is then just the
    // heading line and preview is not used.
    if (notice.tasks) {
        QStringList lines;
        for (const TodoNotificationTask& task : *notice.tasks) {
            const QString mark = task.isCompleted.value_or(false) ? QStringLiteral("\u2713") : QStringLiteral("\u25CB");
            lines.append(mark + QLatin1Char(' ') + task.title.value_or(QString()));
        }
        out += lines.join(QLatin1Char('\n'));
    } else {
        out += notice.preview.value_or(QString());
    }
    return out;
}

Message Message::forwardedCopy(const UserProfile& sender, const QString& targetGroupId,
                               const docdb::Timestamp& now) const
{
    // Starting from a full copy means that whatever is not changed below carries over, such as
    // file URLs and the event card. A new member of Message is forwarded too unless it is cleared
    // here.
    Message copy = *this;
    copy.id.reset();
    copy.senderId = sender.id.value_or(QString());
    copy.senderName = sender.fullName;
    copy.senderAvatarUrl = sender.avatarUrl;
    copy.createdAt = now;
    copy.groupId = targetGroupId;
    copy.deliveredTo.reset();
    copy.readBy.reset();
    copy.recipientIds.reset();
    copy.sentAt.reset();
    copy.pendingWrites.reset();
    if (copy.poll) {
        for (PollOption& option : copy.poll->options)
            option.voterIds.clear();
    }
    if (copy.sharedLocation) {
        // The coordinates and address stay, while the expiry and the user and group references of
        // the original share are dropped.
        copy.sharedLocation->shareMode = rawValue(LocationShareMode::oneTime);
        copy.sharedLocation->expiresAt.reset();
        copy.sharedLocation->userId.reset();
        copy.sharedLocation->groupId.reset();
    }
    copy.mentionedUserIds.reset();
    if (copy.todoListNotification) {
        // The text is built before the notice is reset because it reads from it, and it replaces
        // any text the message had.
        copy.text = forwardedTodoText(*copy.todoListNotification);
        copy.todoListNotification.reset();
    }
    copy.replyTo.reset();
    copy.reactions.reset();
    copy.editedAt.reset();
    copy.isDeleted.reset();
    copy.deletedAt.reset();
    copy.isForwarded = true;
    return copy;
}

MessageReceiptStatus Message::receiptStatus(const QStringList& members) const
{
    if (pendingWrites.value_or(false))
        return MessageReceiptStatus::sending;
    std::set<QString> recipients;
    // A recipientIds list that is present but empty is used as it is; only an absent one falls
    // back to members. The set drops duplicates, and the sender is not counted.
    for (const QString& user : recipientIds.value_or(members)) {
        if (user != senderId)
            recipients.insert(user);
    }
    // all_of is true for an empty range, so without this exit a message with no recipients would
    // count as read.
    if (recipients.empty())
        return MessageReceiptStatus::sent;
    const QStringList reader = readBy.value_or(QStringList());
    const QStringList receiver = deliveredTo.value_or(QStringList());
    const auto all = [&](auto&& received) { return std::ranges::all_of(recipients, received); };
    if (all([&](const QString& user) { return reader.contains(user); }))
        return MessageReceiptStatus::read;
    // A reader counts as reached even when missing from deliveredTo. With recipients B and C, B in
    // readBy and C in deliveredTo give delivered; with C in neither list the result is sent.
    if (all([&](const QString& user) { return reader.contains(user) || receiver.contains(user); }))
        return MessageReceiptStatus::delivered;
    return MessageReceiptStatus::sent;
}

docdb::Map Message::toDocument() const
{
    return coding::write(*this, messageFields);
}

std::optional<Message> Message::fromDocument(const QString& id, const docdb::Map& fields,
                                             QString* error)
{
    return coding::read(coding::withId<Message>(id), fields, messageFields, error);
}
