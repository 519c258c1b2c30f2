/*
 * Holds the process-wide session state of the caches: an atomic generation counter, readable from
 * any thread without a lock, and a replaceable source for the signed-in id. It also names the base
 * folders and decides which ids may become file names.
 */
#include "cache/CacheSession.h"

#include "platform/docdb/Client.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <atomic>

namespace {

// Starts at 1, so the 0 that a hash gives for a missing id never equals the first generation;
// AvatarCacheStore relies on this.
std::atomic<quint64> g_generation { 1 };
QMutex g_providerLock;
std::function<QString()> g_provider;

} // namespace

QString CacheSession::currentUserId()
{
    {
        QMutexLocker lock(&g_providerLock);
        // The provider runs with the lock held, so it must not call currentUserId() or
        // setUserIdProvider() itself: the mutex is not recursive. Setting an empty provider brings
        // back the database client's uid.
        if (g_provider)
            return g_provider();
    }
    return docdb::Database::hasInstance() ? docdb::Database::instance().authUid() : QString();
}

void CacheSession::setUserIdProvider(std::function<QString()> provider)
{
    QMutexLocker lock(&g_providerLock);
    g_provider = std::move(provider);
}

quint64 CacheSession::generation()
{
    return g_generation.load();
}

void CacheSession::invalidate()
{
    ++g_generation;
}

QString CacheSession::documentsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString CacheSession::cachesDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

bool CacheSession::isSafeFileName(const QString& name)
{
    // With both slashes refused, only "." and ".." could still lead out of the folder; a dot
    // elsewhere, as in "a.b", is allowed.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}
