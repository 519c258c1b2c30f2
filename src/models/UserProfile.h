#pragma once

#include "platform/docdb/Value.h"

#include <QString>
#include <QStringList>

#include <optional>

// A member's profile, the document profiles/{uid}. Further keys of the
// document (rights and their expiry) are not part of the record.
struct UserProfile {
    std::optional<QString> id; // the user id; document id, never written
    QString username;
    QString fullName;
    QString role;
    std::optional<QString> churchId;
    std::optional<QString> avatarUrl;
    docdb::Timestamp createdAt;
    std::optional<QStringList> joinedChannelIds;

    docdb::Map toDocument() const;
    static std::optional<UserProfile> fromDocument(const QString& id, const docdb::Map& fields,
                                                   QString* error = nullptr);
};
