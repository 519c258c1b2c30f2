/*
 * Gives chat groups and channels a local file each per user id or congregation id and leaves
 * reading, writing and error logging to CacheFiles. Saving and loading a kind build the path from
 * the same prefix and id, so a list is found again only under the id it was saved with. The object
 * keeps no state of its own between calls.
 */
#include "cache/GroupChannelCacheStore.h"

#include "cache/CacheFiles.h"

namespace {

// An empty result is passed on unchecked by the four callers, so handling a missing path is left
// to saveList and loadList.
std::optional<QString> cacheFile(const QString& prefix, const QString& id)
{
    return CacheFiles::documentFile(prefix, { id }, QStringLiteral("⚠️ GroupCache: Fehler beim Pfad: "));
}

} // namespace

GroupChannelCacheStore& GroupChannelCacheStore::shared()
{
    static GroupChannelCacheStore store;
    return store;
}

void GroupChannelCacheStore::saveGroups(const QList<ChatGroup>& groups, const QString& userId)
{
    CacheFiles::saveList(cacheFile(QStringLiteral("cache_groups_"), userId), groups,
                         QStringLiteral("⚠️ GroupCache: Fehler beim Speichern: "));
}

QList<ChatGroup> GroupChannelCacheStore::loadGroups(const QString& userId)
{
    return CacheFiles::loadList<ChatGroup>(cacheFile(QStringLiteral("cache_groups_"), userId),
                                           QStringLiteral("⚠ GroupCache: Fehler beim Laden: "));
}

void GroupChannelCacheStore::saveChannels(const QList<Channel>& channels, const QString& churchId)
{
    CacheFiles::saveList(cacheFile(QStringLiteral("cache_channels_"), churchId), channels,
                         QStringLiteral("⚠️ ChannelCache: Fehler beim Speichern: "));
}

QList<Channel> GroupChannelCacheStore::loadChannels(const QString& churchId)
{
    return CacheFiles::loadList<Channel>(cacheFile(QStringLiteral("cache_channels_"), churchId),
                                         QStringLiteral("⚠️ ChannelCache: Fehler beim Laden: "));
}
