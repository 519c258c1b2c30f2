/*
 * Saves and loads a congregation's feed as one list through CacheFiles, with the path made afresh
 * at each call from the congregation and the current user.
 */
#include "cache/FeedCacheStore.h"

#include "cache/CacheFiles.h"
#include "cache/CacheSession.h"

namespace {

std::optional<QString> feedFile(const QString& churchId)
{
    // Read at each call and not kept, so after a change of account the next load looks in the new
    // member's file.
    QString uid = CacheSession::currentUserId();
    if (uid.isEmpty())
        uid = QStringLiteral("signed-out");
    return CacheFiles::documentFile(QStringLiteral("feed_"), { churchId, uid },
                                    QStringLiteral("⚠️ FeedCache: Fehler beim Pfad: "));
}

} // namespace

FeedCacheStore& FeedCacheStore::shared()
{
    static FeedCacheStore store;
    return store;
}

void FeedCacheStore::savePosts(const QList<FeedPost>& posts, const QString& churchId)
{
    CacheFiles::saveList(feedFile(churchId), posts, QStringLiteral("⚠️ FeedCache: Fehler beim Speichern: "));
}

QList<FeedPost> FeedCacheStore::loadPosts(const QString& churchId)
{
    return CacheFiles::loadList<FeedPost>(feedFile(churchId),
                                          QStringLiteral("⚠️ FeedCache: Fehler beim Laden: "));
}
