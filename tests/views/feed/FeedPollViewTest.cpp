/*
 * Tests the figures and texts of a feed poll and the point at which it stops taking votes. The
 * expected lines come from FeedPollViewModel alone; only the last test builds a FeedPollView, with
 * a clock that the test can move.
 */
#include "views/feed/FeedPollView.h"

#include <gtest/gtest.h>

namespace {

FeedPollViewModel pollWith(const QList<QStringList>& voters)
{
    FeedPollViewModel poll;
    poll.question = "Frage";
    // Each inner list holds the voters of one option, and the option's index serves as its id: "1"
    // is the second answer.
    for (int i = 0; i < voters.size(); ++i)
        poll.options.append({QString::number(i), QStringLiteral("Antwort %1").arg(i), voters[i], false});
    return poll;
}

} // namespace

TEST(FeedPollViewTest, CountsAndPercentages)
{
    const FeedPollViewModel none = pollWith({{}, {}});
    // Without a single vote there is no percentage to show, so a phrase takes its place. Once one
    // vote exists, an option without votes reads "0 Stimmen · 0%".
    EXPECT_EQ(none.countLine(none.options[0]), "Noch keine Stimmen");
    EXPECT_EQ(none.footerParts(QDateTime::currentDateTime()), QStringList{"0 Stimmen"});

    const FeedPollViewModel one = pollWith({{"a"}, {}});
    EXPECT_EQ(one.countLine(one.options[0]), "1 Stimme · 100%");
    EXPECT_EQ(one.countLine(one.options[1]), "0 Stimmen · 0%");
    EXPECT_EQ(one.footerParts(QDateTime::currentDateTime()).first(), "1 Stimme");

    const FeedPollViewModel thirds = pollWith({{"a"}, {"b"}, {"c"}});
    // Shares are rounded one by one and need not add up to 100: three times 33 makes 99.
    EXPECT_EQ(thirds.percentage(thirds.options[0]), 33);
    const FeedPollViewModel twoOfThree = pollWith({{"a", "b"}, {"c"}});
    EXPECT_EQ(twoOfThree.percentage(twoOfThree.options[0]), 67);
    // The share is taken from the votes and not from the options: one of two votes is 50, however
    // many answers stay empty.
    const FeedPollViewModel half = pollWith({{"a"}, {"b"}, {}, {}, {}, {}, {}, {}});
    EXPECT_EQ(half.percentage(half.options[0]), 50);
    const FeedPollViewModel eighth = pollWith({{"a"}, {"b", "c", "d", "e", "f", "g", "h"}});
    EXPECT_EQ(eighth.percentage(eighth.options[0]), 13); // 12.5 rounds up
}

TEST(FeedPollViewTest, FooterAndEndDates)
{
    const QDateTime now(QDate(2026, 3, 5), QTime(10, 0));
    FeedPollViewModel poll = pollWith({{}, {}});
    poll.allowMultipleAnswers = true;
    poll.endsAt = QDateTime(QDate(2026, 3, 5), QTime(18, 30));
    EXPECT_EQ(poll.footerParts(now),
              (QStringList{"0 Stimmen", "• Mehrfachauswahl erlaubt", "• endet heute, 18:30 Uhr"}));
    // The calendar day decides, not the hours: 09:05 on the next day is less than 24 hours away
    // and still "morgen". Later days get the full date.
    EXPECT_EQ(FeedPollViewModel::formattedEndDate(QDateTime(QDate(2026, 3, 6), QTime(9, 5)), now), "morgen, 09:05 Uhr");
    EXPECT_EQ(FeedPollViewModel::formattedEndDate(QDateTime(QDate(2026, 3, 9), QTime(9, 5)), now),
              "09.03.2026, 09:05 Uhr");
}

TEST(FeedPollViewTest, EndedPollIgnoresTaps)
{
    QDateTime now(QDate(2026, 3, 5), QTime(10, 0));
    FeedPollViewModel poll = pollWith({{}, {}});
    poll.endsAt = now;
    QStringList taps;
    // The view asks the clock through a reference to now, so moving the variable lets time pass
    // for it.
    FeedPollView view(poll, [&](const QString& id) { taps << id; }, nullptr, [&] { return now; });
    EXPECT_TRUE(view.selectOption("1")); // at the end time itself still open
    now = now.addSecs(1);
    EXPECT_FALSE(view.selectOption("0"));
    // The refused tap must not reach the callback either.
    EXPECT_EQ(taps, QStringList{"1"});
    EXPECT_GT(view.heightForWidth(400), 100);
}
