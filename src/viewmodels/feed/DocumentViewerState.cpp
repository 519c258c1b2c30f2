#include "viewmodels/feed/DocumentViewerState.h"

#include "cache/CacheSession.h"
#include "cache/FeedMediaCacheStore.h"
#include "core/utilities/BoundedFetch.h"
#include "viewmodels/feed/LocalPDFLoader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString& folderOverride()
{
    static QString folder;
    return folder;
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace

DocumentViewerState::DocumentViewerState(QString urlString, QString fileName, QObject* parent)
    : FileLoadState(std::move(urlString), parent)
    , m_fileName(std::move(fileName))
{
    m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString DocumentViewerState::cacheFolder()
{
    return folderOverride().isEmpty() ? CacheSession::cachesDirectory() + QStringLiteral("/Documents") : folderOverride();
}

void DocumentViewerState::setCacheFolder(const QString& folder) { folderOverride() = folder; }

QString DocumentViewerState::sanitisedName(const QString& fileName, const QUrl& url)
{
    auto clean = [](QString name) {
        name = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
        QString out;
        for (const QChar c : name) {
            if (c.category() != QChar::Other_Control && c != QChar(0))
                out += c;
        }
        while (out.startsWith(QLatin1Char('.')))
            out.remove(0, 1);
        return out.trimmed().left(200);
    };
    QString name = clean(fileName);
    if (name.isEmpty())
        name = clean(url.path());
    return name.isEmpty() ? QStringLiteral("Dokument") : name;
}

DocumentViewerState::Kind DocumentViewerState::kindOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    QFile file(path);
    QByteArray head;
    if (file.open(QIODevice::ReadOnly))
        head = file.read(5);
    if (suffix == QLatin1String("pdf") || head.startsWith("%PDF-"))
        return Kind::Pdf;
    static const QStringList images{"png", "jpg", "jpeg", "gif", "webp", "bmp", "heic"};
    if (images.contains(suffix))
        return Kind::Image;
    static const QStringList texts{"txt", "md", "csv", "log", "text"};
    if (texts.contains(suffix))
        return Kind::Text;
    return Kind::Other;
}

DocumentViewerState::Kind DocumentViewerState::kind() const
{
    return m_localPath ? kindOf(*m_localPath) : Kind::Other;
}

bool DocumentViewerState::openExternally(bool confirmed)
{
    if (!confirmed || !m_localPath || !m_opener)
        return false;
    return m_opener(QUrl::fromLocalFile(*m_localPath));
}

void DocumentViewerState::startDownload()
{
    const QUrl url(m_urlString, QUrl::StrictMode);
    if (m_urlString.isEmpty() || !isWebAddress(url)) {
        m_downloadError = QStringLiteral("Ungültige URL");
        emit changed();
        return;
    }
    if (m_downloading)
        return;
    m_downloading = true;
    m_downloadError.reset();
    emit changed();

    const QString key = QString::fromLatin1(QCryptographicHash::hash(m_urlString.toUtf8(), QCryptographicHash::Sha256).toHex());
    const QString folder = cacheFolder() + QLatin1Char('/') + key;
    if (!QDir().mkpath(folder)) {
        m_downloadError = QStringLiteral("Speicherort nicht gefunden.");
        m_downloading = false;
        emit changed();
        return;
    }
    const QString destination = folder + QLatin1Char('/') + sanitisedName(m_fileName, url);
    // A link to a prefetched copy whose cache was emptied is dropped.
    if (QFileInfo(destination).isSymLink() && !QFileInfo::exists(destination))
        QFile::remove(destination);
    // A copy the chat room fetched ahead into the media cache is linked under
    // the file's own name, so desktop programs see its name.
    if (!QFileInfo::exists(destination)) {
        if (const auto prefetched = FeedMediaCacheStore::shared().cachedFileURL(url, QStringLiteral("bin")))
            QFile::link(*prefetched, destination);
    }
    if (QFileInfo(destination).isFile()) {
        m_localPath = destination;
        m_downloading = false;
        emit changed();
        return;
    }

    auto* file = new QSaveFile(destination, this);
    if (!file->open(QIODevice::WriteOnly)) {
        delete file;
        m_downloadError = QStringLiteral("Fehler beim Speichern der Datei.");
        m_downloading = false;
        emit changed();
        return;
    }
    BoundedFetch::Request request;
    request.url = url;
    request.limits.maxBytes = 512LL * 1024 * 1024;
    request.limits.timeoutMs = m_timeoutMs;
    request.limits.inactivityTimeoutMs = 30'000;
    request.sink = file;
    BoundedFetch::send(request, file, [this, file, destination](const BoundedFetch::Result& result) {
        file->deleteLater();
        m_downloading = false;
        if (result.failure != BoundedFetch::Failure::None && result.status == 0) {
            file->cancelWriting();
            const QString detail = result.failure == BoundedFetch::Failure::TimedOut
                ? LocalPDFLoader::urlError(LocalPDFLoader::TimedOut).message
                : LocalPDFLoader::urlError(LocalPDFLoader::NotConnected).message;
            m_downloadError = QStringLiteral("Download fehlgeschlagen: ") + detail;
        } else if (!result.ok) {
            // An error page is never kept or shown as the document.
            file->cancelWriting();
            m_downloadError = QStringLiteral("Download fehlgeschlagen: ")
                + LocalPDFLoader::urlError(LocalPDFLoader::BadServerResponse).message;
        } else if (!file->commit()) {
            m_downloadError = QStringLiteral("Fehler beim Speichern der Datei.");
        } else {
            m_localPath = destination;
        }
        emit changed();
    });
}
