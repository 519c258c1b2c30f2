#pragma once

#include <QCache>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

// What a preview card shows of a web page: read from the page's title and its
// Open Graph fields.
struct LinkMetadata {
    QUrl url;
    QString title;
    QString siteName;
    QString summary;
    QUrl imageUrl;

    QJsonObject toJson() const;
    static std::optional<LinkMetadata> fromJson(const QJsonObject& object);
    bool operator==(const LinkMetadata&) const = default;

    // The metadata of a fetched page. `contentType` decides whether it is
    // read as HTML; its charset (or the page's own) decodes it, UTF-8 by
    // default. Texts come out as plain text.
    static LinkMetadata fromPage(const QUrl& url, const QByteArray& body, const QString& contentType);
};

// The metadata of previewed links: in memory (80 entries) and as one JSON file
// per URL in the cache folder "link-previews", named by the SHA-256 of the
// URL and valid for seven days after it was written. Main thread only.
class LinkPreviewCache {
public:
    static constexpr qint64 maxAgeSeconds = 604800;

    static LinkPreviewCache& shared();
    explicit LinkPreviewCache(QString directory, std::function<QDateTime()> now = &QDateTime::currentDateTimeUtc);

    // Memory, else a valid file (then kept in memory), else none.
    std::optional<LinkMetadata> metadata(const QUrl& url);
    // Keeps the metadata in memory and writes its file; a write error only
    // costs the file.
    void save(const LinkMetadata& metadata, const QUrl& url);
    QString fileFor(const QUrl& url) const;

private:
    QString m_directory;
    std::function<QDateTime()> m_now;
    QCache<QString, LinkMetadata> m_memory{80};
};

namespace LinkMetadataFetcher {

// Fetches the page (http(s) only, 1 MiB, 10 s) and reads its metadata;
// `completion` gets none on any failure. Nothing is called when `context` is
// destroyed first.
void fetch(const QUrl& url, QObject* context, std::function<void(std::optional<LinkMetadata>)> completion);

} // namespace LinkMetadataFetcher
