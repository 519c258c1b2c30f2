#include "core/theme/Typography.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The families that draw `text` in the app's body font.
QStringList familiesDrawing(const QString& text)
{
    QTextLayout layout(text, Typography::font(TextStyle::Body));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        families << run.rawFont().familyName();
    families.removeDuplicates();
    return families;
}

struct Case {
    const char* text;
    bool emoji;
};

class EmojiFontTest : public ::testing::TestWithParam<Case> { };

} // namespace

TEST_P(EmojiFontTest, EmojiComeFromTheColourFontAndTextDoesNot)
{
    if (!QFontDatabase::families().contains(Typography::emojiFamily()))
        GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
    const QStringList families = familiesDrawing(QString::fromUtf8(GetParam().text));
    ASSERT_FALSE(families.isEmpty());
    // An emoji's picture comes from the colour font (a variation selector
    // after it may take a zero-width glyph from another font, and the runs
    // come in no fixed order).
    if (GetParam().emoji) {
        EXPECT_TRUE(families.contains(Typography::emojiFamily())) << GetParam().text;
    } else {
        EXPECT_FALSE(families.contains(Typography::emojiFamily())) << GetParam().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, EmojiFontTest,
                         ::testing::Values(Case{"😊", true}, Case{"❤️", true}, Case{"👍🏽", true},
                                           Case{"🙏", true}, Case{"Grüße an alle 12:30", false},
                                           Case{"#1 * 2 – „Gemeinde“ …", false}));
