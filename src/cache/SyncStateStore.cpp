#include "cache/SyncStateStore.h"

#include <QDateTime>
#include <QSettings>

SyncStateStore& SyncStateStore::shared()
{
    static SyncStateStore store;
    return store;
}

void SyncStateStore::markSynced(const QString& key)
{
    QSettings().setValue(QStringLiteral("sync_") + key + QStringLiteral("_lastSync"),
                         QDateTime::currentDateTimeUtc());
}
