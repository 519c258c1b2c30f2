/*
 * Checks how a profile document turns into a role and a set of member rights. The decision
 * function is tested alone with a table, then through a manager whose clock the test moves by
 * hand, and last through a manager listening to a real document in the fixture's database.
 * Profiles enter the manager either by applyProfile or by the listener, and an expiry date makes
 * it arm a timer after which the rights lapse.
 */
#include "services/PermissionManager.h"

#include "../ViewModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A fixed moment stands in for the current time, so expiry cases can be placed a single
// millisecond before or after it.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

docdb::Value at(qint64 msFromNow)
{
    return docdb::Timestamp::fromDateTime(kNow.addMSecs(msFromNow));
}

docdb::Map perms(std::initializer_list<std::pair<const QString, docdb::Value>> entries)
{
    return docdb::Map(entries);
}

const MemberRights kAll = MemberRights::all(true);
const MemberRights kNone {};
// The fourth flag is the right to post news: the table expects this value for a map holding just
// canPostNews.
const MemberRights kPostOnly {false, false, false, true, false, false};
const docdb::Map kFullMap = perms({{"canEditCalendar", true},   {"canEditChurchDetails", true},
                                   {"canManageMembers", true},  {"canPostNews", true},
                                   {"canCreateChannels", true}, {"canReserveRooms", true}});

struct Row {
    const char* name;
    docdb::Map profile;
    QString role;
    MemberRights rights;
};

// Founders, in English or German spelling and in any letter case including the umlaut, get full
// rights whatever their expiry or map says. For others an expiry in the past removes everything,
// and a valid map decides entry by entry. One non-boolean value discards the whole map: a member
// then has nothing, even with canPostNews true beside it, while an admin is treated as having no
// map and gets everything. The role is returned as written, or "member" when it is missing or not
// text.
TEST(PermissionDecision, Table)
{
    const std::vector<Row> rows = {
        {"founder any case, expired, empty map",
         {{"role", "GrÜnDeR"}, {"permissionsValidUntil", at(-1)}, {"customPermissions", docdb::Map {}}},
         "GrÜnDeR", kAll},
        {"Founder", {{"role", "Founder"}, {"customPermissions", perms({{"canPostNews", false}})}}, "Founder", kAll},
        {"admin without map", {{"role", "admin"}}, "admin", kAll},
        {"admin with one entry", {{"role", "admin"}, {"customPermissions", perms({{"canPostNews", true}})}}, "admin",
         kPostOnly},
        {"admin expired", {{"role", "Admin"}, {"permissionsValidUntil", at(-1)}}, "Admin", kNone},
        {"member full map", {{"role", "member"}, {"customPermissions", kFullMap}}, "member", kAll},
        {"member with a non-boolean value",
         {{"role", "member"}, {"customPermissions", perms({{"canPostNews", true}, {"canReserveRooms", "ja"}})}},
         "member", kNone},
        {"admin with a non-boolean value",
         {{"role", "admin"}, {"customPermissions", perms({{"canPostNews", 1}})}}, "admin", kAll},
        {"map not a map", {{"role", "member"}, {"customPermissions", "alles"}}, "member", kNone},
        {"expiry in the future", {{"role", "member"}, {"customPermissions", kFullMap}, {"permissionsValidUntil", at(1)}},
         "member", kAll},
        {"expiry exactly now still valid",
         {{"role", "member"}, {"customPermissions", kFullMap}, {"permissionsValidUntil", at(0)}}, "member", kAll},
        {"expiry not a timestamp",
         {{"role", "member"}, {"customPermissions", kFullMap}, {"permissionsValidUntil", "gestern"}}, "member", kAll},
        {"no role", {{"customPermissions", perms({{"canPostNews", true}})}}, "member", kPostOnly},
        {"role not a text", {{"role", 3}}, "member", kNone},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message, since the rows share the same two checks.
        SCOPED_TRACE(row.name);
        const RightsDecision decision = PermissionManager::decide(row.profile, kNow);
        EXPECT_EQ(decision.role, row.role);
        EXPECT_EQ(decision.rights, row.rights);
    }
}

class PermissionManagerTest : public ::testing::Test {
protected:
    QDateTime now = kNow;
    // The clock lambda reads the member on each call, so assigning to it moves the manager's time.
    // The empty user id means signed out, and no database is needed because profiles are applied
    // directly.
    PermissionManager manager {nullptr, [] { return QString(); }, [this] { return now; }};
};

TEST_F(PermissionManagerTest, CustomRightsStopAtTheirExpiry)
{
    // Two changes are expected in total: the right is gained with the profile and lost at expiry.
    // The refresh at exactly 5000 ms must not add a third.
    int postChanges = 0;
    QObject::connect(&manager, &PermissionManager::canPostNewsChanged, [&] { ++postChanges; });
    manager.applyProfile({{"role", "admin"}, {"permissionsValidUntil", at(5000)}});
    EXPECT_EQ(manager.rights(), kAll);
    // The expiry moment itself still counts as valid, so the timer may aim one millisecond past
    // it, at 5001. The lower bound leaves a second for a slow test run.
    EXPECT_GT(manager.expiryTimerRemaining(), 4000);
    EXPECT_LE(manager.expiryTimerRemaining(), 5001);

    now = kNow.addMSecs(5000); // the last valid moment
    manager.refreshExpiry();
    EXPECT_EQ(manager.rights(), kAll);

    now = kNow.addMSecs(5001);
    manager.refreshExpiry();
    EXPECT_EQ(manager.rights(), kNone);
    EXPECT_EQ(manager.role(), "admin");
    // A remaining time of -1 means that no timer is running; once the rights have lapsed there is
    // nothing left to wait for.
    EXPECT_EQ(manager.expiryTimerRemaining(), -1);
    EXPECT_EQ(postChanges, 2);
}

TEST_F(PermissionManagerTest, FoundersAndLapsedRightsNeedNoTimer)
{
    manager.applyProfile({{"role", "founder"}, {"permissionsValidUntil", at(5000)}});
    EXPECT_EQ(manager.expiryTimerRemaining(), -1);
    // The same manager receives a second profile, whose expiry is already past, so the rights are
    // taken away at once instead of through a timer.
    manager.applyProfile({{"role", "member"}, {"permissionsValidUntil", at(-5000)}});
    EXPECT_EQ(manager.expiryTimerRemaining(), -1);
    EXPECT_EQ(manager.rights(), kNone);
}

TEST_F(PermissionManagerTest, StopListeningResetsEverything)
{
    manager.applyProfile({{"role", "founder"}});
    int roleChanges = 0;
    // Connected after the profile was applied, so the counter sees just the change back from
    // "founder" to "member".
    QObject::connect(&manager, &PermissionManager::roleChanged, [&] { ++roleChanges; });
    manager.stopListening();
    EXPECT_EQ(manager.rights(), kNone);
    EXPECT_EQ(manager.role(), "member");
    EXPECT_EQ(roleChanges, 1);
}

TEST_F(PermissionManagerTest, StartListeningWhileSignedOutChangesNothing)
{
    manager.applyProfile({{"role", "founder"}});
    // With an empty user id there is no profile to follow, and the call must leave the rights
    // applied earlier untouched.
    manager.startListening();
    EXPECT_FALSE(manager.isListening());
    EXPECT_EQ(manager.rights(), kAll);
}

} // namespace

namespace {

class PermissionListenerTest : public EngineFixture {
protected:
    // The user id is looked up through the fixture when the manager asks for it, and here the
    // manager works on the real test database.
    PermissionManager manager {db.get(), [this] { return uid; }};
};

TEST_F(PermissionListenerTest, FollowsTheProfileAndClearsWhenItIsGone)
{
    put("profiles/u1", {{"role", "founder"}});
    manager.startListening();
    ASSERT_TRUE(testing_support::waitUntil([&] { return manager.rights() == kAll; }));
    EXPECT_EQ(manager.role(), "founder");

    // Deleting the document must be treated like a profile without rights, not as a reason to keep
    // the last known founder state.
    docdb::Mutation remove;
    remove.kind = docdb::Mutation::Kind::Delete;
    remove.path = "profiles/u1";
    ASSERT_FALSE(engine->applyCommitAndWait({remove}).error);
    // The commit is finished at this point, but the listener hears of it later, hence the wait.
    ASSERT_TRUE(testing_support::waitUntil([&] { return manager.rights() == kNone; }));
    EXPECT_EQ(manager.role(), "member");
}

} // namespace
