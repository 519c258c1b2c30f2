#pragma once

#include "core/utilities/TextDetection.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QUrl>

#include <vector>

// The styled form of a chat message text: links (web, e-mail and postal
// addresses) and "@" mentions. The text itself is never read as markup.
namespace MessageTextFormatter {

struct Span {
    enum class Kind { Link, Mention };
    Kind kind = Kind::Link;
    TextDetection::Range range;
    QUrl url; // links only
};

struct Style {
    QFont font;
    QColor plainText;
    QColor link;
    QColor mentionText;
    QColor mentionBackground;
    QFont mentionFont;
};

// Links first (postal addresses link to the map search on `mapHost`), then
// every mention that no single link covers whole, in text order.
std::vector<Span> spans(const QString& text, const QString& mapHost);
// HTML for a rich-text label: the text escaped, links underlined in the link
// colour, mentions bold on their highlight.
QString html(const QString& text, const std::vector<Span>& spans, const Style& style);

} // namespace MessageTextFormatter
