/*
 * Hands profiles and churches to CacheFiles as single records and keeps no state of its own. Each
 * call builds an optional path from a prefix and an id and passes it on as it is, so the case
 * without a path is left to CacheFiles. saveChurch and loadChurch must keep the same prefix, or a
 * saved church is no longer found.
 */
#include "cache/ProfileChurchCacheStore.h"

#include "cache/CacheFiles.h"

namespace {

std::optional<QString> cacheFile(const QString& prefix, const QString& id)
{
    return CacheFiles::documentFile(prefix, { id }, QStringLiteral("⚠️ ProfilCache: Fehler beim Pfad: "));
}

} // namespace

ProfileChurchCacheStore& ProfileChurchCacheStore::shared()
{
    static ProfileChurchCacheStore store;
    return store;
}

void ProfileChurchCacheStore::saveProfile(const UserProfile& profile, const QString& uid)
{
    CacheFiles::saveRecord(cacheFile(QStringLiteral("cache_profile_"), uid), profile,
                           QStringLiteral("⚠️ ProfilCache: Fehler beim Speichern: "));
}

void ProfileChurchCacheStore::saveChurch(const Church& church, const QString& id)
{
    CacheFiles::saveRecord(cacheFile(QStringLiteral("cache_church_"), id), church,
                           QStringLiteral("⚠️ ChurchCache: Fehler beim Speichern: "));
}

std::optional<Church> ProfileChurchCacheStore::loadChurch(const QString& id)
{
    return CacheFiles::loadRecord<Church>(cacheFile(QStringLiteral("cache_church_"), id),
                                          QStringLiteral("⚠ ChurchCache: Fehler beim Laden: "));
}
