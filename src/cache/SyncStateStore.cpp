/*
 * Stamps a key with the current UTC time in Settings: "rooms" is stored under
 * "sync_rooms_lastSync", replacing the earlier time.
 */
#include "cache/SyncStateStore.h"

#include <QDateTime>
#include "core/Settings.h"

SyncStateStore& SyncStateStore::shared()
{
    static SyncStateStore store;
    return store;
}

void SyncStateStore::markSynced(const QString& key)
{
    Settings::shared().setValue(QStringLiteral("sync_") + key + QStringLiteral("_lastSync"),
                         QDateTime::currentDateTimeUtc());
}
