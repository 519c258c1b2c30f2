#pragma once

#include "models/Post.h"
#include "platform/docdb/Value.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The reading of a post document that the feed shows and caches: the fields
// of Post plus names, subject and tagged channel.
struct FeedPost {
    std::optional<QString> id; // document id; a stored "id" key is not read
    QString churchId;
    std::optional<QString> churchName;
    QString authorId;
    QString authorName;
    std::optional<QString> authorImageUrl;
    QString content;
    docdb::Timestamp createdAt;
    QStringList mediaUrls;
    QStringList attachmentUrls;
    std::optional<QList<QMap<QString, QString>>> attachments;
    std::optional<QMap<QString, QString>> reactions; // user id -> emoji
    std::optional<QString> subject;
    std::optional<QString> taggedChannelId;
    std::optional<QString> taggedChannelName;

    // The shared fields of `post`; authorName and the optional added fields
    // are the caller's to fill.
    static FeedPost fromPost(const Post& post, const QString& authorName);

    docdb::Map toDocument() const;
    static std::optional<FeedPost> fromDocument(const QString& id, const docdb::Map& fields,
                                                QString* error = nullptr);
};
