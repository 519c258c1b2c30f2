#pragma once

#include "platform/docdb/Value.h"

#include <QString>
#include <QStringList>

#include <optional>

// A member's request to join a channel, the document
// channelJoinRequests/{channelId}_{userId}.
struct ChannelJoinRequest {
    std::optional<QString> id; // channel id + "_" + user id; document id, never written
    QString channelId;
    QString channelName;
    QString churchId;
    QString userId;
    QString userName;
    std::optional<QString> userAvatarUrl;
    QString status; // "pending", "accepted" or "rejected"
    // Always written: the date, or server time when empty. Its key must be
    // present when reading; null reads as empty.
    std::optional<docdb::Timestamp> createdAt;
    std::optional<QStringList> approverIds;
    std::optional<QString> reviewedBy;
    std::optional<docdb::Timestamp> reviewedAt;

    docdb::Map toDocument() const;
    static std::optional<ChannelJoinRequest> fromDocument(const QString& id,
                                                          const docdb::Map& fields,
                                                          QString* error = nullptr);
    bool operator==(const ChannelJoinRequest&) const = default;
};
