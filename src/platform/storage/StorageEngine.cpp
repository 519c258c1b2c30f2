/*
 * Keeps each stored object as two files in one folder, the content in a ".bin" and the metadata in
 * a ".json", and treats the object as present when its metadata can be read. The three ways to
 * store write the bytes without holding the mutex, then take it and finish in commitObject, so
 * slow copying does not block other calls. Usage totals and the sorted path list live in memory:
 * the first call that needs them scans the folder, and later commits and removals adjust them.
 * Download URLs carry path and token, and are taken apart again by the URL methods before
 * fileForDownload compares the token.
 */
#include "platform/storage/StorageEngine.h"

#include "platform/docdb/ChargeKeys.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrlQuery>
#include <QUuid>

#include <sodium.h>

namespace storage {

namespace {
// A 600 KiB object is written as 256, 256 and 88 KiB, with progress reported at 0, 256, 512 and
// 600 KiB.
constexpr qint64 kChunk = 256 * 1024;

// Formats 16 random bytes from libsodium as a UUID string without braces. It names object versions
// as well as staging files, so two results must not coincide.
QString newToken()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return QUuid::fromRfc4122(QByteArrayView(bytes, sizeof bytes)).toString(QUuid::WithoutBraces);
}
} // namespace

// The constructor is private, so this is the way to get an engine, and a failure returns null
// instead of a half-prepared one.
std::shared_ptr<StorageEngine> StorageEngine::open(Options options, QString* errorText)
{
    std::shared_ptr<StorageEngine> engine(new StorageEngine(std::move(options)));
    engine->m_folder = QDir(engine->m_options.dataFolder).filePath(QStringLiteral("storage"));
    // sodium_init returns 1 when the library is already initialised, so a second engine in the
    // process passes; only a negative result is a failure. mkpath also succeeds when the folder
    // already exists.
    if (sodium_init() < 0 || !QDir().mkpath(engine->m_folder)) {
        if (errorText)
            *errorText = QStringLiteral("Der Speicherordner ist nicht beschreibbar.");
        return nullptr;
    }
    return engine;
}

void StorageEngine::setBaseUrl(const QUrl& baseUrl)
{
    std::lock_guard lock(m_mutex);
    m_baseUrl = baseUrl;
}

QUrl StorageEngine::baseUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_baseUrl;
}

// The name is 64 hex digits plus the suffix, so the two files of an object differ only in their
// ending. The path cannot be recovered from the hash, which is why the metadata stores it too.
QString StorageEngine::objectFile(const QString& path, const char* suffix) const
{
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_folder + u'/' + QString::fromLatin1(hash) + QLatin1String(suffix);
}

std::optional<StorageError> StorageEngine::put(const QString& path, const QByteArray& bytes,
                                               const QString& contentType, const Progress& progress,
                                               StorageMetadata* stored)
{
    if (checkObjectPath(path))
        return StorageError::of(StorageError::Code::InvalidArgument);
    if (bytes.size() > m_options.maxObjectSize)
        return StorageError::tooLarge(m_options.maxObjectSize);

    // QSaveFile writes to a temporary file and drops it unless commit() is called. Each early
    // return below therefore leaves an object already stored at this path untouched.
    QSaveFile data(objectFile(path, ".bin"));
    if (!data.open(QIODevice::WriteOnly))
        return StorageError::of(StorageError::Code::Unknown);
    const qint64 total = bytes.size();
    // Reported before the loop, so an empty object, for which the loop never runs, still gets one
    // call with (0, 0).
    if (progress)
        progress(0, total);
    for (qint64 offset = 0; offset < total; offset += kChunk) {
        const qint64 length = std::min(kChunk, total - offset);
        if (data.write(bytes.constData() + offset, length) != length)
            return StorageError::of(StorageError::Code::Unknown);
        if (progress)
            progress(offset + length, total);
    }

    return commitNewObject(path, contentType, total, data, stored);
}

std::optional<StorageError> StorageEngine::putFile(const QString& path, const QString& localFile,
                                                   const QString& contentType, const Progress& progress,
                                                   StorageMetadata* stored)
{
    if (checkObjectPath(path))
        return StorageError::of(StorageError::Code::InvalidArgument);
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly))
        return StorageError{StorageError::Code::Unknown, QStringLiteral("Die Datei konnte nicht gelesen werden.")};
    // Checked up front to refuse a large file before copying; the loop checks again against the
    // bytes really read.
    const qint64 expected = source.size();
    if (expected > m_options.maxObjectSize)
        return StorageError::tooLarge(m_options.maxObjectSize);

    QSaveFile data(objectFile(path, ".bin"));
    if (!data.open(QIODevice::WriteOnly))
        return StorageError::of(StorageError::Code::Unknown);
    // One chunk in memory at a time, however large the file.
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    if (progress)
        progress(0, expected);
    for (;;) {
        const qint64 read = source.read(chunk.data(), kChunk);
        if (read < 0)
            return StorageError{StorageError::Code::Unknown, QStringLiteral("Die Datei konnte nicht gelesen werden.")};
        if (read == 0)
            break;
        total += read;
        // A file that grew while it was read is held to the same limit.
        if (total > m_options.maxObjectSize)
            return StorageError::tooLarge(m_options.maxObjectSize);
        if (data.write(chunk.constData(), read) != read)
            return StorageError::of(StorageError::Code::Unknown);
        // If the file grew from 200 to 300 bytes while being read, this reports 300 of 300, so the
        // completed count never exceeds the total.
        if (progress)
            progress(total, std::max(total, expected));
    }

    // The size recorded is the number of bytes copied, not the size the file had when it was
    // opened.
    return commitNewObject(path, contentType, total, data, stored);
}

// Objects stored this way have no owner and no church, so their bytes are counted under the empty
// keys. The lock is taken here, after the content is written, and `stored` is filled only on
// success.
std::optional<StorageError> StorageEngine::commitNewObject(const QString& path, const QString& contentType,
                                                          qint64 size, QSaveFile& data, StorageMetadata* stored)
{
    Record record{StorageMetadata{path, contentType, size, QDateTime::currentDateTimeUtc(), newToken()}, {}, {}};
    std::lock_guard lock(m_mutex);
    if (const auto error = commitObject(record, &data))
        return error;
    if (stored)
        *stored = record.metadata;
    return std::nullopt;
}

// Writes the metadata and, when `data` is given, puts the content in place; putUpload passes null
// because its content is already there. A change of the record's fields has to be made here, in
// readRecord and, where totals depend on it, in countUsage.
std::optional<StorageError> StorageEngine::commitObject(const Record& record, QSaveFile* data)
{
    const StorageMetadata& metadata = record.metadata;
    QJsonObject json{{QStringLiteral("path"), metadata.path},
                     {QStringLiteral("contentType"), metadata.contentType},
                     {QStringLiteral("size"), metadata.size},
                     {QStringLiteral("updated"), metadata.updated.toString(Qt::ISODateWithMs)},
                     {QStringLiteral("token"), metadata.downloadToken}};
    // Empty values are left out; readRecord turns a missing key back into an empty string.
    if (!record.owner.isEmpty())
        json.insert(QStringLiteral("owner"), record.owner);
    if (!record.church.isEmpty())
        json.insert(QStringLiteral("church"), record.church);
    // Must be read before the new metadata is committed, or the old size and the keys it was
    // counted under would be lost.
    const auto previous = readRecord(metadata.path);
    QSaveFile meta(objectFile(metadata.path, ".json"));
    // The order matters: the metadata goes to its temporary file first, so if that fails, neither
    // `data` nor the metadata is committed.
    if (!meta.open(QIODevice::WriteOnly) || meta.write(QJsonDocument(json).toJson()) < 0 || (data && !data->commit())
        || !meta.commit())
        return StorageError::of(StorageError::Code::Unknown);
    // Before the first count there is nothing to adjust, as the scan will find this object on
    // disk. Afterwards, replacing 5 MB with 8 MB subtracts 5 and adds 8; the subtraction uses the
    // old record's keys, since owner or church may have changed.
    if (m_usageCounted) {
        if (previous) {
            addUsage(previous->church, -previous->metadata.size);
            m_memberUsage[memberKey(previous->church, previous->owner)] -= previous->metadata.size;
        }
        addUsage(record.church, metadata.size);
        m_memberUsage[memberKey(record.church, record.owner)] += metadata.size;
        m_paths.insert(metadata.path);
    }
    return std::nullopt;
}

std::optional<StorageEngine::Record> StorageEngine::readRecord(const QString& path) const
{
    QFile file(objectFile(path, ".json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    // Unreadable JSON becomes an empty object, whose path is empty and so differs from the one
    // asked for; it counts as not stored.
    if (json.value(QStringLiteral("path")).toString() != path)
        return std::nullopt;
    return Record{StorageMetadata{path, json.value(QStringLiteral("contentType")).toString(),
                                  json.value(QStringLiteral("size")).toInteger(),
                                  QDateTime::fromString(json.value(QStringLiteral("updated")).toString(), Qt::ISODateWithMs),
                                  json.value(QStringLiteral("token")).toString()},
                  json.value(QStringLiteral("owner")).toString(), json.value(QStringLiteral("church")).toString()};
}

// Takes the mutex, which is not recursive, so code already holding it has to call readRecord
// instead.
std::optional<StorageEngine::Record> StorageEngine::record(const QString& path)
{
    if (checkObjectPath(path))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    return readRecord(path);
}

std::optional<StorageMetadata> StorageEngine::metadata(const QString& path)
{
    const auto found = record(path);
    return found ? std::optional<StorageMetadata>(found->metadata) : std::nullopt;
}

// Bytes charged to an account key are booked twice, under that key and in the sum for all
// accounts: an upload of 3 MB raises both by 3 MB. Negative values undo a booking.
void StorageEngine::addUsage(const QString& church, qint64 bytes)
{
    m_usage[church] += bytes;
    if (docdb::isAccountChargeKey(church))
        m_usage[docdb::outsideChargeKey()] += bytes;
}

void StorageEngine::countUsage()
{
    if (m_usageCounted)
        return;
    m_usageCounted = true;
    // Only names ending in ".json" match, so content files and the ".upload-" staging files are
    // passed over.
    const QStringList entries = QDir(m_folder).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString& entry : entries) {
        QFile file(m_folder + u'/' + entry);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        const QString church = json.value(QStringLiteral("church")).toString();
        const qint64 size = json.value(QStringLiteral("size")).toInteger();
        addUsage(church, size);
        m_memberUsage[memberKey(church, json.value(QStringLiteral("owner")).toString())] += size;
        m_paths.insert(json.value(QStringLiteral("path")).toString());
    }
}

std::vector<QString> StorageEngine::pathsStartingWith(const QString& prefix)
{
    std::lock_guard lock(m_mutex);
    countUsage();
    std::vector<QString> out;
    // The set is sorted, so paths sharing a prefix lie next to each other and the loop can stop at
    // the first mismatch. With "chats/a/", it returns "chats/a/1" and "chats/a/2" and stops at
    // "chats/b/1". An empty prefix returns every path.
    for (auto it = m_paths.lower_bound(prefix); it != m_paths.end() && it->startsWith(prefix); ++it)
        out.push_back(*it);
    return out;
}

qint64 StorageEngine::usage(const QString& church)
{
    std::lock_guard lock(m_mutex);
    countUsage();
    // An unknown key gets a new entry of 0, so the result is 0 rather than an error.
    return m_usage[church];
}

qint64 StorageEngine::memberUsage(const QString& church, const QString& owner)
{
    std::lock_guard lock(m_mutex);
    countUsage();
    return m_memberUsage[memberKey(church, owner)];
}

// The line break keeps pairs apart that would otherwise run together, such as "ab" with "c" and
// "a" with "bc". It relies on the ids containing no line break themselves.
QString StorageEngine::memberKey(const QString& church, const QString& owner)
{
    return church + QChar(u'\n') + owner;
}

void StorageEngine::setOtherUsage(std::function<qint64(const QString& church)> otherUsage)
{
    std::lock_guard lock(m_mutex);
    m_otherUsage = std::move(otherUsage);
}

// Works in three steps: stage the content beside its target, check up to three quotas under the
// lock, then swap the file in and commit the record. A quota of 0 skips its check, and a refusal
// deletes the staged file.
std::optional<StorageError> StorageEngine::putUpload(const Upload& upload, const QByteArray& bytes,
                                                     const QString& sourceFile, StorageMetadata* stored)
{
    if (checkObjectPath(upload.path))
        return StorageError::of(StorageError::Code::InvalidArgument);
    const qint64 size = sourceFile.isEmpty() ? bytes.size() : QFileInfo(sourceFile).size();
    if (size > m_options.maxObjectSize)
        return StorageError::tooLarge(m_options.maxObjectSize);
    const QString target = objectFile(upload.path, ".bin");
    // Staging in the same folder lets the final rename stay within one file system, and the random
    // part keeps simultaneous uploads to one path from sharing a file.
    const QString staged = target + QStringLiteral(".upload-") + newToken();
    if (sourceFile.isEmpty()) {
        QFile out(staged);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return StorageError::of(StorageError::Code::Unknown);
    } else {
        QFile::remove(staged);
        // A successful rename takes the source file away; when only the copy works, the source
        // stays where it was.
        if (!QFile::rename(sourceFile, staged) && !QFile::copy(sourceFile, staged))
            return StorageError::of(StorageError::Code::Unknown);
    }
    Record record{StorageMetadata{upload.path, upload.contentType, size, QDateTime::currentDateTimeUtc(), newToken()},
                  upload.owner, upload.church};
    // Held from the quota checks through the commit, so two uploads cannot both claim the same
    // remaining space.
    std::lock_guard lock(m_mutex);
    countUsage();
    if (upload.memberQuotaBytes > 0 && !upload.church.isEmpty()) {
        // What any member may upload counts also against the uploader's own
        // share of the congregation's space, so that no one member fills it.
        const auto previous = readRecord(upload.path);
        // The old object's bytes are in this total only if church and owner both match. With a
        // share of 100 and 90 used, replacing one's own 30 with 35 gives 95 and passes; replacing
        // another member's file gives 125 and is refused.
        const qint64 freed = previous && previous->church == upload.church && previous->owner == upload.owner
            ? previous->metadata.size
            : 0;
        if (m_memberUsage[memberKey(upload.church, upload.owner)] - freed + size > upload.memberQuotaBytes) {
            QFile::remove(staged);
            return StorageError{StorageError::Code::QuotaExceeded,
                                QStringLiteral("Dein Anteil am Speicherplatz der Gemeinde ist voll. Lösche alte "
                                               "Dateien, die du hochgeladen hast.")};
        }
    }
    if (upload.quotaBytes > 0) {
        const auto previous = readRecord(upload.path);
        const qint64 freed = previous && previous->church == upload.church ? previous->metadata.size : 0;
        // Called with m_mutex held, so a callback that used this engine would deadlock.
        const qint64 other = m_otherUsage && !upload.church.isEmpty() ? m_otherUsage(upload.church) : 0;
        // Filling the quota exactly is allowed: with a quota of 100, 60 in files, 20 elsewhere and
        // 10 freed, an upload of 30 passes and one of 31 does not.
        if (m_usage[upload.church] + other - freed + size > upload.quotaBytes) {
            QFile::remove(staged);
            if (docdb::isAccountChargeKey(upload.church))
                return StorageError{StorageError::Code::QuotaExceeded,
                                    QStringLiteral("Der Speicherplatz deines Kontos ist voll. Lösche alte Dateien oder "
                                                   "tritt einer Gemeinde bei.")};
            return StorageError{StorageError::Code::QuotaExceeded,
                                QStringLiteral("Der Speicherplatz der Gemeinde ist voll. Lösche alte Dateien oder bitte "
                                               "die Verwaltung der Dienste, mehr Platz einzurichten.")};
        }
    }
    if (upload.outsideQuotaBytes > 0 && docdb::isAccountChargeKey(upload.church)) {
        const QString outside = docdb::outsideChargeKey();
        const auto previous = readRecord(upload.path);
        // The sum covers all accounts, so an old object charged to any account key frees space
        // here, even if it was a different account's.
        const qint64 freed = previous && docdb::isAccountChargeKey(previous->church) ? previous->metadata.size : 0;
        const qint64 other = m_otherUsage ? m_otherUsage(outside) : 0;
        if (m_usage[outside] + other - freed + size > upload.outsideQuotaBytes) {
            QFile::remove(staged);
            qInfo().noquote() << "⚠️ Upload abgewiesen: der Platz für Konten ohne Gemeinde ist voll";
            return StorageError{StorageError::Code::QuotaExceeded, docdb::outsideFullMessage()};
        }
    }
    // QFile::rename does not overwrite an existing file, so the old content has to go first.
    QFile::remove(target);
    if (!QFile::rename(staged, target)) {
        QFile::remove(staged);
        return StorageError::of(StorageError::Code::Unknown);
    }
    if (const auto error = commitObject(record, nullptr))
        return error;
    if (stored)
        *stored = record.metadata;
    return std::nullopt;
}

std::optional<StorageError> StorageEngine::remove(const QString& path)
{
    // An empty token matches whichever version is stored.
    return removeVersion(path, {});
}

std::optional<StorageError> StorageEngine::removeVersion(const QString& path, const QString& token)
{
    if (checkObjectPath(path))
        return StorageError::of(StorageError::Code::ObjectNotFound);
    // The token is compared under the same lock as the deletion, so a new upload cannot slip in
    // between and be removed by mistake.
    std::lock_guard lock(m_mutex);
    const auto previous = readRecord(path);
    if (!previous || (!token.isEmpty() && previous->metadata.downloadToken != token))
        return StorageError::of(StorageError::Code::ObjectNotFound);
    if (m_usageCounted) {
        addUsage(previous->church, -previous->metadata.size);
        m_memberUsage[memberKey(previous->church, previous->owner)] -= previous->metadata.size;
        m_paths.erase(path);
    }
    // The metadata goes first, because without it the object no longer counts as stored.
    QFile::remove(objectFile(path, ".json"));
    QFile::remove(objectFile(path, ".bin"));
    return std::nullopt;
}

QUrl StorageEngine::downloadUrl(const StorageMetadata& metadata) const
{
    // Slashes are encoded too, so "chats/a/x y.jpg" becomes "chats%2Fa%2Fx%20y.jpg", a single
    // component as pathFromUrlPath requires.
    const QByteArray encodedPath = QUrl::toPercentEncoding(metadata.path);
    const QByteArray encodedBucket = QUrl::toPercentEncoding(m_options.bucket);
    // baseUrl() takes the mutex, so this must not be called while holding it.
    return QUrl::fromEncoded(baseUrl().toEncoded() + "/v0/b/" + encodedBucket + "/o/" + encodedPath
                             + "?alt=media&token=" + QUrl::toPercentEncoding(metadata.downloadToken));
}

std::optional<QString> StorageEngine::pathFromUrl(const QUrl& url, QString* token) const
{
    const QUrl base = baseUrl();
    // QUrl reports a port of -1 when none is written, so an address that spells out the default
    // port does not equal a base without one.
    if (!url.isValid() || url.scheme() != base.scheme() || url.host() != base.host()
        || url.port() != base.port())
        return std::nullopt;
    // The path is passed on still encoded, because decoding it here would turn "%2F" into
    // separators. `token` is written only for a matching URL and becomes empty if the URL has
    // none.
    const auto path = pathFromUrlPath(url.path(QUrl::FullyEncoded).toLatin1());
    if (path && token)
        *token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    return path;
}

std::optional<QString> StorageEngine::pathFromUrlPath(const QByteArray& encodedPath) const
{
    const QByteArray prefix = "/v0/b/" + QUrl::toPercentEncoding(m_options.bucket) + "/o/";
    if (!encodedPath.startsWith(prefix))
        return std::nullopt;
    const QByteArray rest = encodedPath.mid(prefix.size());
    // Tested before decoding, since the decoded object path normally has slashes of its own. The
    // path rules are then applied to the decoded text, the form used everywhere else.
    if (rest.contains('/'))
        return std::nullopt;
    const QString path = QUrl::fromPercentEncoding(rest);
    if (checkObjectPath(path))
        return std::nullopt;
    return path;
}

std::optional<QString> StorageEngine::fileForDownload(const QString& path, const QString& token,
                                                      StorageMetadata* found)
{
    const auto stored = metadata(path);
    // An object without a token is never served; otherwise a request with an empty token would
    // match it.
    if (!stored || stored->downloadToken.isEmpty() || stored->downloadToken != token)
        return std::nullopt;
    if (found)
        *found = *stored;
    return objectFile(path, ".bin");
}

} // namespace storage
