/*
 * Checks which cards the menu offers in a given context, its version line, its navigation stack,
 * its motion effects and the help entries. Card rules and the version text are read from static
 * functions without building a widget, while the other tests drive live views. The motion test
 * writes to the shared settings, so it removes its key when it is done.
 */
#include "core/Settings.h"
#include "views/components/Motion.h"
#include "views/menu/AppHelpView.h"
#include "views/menu/MenuView.h"

#include "TestSupport.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Keeps the order of the cards, so a comparison with the expected list also fails when two cards
// swap places.
QStringList titles(const MenuContext& context)
{
    QStringList list;
    for (const MenuCard& card : MenuView::cards(context))
        list << card.title;
    return list;
}

} // namespace

TEST(MenuViewTest, CardsDependOnCongregationAndRights)
{
    const QString church = QStringLiteral("c1");
    struct Case {
        MenuContext context;
        QStringList expected;
    };
    // Two rules are crossed here. A present congregation id adds "Über deine Gemeinde" at the end,
    // and either right on its own adds "Gemeinde verwalten" in third place, but only when there is
    // a congregation. The id counts by being present and not by its content.
    const Case cases[] = {
        {{{}, std::nullopt, false, false},
         {"Mein Profil", "Gemeinde beitreten", "Hilfe & Support", "Feedback"}},
        {{{}, std::nullopt, true, true}, // rights without a congregation
         {"Mein Profil", "Gemeinde beitreten", "Hilfe & Support", "Feedback"}},
        {{{}, church, false, false},
         {"Mein Profil", "Gemeinde beitreten", "Hilfe & Support", "Feedback", "Über deine Gemeinde"}},
        {{{}, church, false, true},
         {"Mein Profil", "Gemeinde beitreten", "Gemeinde verwalten", "Hilfe & Support", "Feedback",
          "Über deine Gemeinde"}},
        {{{}, church, true, false},
         {"Mein Profil", "Gemeinde beitreten", "Gemeinde verwalten", "Hilfe & Support", "Feedback",
          "Über deine Gemeinde"}},
        {{{}, QString(), true, false}, // an empty id is still a congregation here
         {"Mein Profil", "Gemeinde beitreten", "Gemeinde verwalten", "Hilfe & Support", "Feedback",
          "Über deine Gemeinde"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titles(c.context), c.expected);

    // Without rights the management card drops out, so the last card stands fifth instead of
    // sixth.
    const QList<MenuCard> five = MenuView::cards({{}, church, false, false});
    EXPECT_DOUBLE_EQ(five.last().fadeInDelay, 0.35); // cards keep their own delays
}

TEST(MenuViewTest, VersionLine)
{
    EXPECT_EQ(MenuView::versionLine(QStringLiteral("2.4")), QStringLiteral("Vantorell · Version 2.4"));
    EXPECT_EQ(MenuView::versionLine(QVariant()), QStringLiteral("Vantorell · Version 1.0"));
    // Only a string is taken as the version. The number 24 gets the same fallback as a missing
    // value, although QVariant could convert it to text.
    EXPECT_EQ(MenuView::versionLine(24), QStringLiteral("Vantorell · Version 1.0"));
}

TEST(MenuViewTest, CardsPushScreensOntoTheMenusStack)
{
    MenuView menu;
    menu.resize(1000, 700);
    menu.show();
    // No context was set, so these are the four cards of a member without a congregation. The
    // index below depends on that: with a management card in the list, the help card would be at
    // 3.
    ASSERT_EQ(menu.cardButtons().size(), 4);
    menu.cardButtons()[2]->click(); // Hilfe & Support
    EXPECT_EQ(menu.depth(), 1);
    EXPECT_NE(qobject_cast<AppHelpView*>(menu.topScreen()), nullptr);
    // goBack() tells whether there was a screen to take off. The second call finds the stack
    // empty, returns false and leaves the depth at 0.
    EXPECT_TRUE(menu.goBack());
    EXPECT_FALSE(menu.goBack());
    EXPECT_EQ(menu.depth(), 0);
}

TEST(MenuViewTest, HeadingAndCardsFadeInAndPressedCardsShrinkOnlyWithMotion)
{
    for (const bool reduce : {false, true}) {
        // Set before the menu is built, because the starting offset that depends on it is read
        // below before the menu is shown.
        Settings::shared().setValue(Motion::reduceMotionKey, reduce);
        MenuView menu;
        menu.setContext({QStringLiteral("u1"), QStringLiteral("c1"), true, true});
        // A congregation and both rights give all six cards, which makes seven widgets with the
        // heading.
        QList<QWidget*> faded{menu.findChild<QWidget*>(QStringLiteral("menuHeading"))};
        for (MenuItemCard* card : menu.cardButtons())
            faded << card;
        ASSERT_EQ(faded.size(), 7);
        for (QWidget* widget : faded) {
            // findChild() returns null when no heading has that name, so the pointer is checked
            // before it is used.
            ASSERT_NE(widget, nullptr);
            const auto* effect = qobject_cast<MotionEffect*>(widget->graphicsEffect());
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(effect->opacity(), 0.0) << "hidden until it comes on screen";
            EXPECT_EQ(effect->offsetY(), reduce ? 0.0 : 12.0) << reduce;
        }

        // Shown only now: the checks above need the effects in their starting state, before the
        // fade-in runs.
        menu.resize(1000, 700);
        menu.show();
        MenuItemCard* card = menu.cardButtons().first();
        const auto* effect = qobject_cast<MotionEffect*>(card->graphicsEffect());
        QTest::mousePress(card, Qt::LeftButton);
        // With reduced motion there is no change to wait for, so the events are drained and the
        // scale must still be exactly 1. Otherwise the card shrinks over time, and the test waits
        // for the first value below 1.
        if (reduce) {
            testing_support::drainEvents();
            EXPECT_EQ(effect->scale(), 1.0);
        } else {
            EXPECT_TRUE(testing_support::waitUntil([effect] { return effect->scale() < 1.0; }));
        }
        // Releasing over the card completes a click, which opens its screen. goBack() takes that
        // screen off again.
        QTest::mouseRelease(card, Qt::LeftButton);
        menu.goBack();
    }
    Settings::shared().remove(Motion::reduceMotionKey);
}

TEST(AppHelpViewTest, AnswersOpenOneByOneAndStartClosed)
{
    AppHelpView help;
    help.show();
    ASSERT_EQ(help.entryCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(help.isExpanded(i));
    // Opening entry 1 must leave its neighbours on both sides closed.
    help.questionButton(1)->click();
    EXPECT_TRUE(help.isExpanded(1));
    EXPECT_FALSE(help.isExpanded(0));
    EXPECT_FALSE(help.isExpanded(2));
    help.setExpanded(1, false);
    EXPECT_FALSE(help.isExpanded(1));
    EXPECT_EQ(AppHelpView::entries().first().question, QStringLiteral("Wie finde ich meine Gemeinde?"));

    AppHelpView again; // a new presentation starts closed
    EXPECT_FALSE(again.isExpanded(1));
}
