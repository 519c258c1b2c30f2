/*
 * Drives poll votes and event cards through DatabaseService against an in-process engine, then
 * reads the stored documents back from that engine directly. Poll tests seed a message or post
 * with put, vote as one of three signed-in members and compare the voter lists or the returned
 * AppError. The engine and the clients' services share one fixed noon, so a chat poll's endsAt
 * decides whether it has ended. Card tests check the text built from an event, then the message
 * and the group preview that a send leaves behind. Results arrive through the completion that an
 * Outcome records.
 */
#include "ServiceTestSupport.h"

#include "models/PollVoting.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Local time, like the strings at() parses without an offset, so the endsAt values compare with it
// in the same way in any time zone.
const QDateTime kNow(QDate(2026, 3, 12), QTime(12, 0));

docdb::Map option(const QString& id, const QStringList& voters = {})
{
    return {{"id", id}, {"text", "Antwort " + id}, {"voterIds", voters}};
}

// Votes pass through the voter's own service, while putPoll and voters go straight to the engine,
// so a test sees what was stored and not what a client believes.
class PollsTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // The host ends polls by its own time: the same as the members' clocks.
        m_engine = std::make_shared<docdb::Engine>(
            docdb::Engine::Options{{}, [] { return docdb::Timestamp::fromDateTime(kNow); }});
        // The base constructor gave its rules to the engine that was just replaced, so the new one
        // needs its own.
        m_engine->setRules(std::make_shared<docdb::AccessRules>());
        put("groups/g1", groupDoc({"a", "b", "c"}));
        members({"a", "b", "c"});
        // client() builds its transport from m_engine at the moment of the call, so the clients
        // must come after the swap or they would talk to the old engine.
        for (const QString& uid : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            users[uid] = &client(uid);
            users[uid]->setClock([] { return kNow; });
        }
    }
    // Option 2 starts with b's vote, so a vote by b for option 1 shows whether the old vote is
    // moved or kept. Calling this again with the same id replaces the earlier poll, its endsAt
    // included.
    void putPoll(const QString& id, const docdb::Map& pollExtra = {})
    {
        docdb::Map poll{{"question", "Wann?"}, {"options", docdb::Array{option("1"), option("2", {"b"})}},
                        {"allowMultipleAnswers", false}, {"hideVoters", false}};
        for (const auto& [k, v] : pollExtra)
            poll[k] = v;
        put("groups/g1/messages/" + id,
            {{"senderId", "a"}, {"senderName", "A"}, {"createdAt", at("2026-03-12T10:00:00")}, {"poll", poll}});
    }
    // Returns the error the service reported, or nullopt on success. A timeout also gives nullopt,
    // but the failed EXPECT_TRUE still marks the test as failed.
    std::optional<AppError> vote(const QString& uid, const QString& messageId, const QString& optionId,
                                 bool multiple = false)
    {
        Outcome outcome;
        users[uid]->voteInPoll("g1", messageId, uid, optionId, multiple, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        return outcome.error;
    }
    // The index is the position in the options array, not the option id: 0 is option "1". A value
    // that is no string list reads as empty.
    QStringList voters(const QString& messageId, int index)
    {
        const docdb::Map poll = fields("groups/g1/messages/" + messageId).at("poll").toMap();
        return poll.at("options").toArray()[size_t(index)].toMap().at("voterIds").asStringList().value_or(QStringList{});
    }

    // Borrowed pointers: m_clients in the base owns the services, and they stay where they are
    // when that vector grows because it holds unique_ptrs.
    QMap<QString, DatabaseService*> users;
};

} // namespace

TEST_F(PollsTest, VoteWritesOnlyTheOptions)
{
    // One second after kNow, so the poll is still open. b moves from option 2 to option 1 while
    // the question and endsAt must come back unchanged.
    putPoll("m1", {{"endsAt", at("2026-03-12T12:00:01")}});
    ASSERT_FALSE(vote("b", "m1", "1"));
    EXPECT_EQ(voters("m1", 0), QStringList{"b"});
    EXPECT_TRUE(voters("m1", 1).isEmpty());
    const docdb::Map poll = fields("groups/g1/messages/m1").at("poll").toMap();
    EXPECT_EQ(text(poll, "question"), "Wann?");
    EXPECT_EQ(poll.at("endsAt").asTimestamp(), at("2026-03-12T12:00:01"));
}

TEST_F(PollsTest, StoredMultipleChoiceFlagWins)
{
    // The stored flag allows several answers although the caller passes false: b gains option 1
    // and keeps option 2.
    putPoll("multi", {{"allowMultipleAnswers", true}});
    ASSERT_FALSE(vote("b", "multi", "1", false));
    EXPECT_EQ(voters("multi", 1), QStringList{"b"});
    // The reverse: the caller passes true but the stored flag is false, so the vote for option 1
    // takes b off option 2.
    putPoll("single");
    ASSERT_FALSE(vote("b", "single", "1", true));
    EXPECT_TRUE(voters("single", 1).isEmpty());
}

TEST_F(PollsTest, Refusals)
{
    // endsAt equals kNow exactly, and that instant already counts as ended. An end one second
    // later is still accepted in the first test, which pins the boundary from both sides.
    putPoll("ended", {{"endsAt", docdb::Value(docdb::Timestamp::fromDateTime(kNow))}});
    put("groups/g1/messages/plain", {{"senderId", "a"}, {"senderName", "A"}, {"createdAt", at("2026-03-12T10:00:00")}});
    const auto ended = vote("b", "ended", "1");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->domain, "Poll");
    EXPECT_EQ(ended->code, 410);
    EXPECT_EQ(ended->message, "Diese Umfrage ist bereits beendet.");
    // Three causes share one error: a message without a poll, a message that does not exist and an
    // option id the poll does not have.
    for (const auto& [messageId, optionId] :
         std::vector<std::pair<QString, QString>>{{"plain", "1"}, {"gone", "1"}, {"ended", "9"}}) {
        // Swaps the expired poll for one without endsAt. Otherwise the vote for option 9 could be
        // refused for its end time and say nothing about the unknown id.
        if (messageId == "ended")
            putPoll("ended");
        const auto error = vote("b", messageId, optionId);
        ASSERT_TRUE(error) << messageId.toStdString();
        EXPECT_EQ(*error, PollVoting::error(PollVoting::Failure::unavailable));
    }
}

TEST_F(PollsTest, ConcurrentVotesAreAllKept)
{
    putPoll("m1", {{"allowMultipleAnswers", true}});
    // The votes start before the first wait, so they may read the same old voter list. A vote that
    // wrote back a list built from such a stale read would erase the others.
    Outcome a, b, c;
    users["a"]->voteInPoll("g1", "m1", "a", "1", true, a.completion());
    users["b"]->voteInPoll("g1", "m1", "b", "1", true, b.completion());
    users["c"]->voteInPoll("g1", "m1", "c", "1", true, c.completion());
    ASSERT_TRUE(waitUntil([&] { return a.called && b.called && c.called; }, 15000));
    EXPECT_FALSE(a.error || b.error || c.error);
    // The order in which the votes are committed is not fixed, so the names are sorted before
    // comparing.
    QStringList got = voters("m1", 0);
    got.sort();
    EXPECT_EQ(got, (QStringList{"a", "b", "c"}));
}

TEST_F(PollsTest, FeedPollRewritesSortedCompactJson)
{
    // A feed poll lives as a JSON string inside an attachment. The keys are out of order here so
    // that the result shows the sorting. Without an allowMultipleAnswers key the poll acts as
    // single choice, so b has to move from option 2.
    const QString json = R"({"question":"Wer?","options":[{"voterIds":[],"text":"Ich","id":"1"},)"
                         R"({"id":"2","text":"Du","voterIds":["b"]}],"endsAt":"2099-01-01T00:00:00Z"})";
    // The vote must pick the first attachment of type poll, index 1. The file before it, the
    // second poll after it and the additional key "extra" have to survive the rewrite.
    const docdb::Array attachments{docdb::Map{{"type", "file"}, {"url", "https://x/a.pdf"}},
                                   docdb::Map{{"type", "poll"}, {"json", json}, {"extra", "bleibt"}},
                                   docdb::Map{{"type", "poll"}, {"json", "{}"}}};
    put("posts/p1", {{"churchId", "c1"}, {"attachments", attachments}});
    put("posts/p2", {{"churchId", "c1"}, {"attachments", docdb::Array{docdb::Map{{"type", "file"}}}}});

    Outcome voted;
    users["b"]->voteInFeedPoll("p1", "b", "1", voted.completion());
    ASSERT_TRUE(voted.wait());
    ASSERT_FALSE(voted.error);
    const docdb::Array stored = fields("posts/p1").at("attachments").toArray();
    EXPECT_EQ(stored[0], attachments[0]);
    EXPECT_EQ(stored[2], attachments[2]);
    EXPECT_EQ(text(stored[1].toMap(), "extra"), "bleibt");
    // Compared as text, not parsed: keys in alphabetical order on both levels, no spaces, and the
    // options array in its old order.
    EXPECT_EQ(text(stored[1].toMap(), "json"),
              R"({"endsAt":"2099-01-01T00:00:00Z","options":[{"id":"1","text":"Ich","voterIds":["b"]},)"
              R"({"id":"2","text":"Du","voterIds":[]}],"question":"Wer?"})");

    Outcome noPoll;
    users["b"]->voteInFeedPoll("p2", "b", "1", noPoll.completion());
    ASSERT_TRUE(noPoll.wait());
    ASSERT_TRUE(noPoll.error);
    EXPECT_EQ(*noPoll.error, PollVoting::error(PollVoting::Failure::unavailable));
}

// --- event cards ------------------------------------------------------------------

class EventCardsTest : public ServiceTest {
protected:
    Event event(const QString& from, const QString& to, const QString& description = "")
    {
        Event e;
        e.churchId = "c1";
        e.title = "Gemeindefest";
        e.description = description;
        e.startDate = at(from);
        e.endDate = at(to);
        return e;
    }
};

TEST_F(EventCardsTest, CardText)
{
    // Start and end on the same day are joined by a dash, and both still carry the date. With an
    // empty description the text stops after the times.
    EXPECT_EQ(DatabaseService::eventCardText(event("2026-03-12T10:00:00", "2026-03-12T12:00:00"), "Neuer Termin"),
              "📅 Neuer Termin\n„Gemeindefest“\n12.03.2026, 10:00 – 12.03.2026, 12:00");
    // An end on the next day changes the joiner to "bis", and the description follows after a
    // blank line.
    EXPECT_EQ(DatabaseService::eventCardText(event("2026-03-12T22:00:00", "2026-03-13T02:00:00", "Mit Buffet"), "T"),
              "📅 T\n„Gemeindefest“\n12.03.2026, 22:00 bis 13.03.2026, 02:00\n\nMit Buffet");
}

TEST_F(EventCardsTest, CardToGroupGoesThroughTheSend)
{
    put("groups/g1", groupDoc({"a", "b"}));
    put("profiles/a", profileDoc("Anna")); // the card carries the profile's name
    auto& service = client("a");
    service.setCurrentUserNameProvider([] { return QStringLiteral("Anna"); });
    Event e = event("2026-03-12T10:00:00", "2026-03-12T12:00:00");
    e.imageUrl = "https://x/bild.jpg";
    Outcome outcome;
    // The argument true comes back as isChatOnly in the message's chatEvent.
    service.sendEventCardToGroup("g1", e, true, "Neuer Termin", outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error);
    // The send picks the message id, so the test finds the message through the group, which also
    // shows that the group points at it.
    const QString id = *text(fields("groups/g1"), "lastMessageId");
    const docdb::Map message = fields("groups/g1/messages/" + id);
    EXPECT_EQ(text(message, "senderName"), "Anna");
    EXPECT_EQ(strings(message, "recipientIds"), QStringList{"b"});
    EXPECT_EQ(strings(message, "mediaUrls"), QStringList{"https://x/bild.jpg"});
    EXPECT_EQ(message.at("chatEvent").toMap().at("isChatOnly"), docdb::Value(true));
    // The preview here is just the title, whereas a channel send stores the full card text in this
    // field.
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "📅 Gemeindefest");
}

TEST_F(EventCardsTest, CardToChannelReachesEveryChatInOneBatch)
{
    // The sender a stands first in one member list and last in the other, so leaving a out of the
    // recipients cannot depend on position: b remains for chat1 and c for chat2.
    put("groups/chat1", groupDoc({"a", "b"}, {{"channelId", "ch1"}}));
    put("groups/chat2", groupDoc({"c", "a"}, {{"channelId", "ch1"}}));
    members({"a", "b", "c"});
    auto& service = client("a");
    const Event e = event("2026-03-12T10:00:00", "2026-03-12T12:00:00");
    Outcome outcome;
    service.sendEventCardToChannel("c1", "ch1", e, "Neuer Termin", outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error);
    for (const auto& [chat, recipient] : std::vector<std::pair<QString, QString>>{{"chat1", "b"}, {"chat2", "c"}}) {
        const docdb::Map group = fields("groups/" + chat);
        EXPECT_EQ(text(group, "lastMessageText"), DatabaseService::eventCardText(e, "Neuer Termin"));
        const docdb::Map message = fields("groups/" + chat + "/messages/" + *text(group, "lastMessageId"));
        EXPECT_EQ(strings(message, "recipientIds"), QStringList{recipient});
        // a counts as having read the card, although the sender name shown is System.
        EXPECT_EQ(strings(message, "readBy"), QStringList{"a"});
        EXPECT_EQ(text(message, "senderName"), "System");
        EXPECT_EQ(message.at("chatEvent").toMap().at("isChatOnly"), docdb::Value(false));
    }

    Outcome noChat;
    // No group carries the channelId ch9, so there is no chat to write to, and that is reported as
    // an error and not as an empty success.
    service.sendEventCardToChannel("c1", "ch9", e, "Neuer Termin", noChat.completion());
    ASSERT_TRUE(noChat.wait());
    ASSERT_TRUE(noChat.error);
    EXPECT_EQ(noChat.error->domain, "Chat");
    EXPECT_EQ(noChat.error->code, 404);

    auto& nobody = client("");
    Outcome signedOut;
    nobody.sendEventCardToGroup("chat1", e, false, "X", signedOut.completion());
    // Checked without a wait: with nobody signed in, the completion runs before the call returns.
    ASSERT_TRUE(signedOut.called);
    EXPECT_EQ(signedOut.error->code, -1013);
}
