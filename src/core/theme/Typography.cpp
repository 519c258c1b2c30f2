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
        for (const QString& family : {QStringLiteral("Inter"), QStringLiteral("Cantarell"),
                                      QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")}) {
            if (installed.contains(family))
                result << family;
        }
        result << QStringLiteral("Noto Color Emoji");
        return result;
    }();
    return list;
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
