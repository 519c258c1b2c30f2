/*
 * Turns a message text into ranges and URLs by running fixed regular expressions over it. Raw link
 * matches are trimmed and parsed as QUrl, postal addresses are added as they match, and one pass
 * then drops overlaps and leaves the rest in text order. Mentions are searched on their own and
 * may lie inside a link. Preview URLs are a filtered view of the link result. The expressions are
 * function-local statics, built on first use and reused by later calls.
 */
#include "core/utilities/TextDetection.h"

#include "core/Settings.h"

#include <QRegularExpression>

namespace TextDetection {
namespace {

// Trailing punctuation ends a sentence, not a link; a closing bracket stays
// only when the link opened it.
qsizetype trimLinkEnd(const QString& text, qsizetype start, qsizetype end)
{
    static const QString trailing = QStringLiteral(".,;:!?'\"»«“”„‘’");
    while (end > start) {
        const QChar last = text.at(end - 1);
        if (trailing.contains(last)) {
            --end;
            continue;
        }
        if (last == u')' || last == u']') {
            const QChar open = last == u')' ? u'(' : u'[';
            const QStringView body = QStringView(text).mid(start, end - start);
            if (body.count(open) < body.count(last)) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

struct Pattern {
    QRegularExpression expression;
    QString prefix; // put in front of the matched text to form the URL
};

const std::vector<Pattern>& linkPatterns()
{
    // Bare host names need this list, or dotted words such as "notes.txt" would become links. The
    // lookahead behind it in the pattern rejects longer endings, so "com" does not match inside
    // "example.community".
    static const QString tlds = QStringLiteral(
        "com|de|org|net|eu|info|io|at|ch|li|nl|be|fr|it|es|pl|cz|dk|se|no|fi|uk|us|app|church|online|"
        "shop|dev|me|biz|tv|edu|gov|family|bible|christian");
    static const std::vector<Pattern> patterns{
        {QRegularExpression(QStringLiteral(R"(\b(?:https?|ftp)://[^\s<>"]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QString()},
        {QRegularExpression(QStringLiteral(R"(\bmailto:[^\s<>"]+)"), QRegularExpression::CaseInsensitiveOption),
         QString()},
        {QRegularExpression(
             QStringLiteral(R"((?<![\p{L}\p{N}._%+\-])[\p{L}\p{N}._%+\-]+@(?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]*[\p{L}\p{N}])?\.)+\p{L}{2,}(?![\p{L}\p{N}]))"),
             QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("mailto:")},
        {QRegularExpression(QStringLiteral(R"(\bwww\.[^\s<>"]+)"), QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("http://")},
        {QRegularExpression(QStringLiteral(R"((?<![\p{L}\p{N}@.\-/])(?:[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+(?:%1)(?![\p{L}\p{N}\-@])(?:[/?#][^\s<>"]*)?)")
                                .arg(tlds),
                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("http://")},
    };
    return patterns;
}

const QRegularExpression& addressPattern()
{
    static const QString suffixes = QStringLiteral(
        "straße|strasse|str\\.|weg|platz|allee|gasse|ring|damm|ufer|chaussee|steig|pfad|markt|berg|hof|"
        "graben|promenade|kamp|feld|tor|wall|garten|park|stieg|winkel|zeile|kai|bogen|anger|hain|aue");
    static const QString word = QStringLiteral(R"re((?=[A-ZÄÖÜ])[\p{L}\-]+)re");
    // "Berliner Straße", "Hauptstraße", "Am Markt": a word ending in a
    // street suffix (after an adjective) or a preposition and a name.
    static const QString street = QStringLiteral(
        R"re((?:(?:%2(?:e|er)\s+)?(?=[A-ZÄÖÜ])[\p{L}\-]*?(?i:%1)(?![\p{L}])|(?:Am|An der|An den|Im|In der|In den|Auf der|Auf dem|Zum|Zur|Unter den)\s+%2))re")
        .arg(suffixes, word);
    // Takes "5", "12 a" and "12-14b". A letter after the first number belongs to it only when no
    // further letter follows, so the start of a word is not swallowed.
    static const QString number = QStringLiteral(R"re(\d{1,4}(?:\s?[a-zA-Z](?![\p{L}]))?(?:\s?[-–/]\s?\d{1,4}[a-zA-Z]?)?)re");
    static const QString city = QStringLiteral(
        R"re(%1(?:\s+(?:am|an der|im|in der|ob der|bei|vor der)\s+%1|\s+\([\p{L} .]+\))?)re")
        .arg(word);
    // The five-digit postcode and the city are mandatory, so a street with a house number alone is
    // no match. The city may extend as in "Frankfurt am Main" or "Halle (Saale)".
    static const QRegularExpression expression(
        QStringLiteral(R"re((?<![\p{L}\p{N}])%1\s+%2\s*,?\s*(?:D-\s?)?\d{5}\s+%3)re").arg(street, number, city),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

void addMatches(std::vector<Detected>& into, const QString& text)
{
    for (const Pattern& pattern : linkPatterns()) {
        auto it = pattern.expression.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            const qsizetype start = match.capturedStart();
            const qsizetype end = trimLinkEnd(text, start, match.capturedEnd());
            if (end <= start)
                continue;
            const QUrl url(pattern.prefix + text.mid(start, end - start));
            if (!url.isValid() || url.scheme().isEmpty())
                continue;
            into.push_back({Detected::Kind::Link, {start, end - start}, url});
        }
    }
}

// Keeps the earliest of overlapping matches (the longest among those that
// start together), in text order.
template <typename T, typename RangeOf>
void keepFirstOfOverlapping(std::vector<T>& items, RangeOf rangeOf)
{
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const Range ra = rangeOf(a), rb = rangeOf(b);
        return ra.start != rb.start ? ra.start < rb.start : ra.length > rb.length;
    });
    std::vector<T> kept;
    qsizetype end = 0;
    for (T& item : items) {
        // Ends are exclusive: of 0-10, 0-5, 8-12 and 10-13, the ranges 0-10 and 10-13 stay. A
        // dropped item leaves `end` alone, so it cannot suppress a later one.
        if (rangeOf(item).start < end)
            continue;
        end = rangeOf(item).end();
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

} // namespace

std::vector<Detected> detectLinks(const QString& text)
{
    std::vector<Detected> found;
    addMatches(found, text);
    keepFirstOfOverlapping(found, [](const Detected& d) { return d.range; });
    return found;
}

std::vector<Detected> detectLinksAndAddresses(const QString& text)
{
    std::vector<Detected> found;
    addMatches(found, text);
    auto it = addressPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        found.push_back({Detected::Kind::Address, {match.capturedStart(), match.capturedLength()}, QUrl()});
    }
    // Both kinds go through one pass, so a stretch of text is reported as a link or as an address,
    // not as both.
    keepFirstOfOverlapping(found, [](const Detected& d) { return d.range; });
    return found;
}

std::vector<Range> detectMentions(const QString& text)
{
    static const QRegularExpression mention(QStringLiteral("@[a-zA-Z0-9äöüÄÖÜß_\\.-]+"));
    std::vector<Range> found;
    auto it = mention.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        found.push_back({match.capturedStart(), match.capturedLength()});
    }
    return found;
}

QUrl mapSearchUrl(const QString& address, const QString& host)
{
    // The characters a URL query value keeps unescaped, less the ones that
    // would split the query ("&", "=", "+", "#").
    const QByteArray query = QUrl::toPercentEncoding(address, QByteArrayLiteral("!$'()*,-./:;?@_~"));
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    // The query is already percent-encoded ASCII ("Hauptstraße 5" is "Hauptstra%C3%9Fe%205"), so
    // strict mode takes it without the repairs of the tolerant mode.
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QString mapSearchHost()
{
    return Settings::shared().value(mapSearchHostKey, QStringLiteral("maps.google.com")).toString();
}

QList<QUrl> previewUrls(const QString& text)
{
    QList<QUrl> urls;
    for (const Detected& link : detectLinks(text)) {
        const QString scheme = link.url.scheme().toLower();
        if ((scheme != u"http" && scheme != u"https") || link.url.host().isEmpty() || urls.contains(link.url))
            continue;
        urls << link.url;
        // Only accepted URLs count towards the limit: web links a, a, b, a mailto link, then c and
        // d give a, b, c.
        if (urls.size() == 3)
            break;
    }
    return urls;
}

} // namespace TextDetection
