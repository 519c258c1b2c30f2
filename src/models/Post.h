#pragma once

#include "platform/docdb/Value.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The narrow reading of a feed post document posts/{postId}. Only decoded:
// post documents are written as field maps by the post composer.
struct Post {
    std::optional<QString> id; // document id; a stored "id" key is not read
    QString churchId;
    QString authorId;
    QString content;
    QStringList mediaUrls;
    QStringList attachmentUrls;
    docdb::Timestamp createdAt;
    std::optional<QMap<QString, QString>> reactions; // user id -> emoji
    std::optional<QString> authorImageUrl;
    std::optional<QList<QMap<QString, QString>>> attachments; // a poll: "type" "poll", "json"

    static std::optional<Post> fromDocument(const QString& id, const docdb::Map& fields,
                                            QString* error = nullptr);
};
