/*
 * Drives chat pushes through a real host: a commit reaches the document engine, its feed brings
 * the message to the messaging engine, and that hands the push to the account delivery recorded in
 * `delivered` and to the devices whose tokens the recipients registered. Documents are written
 * either directly through the engine, past the access rules, or over a connection as a member
 * whose commit is checked. Pushes arrive asynchronously, so a test waits for one it expects and
 * only then judges counts and absences. Text cleaning, fallback texts and the persistence of
 * tokens and topics are checked on the engine and client directly.
 */
#include "HostedTestSupport.h"

#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/messaging/MessagingClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace messaging;

namespace {

// The client takes ownership of its presenter through the options, so the shown texts go into a
// vector that the test can still read afterwards.
class RecordingPresenter : public NotificationPresenter {
public:
    explicit RecordingPresenter(std::vector<std::pair<QString, QString>>* shown) : m_shown(shown) { }
    void show(const QString& title, const QString& body) override { m_shown->emplace_back(title, body); }

private:
    // Not owned: it points at the `shown` of the Device that owns the client, so it holds only as
    // long as that Device stays in place.
    std::vector<std::pair<QString, QString>>* m_shown;
};

// One member's device: a messaging client with its own token, the pushes it
// received and the notifications it showed.
struct Device {
    // A Device must stay where it was constructed: its presenter keeps the address of `shown` and
    // the push handler captures `this`. A token path is given only where a second client has to
    // find the same token again.
    Device(const std::shared_ptr<MessagingEngine>& engine, const QString& tokenPath = {})
    {
        MessagingClient::Options options;
        options.tokenPath = tokenPath;
        options.presenter = std::make_unique<RecordingPresenter>(&shown);
        // The options are moved because they hold the presenter in a unique_ptr and cannot be
        // copied.
        client = std::make_unique<MessagingClient>(engine, std::move(options));
        QObject::connect(client.get(), &MessagingClient::pushReceived,
                         [this](const QVariantMap& userInfo) { pushes.push_back(userInfo); });
    }
    std::unique_ptr<MessagingClient> client;
    std::vector<QVariantMap> pushes;
    std::vector<std::pair<QString, QString>> shown;
};

docdb::Mutation setDoc(const QString& path, const docdb::Map& fields)
{
    return docdb::Mutation{docdb::Mutation::Kind::Set, path, fields, {}};
}

// A chat message as the app writes it, with what the sender claims.
docdb::Mutation message(const QString& id, const QString& senderId, const docdb::Map& extra = {})
{
    docdb::Map fields{{QStringLiteral("senderId"), senderId},
                      {QStringLiteral("text"), QStringLiteral("Hallo")},
                      {QStringLiteral("sentAt"), docdb::Value::serverTimestamp()}};
    // `extra` is applied last and so replaces defaults of the same name: a test can send its own
    // text, or an empty one beside a poll.
    for (const auto& [key, value] : extra)
        fields[key] = value;
    return setDoc(QStringLiteral("groups/g1/messages/") + id, fields);
}

// The pushes handed to the accounts (as the network host gets them).
struct Delivered {
    QStringList uids;
    Push push;
};

class MessagingTest : public ::testing::Test {
protected:
    MessagingTest()
    {
        // Set before the first documents are written, so a push caused by the seed data would show
        // up in the counts too.
        engine()->setAccountDelivery([this](const QStringList& uids, const Push& push) { delivered.push_back({uids, push}); });
        // A congregation with a chat of Anna, Ben and Clara; Dora belongs to
        // the congregation but not to the chat; Eve to no congregation.
        const auto profile = [](const char* name, const char* church) {
            docdb::Map fields{{QStringLiteral("fullName"), QString::fromUtf8(name)}, {QStringLiteral("role"), "member"}};
            // An empty church leaves the field out altogether, so Eve's profile has no `churchId`
            // rather than an empty one.
            if (*church)
                fields[QStringLiteral("churchId")] = QString::fromUtf8(church);
            return fields;
        };
        // Two details serve later checks. Ben stands twice in `memberIds`, yet a push must list
        // him once. Eve's profile bears the name "Admin Adalbert", which Anna's refused message m0
        // claims as its sender name.
        commitAsHost({setDoc(QStringLiteral("churches/c1"), {{QStringLiteral("name"), "Gemeinde"}}),
                      setDoc(QStringLiteral("profiles/anna"), profile("Anna Alt", "c1")),
                      setDoc(QStringLiteral("profiles/ben"), profile("Ben Berg", "c1")),
                      setDoc(QStringLiteral("profiles/clara"), profile("Clara", "c1")),
                      setDoc(QStringLiteral("profiles/dora"), profile("Dora", "c1")),
                      setDoc(QStringLiteral("profiles/eve"), profile("Admin Adalbert", "")),
                      setDoc(QStringLiteral("groups/g1"),
                             {{QStringLiteral("churchId"), "c1"},
                              {QStringLiteral("memberIds"), QStringList{"anna", "ben", "clara", "ben"}}})});
    }
    // Members are destroyed in reverse order, `delivered` before `fixture`, so the callback that
    // writes to it has to be taken out while both still exist.
    ~MessagingTest() override { engine()->setAccountDelivery({}); }

    // Skips the access rules; `uid` is the account the commit is attributed to, none by default.
    // The ASSERT ends only this helper: after a failed commit the calling test runs on, marked as
    // failed.
    void commitAsHost(std::vector<docdb::Mutation> writes, const QString& uid = {})
    {
        ASSERT_FALSE(fixture.host().documents()->applyCommitAndWait(std::move(writes), uid).error);
    }
    // A member's commit, checked by the access rules; true when accepted.
    bool commitAs(const QString& uid, std::vector<docdb::Mutation> writes)
    {
        auto documents = fixture.host().documents();
        // The outer optional tells whether an answer came, the inner one whether it was an error.
        // Both this and the mutex are shared with the callback, so they stay valid for it even if
        // it runs after this function has returned.
        auto reply = std::make_shared<std::optional<std::optional<docdb::Error>>>();
        auto mutex = std::make_shared<std::mutex>();
        const uint64_t connection = documents->openConnection([reply, mutex](const docdb::ServerMessage& m) {
            std::lock_guard lock(*mutex);
            // Other messages on the connection are passed over. An accepted commit has an empty
            // error, and assigning that still fills the outer optional, which is what the wait
            // below looks for.
            if (m.type == docdb::ServerMessage::Type::CommitResult)
                *reply = m.error;
        });
        docdb::ClientMessage commit;
        commit.type = docdb::ClientMessage::Type::Commit;
        // A constant id is enough because each call opens a connection of its own and sends one
        // request on it.
        commit.requestId = 1;
        commit.uid = uid;
        commit.writes = std::move(writes);
        documents->receive(connection, std::move(commit));
        const bool answered = testing_support::waitUntil([&] {
            std::lock_guard lock(*mutex);
            return reply->has_value();
        });
        documents->closeConnection(connection);
        std::lock_guard lock(*mutex);
        // `answered` is tested first because `**reply` may not be read while the outer optional is
        // empty. A commit without an answer in time therefore returns false, just as a refused one
        // does.
        return answered && !**reply;
    }
    // Waits for the push of `messageId`; everything the feed brought before
    // it has been handled by then.
    void awaitPush(const QString& messageId)
    {
        // Searches all recorded pushes rather than the last one, so it also succeeds when the push
        // came before the wait began or others followed it.
        ASSERT_TRUE(testing_support::waitUntil([&] {
            return std::any_of(delivered.begin(), delivered.end(), [&](const Delivered& d) {
                return d.push.data.value(QStringLiteral("messageId")).toString() == messageId;
            });
        }));
    }
    const std::shared_ptr<MessagingEngine>& engine() { return fixture.host().messages(); }

    hosted_test::HostFixture fixture;
    std::vector<Delivered> delivered;
};

TEST_F(MessagingTest, AChatPushGoesToTheChatsMembersWithTheSendersProfileName)
{
    Device ben(engine()), clara(engine()), dora(engine());
    // Dora registers a token as well, so that her empty `pushes` later comes from the choice of
    // recipients and not from a device nobody could reach.
    commitAsHost({setDoc(QStringLiteral("users/ben"), {{QStringLiteral("fcmToken"), ben.client->fcmToken()}}),
                  setDoc(QStringLiteral("users/clara"), {{QStringLiteral("fcmToken"), clara.client->fcmToken()}}),
                  setDoc(QStringLiteral("users/dora"), {{QStringLiteral("fcmToken"), dora.client->fcmToken()}})});
    // A sender name other than the profile's is refused; the recipients a
    // message claims are not used.
    const QString text = QStringLiteral("<b>Klick</b>\u202E hier:\n\n https://boese.example ") + QString(400, u'x');
    EXPECT_FALSE(commitAs(QStringLiteral("anna"),
                          {message(QStringLiteral("m0"), QStringLiteral("anna"),
                                   {{QStringLiteral("senderName"), QStringLiteral("Admin Adalbert")}})}));
    ASSERT_TRUE(commitAs(QStringLiteral("anna"),
                         {message(QStringLiteral("m1"), QStringLiteral("anna"),
                                  {{QStringLiteral("senderName"), QStringLiteral("Anna Alt")},
                                   {QStringLiteral("recipientIds"), QStringList{"dora", "eve"}},
                                   {QStringLiteral("text"), text}})}));
    awaitPush(QStringLiteral("m1"));
    // One push in all: the refused m0 produced none.
    ASSERT_EQ(delivered.size(), 1u);
    // Anna is left out as the sender, Ben's double entry counts once, and the claimed recipients
    // Dora and Eve do not appear.
    EXPECT_EQ(delivered[0].uids, (QStringList{"ben", "clara"}));
    const Push& push = delivered[0].push;
    EXPECT_EQ(push.data, (QJsonObject{{"type", "chat_message"}, {"groupId", "g1"}, {"messageId", "m1"}}));
    EXPECT_EQ(push.title, QStringLiteral("Anna Alt"));
    // The 400 letters at the end of the text force a cut, and the closing ellipsis counts towards
    // the maximum length.
    EXPECT_EQ(push.body.size(), MessagingEngine::kMaxBodyLength);
    // Tags stay as literal text, the direction override U+202E disappears, and the line breaks
    // with the spaces around them shrink to one space.
    EXPECT_TRUE(push.body.startsWith(QStringLiteral("<b>Klick</b> hier: https://boese.example xxx")));
    EXPECT_TRUE(push.body.endsWith(QChar(0x2026)));
    // The devices get the push on a path of their own, so its arrival in `delivered` does not yet
    // mean that they have it.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !ben.pushes.empty() && !clara.pushes.empty(); }));
    // Lets events still queued run, so that a second notification for Ben or a stray push to Dora
    // would be seen by the next two checks.
    testing_support::drainEvents();
    EXPECT_EQ(ben.shown, (std::vector<std::pair<QString, QString>>{{push.title, push.body}}));
    EXPECT_TRUE(dora.pushes.empty());

    // Members as the commit leaves them: Dora joins in an earlier commit,
    // Clara leaves in the message's own. An engine started on these
    // documents (names read at its start) pushes the same.
    QObject context;
    auto restarted = MessagingEngine::open(QString());
    std::vector<Delivered> again;
    // Watching starts after m1, and `again` is expected to hold only what is committed from here
    // on.
    restarted->watchChatMessages(fixture.host().documents(), &context);
    restarted->setAccountDelivery([&](const QStringList& uids, const Push& p) { again.push_back({uids, p}); });
    const auto members = [](const QStringList& ids) {
        return setDoc(QStringLiteral("groups/g1"), {{QStringLiteral("churchId"), "c1"}, {QStringLiteral("memberIds"), ids}});
    };
    commitAsHost({members({"anna", "ben", "clara", "dora"})});
    // The member list and the message share one commit. Clara, removed in it, must get nothing,
    // while Dora is reached. With an empty text the body comes from the poll's question.
    commitAsHost({members({"anna", "ben", "dora"}),
                  message(QStringLiteral("m2"), QStringLiteral("anna"),
                          {{QStringLiteral("text"), QString()}, {QStringLiteral("poll"), docdb::Map{{QStringLiteral("question"), "Wann?"}}}})},
                 QStringLiteral("anna"));
    awaitPush(QStringLiteral("m2"));
    ASSERT_TRUE(testing_support::waitUntil([&] { return !again.empty(); }));
    for (const auto* pushes : {&delivered, &again}) {
        EXPECT_EQ(pushes->back().uids, (QStringList{"ben", "dora"}));
        EXPECT_EQ(pushes->back().push.title, QStringLiteral("Anna Alt"));
        EXPECT_EQ(pushes->back().push.body, QStringLiteral("📊 Wann?"));
    }

    // Dora moves to another congregation: the chat's pushes no longer reach her.
    commitAsHost({setDoc(QStringLiteral("profiles/dora"), {{QStringLiteral("churchId"), "c2"},
                                                           {QStringLiteral("fullName"), "Dora"}})});
    ASSERT_TRUE(commitAs(QStringLiteral("anna"), {message(QStringLiteral("m3"), QStringLiteral("anna"))}));
    awaitPush(QStringLiteral("m3"));
    // Two, not three: m2 and m3, since m1 was committed before this engine watched. Dora is still
    // in the chat's `memberIds`; her changed congregation alone takes her off the list.
    ASSERT_TRUE(testing_support::waitUntil([&] { return again.size() == 2; }));
    for (const auto* pushes : {&delivered, &again})
        EXPECT_EQ(pushes->back().uids, QStringList{"ben"});
    // `again` is declared after `restarted` and so destroyed before it; the callback that refers
    // to it must be gone by then.
    restarted->setAccountDelivery({});
}

TEST_F(MessagingTest, RefusedAndOutsideMessagesPushNothing)
{
    // Refused by the rules: an account of no congregation, a sender that
    // is somebody else, a non-member.
    EXPECT_FALSE(commitAs(QStringLiteral("eve"), {message(QStringLiteral("r1"), QStringLiteral("eve"))}));
    EXPECT_FALSE(commitAs(QStringLiteral("ben"), {message(QStringLiteral("r2"), QStringLiteral("anna"))}));
    EXPECT_FALSE(commitAs(QStringLiteral("dora"), {message(QStringLiteral("r3"), QStringLiteral("dora"))}));
    // Stored past the rules, still not pushed: an author outside the chat,
    // a sender other than the author, a sender nobody names, a chat that
    // does not exist.
    commitAsHost({message(QStringLiteral("h1"), QStringLiteral("eve"))}, QStringLiteral("eve"));
    // Anna is a member of the chat, so it is the differing author Eve that holds this push back.
    commitAsHost({message(QStringLiteral("h2"), QStringLiteral("anna"))}, QStringLiteral("eve"));
    // Sender and author are both empty here and thus equal, which must not be enough for a push.
    commitAsHost({message(QStringLiteral("h3"), QString())});
    commitAsHost({setDoc(QStringLiteral("groups/g2/messages/h4"), {{QStringLiteral("senderId"), "anna"}})},
                 QStringLiteral("anna"));
    // The chat left by its sender in the same commit.
    commitAsHost({setDoc(QStringLiteral("groups/g1"), {{QStringLiteral("memberIds"), QStringList{"ben", "clara"}}}),
                  message(QStringLiteral("h5"), QStringLiteral("anna"))},
                 QStringLiteral("anna"));

    ASSERT_TRUE(commitAs(QStringLiteral("ben"), {message(QStringLiteral("ok"), QStringLiteral("ben"))}));
    awaitPush(QStringLiteral("ok"));
    // The feed handles messages in order, so with "ok" delivered any push of h1 to h5 would
    // already be counted. Only Clara is left to receive it: Anna left with h5 and Ben is the
    // sender.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].uids, QStringList{"clara"});
}

TEST_F(MessagingTest, NotificationTextsArePlainSingleLinesOfBoundedLength)
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // `max` counts UTF-16 units including the ellipsis: "abcdefg" at 6 keeps five letters and adds
    // "…". With the face after "abcd", five units would split its pair, so only four are kept. In
    // "abc " plus the face at 5, the space left before the cut is dropped as well. Control and
    // direction characters vanish, whereas U+2028 becomes a space.
    const struct {
        QString input;
        qsizetype max;
        QString expected;
    } cases[] = {
        {QStringLiteral("  Hallo \n\t Welt  "), 20, QStringLiteral("Hallo Welt")},
        {QStringLiteral("a\u202Eb\u2066c\u0007d\u2028e"), 20, QStringLiteral("abcd e")},
        {QStringLiteral("abcdef"), 6, QStringLiteral("abcdef")},
        {QStringLiteral("abcdefg"), 6, QStringLiteral("abcde") + QChar(0x2026)},
        {QStringLiteral("abcd") + face + QStringLiteral("xyz"), 6, QStringLiteral("abcd") + QChar(0x2026)},
        {QStringLiteral("abc ") + face, 5, QStringLiteral("abc") + QChar(0x2026)},
        {QStringLiteral("\n \u200F"), 5, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainLine(c.input, c.max), c.expected) << c.input.toStdString();

    const QString nothing;
    // Without a sender name or usable fields the fixed fallback texts stand in; a picture without
    // a text gets its own.
    EXPECT_EQ(MessagingEngine::chatPush("g", "m", nothing, {}).title, QStringLiteral("Mitglied"));
    EXPECT_EQ(MessagingEngine::chatPush("g", "m", nothing, {}).body, QStringLiteral("Neue Nachricht"));
    EXPECT_EQ(MessagingEngine::chatPush("g", "m", nothing, {{"mediaUrls", QStringList{"https://a.example/1.jpg"}}}).body,
              QStringLiteral("📷 Foto"));
}

TEST_F(MessagingTest, TopicsAndTokensPersist)
{
    const QString tokenPath = fixture.dataPath(QStringLiteral("test-token"));
    QString token;
    {
        Device device(engine(), tokenPath);
        token = device.client->fcmToken();
        QString reported;
        QObject::connect(device.client.get(), &MessagingClient::tokenReceived, [&](const QString& t) { reported = t; });
        ASSERT_TRUE(testing_support::waitUntil([&] { return !reported.isEmpty(); }));
        EXPECT_EQ(reported, token);
        // The callback gets an empty string on success and a message otherwise; the second topic
        // is refused for its space.
        const QString subscribed = hosted_test::waitFor<QString>(
            [&](auto done) { device.client->subscribe(QStringLiteral("all_members"), done); });
        EXPECT_TRUE(subscribed.isEmpty());
        const QString refused = hosted_test::waitFor<QString>(
            [&](auto done) { device.client->subscribe(QStringLiteral("kein thema"), done); });
        EXPECT_FALSE(refused.isEmpty());
    }
    // A restart keeps token and subscriptions.
    auto reopened = MessagingEngine::open(fixture.dataPath(QString()));
    // The first engine still lives in the fixture, so what this one finds was on disk before any
    // shutdown. The token comes from the file at `tokenPath`.
    Device again(reopened, tokenPath);
    EXPECT_EQ(again.client->fcmToken(), token);
    EXPECT_EQ(reopened->topicsOf(token), QStringList{QStringLiteral("all_members")});
    Device other(reopened);
    // Two devices are attached to this engine, but only the token subscribed before the restart
    // counts, hence 1.
    EXPECT_EQ(reopened->sendToTopic(QStringLiteral("all_members"), Push{{{"type", "news"}}, {}, {}}), 1);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !again.pushes.empty(); }));
    EXPECT_TRUE(again.shown.empty()); // a push without texts shows nothing
    EXPECT_TRUE(other.pushes.empty());
}

} // namespace
