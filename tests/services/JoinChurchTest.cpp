/*
 * Checks what joining a congregation does to the user's profile document. The fixture stores three
 * congregations and a profile with staff rights in c1; each test joins through the service, waits
 * for the answer and reads the stored documents back. Covered are a move to another congregation,
 * a repeat join of the current one, and joins that fail.
 */
#include "ServiceTestSupport.h"

using namespace service_test;

namespace {

class JoinChurchTest : public ServiceTest {
protected:
    void SetUp() override
    {
        put("churches/c1", {{"founderId", "boss"}, {"name", "Alt"}});
        // Only c2 names u1 as founder, so the role u1 ends up with shows which congregation's
        // founderId was compared.
        put("churches/c2", {{"founderId", "u1"}, {"name", "Neu"}});
        put("churches/c3", {{"founderId", "boss"}, {"name", "Dritte"}});
        put("profiles/u1", profileDoc("Anna", {{"churchId", "c1"},
                                               {"role", "staff"},
                                               {"customPermissions", docdb::Map{{"canPostNews", true}}},
                                               {"permissionsValidUntil", at("2030-01-01T00:00:00")}}));
    }
    // An empty result means success, which is why tests write ASSERT_FALSE(join(...)).
    std::optional<AppError> join(const QString& user, const QString& church)
    {
        Outcome outcome;
        client(user).joinChurch(user, church, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        return outcome.error;
    }
};

} // namespace

TEST_F(JoinChurchTest, RightsNeverCarryOverAndTheNamedFounderFounds)
{
    ASSERT_FALSE(join("u1", "c3"));
    docdb::Map profile = fields("profiles/u1");
    EXPECT_EQ(text(profile, "churchId"), "c3");
    EXPECT_EQ(text(profile, "role"), "member");
    EXPECT_EQ(profile.count("customPermissions"), 0u);
    EXPECT_EQ(profile.count("permissionsValidUntil"), 0u);
    EXPECT_EQ(text(profile, "fullName"), "Anna");

    // By now u1 is a plain member of c3, so the founder role can only come from c2.
    ASSERT_FALSE(join("u1", "c2"));
    EXPECT_EQ(text(fields("profiles/u1"), "role"), "founder");
}

TEST_F(JoinChurchTest, JoiningTheCurrentCongregationKeepsTheRights)
{
    ASSERT_FALSE(join("u1", "c1"));
    const docdb::Map profile = fields("profiles/u1");
    EXPECT_EQ(text(profile, "role"), "staff");
    EXPECT_EQ(profile.count("customPermissions"), 1u);
    EXPECT_EQ(profile.count("permissionsValidUntil"), 1u);
}

TEST_F(JoinChurchTest, AFailedJoinChangesNothing)
{
    // No profile document: the join fails and writes nothing.
    EXPECT_TRUE(join("ghost", "c1").has_value());
    EXPECT_FALSE(exists("profiles/ghost"));
    // Nor is a congregation that does not exist joined.
    const docdb::Map before = fields("profiles/u1");
    EXPECT_TRUE(join("u1", "nowhere").has_value());
    EXPECT_EQ(fields("profiles/u1"), before);
}
