/*
 * Checks the poll form's state object by itself: which input makes it savable, how far rows can be
 * added and removed, and what poll it builds from the typed text. Each test sets the public fields
 * directly and then asks canSave() or createPoll(), so nothing here waits for events.
 */
#include "viewmodels/feed/CreateFeedPollState.h"

#include <gtest/gtest.h>

TEST(CreateFeedPollStateTest, StartAndCanSave)
{
    const QDateTime now(QDate(2026, 3, 31), QTime(18, 30));
    CreateFeedPollState state(now);
    EXPECT_EQ(state.options, (QStringList{"", ""}));
    // The proposed end is one day after the given time, here across the end of the month.
    EXPECT_EQ(state.endsAt, QDateTime(QDate(2026, 4, 1), QTime(18, 30)));
    EXPECT_FALSE(state.canRemoveOptions());
    EXPECT_FALSE(state.canSave());

    struct Case {
        QString question;
        QStringList options;
        bool canSave;
    };
    // Saving needs a question and two options with more than whitespace. Blank rows between filled
    // ones are ignored, and equal texts are accepted.
    const Case cases[] = {
        {"Wer?", {"Ich", "Du"}, true},
        {"  \n", {"Ich", "Du"}, false},
        {"Wer?", {"Ich", "   "}, false},
        {"Wer?", {"Ich", "", "Du"}, true},
        {"Wer?", {"Ich", "Ich"}, true},
    };
    for (const Case& c : cases) {
        state.question = c.question;
        state.options = c.options;
        EXPECT_EQ(state.canSave(), c.canSave) << c.question.toStdString() << c.options.join('|').toStdString();
        EXPECT_EQ(state.createPoll().has_value(), c.canSave);
    }
}

TEST(CreateFeedPollStateTest, RowLimits)
{
    CreateFeedPollState state;
    // Two rows plus twenty attempts still give ten: addOption() itself stops at the limit.
    for (int i = 0; i < 20; ++i)
        state.addOption();
    EXPECT_EQ(state.options.size(), 10);
    EXPECT_FALSE(state.canAddOption());
    state.removeOption(0);
    EXPECT_TRUE(state.canAddOption());
    while (state.options.size() > 2)
        state.removeOption(0);
    EXPECT_FALSE(state.canRemoveOptions());
    state.removeOption(0);
    EXPECT_EQ(state.options.size(), 2);
}

TEST(CreateFeedPollStateTest, CreatedPoll)
{
    CreateFeedPollState state(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 30, 250)));
    state.question = "  Wann grillen wir?  ";
    state.options = {" Samstag ", "  ", "Samstag"};
    state.allowMultipleAnswers = true;
    auto poll = state.createPoll();
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->question, "Wann grillen wir?");
    ASSERT_EQ(poll->options.size(), 2);
    EXPECT_EQ(poll->options[0].text, "Samstag");
    EXPECT_EQ(poll->options[1].text, "Samstag");
    // Equal texts get different ids, so both options stay distinct.
    EXPECT_NE(poll->options[0].id, poll->options[1].id);
    EXPECT_EQ(poll->options[0].id.size(), 36);
    EXPECT_EQ(poll->options[0].id, poll->options[0].id.toUpper());
    EXPECT_TRUE(poll->options[0].voterIds.isEmpty());
    EXPECT_TRUE(poll->allowMultipleAnswers);
    EXPECT_FALSE(poll->endsAt); // the switch is off, whatever the picker holds

    state.hasEndDate = true;
    poll = state.createPoll();
    ASSERT_TRUE(poll->endsAt);
    // One day after the start, with the 250 milliseconds cut off.
    EXPECT_EQ(*poll->endsAt, QDateTime(QDate(2026, 3, 6), QTime(14, 7, 30)));
    // Whole seconds, so the stored text reads back equal.
    EXPECT_EQ(FeedPollDTO::fromJson(poll->toJson()), poll);
}
