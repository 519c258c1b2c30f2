/*
 * Exercises PollVoting::options, which takes the raw option maps of a poll, the chosen option id,
 * the user and the single or multiple mode, and returns a new option list or nothing. The tests
 * compare the voter lists before and after a vote, check that other keys and the input survive,
 * and cover the refusals with their errors. Options are built as maps, not decoded records, so
 * that missing and malformed keys can be tried too.
 */
#include "models/PollVoting.h"

#include <gtest/gtest.h>

using docdb::Map;
using docdb::Value;

namespace {

// std::nullopt leaves the voterIds key out, whereas an empty list stores it as an empty list; the
// tests rely on that difference.
Map option(const char* id, std::optional<QStringList> voters)
{
    Map m { { "id", id }, { "text", QStringLiteral("Antwort %1").arg(id) } };
    if (voters)
        m.insert({ "voterIds", *voters });
    return m;
}

// The voter lists of a result, in option order.
QList<QStringList> votersOf(const QList<Map>& options)
{
    QList<QStringList> lists;
    // Requires a proper text list in every option, which holds for results because options without
    // a usable list are given one.
    for (const Map& o : options)
        lists.push_back(*o.at(QStringLiteral("voterIds")).asStringList());
    return lists;
}

} // namespace

TEST(PollVoting, AppliesTheVote)
{
    const QStringList none;
    // Choosing an option the user already voted for withdraws that vote and touches nothing else,
    // even in single mode: with "me" in A and B, choosing A leaves B's vote. Otherwise "me" is
    // appended to the chosen option, and in single mode removed from the others. Of two options
    // with id "A" the first is chosen and the second treated as another option. A numeric id such
    // as 7 matches nothing.
    const struct {
        const char* name;
        QList<Map> options;
        const char* selecting;
        bool multiple;
        QList<QStringList> voters;
    } cases[] = {
        { "single: move the vote",
          { option("A", QStringList { "x" }), option("B", QStringList { "me", "y" }), option("C", QStringList { "z" }) },
          "A", false, { { "x", "me" }, { "y" }, { "z" } } },
        { "single: withdraw leaves others",
          { option("A", QStringList { "me" }), option("B", QStringList { "me" }) },
          "A", false, { none, { "me" } } },
        { "multiple: add keeps others",
          { option("A", none), option("B", QStringList { "me" }) }, "A", true, { { "me" }, { "me" } } },
        { "multiple: withdraw", { option("A", QStringList { "me", "x" }) }, "A", true, { { "x" } } },
        { "listed twice: withdrawn fully",
          { option("A", QStringList { "me", "x", "me" }) }, "A", false, { { "x" } } },
        { "missing voterIds", { option("A", std::nullopt) }, "A", false, { { "me" } } },
        { "duplicate id: first one chosen",
          { option("A", none), option("A", QStringList { "me" }) }, "A", false, { { "me" }, none } },
        { "empty and id-less options get lists",
          { Map {}, Map { { "id", 7 } }, option("A", none) }, "A", false, { none, none, { "me" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = PollVoting::options(c.options, QString::fromLatin1(c.selecting),
                                                QStringLiteral("me"), c.multiple);
        ASSERT_TRUE(result);
        EXPECT_EQ(votersOf(*result), c.voters);
    }
}

TEST(PollVoting, KeepsOtherKeysAndRepairsMalformedVoterLists)
{
    // Built without voterIds first, because insert would not replace a key that already exists.
    Map odd = option("B", std::nullopt);
    odd.insert({ "voterIds", "me" }); // a single text, not a list
    const QList<Map> input { option("A", QStringList {}), odd };
    const auto result = PollVoting::options(input, QStringLiteral("B"), QStringLiteral("me"), false);
    ASSERT_TRUE(result);
    // The single text "me" does not count as a vote. If it did, choosing B would withdraw it and
    // leave an empty list.
    EXPECT_EQ(votersOf(*result), (QList<QStringList> { {}, { "me" } }));
    EXPECT_EQ(result->at(1).at(QStringLiteral("text")), Value("Antwort B"));
    EXPECT_EQ(input[1].at(QStringLiteral("voterIds")), Value("me")); // input untouched
}

TEST(PollVoting, RefusesUnavailableAndOversizedPolls)
{
    QList<Map> ten;
    // The ids run from "0" to "9", so "10" below is a new id and "x" matches nothing.
    for (int i = 0; i < 10; ++i)
        ten.push_back(option(QByteArray::number(i).constData(), QStringList {}));
    QList<Map> eleven = ten;
    eleven.push_back(option("10", QStringList {}));

    using PollVoting::Failure;
    // Ten options are still allowed, eleven are not. The id is judged before the size: eleven
    // options with the unknown id "x" give unavailable, not tooManyOptions. An empty failure marks
    // a vote that must succeed.
    const struct {
        const char* name;
        QList<Map> options;
        const char* selecting;
        const char* userId;
        std::optional<Failure> failure;
    } cases[] = {
        { "ten options", ten, "9", "me", std::nullopt },
        { "eleven options", eleven, "0", "me", Failure::tooManyOptions },
        { "eleven options, unknown id", eleven, "x", "me", Failure::unavailable },
        { "unknown id", ten, "x", "me", Failure::unavailable },
        { "empty user id", ten, "1", "", Failure::unavailable },
        { "no options", {}, "1", "me", Failure::unavailable },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppError error;
        const auto result = PollVoting::options(c.options, QString::fromLatin1(c.selecting),
                                                QString::fromLatin1(c.userId), false, &error);
        EXPECT_EQ(result.has_value(), !c.failure);
        if (c.failure) {
            EXPECT_EQ(error, PollVoting::error(*c.failure));
        }
    }
    EXPECT_EQ(PollVoting::error(Failure::tooManyOptions).message,
              QStringLiteral("Diese Umfrage enthält mehr als zehn Antworten und kann nicht "
                             "abgestimmt werden."));
}
