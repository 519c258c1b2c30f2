/*
 * Checks that escaping a caption doubles its ampersands, so that Qt shows the text as written and
 * takes no letter as a keyboard shortcut.
 */
#include "core/theme/ActionText.h"

#include <QAction>
#include <QKeySequence>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    const char* escaped;
};

class ActionTextTest : public ::testing::TestWithParam<Case> { };

} // namespace

TEST_P(ActionTextTest, EveryAmpersandShowsAndMakesNoMnemonic)
{
    const QString text = QString::fromUtf8(GetParam().text);
    const QString caption = ActionText::escaped(text);
    EXPECT_EQ(caption, QString::fromUtf8(GetParam().escaped));
    // Qt turns the caption back into the text it shows without markers.
    QAction action(caption);
    EXPECT_EQ(action.iconText(), text);
    // An ampersand left single before a letter, as in "&Datei", would make Alt+D a mnemonic here.
    EXPECT_TRUE(QKeySequence::mnemonic(caption).isEmpty());
}

// Ampersands are doubled one by one, even where the text already holds a pair: the two in "A && B"
// become four, which Qt shows as two again.
INSTANTIATE_TEST_SUITE_P(Captions, ActionTextTest,
                         ::testing::Values(Case{"Hilfe & Support", "Hilfe && Support"},
                                           Case{"A && B", "A &&&& B"},
                                           Case{"Mein Profil", "Mein Profil"},
                                           Case{"Gemeinde &", "Gemeinde &&"},
                                           Case{"&Datei", "&&Datei"},
                                           Case{"", ""}));
