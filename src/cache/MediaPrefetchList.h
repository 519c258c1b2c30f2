#pragma once

#include "models/ChatGroup.h"
#include "models/Message.h"

#include <QList>
#include <QString>
#include <QUrl>

// The addresses one sync or preload run gathers for the feed media cache:
// images, videos and other files. Texts that are no URL are dropped.
struct MediaPrefetchList {
    QList<QUrl> images;
    QList<QUrl> videos;
    QList<QUrl> files;

    // A photo or video address, sorted by FeedMediaCacheStore::isVideoURL.
    void addMedia(const QString& text);
    void addImage(const QString& text);
    void addFile(const QString& text);
    // A chat's picture and the media and attachments of its messages.
    void addChat(const ChatGroup& group, const QList<Message>& messages);
    void append(const MediaPrefetchList& other);

    // Hands each list, without duplicates, to the feed media cache: images,
    // videos with the fallback extension "mp4", files with "bin". Does
    // nothing when the caches were reset since `generation` began.
    void handOver(quint64 generation) const;
};
