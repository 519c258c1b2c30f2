#include "platform/storage/StorageEngine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrlQuery>
#include <QUuid>

#include <sodium.h>

namespace storage {

namespace {
constexpr qint64 kChunk = 256 * 1024;

QString newToken()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return QUuid::fromRfc4122(QByteArrayView(bytes, sizeof bytes)).toString(QUuid::WithoutBraces);
}
} // namespace

std::shared_ptr<StorageEngine> StorageEngine::open(Options options, QString* errorText)
{
    std::shared_ptr<StorageEngine> engine(new StorageEngine(std::move(options)));
    engine->m_folder = QDir(engine->m_options.dataFolder).filePath(QStringLiteral("storage"));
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
        return StorageError::of(StorageError::Code::QuotaExceeded);

    QSaveFile data(objectFile(path, ".bin"));
    if (!data.open(QIODevice::WriteOnly))
        return StorageError::of(StorageError::Code::Unknown);
    const qint64 total = bytes.size();
    if (progress)
        progress(0, total);
    for (qint64 offset = 0; offset < total; offset += kChunk) {
        const qint64 length = std::min(kChunk, total - offset);
        if (data.write(bytes.constData() + offset, length) != length)
            return StorageError::of(StorageError::Code::Unknown);
        if (progress)
            progress(offset + length, total);
    }

    StorageMetadata metadata{path, contentType, total, QDateTime::currentDateTimeUtc(), newToken()};
    const QJsonObject json{{QStringLiteral("path"), path},
                           {QStringLiteral("contentType"), contentType},
                           {QStringLiteral("size"), total},
                           {QStringLiteral("updated"), metadata.updated.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("token"), metadata.downloadToken}};
    QSaveFile meta(objectFile(path, ".json"));
    std::lock_guard lock(m_mutex);
    if (!meta.open(QIODevice::WriteOnly) || meta.write(QJsonDocument(json).toJson()) < 0 || !data.commit()
        || !meta.commit())
        return StorageError::of(StorageError::Code::Unknown);
    if (stored)
        *stored = metadata;
    return std::nullopt;
}

std::optional<StorageMetadata> StorageEngine::metadata(const QString& path)
{
    if (checkObjectPath(path))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    QFile file(objectFile(path, ".json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    if (json.value(QStringLiteral("path")).toString() != path)
        return std::nullopt;
    return StorageMetadata{path, json.value(QStringLiteral("contentType")).toString(),
                           json.value(QStringLiteral("size")).toInteger(),
                           QDateTime::fromString(json.value(QStringLiteral("updated")).toString(), Qt::ISODateWithMs),
                           json.value(QStringLiteral("token")).toString()};
}

std::optional<StorageError> StorageEngine::remove(const QString& path)
{
    if (!metadata(path))
        return StorageError::of(StorageError::Code::ObjectNotFound);
    std::lock_guard lock(m_mutex);
    QFile::remove(objectFile(path, ".json"));
    QFile::remove(objectFile(path, ".bin"));
    return std::nullopt;
}

QUrl StorageEngine::downloadUrl(const StorageMetadata& metadata) const
{
    const QByteArray encodedPath = QUrl::toPercentEncoding(metadata.path);
    const QByteArray encodedBucket = QUrl::toPercentEncoding(m_options.bucket);
    return QUrl::fromEncoded(baseUrl().toEncoded() + "/v0/b/" + encodedBucket + "/o/" + encodedPath
                             + "?alt=media&token=" + QUrl::toPercentEncoding(metadata.downloadToken));
}

std::optional<QString> StorageEngine::pathFromUrl(const QUrl& url, QString* token) const
{
    const QUrl base = baseUrl();
    if (!url.isValid() || url.scheme() != base.scheme() || url.host() != base.host()
        || url.port() != base.port())
        return std::nullopt;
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
    if (!stored || stored->downloadToken.isEmpty() || stored->downloadToken != token)
        return std::nullopt;
    if (found)
        *found = *stored;
    return objectFile(path, ".bin");
}

} // namespace storage
