/*
 * Keeps avatars in a memory cache backed by one JPEG file per id, and fills both from the network
 * on demand. A fetch runs from fetchAndCacheAvatar(), through the profile document when no usable
 * address was given, to the download, a decode on a worker, saveAvatar() and finish(). Two
 * counters hold back late work: the session's cache generation, taken when a fetch or save begins,
 * and a file version per id, which orders saves against removals. Each path of a started fetch
 * must end in finish(), since that is what frees the id for the next one.
 */
#include "cache/AvatarCacheStore.h"

#include "cache/CacheFiles.h"
#include "cache/CacheSession.h"
#include "cache/Downloads.h"
#include "cache/ImageCodec.h"
#include "core/NotificationCenter.h"
#include "platform/docdb/Client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>

namespace {

constexpr Downloads::Limits kAvatarLimits { 10 * 1024 * 1024, 30'000 };

// Runs `work` on the main thread through the event loop, never inside the
// caller's stack.
void onMainQueue(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

std::optional<QUrl> usableUrl(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Strict parsing refuses malformed text, such as an address with a space in it, instead of
    // repairing it.
    QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

} // namespace

AvatarCacheStore& AvatarCacheStore::shared()
{
    // Never destroyed, so pool workers and callbacks that hold its pointer cannot outlive it while
    // the program exits.
    static AvatarCacheStore* store = new AvatarCacheStore;
    return *store;
}

AvatarCacheStore::AvatarCacheStore()
    : m_cacheDirectory(CacheSession::cachesDirectory() + QStringLiteral("/AvatarCache"))
{
    QDir().mkpath(m_cacheDirectory);
    qInfo().noquote() << QStringLiteral("✅ AvatarCacheStore initialisiert");
}

QString AvatarCacheStore::filePath(const QString& id) const
{
    if (!CacheSession::isSafeFileName(id))
        return {};
    return m_cacheDirectory + QLatin1Char('/') + id + QStringLiteral(".jpg");
}

void AvatarCacheStore::saveAvatar(const QImage& image, const QString& id)
{
    const QString path = filePath(id);
    if (path.isEmpty() || image.isNull())
        return;
    m_cache.insert(id, image);
    const quint64 generation = CacheSession::generation();
    // The version is taken before the work is queued and compared under the file lock just before
    // writing. If two saves of one id get versions 1 and 2, the worker of the first finds 2 and
    // writes nothing, whichever worker runs first. Encoding stays outside the lock, so a slow
    // picture does not hold up other files.
    const quint64 version = bumpFileVersion(id);
    QThreadPool::globalInstance()->start([this, image, id, path, generation, version] {
        const QByteArray jpeg = ImageCodec::encode(image, "JPG", 80);
        QMutexLocker locker(&m_fileLock);
        if (!jpeg.isEmpty() && CacheSession::isCurrent(generation) && m_fileVersions.value(id) == version)
            CacheFiles::writeAtomically(path, jpeg);
    });
    qInfo().noquote() << QStringLiteral("✅ Avatar gespeichert für ") + id;
}

std::optional<QImage> AvatarCacheStore::loadAvatar(const QString& id)
{
    const QString path = filePath(id);
    if (path.isEmpty())
        return std::nullopt;
    if (auto cached = m_cache.object(id))
        return cached;
    auto decoded = ImageCodec::readFile(path);
    if (decoded)
        m_cache.insert(id, *decoded);
    return decoded;
}

bool AvatarCacheStore::hasCachedAvatar(const QString& id)
{
    const QString path = filePath(id);
    // Only presence is tested: a file that cannot be decoded counts here, while loadAvatar() gives
    // nothing for it.
    return !path.isEmpty() && (m_cache.contains(id) || QFile::exists(path));
}

void AvatarCacheStore::fetchAndCacheAvatar(const QString& id, const std::optional<QString>& avatarUrl,
                                           Completion completion)
{
    // An id that cannot name a file completes at once, inside the caller's stack; the other
    // completions go through the event loop.
    if (filePath(id).isEmpty()) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    if (auto cached = loadAvatar(id)) {
        if (completion)
            onMainQueue([completion, image = *cached] { completion(image); });
        return;
    }
    // Read once and passed along the whole chain, so a reset at any later step makes this fetch
    // stale. Reading it again further down would make an old fetch look current.
    const quint64 generation = CacheSession::generation();
    {
        QMutexLocker lock(&m_lock);
        // An id that is not being fetched gives 0 here, which does not match because generations
        // start at 1.
        if (m_inFlight.value(id) == generation)
            return;
        m_inFlight.insert(id, generation);
    }
    auto done = [this, id, generation, completion](std::optional<QImage> image) {
        finish(id, generation, std::move(image), completion);
    };
    if (auto url = usableUrl(avatarUrl.value_or(QString())))
        downloadAndSaveImage(*url, id, generation, done);
    else
        fetchFromProfile(id, generation, done);
}

void AvatarCacheStore::fetchFromProfile(const QString& id, quint64 generation, Finish finish)
{
    if (!docdb::Database::hasInstance()) {
        finish(std::nullopt);
        return;
    }
    docdb::Database::instance().document(QStringLiteral("profiles/") + id).getDocument(
        [this, id, generation, finish](const docdb::DocumentSnapshot& snapshot,
                                       const std::optional<docdb::Error>& error) {
            if (error || !snapshot.exists() || snapshot.data().empty()) {
                finish(std::nullopt);
                return;
            }
            const docdb::Map& fields = snapshot.data();
            std::optional<QString> text;
            // A string in "avatarUrl" is taken even when it turns out unusable; "photoURL" is read
            // only when the first field is missing or not a string.
            if (auto it = fields.find(QStringLiteral("avatarUrl")); it != fields.end() && it->second.isString())
                text = it->second.toString();
            else if (auto photo = fields.find(QStringLiteral("photoURL")); photo != fields.end())
                text = photo->second.asString();
            if (auto url = usableUrl(text.value_or(QString())))
                downloadAndSaveImage(*url, id, generation, finish);
            else
                finish(std::nullopt);
        });
}

void AvatarCacheStore::downloadAndSaveImage(const QUrl& url, const QString& id, quint64 generation,
                                            Finish finish)
{
    Downloads::get(url, kAvatarLimits).then([this, id, generation, finish](const Downloads::Result& result) {
        if (result.error || !CacheSession::isCurrent(generation)) {
            finish(std::nullopt);
            return;
        }
        // Decoded on a worker, at the size avatars are kept at: a large
        // photo takes long.
        QThreadPool::globalInstance()->start([this, id, generation, finish, data = result.data] {
            std::optional<QImage> image = ImageCodec::decode(data, ImageCodec::maxAvatarSide);
            // Checked again because a reset may have come during the decode. saveAvatar() takes
            // the generation of the moment it is called, so without this test it would stamp an
            // old session's picture as current.
            if (image && CacheSession::isCurrent(generation))
                saveAvatar(*image, id);
            finish(std::move(image));
        });
    });
}

void AvatarCacheStore::finish(const QString& id, quint64 generation, std::optional<QImage> image,
                              const Completion& completion)
{
    {
        QMutexLocker lock(&m_lock);
        // Only the fetch's own entry is removed. If a fetch began in generation 4 and a reset let
        // a second one start in 5, the entry now says 5: the first leaves it alone, and the second
        // still blocks duplicates.
        if (m_inFlight.value(id) == generation)
            m_inFlight.remove(id);
    }
    onMainQueue([id, generation, image = std::move(image), completion] {
        // A picture of an earlier session is never announced or handed out.
        const std::optional<QImage> result = CacheSession::isCurrent(generation) ? image : std::nullopt;
        if (result)
            NotificationCenter::shared().post(NotificationCenter::avatarDidUpdate,
                                              { { QStringLiteral("userId"), id } });
        if (completion)
            completion(result);
    });
}

void AvatarCacheStore::removeAvatar(const QString& id)
{
    const QString path = filePath(id);
    if (path.isEmpty())
        return;
    m_cache.remove(id);
    {
        QMutexLocker locker(&m_fileLock);
        // Raised under the same lock as the delete, so a write still queued finds a newer version
        // and does not bring the file back. bumpFileVersion() cannot be called here: it takes this
        // lock itself and would deadlock.
        m_fileVersions[id] += 1;
        QFile::remove(path);
    }
    qInfo().noquote() << QStringLiteral("🗑️ Avatar gelöscht für ") + id;
}

quint64 AvatarCacheStore::bumpFileVersion(const QString& id)
{
    QMutexLocker locker(&m_fileLock);
    return ++m_fileVersions[id];
}

void AvatarCacheStore::clearAll()
{
    m_cache.clear();
    QMutexLocker locker(&m_fileLock);
    // The entries are raised rather than cleared. After a clear, counting would restart at 1, and
    // a queued write holding version 1 could match a new save's version.
    for (quint64& version : m_fileVersions)
        version += 1;
    QDir(m_cacheDirectory).removeRecursively();
    // The folder is made again at once; apart from this, the store creates it only in its
    // constructor.
    QDir().mkpath(m_cacheDirectory);
    qInfo().noquote() << QStringLiteral("🗑️ Alle Avatars aus Cache gelöscht");
}
