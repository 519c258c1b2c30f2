/*
 * Clears cached data out of memory, the cache and document folders and the settings.
 * resetAllCaches() moves the cache generation on and then goes store by store, with
 * clearDirectory() doing the folder work. Loose document files and settings keys are picked by
 * name prefix, so a new kind of cache file is cleared only once its prefix is listed.
 */
#include "cache/AppCacheManager.h"

#include "cache/AvatarCacheStore.h"
#include "cache/CacheSession.h"
#include "cache/ChatCacheStore.h"
#include "cache/FeedMediaCacheStore.h"
#include "cache/ImageCacheStore.h"

#include <QDir>
#include <QSettings>

AppCacheManager& AppCacheManager::shared()
{
    static AppCacheManager manager;
    return manager;
}

void AppCacheManager::clearDirectory(const QString& name, const QString& base)
{
    // Without a base the path would be "/" plus the name, a folder at the root of the file system.
    if (base.isEmpty()) {
        qInfo().noquote() << QStringLiteral("⚠️ AppCacheManager: Fehler beim Leeren von ") + name
                + QStringLiteral(": Kein Speicherort verfügbar.");
        return;
    }
    QDir folder(base + QLatin1Char('/') + name);
    if (!folder.exists())
        return;
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // isDir() follows links, so a link to a folder needs the second test: only the link is
        // removed, and the folder it points to keeps its contents.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

void AppCacheManager::resetAllCaches()
{
    // Comes before the clearing: work that checks its generation from here on drops its result
    // instead of refilling what the next lines empty. The rows ChatCacheStore holds in memory are
    // not cleared here; it discards them when it sees the new generation.
    CacheSession::invalidate();
    ImageCacheStore::shared().memoryCache.clear();
    AvatarCacheStore::shared().clearAll();
    const QString documents = CacheSession::documentsDirectory();
    clearDirectory(ImageCacheStore::shared().folderName, CacheSession::cachesDirectory());
    clearDirectory(FeedMediaCacheStore::shared().folderName, documents);
    clearDirectory(ChatCacheStore::shared().directoryName, documents);

    static const QStringList prefixes { "feed_", "events_", "cache_profile_", "cache_church_",
                                        "cache_channels_", "cache_groups_" };
    QDir folder(documents);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return name.startsWith(p); }))
            folder.remove(name);
    }

    QSettings settings;
    for (const QString& key : settings.allKeys()) {
        if (key.startsWith(QLatin1String("sync_")))
            settings.remove(key);
    }
}
