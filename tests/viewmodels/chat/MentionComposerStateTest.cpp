/*
 * Checks how typed text drives the mention picker, how a chosen name gets into the text, and how a
 * finished message is turned back into user ids. The composer state looks at what follows the last
 * @, and names are written with underscores for spaces. Extraction accepts both spellings.
 */
#include "viewmodels/chat/MentionComposerState.h"

#include "core/utilities/Mentions.h"

#include <gtest/gtest.h>

namespace {

// The order counts, because the expected picker lists below are compared in this order.
const QList<MentionMember> members {
    {"1", "Anna Berg", std::nullopt},
    {"2", "Johanna", std::nullopt},
    {"3", "First", std::nullopt},
    {"4", "Bert", std::nullopt},
};

QStringList names(const QList<MentionMember>& list)
{
    QStringList out;
    for (const auto& m : list)
        out << m.fullName;
    return out;
}

TEST(MentionComposerState, OpensFiltersAndCloses)
{
    struct Case {
        QString text;
        bool open;
        QStringList offered; // when open
    };
    // Matching ignores case and finds the filter anywhere in a name: "an" finds Anna Berg and
    // Johanna, "BER" finds Anna Berg and Bert. A trailing space closes the picker after the
    // complete name First, but not after Anna, which still leads to Anna Berg.
    const std::vector<Case> cases {
        {"Hallo", false, {}},
        {"Hallo @", true, {"Anna Berg", "Johanna", "First", "Bert"}},
        {"Hallo @an", true, {"Anna Berg", "Johanna"}},
        {"Hallo @an\n", false, {}},
        {"Hallo @First ", false, {}},
        {"Hallo @Anna ", true, {"Anna Berg"}},
        {"a@b@BER", true, {"Anna Berg", "Bert"}},
    };
    for (const Case& c : cases) {
        MentionComposerState state;
        state.updateMentionState(c.text, members);
        EXPECT_EQ(state.showMentionPicker(), c.open) << c.text.toStdString();
        if (c.open) {
            EXPECT_EQ(names(state.filteredMembers(members)), c.offered) << c.text.toStdString();
        }
    }
}

TEST(MentionComposerState, FocusLossKeepsTheFilter)
{
    MentionComposerState state;
    state.updateMentionState("@jo", members);
    state.focusLost();
    EXPECT_FALSE(state.showMentionPicker());
    EXPECT_EQ(state.mentionFilter(), "jo");
}

TEST(MentionComposerState, InsertMentionReplacesOnlyAfterTheLastAt)
{
    const MentionMember anna {"1", "Anna Berg", std::nullopt};
    EXPECT_EQ(MentionComposerState::insertMention("a@b@c", anna), "a@b@Anna_Berg ");
    EXPECT_EQ(MentionComposerState::insertMention("Hallo @An", anna), "Hallo @Anna_Berg ");
    EXPECT_EQ(MentionComposerState::insertMention("kein at", anna), "kein at");
    MentionComposerState state;
    state.updateMentionState("Hallo @Fi", members);
    const QString text = state.choose("Hallo @Fi", members[2]);
    EXPECT_EQ(text, "Hallo @First ");
    // Feeding the result back must not reopen the picker: it ends in a complete name and a space.
    state.updateMentionState(text, members);
    EXPECT_FALSE(state.showMentionPicker());
}

TEST(MentionComposerState, SendNeedsText)
{
    EXPECT_FALSE(MentionComposerState::canSend(""));
    EXPECT_FALSE(MentionComposerState::canSend(" \n\t"));
    EXPECT_TRUE(MentionComposerState::canSend(" x "));
}

TEST(MentionExtraction, Table)
{
    // u3 is listed for "@Abc" too, since its name Ab is the beginning of Abc. The empty name of u4
    // must not match, not even a bare @. A user mentioned in both spellings is returned once.
    const QMap<QString, QString> map {{"u1", "First Second"}, {"u2", "Abc"}, {"u3", "Ab"}, {"u4", ""}};
    struct Case {
        QString text;
        QStringList ids;
    };
    const std::vector<Case> cases {
        {"Danke @First_Second und @Abc", {"u1", "u2", "u3"}},
        {"Danke @First Second", {"u1"}},
        {"@First_Second @First Second", {"u1"}},
        {"ohne", {}},
        {"@", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractMentionedUserIds(c.text, map), c.ids) << c.text.toStdString();
    EXPECT_TRUE(extractMentionedUserIds("@Abc", {}).isEmpty());
}

} // namespace
