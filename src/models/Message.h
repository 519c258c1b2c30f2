#pragma once

#include "models/TodoListNotification.h"
#include "models/UserProfile.h"
#include "platform/docdb/Value.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// Reference to the message that another message answers. All fields required.
struct MessageReply {
    QString messageId;
    QString senderId;
    QString senderName;
    QString preview; // action preview of the answered message, at most 400 characters

    docdb::Map toDocument() const;
    static std::optional<MessageReply> fromDocument(const docdb::Map& fields,
                                                    QString* error = nullptr);
    bool operator==(const MessageReply&) const = default;
};

// One answer of a poll; `id` is an ordinary stored field.
struct PollOption {
    QString id;
    QString text;
    QStringList voterIds;

    docdb::Map toDocument() const;
    static std::optional<PollOption> fromDocument(const docdb::Map& fields,
                                                  QString* error = nullptr);
    bool operator==(const PollOption&) const = default;
};

struct Poll {
    QString question;
    QList<PollOption> options;
    bool allowMultipleAnswers = false;
    bool hideVoters = false;
    std::optional<docdb::Timestamp> endsAt;

    docdb::Map toDocument() const;
    static std::optional<Poll> fromDocument(const docdb::Map& fields, QString* error = nullptr);
    bool operator==(const Poll&) const = default;
};

// An event card in a chat.
struct ChatEventPayload {
    QString title;
    QString description;
    docdb::Timestamp startDate;
    docdb::Timestamp endDate;
    std::optional<QString> location;
    std::optional<QString> imageUrl;
    bool isChatOnly = false;
    std::optional<QString> headerLabel;

    docdb::Map toDocument() const;
    static std::optional<ChatEventPayload> fromDocument(const docdb::Map& fields,
                                                        QString* error = nullptr);
    bool operator==(const ChatEventPayload&) const = default;
};

enum class LocationShareMode { oneTime, live };
inline constexpr std::array allLocationShareModes { LocationShareMode::oneTime,
                                                    LocationShareMode::live };
QString rawValue(LocationShareMode mode);
std::optional<LocationShareMode> locationShareModeFromRawValue(const QString& raw);

struct SharedLocation {
    double latitude = 0;
    double longitude = 0;
    std::optional<QString> address;
    QString shareMode; // raw value of LocationShareMode, kept as stored
    std::optional<docdb::Timestamp> expiresAt;
    std::optional<docdb::Timestamp> lastUpdatedAt;
    std::optional<QString> userId;
    std::optional<QString> groupId;

    docdb::Map toDocument() const;
    static std::optional<SharedLocation> fromDocument(const docdb::Map& fields,
                                                      QString* error = nullptr);
    bool operator==(const SharedLocation&) const = default;
};

// Delivery state of an own message against its recipients.
enum class MessageReceiptStatus { sending, sent, delivered, read };

// One chat message, a document of groups/{groupId}/messages.
struct Message {
    std::optional<QString> id; // document id, never written
    QString senderId;
    QString senderName;
    std::optional<QString> senderAvatarUrl;
    std::optional<QString> text;
    std::optional<QStringList> mediaUrls;
    std::optional<QStringList> attachmentUrls;
    docdb::Timestamp createdAt;
    std::optional<QString> groupId;
    std::optional<QStringList> deliveredTo;
    std::optional<QStringList> readBy;
    std::optional<QStringList> recipientIds;
    std::optional<docdb::Timestamp> sentAt;
    std::optional<bool> pendingWrites; // local only: never coded, empty when decoded
    std::optional<Poll> poll;
    std::optional<ChatEventPayload> chatEvent;
    std::optional<SharedLocation> sharedLocation;
    std::optional<QStringList> mentionedUserIds;
    std::optional<TodoListNotification> todoListNotification;
    std::optional<MessageReply> replyTo;
    std::optional<QMap<QString, QString>> reactions; // user id -> emoji
    std::optional<docdb::Timestamp> editedAt;
    std::optional<bool> isDeleted;
    std::optional<docdb::Timestamp> deletedAt;
    std::optional<bool> isForwarded;

    // The one-line German text that stands for the message where its content
    // cannot be shown. No length limit.
    QString actionPreview() const;
    // The copy of this message that forwarding stores in another chat: sent by
    // `sender` at `now` into `targetGroupId`, without receipts, reactions,
    // reply, mentions and edit marks, poll votes emptied, a location made a
    // one-time location, a to-do notice turned into plain text, and marked as
    // forwarded. Files are referenced, not copied.
    Message forwardedCopy(const UserProfile& sender, const QString& targetGroupId,
                          const docdb::Timestamp& now) const;
    // The plain text that stands for a to-do notice in a forwarded copy.
    static QString forwardedTodoText(const TodoListNotification& notice);
    // `members`: the conversation's member ids, used when `recipientIds` is absent.
    MessageReceiptStatus receiptStatus(const QStringList& members) const;

    docdb::Map toDocument() const;
    static std::optional<Message> fromDocument(const QString& id, const docdb::Map& fields,
                                               QString* error = nullptr);
    bool operator==(const Message&) const = default;
};
