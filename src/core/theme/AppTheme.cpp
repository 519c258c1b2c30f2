/*
 * Turns hex texts into colours and gives the app's named colours for a light or dark appearance.
 * Most named colours come from pairs of hex texts that DynamicColor resolves through
 * uiColorFromHex; the others are fixed values. The current appearance is one atomic value, and the
 * shared AppTheme object serves to signal its change. The two hex readers differ in the lengths
 * they accept and in their fallback colour.
 */
#include "core/theme/AppTheme.h"

#include <QCoreApplication>

#include <atomic>

namespace {

// Reads hexadecimal digits the way a text scanner does: leading blanks are
// skipped, an optional "0x" prefix is taken, reading stops at the first
// character that is not a hex digit; nothing read gives 0.
quint64 scanHex(const QString& text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    // A lone "0" is no prefix; it is read below as a digit.
    if (i + 1 < text.size() && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X'))
        i += 2;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const int digit = c >= u'0' && c <= u'9' ? c - u'0'
            : c >= u'a' && c <= u'f'             ? c - u'a' + 10
            : c >= u'A' && c <= u'F'             ? c - u'A' + 10
                                                 : -1;
        if (digit < 0)
            break;
        // Each digit moves the earlier ones up by four bits, so "1C" gives 1 and then 28. Beyond
        // sixteen digits the highest ones drop out.
        value = (value << 4) | quint64(digit);
    }
    return value;
}

// Combining marks count as part of the text, so trimming stops at them as it does at a letter.
bool isLetterOrDigit(uint codePoint)
{
    const QChar::Category c = QChar::category(char32_t(codePoint));
    return QChar::isLetterOrNumber(char32_t(codePoint)) || c == QChar::Mark_NonSpacing
        || c == QChar::Mark_SpacingCombining || c == QChar::Mark_Enclosing;
}

// Atomic, so any thread can ask for the appearance while another sets it.
std::atomic<Appearance> g_appearance{Appearance::Light};

const AppTheme::DynamicColor kPrimary{QStringLiteral("F59C00"), QStringLiteral("F59C00")};
const AppTheme::DynamicColor kBackground{QStringLiteral("FFFFFF"), QStringLiteral("000000")};
const AppTheme::DynamicColor kSurface{QStringLiteral("F2F2F7"), QStringLiteral("1C1C1E")};
const AppTheme::DynamicColor kElevatedSurface{QStringLiteral("FFFFFF"), QStringLiteral("2C2C2E")};
const AppTheme::DynamicColor kSeparator{QStringLiteral("D1D1D6"), QStringLiteral("38383A")};

} // namespace

// The length after trimming picks the layout, counted in code points and not in UTF-16 units.
// "#F59C00" is trimmed to six characters and gives 245, 156, 0.
QColor colorFromHex(const QString& hex)
{
    // Trim everything that is not a letter or digit from both ends.
    const QList<uint> points = hex.toUcs4();
    qsizetype first = 0;
    qsizetype last = points.size();
    while (first < last && !isLetterOrDigit(points.at(first)))
        ++first;
    while (last > first && !isLetterOrDigit(points.at(last - 1)))
        --last;
    const QList<uint> trimmedPoints = points.mid(first, last - first);
    const QString trimmed = QString::fromUcs4(reinterpret_cast<const char32_t*>(trimmedPoints.constData()),
                                              trimmedPoints.size());
    const quint64 value = scanHex(trimmed);
    // These stay for any length other than 3, 6 or 8: each channel is 1 of 255, an almost
    // transparent black.
    quint64 a = 1, r = 1, g = 1, b = 1;
    switch (trimmedPoints.size()) {
    case 3:
        // One digit per channel, and 17 doubles it: "F80" gives 15 * 17 = 255, 8 * 17 = 136 and 0.
        a = 255, r = (value >> 8) * 17, g = (value >> 4 & 0xF) * 17, b = (value & 0xF) * 17;
        break;
    case 6:
        a = 255, r = value >> 16, g = value >> 8 & 0xFF, b = value & 0xFF;
        break;
    case 8:
        // Alpha comes first: "80FF0000" is red with alpha 128. Eight digits fill 32 bits at most,
        // so the top byte needs no mask.
        a = value >> 24, r = value >> 16 & 0xFF, g = value >> 8 & 0xFF, b = value & 0xFF;
        break;
    default:
        break;
    }
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0), float(a / 255.0));
}

// Takes six characters after an optional "#"; any other length gives opaque white. The characters
// themselves are not checked: "12GG00" stops at the G, leaving 0x12, a dark blue of 18.
QColor uiColorFromHex(const QString& hex)
{
    QString text = hex.trimmed().toUpper();
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    if (text.size() != 6)
        return QColor::fromRgbF(1, 1, 1, 1);
    const quint64 value = scanHex(text);
    return QColor::fromRgbF(float((value >> 16 & 0xFF) / 255.0), float((value >> 8 & 0xFF) / 255.0),
                            float((value & 0xFF) / 255.0), 1.0f);
}

QColor AppTheme::DynamicColor::resolve(Appearance appearance) const
{
    return appearance == Appearance::Dark ? uiColorFromHex(darkHex) : uiColorFromHex(lightHex);
}

AppTheme& AppTheme::shared()
{
    // Created on first use and moved to the application's thread, so the application should exist
    // before then.
    static AppTheme* theme = [] {
        auto* t = new AppTheme;
        if (auto* app = QCoreApplication::instance())
            t->moveToThread(app->thread());
        return t;
    }();
    return *theme;
}

Appearance AppTheme::appearance()
{
    return g_appearance.load();
}

void AppTheme::setAppearance(Appearance appearance)
{
    // The exchange returns the previous value, so setting the same appearance again emits nothing.
    // The new value is in place before the signal, so a handler that asks for the appearance gets
    // the new one.
    if (g_appearance.exchange(appearance) != appearance)
        emit shared().appearanceChanged();
}

QColor AppTheme::primary(Appearance a) { return kPrimary.resolve(a); }
QColor AppTheme::accent(Appearance a) { return primary(a); }
QColor AppTheme::background(Appearance a) { return kBackground.resolve(a); }
QColor AppTheme::surface(Appearance a) { return kSurface.resolve(a); }
QColor AppTheme::elevatedSurface(Appearance a) { return kElevatedSurface.resolve(a); }
QColor AppTheme::separator(Appearance a) { return kSeparator.resolve(a); }

QColor AppTheme::textDark(Appearance a)
{
    return a == Appearance::Dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

QColor AppTheme::textSecondary(Appearance a)
{
    // Alpha 153 of 255 is 60 percent, so the shown shade depends on what lies beneath.
    return a == Appearance::Dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}

QColor AppTheme::onAccent()
{
    return QColor(0, 0, 0);
}

QColor AppTheme::system(SystemColor color, Appearance a)
{
    const bool dark = a == Appearance::Dark;
    switch (color) {
    case SystemColor::Blue: return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case SystemColor::Indigo: return dark ? QColor(94, 92, 230) : QColor(88, 86, 214);
    case SystemColor::Green: return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
    case SystemColor::Red: return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case SystemColor::Teal: return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    case SystemColor::Purple: return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
    case SystemColor::Orange: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case SystemColor::Gray: return QColor(142, 142, 147);
    case SystemColor::Gray5: return dark ? QColor(44, 44, 46) : QColor(229, 229, 234);
    case SystemColor::Gray6: return surface(a);
    case SystemColor::SecondaryGroupedBackground: return dark ? QColor(28, 28, 30) : QColor(255, 255, 255);
    case SystemColor::TertiaryGroupedBackground: return dark ? QColor(44, 44, 46) : QColor(242, 242, 247);
    }
    // Every listed case returns, so only a value outside them gets here, and the result is an
    // invalid QColor.
    return QColor();
}

// Scales the alpha the colour already has: textSecondary at 0.6 with opacity 0.5 ends at about
// 0.3.
QColor AppTheme::withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}
