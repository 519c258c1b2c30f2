/*
 * Finds the links and mentions of a message and renders them as HTML. html expects the spans
 * sorted by start, as spans returns them, because it walks the text once and its position only
 * moves forward. Text enters the document through insertText, so markup in a message comes out
 * escaped.
 */
#include "core/utilities/MessageTextFormatter.h"

#include <QTextCursor>
#include <QTextDocument>

namespace MessageTextFormatter {

std::vector<Span> spans(const QString& text, const QString& mapHost)
{
    std::vector<Span> result;
    for (const TextDetection::Detected& found : TextDetection::detectLinksAndAddresses(text)) {
        const QUrl url = found.kind == TextDetection::Detected::Kind::Address
            ? TextDetection::mapSearchUrl(text.mid(found.range.start, found.range.length), mapHost)
            : found.url;
        if (url.isValid())
            result.push_back({Span::Kind::Link, found.range, url});
    }
    // Mentions are appended to the same vector, so this count keeps the overlap test to the links.
    const qsizetype linkCount = qsizetype(result.size());
    for (const TextDetection::Range& mention : TextDetection::detectMentions(text)) {
        const bool insideLink = std::any_of(result.begin(), result.begin() + linkCount, [&](const Span& link) {
            return link.range.start <= mention.start && link.range.end() >= mention.end();
        });
        if (!insideLink)
            result.push_back({Span::Kind::Mention, mention, QUrl()});
    }
    // Stable, so a link stays ahead of a mention with the same start and html gives it the shared
    // text.
    std::stable_sort(result.begin(), result.end(),
                     [](const Span& a, const Span& b) { return a.range.start < b.range.start; });
    return result;
}

QString html(const QString& text, const std::vector<Span>& spans, const Style& style)
{
    QTextDocument document;
    document.setDefaultFont(style.font);
    QTextCursor cursor(&document);
    QTextCharFormat plain;
    plain.setForeground(style.plainText);
    qsizetype position = 0;
    for (const Span& span : spans) {
        // A mention that overlaps a link without lying inside it starts where
        // the link ended.
        const qsizetype start = qMax(position, span.range.start);
        // With a link over 0 to 10 and a mention over 8 to 14, the mention starts at 10. A span
        // ending by 10 has nothing left and is skipped.
        if (start >= span.range.end())
            continue;
        cursor.insertText(text.mid(position, start - position), plain);
        QTextCharFormat format = plain;
        if (span.kind == Span::Kind::Link) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromUtf8(span.url.toEncoded()));
            format.setForeground(style.link);
            format.setFontUnderline(true);
        } else {
            // Only properties set explicitly on the mention font are applied; the rest still come
            // from the document's default font.
            format.setFont(style.mentionFont, QTextCharFormat::FontPropertiesSpecifiedOnly);
            format.setForeground(style.mentionText);
            format.setBackground(style.mentionBackground);
        }
        cursor.insertText(text.mid(start, span.range.end() - start), format);
        position = span.range.end();
    }
    cursor.insertText(text.mid(position), plain);
    return document.toHtml();
}

} // namespace MessageTextFormatter
