/*
 * Lays out, paints and hit-tests a message's text, and supplies the texts, fonts and height of a
 * link preview card. The constructor turns the formatter's spans into format ranges, link ranges
 * and preview links once. layout() then breaks the text for a width, and draw() and linkAt() read
 * that result, so before the first layout() nothing is painted and no link is found.
 */
#include "views/chat/MessageBubbleParts.h"

#include "core/utilities/MessageTextFormatter.h"
#include "core/utilities/TextDetection.h"
#include "views/chat/BubbleText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace BubbleParts {

TextBlock::TextBlock(const QString& text, Appearance appearance)
    : m_text(text)
    , m_font(Typography::font(TextStyle::Body))
{
    const QString mapHost = TextDetection::mapSearchHost();
    const auto spans = MessageTextFormatter::spans(text, mapHost);
    QFont mention = Typography::systemFont(m_font.pointSizeF() > 0 ? m_font.pointSizeF() : 15, QFont::Bold);
    for (const auto& span : spans) {
        QTextLayout::FormatRange range;
        range.start = int(span.range.start);
        range.length = int(span.range.length);
        if (span.kind == MessageTextFormatter::Span::Kind::Link) {
            range.format.setForeground(AppTheme::accent(appearance));
            range.format.setFontUnderline(true);
            // The end is exclusive: linkAt() tests pos >= start and pos < end, so the character
            // right after a link is not part of it.
            m_links.append({ span.range.start, span.range.end(), span.url });
            notePreviewLink(span.url, text.mid(span.range.start, span.range.length), mapHost);
        } else {
            range.format.setForeground(AppTheme::accent(appearance));
            range.format.setFontWeight(QFont::Bold);
            range.format.setBackground(AppTheme::withOpacity(AppTheme::accent(appearance), 0.18));
        }
        m_formats.append(range);
    }
    m_color = AppTheme::textDark(appearance);
}

qreal TextBlock::naturalWidth() const
{
    return BubbleText::naturalWidth(m_text, m_font);
}

// Can be called again for a new width: the spans are kept and only the line breaking is redone.
// Returns the summed line heights. A word wider than the line breaks inside, so a long URL stays
// within the width.
qreal TextBlock::layout(qreal width)
{
    m_layout = std::make_unique<QTextLayout>(m_text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout->setTextOption(option);
    m_layout->setFormats(m_formats);
    const QFontMetricsF fm(m_font);
    qreal y = 0;
    m_layout->beginLayout();
    for (;;) {
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        // A line takes at least the font's line spacing: with a line height of 18 and a spacing of
        // 20, the next line starts 20 lower.
        y += std::max(line.height(), fm.lineSpacing());
    }
    m_layout->endLayout();
    return y;
}

void TextBlock::draw(QPainter& p, const QPointF& origin) const
{
    if (!m_layout)
        return;
    p.save();
    p.setPen(m_color);
    m_layout->draw(&p, origin);
    p.restore();
}

std::optional<QUrl> TextBlock::linkAt(const QPointF& local) const
{
    if (!m_layout)
        return std::nullopt;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (local.y() < line.y() || local.y() > line.y() + line.height())
            continue;
        // xToCursor() would snap a point beyond the text to the line's end, so blank space to the
        // right is ruled out first, with 2 units of tolerance.
        if (local.x() > line.naturalTextWidth() + 2)
            return std::nullopt;
        // Asks for the character under the point, not the nearest gap, so the right half of a
        // link's last character still hits the link.
        const int pos = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        for (const auto& link : m_links)
            if (pos >= link.start && pos < link.end)
                return link.url;
    }
    return std::nullopt;
}

void TextBlock::notePreviewLink(const QUrl& url, const QString& spanText, const QString& mapHost)
{
    const QString scheme = url.scheme();
    if (m_previewLinks.size() == 3 || url.host().isEmpty()
        || (scheme.compare(u"http", Qt::CaseInsensitive) != 0 && scheme.compare(u"https", Qt::CaseInsensitive) != 0)
        || m_previewLinks.contains(url))
        return;
    // A span whose URL is just the map search for its own text is an address and gets no card.
    // Another link to the same host still does.
    if (url.host().compare(mapHost, Qt::CaseInsensitive) == 0 && url == TextDetection::mapSearchUrl(spanText, mapHost))
        return;
    m_previewLinks.append(url);
}


QFont previewTitleFont() { return Typography::font(TextStyle::Subheadline, QFont::DemiBold); }
QFont previewHostFont() { return Typography::font(TextStyle::Caption2, QFont::Medium); }

QString previewTitle(const LinkMetadata& metadata, const QUrl& url)
{
    return metadata.title.isEmpty() ? QString::fromUtf8(url.toEncoded()) : metadata.title;
}

QString previewHost(const LinkMetadata& metadata, const QUrl& url)
{
    const QString host = url.host().startsWith(QStringLiteral("www.")) ? url.host().mid(4) : url.host();
    return metadata.siteName.isEmpty() ? host : metadata.siteName + QStringLiteral(" · ") + host;
}

qreal previewHeight(const LinkMetadata& metadata, const QUrl& url, qreal width)
{
    // The tile and three paddings come off the width: 240 leaves 240 - 24 - 44 = 172 for the text.
    // The height is never below 44 + 16 = 60, however short the title.
    const qreal textW = std::max<qreal>(1, width - 3 * kPreviewPadding - kPreviewTile);
    const qreal textH = BubbleText::height(previewTitle(metadata, url), previewTitleFont(), textW, 2) + 2
        + QFontMetricsF(previewHostFont()).height();
    return std::ceil(std::max(kPreviewTile, textH) + 2 * kPreviewPadding);
}

} // namespace BubbleParts
