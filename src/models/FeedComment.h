#pragma once

#include "platform/docdb/Value.h"

#include <QString>

#include <optional>

// A comment on a post, a document of posts/{postId}/comments. Only decoded.
struct FeedComment {
    std::optional<QString> id; // document id
    QString postId;
    QString authorId;
    QString authorName;
    std::optional<QString> authorAvatarUrl;
    QString content;
    docdb::Timestamp createdAt;

    static std::optional<FeedComment> fromDocument(const QString& id, const docdb::Map& fields,
                                                   QString* error = nullptr);
};
