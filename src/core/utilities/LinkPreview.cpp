/*
 * Reads preview data out of web pages and stores it. A fetch passes the downloaded body to
 * fromPage, which decodes it and picks out the fields with regular expressions, cleaning each text
 * through plainText. The cache is separate: fetch neither asks it nor fills it, so that is up to
 * the caller. On disk the metadata passes through toJson and fromJson, so the two must agree on
 * every key.
 */
#include "core/utilities/LinkPreview.h"

#include "core/utilities/BoundedFetch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

// Returns the undecoded value of an attribute from whichever alternative matched: double-quoted,
// single-quoted or bare. Empty when the attribute is missing.
QString attribute(const QString& tag, const QString& name)
{
    const QRegularExpression pattern(
        QStringLiteral(R"re(\b%1\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re").arg(QRegularExpression::escape(name)),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(tag);
    if (!match.hasMatch())
        return {};
    for (int i = 1; i <= 3; ++i) {
        // A group that took no part starts at -1. Testing the start instead of the text makes
        // content="" count as found.
        if (match.capturedStart(i) >= 0)
            return match.captured(i);
    }
    return {};
}

// Markup dropped, character references decoded, white space folded. Done by
// hand: the page is outside input and must never reach a document that could
// load resources.
QString plainText(const QString& html)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression references(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,6});"));
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("auml"), QStringLiteral("ä")},  {QStringLiteral("ouml"), QStringLiteral("ö")},
        {QStringLiteral("uuml"), QStringLiteral("ü")},  {QStringLiteral("Auml"), QStringLiteral("Ä")},
        {QStringLiteral("Ouml"), QStringLiteral("Ö")},  {QStringLiteral("Uuml"), QStringLiteral("Ü")},
        {QStringLiteral("szlig"), QStringLiteral("ß")}, {QStringLiteral("ndash"), QStringLiteral("–")},
        {QStringLiteral("mdash"), QStringLiteral("—")}, {QStringLiteral("hellip"), QStringLiteral("…")},
    };
    // Tags go before references are decoded; the other way round, an escaped "&lt;b&gt;" would
    // turn into a tag and vanish from the text.
    QString text = QString(html).remove(tags);
    QString result;
    qsizetype position = 0;
    auto it = references.globalMatch(text);
    // A single pass over the matches, copying the text between them, so decoded output is never
    // decoded again: "&amp;lt;" becomes "&lt;", not "<".
    while (it.hasNext()) {
        const auto match = it.next();
        result += QStringView(text).mid(position, match.capturedStart() - position);
        const QString name = match.captured(1);
        // The default is the reference itself, so unknown names such as "&copy;" and invalid
        // numbers stay as written.
        QString replacement = match.captured(0);
        if (name.startsWith(u'#')) {
            const bool hex = name.size() > 1 && (name.at(1) == u'x' || name.at(1) == u'X');
            bool ok = false;
            const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            // Zero, surrogates and numbers beyond the Unicode range are not usable characters.
            // "&#x20AC;" passes as 8364 and becomes "€".
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else {
            replacement = named.value(name, replacement);
        }
        result += replacement;
        position = match.capturedEnd();
    }
    result += QStringView(text).mid(position);
    return result.simplified();
}

// Reads the charset parameter without its quotes: both charset="utf-8" and charset=utf-8 give
// utf-8. Empty when there is none.
QString charsetOf(const QString& contentType)
{
    static const QRegularExpression pattern(QStringLiteral(R"(charset\s*=\s*["']?([\w\-:.]+))"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(contentType).captured(1);
}

} // namespace

QJsonObject LinkMetadata::toJson() const
{
    // Empty fields are left out; fromJson reads a missing key as an empty string, so they come
    // back unchanged.
    QJsonObject object{{QStringLiteral("url"), QString::fromUtf8(url.toEncoded())}};
    if (!title.isEmpty())
        object.insert(QStringLiteral("title"), title);
    if (!siteName.isEmpty())
        object.insert(QStringLiteral("siteName"), siteName);
    if (!summary.isEmpty())
        object.insert(QStringLiteral("summary"), summary);
    if (imageUrl.isValid())
        object.insert(QStringLiteral("imageUrl"), QString::fromUtf8(imageUrl.toEncoded()));
    return object;
}

std::optional<LinkMetadata> LinkMetadata::fromJson(const QJsonObject& object)
{
    // Only the URL is required. Broken JSON arrives here as an empty object, whose empty URL is
    // invalid, and so counts as nothing stored.
    const QUrl url = QUrl::fromEncoded(object.value(QStringLiteral("url")).toString().toUtf8(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    LinkMetadata metadata;
    metadata.url = url;
    metadata.title = object.value(QStringLiteral("title")).toString();
    metadata.siteName = object.value(QStringLiteral("siteName")).toString();
    metadata.summary = object.value(QStringLiteral("summary")).toString();
    const QString image = object.value(QStringLiteral("imageUrl")).toString();
    if (!image.isEmpty())
        metadata.imageUrl = QUrl::fromEncoded(image.toUtf8(), QUrl::StrictMode);
    return metadata;
}

LinkMetadata LinkMetadata::fromPage(const QUrl& url, const QByteArray& body, const QString& contentType)
{
    LinkMetadata metadata;
    metadata.url = url;
    // Drops the parameters, so "Text/HTML; charset=utf-8" compares as "text/html". A missing type
    // is read as HTML; any other type returns metadata with only the URL set.
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    if (!type.isEmpty() && type != u"text/html" && type != u"application/xhtml+xml")
        return metadata;

    QString charset = charsetOf(contentType);
    if (charset.isEmpty()) {
        static const QRegularExpression metaCharset(QStringLiteral(R"(<meta[^>]+charset\s*=\s*["']?([\w\-:.]+))"),
                                                    QRegularExpression::CaseInsensitiveOption);
        // Latin-1 maps each byte to one character, so the ASCII text of a meta tag can be searched
        // before the real encoding is known. Only the first 4096 bytes are looked at.
        charset = metaCharset.match(QString::fromLatin1(body.left(4096))).captured(1);
    }
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
    // A charset name Qt does not know gives an invalid decoder; the page is then read as UTF-8.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString html = decoder.decode(body);

    // The lazy group stops at the first closing tag, and the dot has to match line breaks because
    // titles may span lines.
    static const QRegularExpression titlePattern(QStringLiteral(R"(<title[^>]*>(.*?)</title>)"),
                                                 QRegularExpression::CaseInsensitiveOption
                                                     | QRegularExpression::DotMatchesEverythingOption);
    const QString pageTitle = plainText(titlePattern.match(html).captured(1));
    QString description;
    static const QRegularExpression metaPattern(QStringLiteral(R"(<meta\b[^>]*>)"),
                                                QRegularExpression::CaseInsensitiveOption);
    auto it = metaPattern.globalMatch(html);
    while (it.hasNext()) {
        const QString tag = it.next().captured(0);
        // Pages put the key in either property or name; joining the two accepts both spellings, as
        // the absent one is empty.
        const QString key = (attribute(tag, QStringLiteral("property")) + attribute(tag, QStringLiteral("name"))).toLower();
        const QString content = plainText(attribute(tag, QStringLiteral("content")));
        if (content.isEmpty())
            continue;
        // The emptiness tests make the first usable tag of each kind win; later duplicates are
        // ignored.
        if (key == u"og:title" && metadata.title.isEmpty())
            metadata.title = content;
        else if (key == u"og:site_name" && metadata.siteName.isEmpty())
            metadata.siteName = content;
        else if (key == u"og:description" && metadata.summary.isEmpty())
            metadata.summary = content;
        else if (key == u"description" && description.isEmpty())
            description = content;
        else if (key == u"og:image" && !metadata.imageUrl.isValid()) {
            // Relative image paths are resolved against the page: "c.png" on a page at /a/b
            // becomes /a/c.png. An image that is not fetchable leaves the field unset, so a later
            // og:image can still fill it.
            const QUrl image = url.resolved(QUrl(content));
            if (BoundedFetch::isFetchable(image))
                metadata.imageUrl = image;
        }
    }
    // The fallbacks wait until the loop is done, since a plain description may come before the
    // Open Graph one that takes precedence.
    if (metadata.title.isEmpty())
        metadata.title = pageTitle;
    if (metadata.summary.isEmpty())
        metadata.summary = description;
    return metadata;
}

LinkPreviewCache& LinkPreviewCache::shared()
{
    // Built on the first call, which fixes the folder for the rest of the run. The cache location
    // depends on the application name, so that must be set earlier.
    static LinkPreviewCache cache(
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("link-previews")));
    return cache;
}

LinkPreviewCache::LinkPreviewCache(QString directory, std::function<QDateTime()> now)
    : m_directory(std::move(directory))
    , m_now(std::move(now))
{
}

QString LinkPreviewCache::fileFor(const QUrl& url) const
{
    // The hex digest gives a file name of 64 characters whatever the URL contains and however long
    // it is.
    const QByteArray digest = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex();
    return QDir(m_directory).filePath(QString::fromLatin1(digest));
}

std::optional<LinkMetadata> LinkPreviewCache::metadata(const QUrl& url)
{
    const QString key = QString::fromUtf8(url.toEncoded());
    // The cache owns the object and may delete it on a later insert, so a copy is returned.
    if (const LinkMetadata* hit = m_memory.object(key))
        return *hit;
    const QString path = fileFor(url);
    const QDateTime modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
    // A missing file has no valid time and ends here too. A file aged exactly maxAgeSeconds
    // already counts as expired.
    if (!modified.isValid() || modified.secsTo(m_now()) >= maxAgeSeconds)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<LinkMetadata> stored = LinkMetadata::fromJson(QJsonDocument::fromJson(file.readAll()).object());
    if (!stored)
        return std::nullopt;
    // QCache takes ownership of the pointer. Each entry has the default cost of 1, which makes the
    // limit of 80 a number of entries.
    m_memory.insert(key, new LinkMetadata(*stored));
    return stored;
}

// The key is the `url` argument, not metadata.url, so lookups must use that same URL.
void LinkPreviewCache::save(const LinkMetadata& metadata, const QUrl& url)
{
    m_memory.insert(QString::fromUtf8(url.toEncoded()), new LinkMetadata(metadata));
    if (!QDir().mkpath(m_directory))
        return;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves an earlier file intact.
    QSaveFile file(fileFor(url));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(metadata.toJson()).toJson(QJsonDocument::Compact));
    if (!file.commit())
        qInfo().noquote() << "⚠️ Linkvorschau konnte nicht gespeichert werden:" << file.errorString();
}

namespace LinkMetadataFetcher {

void fetch(const QUrl& url, QObject* context, std::function<void(std::optional<LinkMetadata>)> completion)
{
    BoundedFetch::Request request;
    request.url = url;
    request.limits.truncateAtLimit = true; // the head of a page is enough
    BoundedFetch::send(request, context, [url, completion](const BoundedFetch::Result& result) {
        if (!result.ok) {
            completion(std::nullopt);
            return;
        }
        // A successful answer that is not HTML still completes with metadata holding only the URL;
        // none is reserved for failed fetches.
        completion(LinkMetadata::fromPage(url, result.body, result.contentType));
    });
}

} // namespace LinkMetadataFetcher
