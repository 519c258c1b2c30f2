#include "core/theme/Typography.h"

#include <QFontDatabase>

namespace Typography {

StyleSpec definition(TextStyle style)
{
    switch (style) {
    case TextStyle::LargeTitle: return {30, QFont::Bold};
    case TextStyle::Title: return {25, QFont::Bold};
    case TextStyle::Title2: return {21, QFont::DemiBold};
    case TextStyle::Title3: return {18, QFont::DemiBold};
    case TextStyle::Headline: return {15, QFont::DemiBold};
    case TextStyle::Body: return {14, QFont::Normal};
    case TextStyle::Callout: return {14, QFont::Normal};
    case TextStyle::Subheadline: return {13, QFont::Normal};
    case TextStyle::Footnote: return {12, QFont::Normal};
    case TextStyle::Caption: return {12, QFont::Normal};
    case TextStyle::Caption2: return {11, QFont::Normal};
    }
    return {14, QFont::Normal};
}

QStringList families()
{
    static const QStringList list = [] {
        QStringList result;
        const QStringList installed = QFontDatabase::families();
        // Text fonts without emoji glyphs come first: Qt takes each
        // character from the first family that has it, so a text font with
        // black-and-white emoji (DejaVu Sans has many) would hide the colour
        // ones. Bitstream Vera Sans draws Latin text exactly as DejaVu Sans
        // does, without emoji.
        for (const QString& family : {QStringLiteral("Inter"), QStringLiteral("Cantarell"),
                                      QStringLiteral("Noto Sans"), QStringLiteral("Bitstream Vera Sans")}) {
            if (installed.contains(family))
                result << family;
        }
        result << emojiFamily();
        // The wide coverage of DejaVu Sans for every other character
        // (arrows, symbols, other scripts).
        if (installed.contains(QStringLiteral("DejaVu Sans")))
            result << QStringLiteral("DejaVu Sans");
        return result;
    }();
    return list;
}

QString emojiFamily()
{
    return QStringLiteral("Noto Color Emoji");
}

QFont systemFont(qreal size, QFont::Weight weight)
{
    QFont f;
    f.setFamilies(families());
    f.setPixelSize(qRound(size));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QFont font(TextStyle style, std::optional<QFont::Weight> weight)
{
    const StyleSpec s = definition(style);
    return systemFont(s.size, weight.value_or(s.weight));
}

} // namespace Typography
