/*
 * Collects media addresses into three lists and passes them to the feed media cache in one go. The
 * add methods only filter out invalid texts; duplicates stay until handOver, so lists from several
 * sources can be joined cheaply with append first. handOver is const and leaves the lists filled,
 * so a second call hands them over again.
 */
#include "cache/MediaPrefetchList.h"

#include "cache/CacheSession.h"
#include "cache/FeedMediaCacheStore.h"

#include <QSet>

namespace {

void addUrl(QList<QUrl>& list, const QString& text)
{
    // Strict mode rejects malformed text that the tolerant default would repair.
    const QUrl url(text, QUrl::StrictMode);
    if (!text.isEmpty() && url.isValid())
        list.append(url);
}

// Keeps the first occurrence, so the order of gathering survives: a, b, a becomes a, b.
QList<QUrl> unique(const QList<QUrl>& urls)
{
    QList<QUrl> out;
    QSet<QUrl> seen;
    for (const QUrl& url : urls) {
        if (!seen.contains(url)) {
            seen.insert(url);
            out.append(url);
        }
    }
    return out;
}

} // namespace

void MediaPrefetchList::addMedia(const QString& text)
{
    addUrl(FeedMediaCacheStore::isVideoURL(text) ? videos : images, text);
}

void MediaPrefetchList::addImage(const QString& text)
{
    addUrl(images, text);
}

void MediaPrefetchList::addFile(const QString& text)
{
    addUrl(files, text);
}

void MediaPrefetchList::addChat(const ChatGroup& group, const QList<Message>& messages)
{
    if (group.groupImageUrl)
        addImage(*group.groupImageUrl);
    for (const Message& message : messages) {
        for (const QString& text : message.mediaUrls.value_or(QStringList()))
            addMedia(text);
        // Attachments go to the files list whatever their type, even a picture or video.
        for (const QString& text : message.attachmentUrls.value_or(QStringList()))
            addFile(text);
    }
}

void MediaPrefetchList::append(const MediaPrefetchList& other)
{
    images += other.images;
    videos += other.videos;
    files += other.files;
}

void MediaPrefetchList::handOver(quint64 generation) const
{
    // Addresses gathered before a cache reset must not refill the new caches.
    if (!CacheSession::isCurrent(generation))
        return;
    FeedMediaCacheStore& cache = FeedMediaCacheStore::shared();
    cache.prefetchImages(unique(images));
    cache.prefetchFiles(unique(videos), QStringLiteral("mp4"));
    cache.prefetchFiles(unique(files), QStringLiteral("bin"));
}
