/*
 * Lets members join, list, delete and rebrand channels through DatabaseService and compares the
 * answers with the stored documents. A join touches the channel, the member's profile and a chat
 * group that names the channel, and parts of this finish after the answer, so the tests poll for
 * them. The rest covers refused joins, a missing profile, undecodable channels and the
 * notification sent after a logo change.
 */
#include "ServiceTestSupport.h"

#include "core/NotificationCenter.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

class ChannelsTest : public ServiceTest {
protected:
    // Waits for the answer and returns it whole. A refusal is an ordinary outcome with success
    // false, so the tests tell the reasons apart by the message.
    JoinOutcome join(DatabaseService& service, const QString& channelId, const QString& userId,
                     const std::optional<QString>& code = std::nullopt)
    {
        JoinOutcome outcome;
        service.joinChannel(channelId, userId, code, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        return outcome;
    }
};

} // namespace

TEST_F(ChannelsTest, JoinModes)
{
    struct Case {
        const char* name;
        // Laid over the default channel document, so a case lists only the fields that matter to
        // it.
        docdb::Map extra;
        std::optional<QString> code;
        bool joins;
        QString message;
    };
    const QString wrongCode = "Falscher oder fehlender Einladungscode.";
    // A known joinMode decides alone: "public" lets a member in even with isPublic false, and
    // "request" refuses even the right code. Without a mode, or with an unknown one, isPublic
    // decides: true opens the channel, false asks for the code. Codes are compared exactly, so
    // "k1" and " K1" do not match "K1".
    const std::vector<Case> cases = {
        {"request mode refuses even the right code", {{"joinMode", "request"}, {"inviteCode", "K1"}}, QString("K1"),
         false, "Bitte eine Beitrittsanfrage senden."},
        {"public without mode", {{"isPublic", true}}, std::nullopt, true, "Erfolgreich beigetreten!"},
        {"not public without mode needs the code", {{"isPublic", false}, {"inviteCode", "K1"}}, std::nullopt, false,
         wrongCode},
        {"unknown mode counts as missing", {{"isPublic", false}, {"joinMode", "secret"}, {"inviteCode", "K1"}},
         QString("K1"), true, "Erfolgreich beigetreten!"},
        {"code differs in case", {{"joinMode", "invite"}, {"inviteCode", "K1"}}, QString("k1"), false, wrongCode},
        {"code with spaces", {{"joinMode", "invite"}, {"inviteCode", "K1"}}, QString(" K1"), false, wrongCode},
        {"invite without stored code", {{"joinMode", "invite"}}, QString(""), false, wrongCode},
        {"public mode ignores the code", {{"joinMode", "public"}, {"isPublic", false}}, QString("x"), true,
         "Erfolgreich beigetreten!"},
    };
    auto& service = client("u");
    put("profiles/u", profileDoc("Uwe"));
    int n = 0;
    for (const auto& c : cases) {
        // A new channel for each case, ch0 to ch7, so that a join in one case cannot affect the
        // next.
        const QString id = QStringLiteral("ch%1").arg(n++);
        put("channels/" + id, channelDoc({"owner"}, c.extra));
        const JoinOutcome outcome = join(service, id, "u", c.code);
        EXPECT_EQ(outcome.success, c.joins) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        // The stored members have to agree with the answer: a refused join must not leave the user
        // in the list.
        EXPECT_EQ(strings(fields("channels/" + id), "memberIds").contains("u"), c.joins) << c.name;
    }
    const JoinOutcome missing = join(service, "gone", "u");
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.message, "Kanal nicht gefunden.");
}

TEST_F(ChannelsTest, JoinAddsTheMemberInAllThreePlaces)
{
    put("channels/ch1", channelDoc({"owner"}));
    // Two chat groups name the same channel, which shows that joining picks one while deleting
    // removes both.
    put("groups/chat1", groupDoc({"owner"}, {{"channelId", "ch1"}, {"isChannel", true}}));
    put("groups/chat2", groupDoc({"owner"}, {{"channelId", "ch1"}, {"isChannel", true}}));
    put("profiles/u", profileDoc("Uwe"));
    auto& service = client("u");

    const JoinOutcome outcome = join(service, "ch1", "u");
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(strings(fields("channels/ch1"), "memberIds").contains("u"));
    EXPECT_EQ(strings(fields("profiles/u"), "joinedChannelIds"), QStringList{"ch1"});
    // The sync runs alongside; only the first chat group of the query gets the member.
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/chat1"), "memberIds").contains("u"); }));
    EXPECT_FALSE(strings(fields("groups/chat2"), "memberIds").contains("u"));

    // Joining again repairs the profile and reports the member as joined.
    put("profiles/u", profileDoc("Uwe"));
    const JoinOutcome again = join(service, "ch1", "u");
    EXPECT_FALSE(again.success);
    EXPECT_EQ(again.message, "Du bist diesem Kanal bereits beigetreten.");
    // Polled, since the profile may be repaired after the answer has come.
    ASSERT_TRUE(waitUntil([&] { return strings(fields("profiles/u"), "joinedChannelIds") == QStringList{"ch1"}; }));

    // Deleting the channel (its owner does) deletes every chat group naming it.
    members({"owner"});
    Outcome deleted;
    client("owner").deleteChannel("ch1", deleted.completion());
    ASSERT_TRUE(deleted.wait());
    EXPECT_FALSE(deleted.error);
    EXPECT_FALSE(exists("channels/ch1"));
    EXPECT_FALSE(exists("groups/chat1"));
    EXPECT_FALSE(exists("groups/chat2"));
}

TEST_F(ChannelsTest, JoinWithoutProfileStillSucceeds)
{
    put("channels/ch1", channelDoc({"owner"}));
    // Without a profile the access rules count no one as a member of the
    // congregation; the service must still cope where a host lets it through.
    m_engine->setRules(nullptr);
    auto& service = client("u");
    // The channel membership counts. That the profile could not be updated changes the message,
    // not the success.
    const JoinOutcome outcome = join(service, "ch1", "u");
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, "Erfolgreich beigetreten (Profil konnte nicht vollständig aktualisiert werden).");
}

TEST_F(ChannelsTest, ListsDecodableChannelsOfTheCongregation)
{
    // Only ch1 should be listed: ch2 belongs to another congregation, and ch3 has no createdBy and
    // cannot be decoded. A broken channel is left out without spoiling the list.
    put("channels/ch1", channelDoc({}));
    put("channels/ch2", channelDoc({}, {{"churchId", "c2"}}));
    docdb::Map broken = channelDoc({});
    broken.erase("createdBy");
    put("channels/ch3", broken);
    members({"u"});
    auto& service = client("u");
    QList<Channel> listed;
    bool done = false;
    service.fetchChannels("c1", [&](const QList<Channel>& channels) {
        listed = channels;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id, "ch1");
}

TEST_F(ChannelsTest, LogoChangeNotifiesAfterCompletion)
{
    put("channels/ch1", channelDoc({}));
    members({"owner"});
    auto& service = client("owner");
    QStringList posted;
    // Ends the connection when the test ends. It is declared after posted and so destroyed first,
    // which keeps the handler from writing to a list that is gone.
    QObject context;
    QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &context,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == NotificationCenter::channelAvatarDidUpdate)
                             posted << info.value("channelId").toString();
                     });
    Outcome outcome;
    // The notification must not have arrived yet when the completion runs, so the caller hears of
    // its own change first.
    service.updateChannelLogo("ch1", "https://x/logo.png", [&](const std::optional<AppError>& e) {
        EXPECT_TRUE(posted.isEmpty());
        outcome.completion()(e);
    });
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QStringList{"ch1"});
    EXPECT_EQ(text(fields("channels/ch1"), "logoUrl"), "https://x/logo.png");
}
