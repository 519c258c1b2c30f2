#pragma once

#include "platform/docdb/Value.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One conversation (direct chat, group chat or the chat of a channel), a
// document of the collection "groups".
struct ChatGroup {
    std::optional<QString> id; // document id, never written
    QString churchId;
    QString name;
    QStringList memberIds;
    bool isDirect = false;
    docdb::Timestamp lastMessageAt;
    std::optional<QString> lastMessageText;
    std::optional<QString> lastMessageSenderName;
    std::optional<QMap<QString, QString>> memberNames;   // user id -> display name
    std::optional<QMap<QString, QString>> memberAvatars; // user id -> picture address
    std::optional<QString> lastMessageSenderId;
    std::optional<QStringList> lastMessageReadBy;
    std::optional<QStringList> adminIds;
    std::optional<QString> description;
    std::optional<QString> groupImageUrl;
    std::optional<bool> isReadOnlyForMembers;
    std::optional<bool> isChannel;
    std::optional<QString> channelId;
    std::optional<bool> filesEnabled;
    std::optional<QStringList> fileReaderIds;
    std::optional<QStringList> fileWriterIds;
    std::optional<QString> lastMessageId;

    docdb::Map toDocument() const;
    static std::optional<ChatGroup> fromDocument(const QString& id, const docdb::Map& fields,
                                                 QString* error = nullptr);
    bool operator==(const ChatGroup&) const = default;
};
