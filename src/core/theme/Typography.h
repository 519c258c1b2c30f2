#pragma once

#include <QFont>
#include <QStringList>

#include <optional>

// The text styles of the app. Sizes are in the layout's points, which Qt
// draws as device-independent pixels, like every other layout number.
enum class TextStyle {
    LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption, Caption2,
};

namespace Typography {

struct StyleSpec {
    qreal size;
    QFont::Weight weight;
};

// The one table of text styles.
StyleSpec definition(TextStyle style);
// The app font for a style; `weight` overrides the style's own weight.
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
// The app font at an explicit size and weight.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// Font families of every text the app draws: the text fonts that have no
// emoji glyphs, then the colour emoji font, then fonts that cover other
// characters; emoji never show in black and white.
QStringList families();
// The colour emoji font.
QString emojiFamily();

} // namespace Typography
