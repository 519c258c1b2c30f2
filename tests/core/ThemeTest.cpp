/*
 * Checks colour parsing, theme colours, icon rendering and desktop sizing against fixed values.
 * The two hex parsers get a table each because they treat the same form differently: eight digits
 * give the white fallback in one and are read as alpha, red, green, blue in the other. The
 * remaining tests call static theme, icon and layout functions directly and share no state. The
 * widget and pixmap tests need a QApplication to exist before they run.
 */
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct HexCase {
    const char* input;
    QColor expected;
};

// GoogleTest finds this overload through the argument's namespace, so a failing row is named by
// its input text instead of a dump of the struct's bytes.
void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class UiColorFromHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(UiColorFromHex, ReadsOnlySixDigitsAfterOneHash)
{
    EXPECT_EQ(uiColorFromHex(QString::fromUtf8(GetParam().input)).rgba(), GetParam().expected.rgba());
}

// One leading hash and outer whitespace are dropped, then exactly six characters must remain,
// otherwise the result is white. Bad digits do not lead to white: reading stops at the first one,
// so "12ZZ56" yields 0x12, which lands in the lowest byte, blue.
INSTANTIATE_TEST_SUITE_P(
    Table, UiColorFromHex,
    ::testing::Values(HexCase{"#F59C00", QColor(245, 156, 0)}, HexCase{"f59c00", QColor(245, 156, 0)},
                      HexCase{" F59C00\n", QColor(245, 156, 0)}, HexCase{"##F59C00", QColor(255, 255, 255)},
                      HexCase{"F59C00FF", QColor(255, 255, 255)}, HexCase{"FFF", QColor(255, 255, 255)},
                      HexCase{"", QColor(255, 255, 255)}, HexCase{"ZZZZZZ", QColor(0, 0, 0)},
                      HexCase{"12ZZ56", QColor(0, 0, 0x12)}));

class ColorFromHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(ColorFromHex, ReadsShortLongAndAlphaForms)
{
    const QColor actual = colorFromHex(QString::fromUtf8(GetParam().input));
    const QColor& expected = GetParam().expected;
    EXPECT_EQ(actual.red(), expected.red());
    EXPECT_EQ(actual.green(), expected.green());
    EXPECT_EQ(actual.blue(), expected.blue());
    EXPECT_EQ(actual.alpha(), expected.alpha());
}

// Three digits are doubled, so "#1A2" becomes 11 AA 22. In eight digits alpha comes first:
// "80FF0000" is red with alpha 0x80 = 128. An unsupported length such as "12345" gives 1, 1, 1, 1,
// while "GGG" has a valid length and reads as opaque black.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorFromHex,
    ::testing::Values(HexCase{"#FFF", QColor(255, 255, 255)}, HexCase{"80FF0000", QColor(255, 0, 0, 128)},
                      HexCase{"#F59C00", QColor(245, 156, 0)}, HexCase{"12345", QColor(1, 1, 1, 1)},
                      HexCase{"  #007aff  ", QColor(0, 122, 255)}, HexCase{"#1A2", QColor(0x11, 0xAA, 0x22)},
                      HexCase{"", QColor(1, 1, 1, 1)}, HexCase{"GGG", QColor(0, 0, 0)}));

TEST(AppTheme, ResolvesByAppearance)
{
    EXPECT_EQ(AppTheme::background(Appearance::Light), QColor(255, 255, 255));
    EXPECT_EQ(AppTheme::background(Appearance::Unspecified), QColor(255, 255, 255));
    EXPECT_EQ(AppTheme::background(Appearance::Dark), QColor(0, 0, 0));
    EXPECT_EQ(AppTheme::surface(Appearance::Dark), QColor(0x1C, 0x1C, 0x1E));
    EXPECT_EQ(AppTheme::separator(Appearance::Light), QColor(0xD1, 0xD1, 0xD6));
    for (Appearance a : {Appearance::Light, Appearance::Dark}) {
        EXPECT_EQ(AppTheme::primary(a), QColor(245, 156, 0));
        EXPECT_EQ(AppTheme::accent(a), AppTheme::primary(a));
    }
    EXPECT_EQ(AppTheme::onAccent(), QColor(0, 0, 0));
}

TEST(Icons, EverySymbolOfTheSetRenders)
{
    for (const char* name : {"paperplane.fill", "calendar.badge.plus", "checkmark.circle.fill", "person.badge.plus"}) {
        ASSERT_TRUE(Icons::contains(QString::fromLatin1(name))) << name;
        // Rendering can fail without an error, so the pixels are searched for the tint. The limits
        // leave room for antialiasing around red 245 and blue 0, and the loops stop at the first
        // match.
        const QImage image = Icons::pixmap(QString::fromLatin1(name), QColor(245, 156, 0), 24).toImage();
        bool tinted = false;
        for (int y = 0; y < image.height() && !tinted; ++y)
            for (int x = 0; x < image.width() && !tinted; ++x)
                tinted = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200 && qBlue(image.pixel(x, y)) < 60;
        EXPECT_TRUE(tinted) << name;
    }
    EXPECT_FALSE(Icons::contains(QStringLiteral("no.such.symbol")));
    // An unknown name still yields a drawable pixmap, so contains() is the way to tell whether a
    // symbol exists.
    EXPECT_FALSE(Icons::pixmap(QStringLiteral("no.such.symbol"), Qt::black, 16).isNull());
}

TEST(DesktopLayout, CentresAColumnOfTheMaximumWidth)
{
    auto* content = new QLabel(QStringLiteral("Inhalt"));
    std::unique_ptr<QWidget> wrapper(desktopContentWidth(content, 840));
    wrapper->show();
    wrapper->resize(1400, 300);
    // activate() applies the layout at once; otherwise the geometry would be read before the
    // pending layout request is handled.
    wrapper->layout()->activate();
    // The spare width is split evenly: (1400 - 840) / 2 = 280. At 600, below the maximum, the
    // content fills the whole width.
    EXPECT_EQ(content->geometry(), QRect(280, 0, 840, 300));
    wrapper->resize(600, 300);
    wrapper->layout()->activate();
    EXPECT_EQ(content->geometry(), QRect(0, 0, 600, 300));
}

TEST(DesktopLayout, SheetSizeKeepsMinimumsWithinTheIdealSize)
{
    const SheetSize large = desktopSheetSize(800, 700);
    EXPECT_EQ(large.ideal, QSize(800, 700));
    EXPECT_EQ(large.minimum, QSize(520, 560));
    // Each side of the minimum is capped by the ideal size, so 400 x 300 replaces 520 x 560.
    EXPECT_EQ(desktopSheetSize(400, 300).minimum, QSize(400, 300));
}

} // namespace
