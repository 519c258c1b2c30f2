#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// The window appearance the palette resolves for. Unspecified resolves like
// light.
enum class Appearance { Unspecified, Light, Dark };

// The standard colours of the desktop that some components use beside the
// palette (tile tints, grouped backgrounds, the segment track).
enum class SystemColor {
    Blue, Indigo, Green, Red, Teal, Purple, Orange, Gray,
    Gray5, Gray6, SecondaryGroupedBackground, TertiaryGroupedBackground,
};

// Hex text to colour, the lenient form that fixed colours of the screens go
// through: "#" and blanks around the digits are dropped; RGB, RRGGBB and
// AARRGGBB are read. Never fails: any other length gives the colour whose
// four components are all 1/255.
QColor colorFromHex(const QString& hex);
// Hex text to colour, the strict form the palette uses: trimmed, one leading
// "#" dropped, exactly RRGGBB, else opaque white.
QColor uiColorFromHex(const QString& hex);

// The one palette of the user interface. Colours that differ by appearance
// resolve for the current appearance unless one is passed. The current
// appearance comes from the "appearance" setting ("light", "dark" or
// "system", which follows the desktop's palette); AppStyle keeps it.
class AppTheme : public QObject {
    Q_OBJECT
public:
    // A colour given as a light and a dark hex value; resolved on every
    // call, nothing cached.
    struct DynamicColor {
        QString lightHex;
        QString darkHex;
        QColor resolve(Appearance appearance) const;
    };

    static AppTheme& shared();

    static Appearance appearance();
    static bool isDark() { return appearance() == Appearance::Dark; }
    // Changes the appearance and announces it; AppStyle calls this.
    static void setAppearance(Appearance appearance);

    static QColor primary(Appearance a = appearance());
    static QColor accent(Appearance a = appearance());
    static QColor background(Appearance a = appearance());
    static QColor surface(Appearance a = appearance());
    static QColor elevatedSurface(Appearance a = appearance());
    static QColor separator(Appearance a = appearance());
    static QColor textDark(Appearance a = appearance());
    static QColor textSecondary(Appearance a = appearance());
    static QColor onAccent();

    static QColor system(SystemColor color, Appearance a = appearance());
    // `color` with its alpha multiplied by `opacity`.
    static QColor withOpacity(QColor color, qreal opacity);

signals:
    void appearanceChanged();

private:
    AppTheme() = default;
};
