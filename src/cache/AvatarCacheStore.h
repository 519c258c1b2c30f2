#pragma once

#include "cache/MemoryImageCache.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The small round pictures of members, groups and channels: in memory (at most
// 200) and as JPEG files in the cache folder "AvatarCache". One key space: a
// member's avatar is stored under the user id, a group's or channel's picture
// under its document id. Ids that cannot name a file are never stored.
class AvatarCacheStore {
public:
    using Completion = std::function<void(std::optional<QImage>)>;

    static AvatarCacheStore& shared();

    // Puts the picture into memory at once and writes its file in the
    // background. Safe from any thread.
    void saveAvatar(const QImage& image, const QString& id);
    // Memory, else the file (then kept in memory); never the network.
    std::optional<QImage> loadAvatar(const QString& id);
    // The cached picture, else one network fetch per id at a time: from
    // `avatarUrl` when usable, else from the member's profile. Posts
    // avatarDidUpdate before the completion when a fetch found a picture. A
    // call made while the id is already being fetched in this session never
    // completes; a fetch left over from before a reset does not count.
    void fetchAndCacheAvatar(const QString& id, const std::optional<QString>& avatarUrl = {},
                             Completion completion = {});
    // Drops the id from memory and deletes its file.
    void removeAvatar(const QString& id);
    // Empties memory and the folder. Fetches started before the last
    // CacheSession::invalidate() store nothing when they finish.
    void clearAll();
    // Whether memory or disk holds the id; reads no file content.
    bool hasCachedAvatar(const QString& id);

    QString cacheDirectory() const { return m_cacheDirectory; }
    // The file of an id; empty for an id that cannot be a file name.
    QString filePath(const QString& id) const;

private:
    AvatarCacheStore();
    using Finish = std::function<void(std::optional<QImage>)>;
    void downloadAndSaveImage(const QUrl& url, const QString& id, quint64 generation, Finish finish);
    void fetchFromProfile(const QString& id, quint64 generation, Finish finish);
    void finish(const QString& id, quint64 generation, std::optional<QImage> image,
                const Completion& completion);

    QString m_cacheDirectory;
    MemoryImageCache m_cache { 200, 100 * 1024 * 1024 };
    QMutex m_lock; // guards m_inFlight
    // The ids being fetched, each with the cache generation its fetch began
    // in: a fetch left over from before a reset stores nothing, so it does
    // not hold back a fetch of the same id for the new session.
    QHash<QString, quint64> m_inFlight;
    // Disk writes run in the background; a removal or a newer save of the
    // same id makes an older write stale, so it never brings a file back.
    QMutex m_fileLock;
    QHash<QString, quint64> m_fileVersions;
    quint64 bumpFileVersion(const QString& id);
};
