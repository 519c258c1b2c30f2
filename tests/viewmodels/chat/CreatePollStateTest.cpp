/*
 * Checks the rules of the poll editor's state. The tests edit the question and options directly,
 * then read what follows from them: canSave, the limits of two and ten options, and the poll that
 * createPoll builds. Option ids tie the two sides together, so they must survive moves and reach
 * the poll unchanged.
 */
#include "viewmodels/chat/CreatePollState.h"

#include <gtest/gtest.h>

namespace {

TEST(CreatePollState, FreshEditor)
{
    const QDateTime now(QDate(2026, 3, 5), QTime(10, 0));
    CreatePollState state(now);
    ASSERT_EQ(state.options.size(), 2);
    EXPECT_EQ(CreatePollState::placeholder(0), "Option 1");
    EXPECT_EQ(CreatePollState::placeholder(1), "Option 2");
    // 36 characters is a UUID's text without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(state.options[0].id.size(), 36);
    EXPECT_EQ(state.options[0].id, state.options[0].id.toUpper());
    EXPECT_NE(state.options[0].id, state.options[1].id);
    EXPECT_FALSE(state.canRemoveOptions());
    EXPECT_FALSE(state.canMoveOptions());
    EXPECT_TRUE(state.canAddOption());
    EXPECT_FALSE(state.canSave());
    EXPECT_EQ(state.endsAt, now.addDays(1));
}

TEST(CreatePollState, SaveNeedsAQuestionAndTwoAnswers)
{
    CreatePollState state;
    state.options[0].text = "Ja";
    state.options[1].text = "Nein";
    state.question = " \n ";
    EXPECT_FALSE(state.canSave());
    state.question = "Frage?";
    state.options[1].text = "  ";
    EXPECT_FALSE(state.canSave());
    EXPECT_FALSE(state.createPoll());
    state.options[1].text = "Nein";
    EXPECT_TRUE(state.canSave());
}

TEST(CreatePollState, PollKeepsFilledOptionsInOrderWithTheirIds)
{
    CreatePollState state;
    state.question = "  Wann\ntreffen wir uns?  ";
    state.addOption();
    state.options[0].text = "  Montag früh ";
    state.options[1].text = "  ";
    state.options[2].text = "\nDienstag";
    // Voters set in the editor must not reach the poll, which starts without votes.
    state.options[2].voterIds = {"x"};
    // Switching the end date on and off again must leave the poll without one.
    state.hasEndDate = true;
    state.hasEndDate = false;
    const auto poll = state.createPoll();
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->question, "Wann\ntreffen wir uns?");
    ASSERT_EQ(poll->options.size(), 2);
    EXPECT_EQ(poll->options[0].id, state.options[0].id);
    EXPECT_EQ(poll->options[0].text, "Montag früh");
    EXPECT_EQ(poll->options[1].id, state.options[2].id);
    EXPECT_TRUE(poll->options[1].voterIds.isEmpty());
    EXPECT_FALSE(poll->hideVoters);
    EXPECT_FALSE(poll->endsAt);

    state.hasEndDate = true;
    EXPECT_EQ(state.createPoll()->endsAt, docdb::Timestamp::fromDateTime(state.endsAt));
}

TEST(CreatePollState, TenOptionsAtMostAndMovesKeepIds)
{
    CreatePollState state;
    while (state.canAddOption())
        state.addOption();
    EXPECT_EQ(state.options.size(), 10);
    state.removeOption(9);
    EXPECT_TRUE(state.canAddOption());
    const QString first = state.options[0].id;
    const QString second = state.options[1].id;
    // The target is a gap in the list before the move, not the final index: moving 0 to 2 puts the
    // option in front of the old third one, so it ends at index 1.
    state.moveOption(0, 2);
    EXPECT_EQ(state.options[0].id, second);
    EXPECT_EQ(state.options[1].id, first);
    while (state.options.size() > 2)
        state.removeOption(0);
    EXPECT_FALSE(state.canRemoveOptions());
}

} // namespace
