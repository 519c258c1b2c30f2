#pragma once

#include "platform/docdb/Value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

enum class ChannelJoinMode { publicAccess, inviteCode, requestApproval };
inline constexpr std::array allChannelJoinModes { ChannelJoinMode::publicAccess,
                                                  ChannelJoinMode::inviteCode,
                                                  ChannelJoinMode::requestApproval };
QString rawValue(ChannelJoinMode mode); // "public", "invite", "request"
// Exact, case-sensitive; any other text gives nothing.
std::optional<ChannelJoinMode> channelJoinModeFromRawValue(const QString& raw);

// A channel of a congregation, the document channels/{channelId}.
struct Channel {
    std::optional<QString> id; // document id, never written
    QString churchId;
    QString name;
    QString description;
    bool isPublic = false;
    std::optional<QString> inviteCode;
    QStringList memberIds;
    QString createdBy;
    docdb::Timestamp createdAt;
    std::optional<QStringList> writerIds;
    std::optional<QString> logoUrl;
    std::optional<QString> joinMode; // raw text of ChannelJoinMode, kept as stored
    std::optional<bool> filesEnabled;
    std::optional<QStringList> fileReaderIds;
    std::optional<QStringList> fileWriterIds;
    std::optional<docdb::Timestamp> lastMessageAt;
    std::optional<QString> lastMessageSenderId;
    std::optional<QString> lastMessageSenderName;
    std::optional<QString> lastMessageText;
    std::optional<QStringList> lastMessageReadBy;

    // The mode "joinMode" names; without a known one, publicAccess when
    // isPublic, else inviteCode (never requestApproval).
    ChannelJoinMode effectiveJoinMode() const;

    docdb::Map toDocument() const;
    static std::optional<Channel> fromDocument(const QString& id, const docdb::Map& fields,
                                               QString* error = nullptr);
};
