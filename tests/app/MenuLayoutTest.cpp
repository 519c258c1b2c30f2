/*
 * Shows the menu and the feedback view at fixed sizes and compares where their widgets end up.
 * Each test sizes and shows a view, then drains the event queue before it reads any geometry,
 * because pending layout work is only applied as events run. Positions are mapped into the
 * coordinates of the view, so that widgets with different parents can be compared.
 */
#include "views/menu/FeedbackView.h"
#include "views/menu/MenuView.h"

#include "TestSupport.h"

#include <QLabel>
#include <QMap>
#include <QPushButton>

#include <gtest/gtest.h>

// The detail column of a window at its minimum size (900 points wide, minus
// the sidebar), and a wide one.
TEST(MenuLayoutTest, CardsAndSymbolsOfARowLineUp)
{
    for (const int width : {620, 980}) {
        MenuView menu;
        menu.setContext({QStringLiteral("u1"), QStringLiteral("c1"), true, true});
        menu.resize(width, 560);
        menu.show();
        testing_support::drainEvents();
        const QList<MenuItemCard*> cards = menu.cardButtons();
        ASSERT_EQ(cards.size(), 6);
        // Rows are found from the laid-out top edges, not from an assumed column count, so the
        // same checks serve both widths.
        QMap<int, QList<MenuItemCard*>> rows;
        for (MenuItemCard* card : cards)
            rows[card->geometry().top()] << card;
        EXPECT_GT(rows.size(), 1) << width;
        for (const QList<MenuItemCard*>& row : std::as_const(rows)) {
            for (MenuItemCard* card : row) {
                EXPECT_EQ(card->height(), row.first()->height()) << width;
                EXPECT_EQ(card->width(), row.first()->width()) << width;
                EXPECT_EQ(card->plateRect(), row.first()->plateRect()) << qPrintable(card->text());
            }
        }
    }
}

TEST(MenuLayoutTest, HeadingLinesShareTheLeadingEdgeOfTheGrid)
{
    MenuView menu;
    menu.setContext({QStringLiteral("u1"), QStringLiteral("c1"), false, false});
    menu.resize(980, 560);
    menu.show();
    testing_support::drainEvents();
    auto* heading = menu.findChild<QWidget*>(QStringLiteral("menuHeading"));
    ASSERT_NE(heading, nullptr);
    const QList<QLabel*> lines = heading->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 2);
    // QPoint() is the label's own top-left corner, so this gives its left edge as seen from the
    // menu.
    const int left = lines[0]->mapTo(&menu, QPoint()).x();
    EXPECT_EQ(lines[1]->mapTo(&menu, QPoint()).x(), left);
    EXPECT_EQ(menu.cardButtons().first()->mapTo(&menu, QPoint()).x(), left);
}

TEST(MenuLayoutTest, FeedbackSendButtonStaysInViewInASmallWindow)
{
    FeedbackView view(FeedbackForm::Environment{[] { return true; }, {}, {}, {}, {}, {}},
                      QStringLiteral("support@example.org"));
    view.resize(660, 420);
    view.show();
    testing_support::drainEvents();
    QPushButton* send = view.sendButton();
    ASSERT_TRUE(send->isVisible());
    // isVisible() stays true for a button that is cut off, so the whole rectangle is checked as
    // well. In a view 420 high, a button at y 390 with height 40 would end at 430 and fail.
    const QRect shown(send->mapTo(&view, QPoint()), send->size());
    EXPECT_TRUE(view.rect().contains(shown)) << shown.y() << " " << shown.height();
}
