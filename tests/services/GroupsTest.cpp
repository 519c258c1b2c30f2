/*
 * Covers direct chats, group lists, membership, picture changes and leaving a group together with
 * its channel. The tests seed documents, act through a client for one user and compare the stored
 * documents afterwards. directChat() turns the asynchronous creation into a plain return value. To
 * see how an operation behaves when one of its writes fails, a test installs DenyPathRules on the
 * engine, which refuses writes below a chosen path.
 */
#include "ServiceTestSupport.h"

#include "core/NotificationCenter.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

class GroupsTest : public ServiceTest {
protected:
    UserProfile profile(const QString& id, const QString& fullName, std::optional<QString> churchId = "c1")
    {
        UserProfile p;
        p.id = id;
        p.username = id;
        p.fullName = fullName;
        p.role = "member";
        p.churchId = churchId;
        return p;
    }
    // Blocks until the completion has run and returns its id and error as a pair; a timeout is
    // recorded as a test failure.
    std::pair<std::optional<QString>, std::optional<AppError>> directChat(DatabaseService& service, const QString& me,
                                                                           const UserProfile& target)
    {
        bool done = false;
        std::pair<std::optional<QString>, std::optional<AppError>> result;
        service.createDirectChat(me, target, [&](const std::optional<QString>& id, const std::optional<AppError>& e) {
            result = {id, e};
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return result;
    }
};

} // namespace

// The id is built from both user ids in sorted order, so b7 with a3 and a3 with b7 lead to the
// same document, and whoever comes second finds the existing chat.
TEST_F(GroupsTest, DirectChatIdIsSortedAndSharedByBothSides)
{
    EXPECT_EQ(DatabaseService::directChatId("b7", "a3"), "direct_a3_b7");
    EXPECT_EQ(DatabaseService::directChatId("a3", "b7"), "direct_a3_b7");

    put("profiles/b7", profileDoc("Berta"));
    put("profiles/a3", profileDoc("Anton"));
    auto& berta = client("b7");
    auto [id, error] = directChat(berta, "b7", profile("a3", "Anton"));
    ASSERT_FALSE(error);
    EXPECT_EQ(id, "direct_a3_b7");
    docdb::Map chat = fields("groups/direct_a3_b7");
    // Unlike the id, the member list is not sorted: the user who started the chat comes first.
    EXPECT_EQ(strings(chat, "memberIds"), (QStringList{"b7", "a3"}));
    EXPECT_EQ(text(chat, "churchId"), "c1");
    EXPECT_EQ(text(chat, "name"), "Anton");
    EXPECT_EQ(chat.at("isChannel"), docdb::Value(false));
    EXPECT_EQ(chat.count("isReadOnlyForMembers"), 0u);
    EXPECT_EQ(text(chat, "lastMessageText"), "Der Chat wurde gestartet.");
    EXPECT_EQ(text(chat.at("memberNames").toMap(), "b7"), "Berta");

    // The other side finds the chat and only refreshes the names.
    auto& anton = client("a3");
    auto [again, againError] = directChat(anton, "a3", profile("b7", "Berta Neu"));
    ASSERT_FALSE(againError);
    EXPECT_EQ(again, "direct_a3_b7");
    chat = fields("groups/direct_a3_b7");
    // Opening the chat from the other side must not rewrite the member order.
    EXPECT_EQ(strings(chat, "memberIds"), (QStringList{"b7", "a3"}));
    // Anton has no profile document: the chat keeps the name it has for him.
    EXPECT_EQ(text(chat.at("memberNames").toMap(), "a3"), "Anton");
    // The name comes from the profile passed as the target, so the newer "Berta Neu" replaces the
    // stored "Berta".
    EXPECT_EQ(text(chat.at("memberNames").toMap(), "b7"), "Berta Neu");
}

// The completion has to run inside the call. There is no wait before the final check, so a delayed
// answer would fail the test.
TEST_F(GroupsTest, DirectChatWithTargetWithoutIdIsRefusedAtOnce)
{
    auto& service = client("a");
    UserProfile target = profile("x", "X");
    target.id.reset();
    bool called = false;
    service.createDirectChat("a", target, [&](const std::optional<QString>& id, const std::optional<AppError>& e) {
        called = true;
        EXPECT_FALSE(id);
        // An ASSERT inside the lambda leaves the lambda and not the test, which is why the called
        // flag is still checked outside.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message, "Ungültige Nutzer-ID");
        EXPECT_EQ(e->code, 400);
    });
    EXPECT_TRUE(called);
}

// Four groups are stored and two must be listed: "other" does not contain the user, and "broken"
// lacks the lastMessageAt needed to decode it. The listener and the one-time fetch have to agree
// on this.
TEST_F(GroupsTest, ListsOnlyDecodableGroupsOfTheMemberNewestFirst)
{
    put("groups/old", groupDoc({"a"}));
    put("groups/new", groupDoc({"a", "b"}, {{"lastMessageAt", at("2026-04-01T10:00:00")}}));
    put("groups/other", groupDoc({"b"}));
    docdb::Map broken = groupDoc({"a"});
    // Removes a single required field, so the rest of the document is still a proper group of "a".
    broken.erase("lastMessageAt");
    put("groups/broken", broken);
    auto& service = client("a");

    QList<ChatGroup> listed;
    auto reg = service.listenToGroups("a", [&](const QList<ChatGroup>& groups) { listed = groups; });
    ASSERT_TRUE(waitUntil([&] { return listed.size() == 2; }));
    EXPECT_EQ(listed[0].id, "new");
    EXPECT_EQ(listed[1].id, "old");
    reg.remove();

    bool done = false;
    service.fetchGroups("a", [&](const QList<ChatGroup>& groups, const std::optional<AppError>& e) {
        EXPECT_FALSE(e);
        EXPECT_EQ(groups.size(), 2);
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));
}

// b is already a member when b and c are added, so the list must grow by c alone. Removing b must
// clear the admin entry too, or a non-member would keep admin rights.
TEST_F(GroupsTest, MembersAddedOnceAndRemovedFromAdmins)
{
    put("groups/g1", groupDoc({"a", "b"}, {{"adminIds", QStringList{"a", "b"}}}));
    members({"a", "b", "c"});
    auto& service = client("a");
    Outcome add;
    service.addMembersToGroup("g1", {"b", "c"}, add.completion());
    ASSERT_TRUE(add.wait());
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), (QStringList{"a", "b", "c"}));
    Outcome remove;
    service.removeMemberFromGroup("g1", "b", remove.completion());
    ASSERT_TRUE(remove.wait());
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), (QStringList{"a", "c"}));
    EXPECT_EQ(strings(fields("groups/g1"), "adminIds"), QStringList{"a"});
}

// A picture change has to be announced app-wide, but not before the caller has received its own
// completion.
TEST_F(GroupsTest, PictureChangePostsNotificationAfterCompletion)
{
    put("groups/g1", groupDoc({"a"}));
    auto& service = client("a");
    QStringList posted;
    // Declared after posted and therefore destroyed before it, which disconnects the lambda while
    // the list it refers to still exists.
    QObject context;
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &context,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == NotificationCenter::groupAvatarDidUpdate)
                             posted << info.value("groupId").toString();
                     });
    // Pairs an update with whether it must notify. Either picture field counts if it holds a
    // string; a number in avatarUrl or a mere change of name does not.
    const std::vector<std::pair<docdb::Map, bool>> cases = {
        {{{"avatarUrl", "https://x/a.jpg"}}, true},
        {{{"groupImageUrl", "https://x/b.jpg"}}, true},
        {{{"avatarUrl", 5}}, false},
        {{{"name", "Neu"}}, false},
    };
    for (const auto& [updates, notifies] : cases) {
        posted.clear();
        Outcome outcome;
        // Wraps the completion to look at posted at the moment of the answer, then passes the
        // result on so that outcome.wait() can finish.
        service.updateGroupDetails("g1", updates, [&](const std::optional<AppError>& e) {
            EXPECT_TRUE(posted.isEmpty()) << "posted before the completion";
            outcome.completion()(e);
        });
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.error);
        // The notification follows the completion, so pending events are processed before posted
        // is compared. This also gives an unwanted notification the chance to show up.
        testing_support::drainEvents();
        EXPECT_EQ(posted, notifies ? QStringList{"g1"} : QStringList{});
    }
    posted.clear();
    Outcome missing;
    // A failed update must not announce a picture, even though the field itself would qualify.
    service.updateGroupDetails("gone", {{"avatarUrl", "https://x/a.jpg"}}, missing.completion());
    ASSERT_TRUE(missing.wait());
    EXPECT_TRUE(missing.error);
    testing_support::drainEvents();
    EXPECT_TRUE(posted.isEmpty());
}

// Refuses writes to paths that start with the given prefix and permits the rest. User and document
// contents are ignored, so a test can make one step of a longer operation fail.
class DenyPathRules : public docdb::Rules {
public:
    explicit DenyPathRules(QString prefix)
        : m_prefix(std::move(prefix))
    {
    }
    std::optional<docdb::Error> checkWrite(const QString&, const QString& path, const std::optional<docdb::Map>&,
                                           const std::optional<docdb::Map>&) override
    {
        if (path.startsWith(m_prefix))
            return docdb::Error{docdb::Error::Code::PermissionDenied, "Nicht erlaubt."};
        return std::nullopt;
    }

private:
    QString m_prefix;
};

// Leaving touches three documents: the user disappears from members and admins of the group, from
// members and writers of the channel, and the channel disappears from the profile. ch2 has to stay
// in the profile.
TEST_F(GroupsTest, LeavingUpdatesGroupChannelAndProfile)
{
    put("groups/g1", groupDoc({"a", "b"}, {{"adminIds", QStringList{"b"}}}));
    put("channels/ch1", channelDoc({"a", "b"}, {{"writerIds", QStringList{"b"}}}));
    put("profiles/b", profileDoc("Bo", {{"joinedChannelIds", QStringList{"ch1", "ch2"}}}));
    auto& service = client("b");
    Outcome outcome;
    service.leaveGroupOrChannel("g1", QStringLiteral("ch1"), "b", outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), QStringList{"a"});
    EXPECT_TRUE(strings(fields("groups/g1"), "adminIds").isEmpty());
    EXPECT_EQ(strings(fields("channels/ch1"), "memberIds"), QStringList{"a"});
    EXPECT_TRUE(strings(fields("channels/ch1"), "writerIds").isEmpty());
    EXPECT_EQ(strings(fields("profiles/b"), "joinedChannelIds"), QStringList{"ch2"});
}

TEST_F(GroupsTest, LeavingReportsAFailedChannelUpdateAfterTheProfileStep)
{
    put("groups/g1", groupDoc({"a", "b"}));
    put("channels/ch1", channelDoc({"a", "b"}));
    put("profiles/b", profileDoc("Bo", {{"joinedChannelIds", QStringList{"ch1"}}}));
    // Installed once the channel has been seeded. From here on the channel step of leaving fails,
    // while the writes to the group and the profile are still permitted.
    m_engine->setRules(std::make_shared<DenyPathRules>("channels/"));
    auto& service = client("b");
    Outcome outcome;
    service.leaveGroupOrChannel("g1", QStringLiteral("ch1"), "b", outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.error.has_value());
    // The channel error must be reported once, at the end, and must not stop the profile step,
    // whose result is checked below.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(strings(fields("groups/g1"), "memberIds"), QStringList{"a"});
    EXPECT_TRUE(strings(fields("profiles/b"), "joinedChannelIds").isEmpty());
}
