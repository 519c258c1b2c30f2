// Accounts are free: new ones can join a congregation, fill chats of their
// own and leave. What nobody present can reach any more is cleared away by
// the host, and what a present member still reads stays.

#include "HostedTestSupport.h"

#include "platform/docdb/Codec.h"
#include "platform/docdb/EngineStore.h"
#include "platform/docdb/Engine.h"
#include "platform/host/ChatSweeper.h"
#include "platform/host/Host.h"
#include "platform/storage/StorageEngine.h"

#include <gtest/gtest.h>

#include <mutex>

using docdb::Map;
using docdb::Mutation;
using docdb::Value;
using testing_support::waitUntil;

namespace {

const QString F = QStringLiteral("Founder1"); // founder of c1
const QString P = QStringLiteral("Present1"); // a member who stays
const QStringList kLeavers{QStringLiteral("Leaver1"), QStringLiteral("Leaver2"), QStringLiteral("Leaver3")};

Mutation set(const QString& path, const Map& fields)
{
    Mutation m;
    m.path = path;
    m.fields = fields;
    return m;
}

Mutation removal(const QString& path)
{
    Mutation m;
    m.kind = Mutation::Kind::Delete;
    m.path = path;
    return m;
}

QString directId(const QString& a, const QString& b)
{
    return QStringLiteral("direct_") + (a < b ? a + u'_' + b : b + u'_' + a);
}

class ChatSweeperTest : public ::testing::Test {
protected:
    void SetUp() override { startHost(); }
    void TearDown() override { stopHost(); }

    void startHost()
    {
        host::Host::Options options;
        options.dataFolder = dir.filePath(QStringLiteral("data"));
        host = std::make_unique<host::Host>(options);
        QString error;
        ASSERT_TRUE(host->start(&error)) << error.toStdString();
        ASSERT_TRUE(host->sweeper());
    }
    void stopHost()
    {
        if (connection)
            host->documents()->closeConnection(connection);
        connection = 0;
        host.reset();
    }

    docdb::Engine& engine() { return *host->documents(); }
    storage::StorageEngine& files() { return *host->files(); }

    void put(const QString& path, const Map& fields)
    {
        ASSERT_FALSE(engine().applyCommitAndWait({set(path, fields)}).error) << path.toStdString();
    }
    bool exists(const QString& path) { return engine().readDocumentAndWait(path).exists; }

    // A client's commit as `uid`, checked by the rules like any member's.
    docdb::ServerMessage commitAs(const QString& uid, std::vector<Mutation> writes)
    {
        docdb::ClientMessage msg;
        msg.type = docdb::ClientMessage::Type::Commit;
        msg.uid = uid;
        msg.writes = std::move(writes);
        return ask(std::move(msg));
    }
    // A get of `path`, or a query, as `uid`.
    docdb::ServerMessage read(const QString& uid, const QString& path, std::optional<docdb::QuerySpec> query = {})
    {
        docdb::ClientMessage msg;
        msg.type = query ? docdb::ClientMessage::Type::RunQuery : docdb::ClientMessage::Type::Get;
        msg.uid = uid;
        msg.path = path;
        msg.query = std::move(query);
        return ask(std::move(msg));
    }
    docdb::ServerMessage ask(docdb::ClientMessage msg)
    {
        if (!connection)
            connection = engine().openConnection([this](docdb::ServerMessage m) {
                std::lock_guard guard(lock);
                replies[m.requestId] = std::move(m);
            });
        msg.requestId = ++nextRequest;
        const uint64_t id = msg.requestId;
        engine().receive(connection, std::move(msg));
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard guard(lock);
            return replies.count(id) > 0;
        }));
        std::lock_guard guard(lock);
        return replies[id];
    }
    // Commits as `uid` and expects it accepted; its commit time.
    docdb::Timestamp accepted(const QString& uid, std::vector<Mutation> writes, const char* what)
    {
        const docdb::ServerMessage reply = commitAs(uid, std::move(writes));
        EXPECT_FALSE(reply.error) << what << ": " << (reply.error ? reply.error->message.toStdString() : "");
        return reply.commitTime;
    }
    void waitForSweeper(const docdb::Timestamp& commitTime)
    {
        ASSERT_TRUE(waitUntil([&] { return host->sweeper()->caughtUpWith(commitTime); }, 20000));
    }

    Map profile(const QString& name, const QString& church = QStringLiteral("c1"))
    {
        return {{"fullName", name}, {"role", "member"}, {"churchId", church}};
    }
    Mutation message(const QString& chat, const QString& id, const QString& sender, const QString& text)
    {
        return set(QStringLiteral("groups/%1/messages/%2").arg(chat, id),
                   {{"senderId", sender}, {"senderName", sender}, {"text", text}, {"sentAt", Value::serverTimestamp()}});
    }
    // A file as `owner` uploads it into a chat of c1 (within their share).
    QString upload(const QString& path, const QString& owner, int bytes)
    {
        storage::StorageMetadata stored;
        const storage::StorageEngine::Upload what{path, "image/jpeg", owner, "c1", 0, 0};
        EXPECT_FALSE(files().putUpload(what, QByteArray(bytes, 'x'), {}, &stored)) << path.toStdString();
        return files().downloadUrl(stored).toString();
    }
    // What c1 stores, documents and files together.
    int64_t used() { return engine().churchDocumentBytes("c1") + files().usage("c1"); }

    testing_support::TempDir dir;
    std::unique_ptr<host::Host> host;
    uint64_t connection = 0;
    uint64_t nextRequest = 0;
    std::mutex lock;
    std::map<uint64_t, docdb::ServerMessage> replies;
};

} // namespace

TEST_F(ChatSweeperTest, WhatLeaversLeaveIsClearedAndWhatPresentMembersReadStays)
{
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("churches/c2", {{"name", "Gemeinde Zwei"}, {"founderId", "Founder2"}});
    put("profiles/" + F, {{"fullName", F}, {"role", "founder"}, {"churchId", "c1"}});
    accepted(P, {set("profiles/" + P, profile(P))}, "the member who stays joins");
    for (const QString& l : kLeavers)
        accepted(l, {set("profiles/" + l, profile(l))}, "a new account joins");
    const QString& L1 = kLeavers[0];
    const QString& L2 = kLeavers[1];
    const QString& L3 = kLeavers[2];

    // Chats a present member is in: kept, with what the leavers wrote there.
    accepted(P, {set("groups/gP", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{P, L1}}})},
             "a chat with a member who stays");
    accepted(P, {message("gP", "m1", P, "Hallo")}, "her message");
    accepted(L1, {message("gP", "m2", L1, "Hallo zurück")}, "a leaver's message in her chat");
    const QString pl3 = directId(P, L3);
    accepted(P, {set("groups/" + pl3, {{"churchId", "c1"}, {"isDirect", true}, {"memberIds", QStringList{P, L3}}})},
             "her direct chat with a leaver");
    accepted(P, {message(pl3, "d1", P, "Wie geht's?")}, "a message there");
    // A leaver's file shared into her chat stays while it is named there.
    const QString sharedUrl = upload("chats/gL1/geteilt.jpg", L1, 3000);
    accepted(P, {set("groups/gP/sharedFiles/s1", {{"downloadUrl", sharedUrl}, {"name", "geteilt.jpg"}, {"uploadedBy", P}})},
             "a shared file");
    // And one forwarded into her chat in a message (a list of addresses).
    const QString forwardedUrl = upload("chats/gLeaver2/weiter.jpg", kLeavers[0], 3000);
    accepted(P, {set("groups/gP/messages/m3", {{"senderId", P}, {"senderName", P}, {"text", "Weitergeleitet"},
                                               {"sentAt", Value::serverTimestamp()},
                                               {"mediaUrls", QStringList{forwardedUrl}}})},
             "a forwarded picture");
    const int64_t before = used();
    int64_t leaversProfiles = 0;
    for (const QString& l : kLeavers)
        leaversProfiles += docdb::EngineStore::chargedBytes(
            "profiles/" + l, docdb::codec::encodeFields(engine().readDocumentAndWait("profiles/" + l).fields.get()).size());

    // The leavers fill chats of their own, documents and files.
    for (const QString& l : kLeavers) {
        const QString chat = QStringLiteral("g") + l;
        accepted(l, {set("groups/" + chat, {{"churchId", "c1"}, {"name", "Meins"}, {"memberIds", QStringList{l}}})},
                 "a leaver's own chat");
        std::vector<Mutation> page;
        for (int i = 0; i < 30; ++i)
            page.push_back(message(chat, QStringLiteral("m%1").arg(i), l, QString(400, u'a')));
        page.push_back(set(QStringLiteral("groups/%1/todos/t1").arg(chat), {{"createdBy", l}, {"createdByName", l},
                                                                            {"title", "Füllen"}}));
        page.push_back(set(QStringLiteral("groups/%1/sharedFiles/f1").arg(chat), {{"name", "gross.pdf"}, {"uploadedBy", l}}));
        accepted(l, std::move(page), "a leaver's content");
        upload(QStringLiteral("chats/%1/bild.jpg").arg(chat), l, 20000);
        upload(QStringLiteral("shared_files/%1/gross.pdf").arg(chat), l, 20000);
        upload(QStringLiteral("group_images/%1_bild.jpg").arg(chat), l, 5000);
    }
    const QString l1l2 = directId(L1, L2);
    accepted(L1, {set("groups/" + l1l2, {{"churchId", "c1"}, {"isDirect", true}, {"memberIds", QStringList{L1, L2}}})},
             "a direct chat of two leavers");
    accepted(L1, {message(l1l2, "d1", L1, QString(2000, u'b'))}, "a message there");
    upload(QStringLiteral("chats/%1/bild.jpg").arg(l1l2), L2, 20000);
    EXPECT_GT(files().memberUsage("c1", L2), 0);

    // The congregation is nearly full: the admin's post does not fit.
    const int64_t full = used() + 1000;
    engine().setChurchQuota(full, [files = host->files()](const QString& c) { return files->usage(c); });
    const Mutation post = set("posts/p1", {{"churchId", "c1"}, {"authorId", F}, {"content", QString(3000, u'p')}});
    ASSERT_TRUE(commitAs(F, {post}).error);

    // They leave: one removes the congregation, one deletes her profile,
    // one moves on.
    Map left = profile(L1);
    left.erase("churchId");
    accepted(L1, {set("profiles/" + L1, left)}, "leaving");
    accepted(L2, {removal("profiles/" + L2)}, "deleting the profile");
    waitForSweeper(accepted(L3, {set("profiles/" + L3, profile(L3, "c2"))}, "moving on"));

    // Their chats are gone with everything below and their files; the
    // congregation's space is back to before, less their profiles.
    for (const QString& chat : {QStringLiteral("g") + L1, QStringLiteral("g") + L2, QStringLiteral("g") + L3, l1l2}) {
        EXPECT_FALSE(exists("groups/" + chat)) << chat.toStdString();
        EXPECT_TRUE(engine().pathsBelowAndWait("groups/" + chat, 10).empty()) << chat.toStdString();
        EXPECT_FALSE(files().metadata(QStringLiteral("chats/%1/bild.jpg").arg(chat))) << chat.toStdString();
    }
    EXPECT_FALSE(files().metadata(QStringLiteral("shared_files/g%1/gross.pdf").arg(L1)));
    EXPECT_FALSE(files().metadata(QStringLiteral("group_images/g%1_bild.jpg").arg(L1)));
    EXPECT_EQ(used(), before - leaversProfiles);
    EXPECT_EQ(files().memberUsage("c1", L2), 0);

    // What a present member reads is untouched.
    EXPECT_TRUE(files().metadata("chats/gL1/geteilt.jpg"));
    EXPECT_TRUE(files().metadata("chats/gLeaver2/weiter.jpg"));
    for (const char* path : {"groups/gP", "groups/gP/messages/m1", "groups/gP/messages/m2", "groups/gP/sharedFiles/s1"}) {
        const docdb::ServerMessage got = read(P, path);
        EXPECT_FALSE(got.error) << path;
        EXPECT_EQ(got.documents.size(), 1u) << path;
    }
    EXPECT_TRUE(exists("groups/" + pl3 + "/messages/d1"));
    EXPECT_EQ(engine().readDocumentAndWait("groups/gP").fields.get().at("memberIds"), Value(QStringList{P, L1}));
    // And the admin's post fits again.
    EXPECT_FALSE(commitAs(F, {post}).error);

    // Rejoining finds none of the cleared chats.
    accepted(L1, {set("profiles/" + L1, profile(L1))}, "rejoining");
    docdb::QuerySpec mine;
    mine.collectionPath = "groups";
    mine.filters.push_back({"memberIds", docdb::QueryFilter::Op::ArrayContains, Value(L1)});
    const docdb::ServerMessage found = read(L1, {}, mine);
    ASSERT_FALSE(found.error);
    ASSERT_EQ(found.documents.size(), 1u);
    EXPECT_EQ(found.documents.front().path, "groups/gP");
}

// A chat loses its last present member when she leaves it, while another
// listed member is of another congregation; a chat with one present member
// is kept whoever else leaves.
TEST_F(ChatSweeperTest, AChatGoesWhenItsLastPresentMemberLeavesIt)
{
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("churches/c2", {{"name", "Gemeinde Zwei"}, {"founderId", "Founder2"}});
    put("profiles/" + F, {{"fullName", F}, {"role", "founder"}, {"churchId", "c1"}});
    for (const QString& l : kLeavers)
        accepted(l, {set("profiles/" + l, profile(l))}, "joining");
    const QString& L1 = kLeavers[0];
    const QString& L2 = kLeavers[1];
    accepted(L1, {set("groups/g", {{"churchId", "c1"}, {"name", "Zu zweit"}, {"memberIds", QStringList{L1, L2}}})},
             "a chat of two");
    accepted(L1, {message("g", "m1", L1, "Hallo")}, "a message there");
    accepted(L2, {set("profiles/" + L2, profile(L2, "c2"))}, "one moves on");
    waitForSweeper(accepted(F, {set("posts/p1", {{"churchId", "c1"}, {"authorId", F}, {"content", "Neu"}})}, "a post"));
    EXPECT_TRUE(exists("groups/g/messages/m1")); // L1 is still there

    waitForSweeper(
        accepted(L1, {set("groups/g", {{"churchId", "c1"}, {"name", "Zu zweit"}, {"memberIds", QStringList{L2}}})},
                 "the last present member leaves the chat"));
    EXPECT_FALSE(exists("groups/g"));
    EXPECT_FALSE(exists("groups/g/messages/m1"));
}

// A host stopped half-way finishes at its next start: a chat marked for
// clearing and what a chat that is gone left below it.
TEST_F(ChatSweeperTest, ASweepStoppedHalfWayIsFinishedAtTheNextStart)
{
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("profiles/" + F, {{"fullName", F}, {"role", "founder"}, {"churchId", "c1"}});
    put("groups/keep", {{"churchId", "c1"}, {"memberIds", QStringList{F}}});
    put("groups/keep/messages/m1", {{"senderId", F}, {"text", "bleibt"}});
    // Written while no sweeper watches: the host's own writes are not looked at.
    std::vector<Mutation> halfWay{set("groups/marked", {{"churchId", "c1"}, {"isBeingDeleted", true},
                                                        {"memberIds", docdb::Array{}}})};
    for (int i = 0; i < 3; ++i) {
        halfWay.push_back(set(QStringLiteral("groups/marked/messages/m%1").arg(i), {{"senderId", "Gone1"}}));
        halfWay.push_back(set(QStringLiteral("groups/gone/todos/t%1").arg(i), {{"createdBy", "Gone1"}}));
    }
    // A channel marked with its chat, cleared no further.
    halfWay.push_back(set("channels/cm", {{"churchId", "c1"}, {"createdBy", "Gone1"}, {"isBeingDeleted", true},
                                          {"memberIds", docdb::Array{}}}));
    halfWay.push_back(set("groups/gcm", {{"churchId", "c1"}, {"channelId", "cm"}, {"isChannel", true},
                                         {"isBeingDeleted", true}, {"memberIds", docdb::Array{}}}));
    halfWay.push_back(set("groups/gcm/messages/m1", {{"senderId", "Gone1"}}));
    upload("group_images/gone_bild.jpg", "Gone1", 1000);
    stopHost();
    {
        // Stored by an earlier run.
        docdb::Engine earlier(docdb::Engine::Options{dir.filePath("data/documents"), {}});
        ASSERT_FALSE(earlier.applyCommitAndWait(halfWay).error);
    }
    startHost();
    ASSERT_TRUE(waitUntil([&] {
        return !exists("groups/marked") && engine().pathsBelowAndWait("groups/gone", 1).empty()
            && !files().metadata("group_images/gone_bild.jpg") && !exists("channels/cm") && !exists("groups/gcm");
    }, 20000));
    EXPECT_TRUE(engine().pathsBelowAndWait("groups/gcm", 1).empty());
    EXPECT_TRUE(engine().pathsBelowAndWait("groups/marked", 1).empty());
    EXPECT_TRUE(exists("groups/keep/messages/m1"));
}

// A channel whose members all left goes with its chat, what lies below it,
// its files, its join requests and its picture; a channel one present
// member still belongs to (or owns, or administers the chat of) stays.
TEST_F(ChatSweeperTest, AChannelWhoseMembersAllLeftIsCleared)
{
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("churches/c2", {{"name", "Gemeinde Zwei"}, {"founderId", "Founder2"}});
    put("profiles/" + F, {{"fullName", F}, {"role", "founder"}, {"churchId", "c1"}});
    put("profiles/" + P, profile(P));
    const QString& L1 = kLeavers[0];
    const QString& L2 = kLeavers[1];
    for (const QString& l : {L1, L2})
        put("profiles/" + l, profile(l));

    // A channel of the two leavers, shown with its picture, with a chat of
    // messages and files and a present member's open join request.
    const QString logo = upload("channel_logos/c1_LOGO.jpg", L1, 3000);
    const QString eventPicture = upload("events/c1/KARTE.jpg", L1, 3000);
    put("channels/ch1", {{"churchId", "c1"}, {"createdBy", L1}, {"name", "Jugend"},
                         {"memberIds", QStringList{L1, L2}}, {"writerIds", QStringList{L2}}, {"logoUrl", logo}});
    put("groups/gch1", {{"churchId", "c1"}, {"channelId", "ch1"}, {"isChannel", true}, {"name", "Jugend"},
                        {"memberIds", QStringList{L1, L2}}, {"adminIds", QStringList{L1}}, {"groupImageUrl", logo}});
    put("groups/gch1/messages/m1", {{"senderId", L1}, {"text", "Termin"}, {"mediaUrls", QStringList{eventPicture}}});
    upload("chats/gch1/bild.jpg", L2, 3000);
    put("channelJoinRequests/ch1_" + P, {{"channelId", "ch1"}, {"userId", P}, {"status", "pending"}});

    // Channels a present member still reaches: as member, as owner, as
    // admin of the chat.
    struct Kept {
        const char* channel;
        QStringList members;
        QString owner;
        QStringList chatAdmins;
    };
    const Kept kept[] = {{"ch2", {L1, P}, L1, {L1}}, {"ch3", {L1}, P, {L1}}, {"ch4", {L2}, L2, {P}}};
    for (const Kept& k : kept) {
        const QString id = QString::fromLatin1(k.channel);
        put("channels/" + id, {{"churchId", "c1"}, {"createdBy", k.owner}, {"name", id}, {"memberIds", k.members}});
        put("groups/g" + id, {{"churchId", "c1"}, {"channelId", id}, {"isChannel", true}, {"name", id},
                              {"memberIds", k.members}, {"adminIds", k.chatAdmins}});
        put(QStringLiteral("groups/g%1/messages/m1").arg(id), {{"senderId", k.owner}, {"text", "bleibt"}});
    }

    Map left = profile(L1);
    left.erase("churchId");
    accepted(L1, {set("profiles/" + L1, left)}, "leaving");
    waitForSweeper(accepted(L2, {set("profiles/" + L2, profile(L2, "c2"))}, "moving on"));
    // The channel's picture follows once nothing names it any more.
    ASSERT_TRUE(waitUntil([&] { return !files().metadata("channel_logos/c1_LOGO.jpg"); }, 20000));

    for (const char* gone : {"channels/ch1", "groups/gch1", "groups/gch1/messages/m1"})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_FALSE(exists("channelJoinRequests/ch1_" + P));
    for (const char* file : {"chats/gch1/bild.jpg", "events/c1/KARTE.jpg"})
        EXPECT_FALSE(files().metadata(file)) << file;
    for (const Kept& k : kept) {
        EXPECT_TRUE(exists(QStringLiteral("channels/") + k.channel)) << k.channel;
        EXPECT_TRUE(exists(QStringLiteral("groups/g%1/messages/m1").arg(k.channel))) << k.channel;
        EXPECT_FALSE(engine().readDocumentAndWait(QStringLiteral("channels/") + k.channel).fields.get().count(
            "isBeingDeleted"))
            << k.channel;
    }
}

// A picture of an event shared into a chat stays while the event or a card
// names it and goes with the last of them; a channel's picture goes with the
// channel and its chat.
TEST_F(ChatSweeperTest, PicturesThatNameOnlyTheirCongregationGoWithTheirLastDocument)
{
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("profiles/" + F, {{"fullName", F}, {"role", "founder"}, {"churchId", "c1"}});
    put("profiles/" + P, profile(P));
    put("groups/gP", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{P, F}}});
    const QString picture = upload("events/c1/FEST.jpg", P, 2000);
    const QString unnamed = QStringLiteral("events/c1/NOCH-NICHT.jpg");
    upload(unnamed, P, 2000); // uploaded, its event not written yet
    put("events/e1", {{"churchId", "c1"}, {"title", "Fest"}, {"createdBy", P}, {"imageUrl", picture}});
    put("groups/gP/messages/m1", {{"senderId", P}, {"text", "Fest"}, {"mediaUrls", QStringList{picture}},
                                  {"chatEvent", Map{{"imageUrl", picture}}}});
    put("groups/gP/messages/m2", {{"senderId", P}, {"text", "Fest"}, {"mediaUrls", QStringList{picture}}});

    struct Step {
        const char* what;
        QString removed;
        bool stays;
    };
    const Step steps[] = {{"the event deleted, the cards left", "events/e1", true},
                          {"one card deleted", "groups/gP/messages/m1", true},
                          {"the last card deleted", "groups/gP/messages/m2", false}};
    for (const Step& step : steps) {
        waitForSweeper(accepted(P, {removal(step.removed)}, step.what));
        EXPECT_EQ(files().metadata("events/c1/FEST.jpg").has_value(), step.stays) << step.what;
    }
    EXPECT_TRUE(files().metadata(unnamed));

    const QString logo = upload("channel_logos/c1_BILD.jpg", F, 2000);
    put("channels/ch1", {{"churchId", "c1"}, {"createdBy", F}, {"name", "Info"}, {"memberIds", QStringList{F}},
                         {"logoUrl", logo}});
    put("groups/gc", {{"churchId", "c1"}, {"channelId", "ch1"}, {"isChannel", true}, {"memberIds", QStringList{F}},
                      {"adminIds", QStringList{F}}, {"groupImageUrl", logo}});
    waitForSweeper(accepted(F, {removal("channels/ch1")}, "the channel deleted"));
    EXPECT_TRUE(files().metadata("channel_logos/c1_BILD.jpg")); // its chat still shows it
    waitForSweeper(accepted(F, {removal("groups/gc")}, "its chat deleted"));
    EXPECT_FALSE(files().metadata("channel_logos/c1_BILD.jpg"));
}

// A cleared chat's files that another document names stay wherever that
// document lies: a chat of the same congregation or of another (a member
// who moved on forwards what she kept), a message's list of pictures or of
// attachments, a shared file, a chat's or a channel's picture, a post.
// What nothing names goes.
TEST_F(ChatSweeperTest, FilesNamedAnywhereStayWhenTheirChatIsCleared)
{
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("churches/c2", {{"name", "Gemeinde Zwei"}, {"founderId", "Founder2"}});
    put("profiles/" + F, {{"fullName", F}, {"role", "founder"}, {"churchId", "c1"}});
    put("profiles/Founder2", {{"fullName", "Founder2"}, {"role", "founder"}, {"churchId", "c2"}});
    const QString& L1 = kLeavers[0];
    put("profiles/" + L1, profile(L1));
    put("groups/gL", {{"churchId", "c1"}, {"name", "Meins"}, {"memberIds", QStringList{L1}}});
    put("groups/gL/messages/m1", {{"senderId", L1}, {"text", "Bilder"}});
    put("groups/gF", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{F}}});
    put("groups/gOther", {{"churchId", "c2"}, {"name", "Anderswo"}, {"memberIds", QStringList{"Founder2"}}});

    struct Use {
        const char* file;
        const char* document; // empty: nothing names it
        const char* field;
        bool list;
    };
    const Use uses[] = {
        {"chats/gL/weiter.jpg", "groups/gF/messages/w1", "mediaUrls", true},
        {"chats/gL/anhang.pdf", "groups/gF/messages/w2", "attachmentUrls", true},
        {"chats/gL/fremd.jpg", "groups/gOther/messages/w3", "mediaUrls", true},
        {"chats/gL/bild.jpg", "groups/gF/messages/w4", "imageUrl", false},
        {"shared_files/gL/plan.pdf", "groups/gF/sharedFiles/s1", "downloadUrl", false},
        {"group_images/gL_bild.jpg", "groups/gF", "groupImageUrl", false},
        {"chats/gL/logo.jpg", "channels/chF", "logoUrl", false},
        {"chats/gL/beitrag.jpg", "posts/p1", "attachmentUrls", true},
        {"chats/gL/weg.jpg", "", "", false},
        {"shared_files/gL/weg.pdf", "", "", false},
    };
    for (const Use& use : uses) {
        const QString url = upload(use.file, L1, 1000);
        if (!*use.document)
            continue;
        Map fields = engine().readDocumentAndWait(use.document).fields.get();
        fields[QString::fromLatin1(use.field)] = use.list ? Value(QStringList{url}) : Value(url);
        put(use.document, fields);
    }

    Map left = profile(L1);
    left.erase("churchId");
    waitForSweeper(accepted(L1, {set("profiles/" + L1, left)}, "the chat's last member leaves"));
    EXPECT_FALSE(exists("groups/gL"));
    for (const Use& use : uses)
        EXPECT_EQ(files().metadata(use.file).has_value(), *use.document != 0) << use.file;
}

// Whether a file goes is decided in one step with its removal, between two
// commits: a commit sent meanwhile (a card forwarded, a channel saved with
// its old picture …) lands after the step, and the next decision sees it.
// Two pictures lose their last document in one commit; while the first is
// decided on, a document naming the second is sent.
TEST_F(ChatSweeperTest, ACommitSentWhileAFileIsDecidedOnLandsAfterTheDecision)
{
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("profiles/" + F, {{"fullName", F}, {"role", "founder"}, {"churchId", "c1"}});
    put("groups/gP", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{F}}});
    put("channels/ch1", {{"churchId", "c1"}, {"createdBy", F}, {"name", "Info"}, {"memberIds", QStringList{F}}});
    put("events/e9", {{"churchId", "c1"}, {"title", "Neu"}, {"createdBy", F}});

    struct Renaming {
        const char* what;
        const char* document;
        const char* field;
        bool list;
    };
    const Renaming renamings[] = {
        {"an event card forwarded", "groups/gP/messages/fwd", "mediaUrls", true},
        {"a channel saved with its old picture", "channels/ch1", "logoUrl", false},
        {"a chat showing it as its picture", "groups/gP", "groupImageUrl", false},
        {"the event written again", "events/e9", "imageUrl", false},
        {"a shared file", "groups/gP/sharedFiles/s1", "downloadUrl", false},
    };
    int round = 0;
    for (const Renaming& r : renamings) {
        ++round;
        const QString a = QStringLiteral("events/c1/A%1.jpg").arg(round);
        const QString b = QStringLiteral("events/c1/B%1.jpg").arg(round);
        const QString urlA = upload(a, F, 1000);
        const QString urlB = upload(b, F, 1000);
        put("events/ea", {{"churchId", "c1"}, {"title", "A"}, {"createdBy", F}, {"imageUrl", urlA}});
        put("events/eb", {{"churchId", "c1"}, {"title", "B"}, {"createdBy", F}, {"imageUrl", urlB}});

        Map renamed = engine().readDocumentAndWait(r.document).fields.get();
        std::mutex hookLock;
        QString decided;          // the file decided on first
        bool seenInStep = true;   // the renaming document, as that step read the store
        host->sweeper()->setWhileDeciding([&](const QString& path, const docdb::DocumentReader& reader) {
            std::lock_guard guard(hookLock);
            if (!decided.isEmpty())
                return;
            decided = path;
            const QString other = path == a ? urlB : urlA;
            renamed[QString::fromLatin1(r.field)] = r.list ? Value(QStringList{other}) : Value(other);
            engine().applyCommit({set(r.document, renamed)}, F, nullptr, {});
            const auto stored = reader.stored(QString::fromLatin1(r.document));
            seenInStep = stored && stored->count(QString::fromLatin1(r.field))
                && stored->at(QString::fromLatin1(r.field)) == renamed.at(QString::fromLatin1(r.field));
        });
        waitForSweeper(accepted(F, {removal("events/ea"), removal("events/eb")}, r.what));
        host->sweeper()->setWhileDeciding({});

        std::lock_guard guard(hookLock);
        ASSERT_FALSE(decided.isEmpty()) << r.what;
        EXPECT_FALSE(seenInStep) << r.what;
        const QString other = decided == a ? b : a;
        EXPECT_FALSE(files().metadata(decided)) << r.what;
        EXPECT_TRUE(files().metadata(other)) << r.what;
        const Map stored = engine().readDocumentAndWait(r.document).fields.get();
        EXPECT_EQ(stored.at(QString::fromLatin1(r.field)), renamed.at(QString::fromLatin1(r.field))) << r.what;
    }
}

// Only documents of the picture's congregation keep it: others naming the
// same address elsewhere (written by anyone, in any number) neither keep it
// for ever nor hide a document of its congregation that still names it.
TEST_F(ChatSweeperTest, DocumentsOfAnotherCongregationKeepNoPicture)
{
    const QString O = QStringLiteral("Other1");
    put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
    put("churches/c2", {{"name", "Gemeinde Zwei"}, {"founderId", O}});
    put("profiles/" + P, profile(P));
    put("profiles/" + O, profile(O, QStringLiteral("c2")));
    put("groups/gP", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{P}}});
    const QString picture = upload("events/c1/FREMD.jpg", P, 2000);
    put("events/e1", {{"churchId", "c1"}, {"title", "Fest"}, {"createdBy", P}, {"imageUrl", picture}});
    put("groups/gP/messages/m1", {{"senderId", P}, {"text", "Foto"}, {"imageUrl", picture}});
    // Decoys in c2, of every kind that names a picture.
    put("events/0x", {{"churchId", "c2"}, {"title", "x"}, {"createdBy", O}, {"imageUrl", picture}});
    put("channels/0x", {{"churchId", "c2"}, {"createdBy", O}, {"name", "x"}, {"logoUrl", picture}});
    put("groups/0x", {{"churchId", "c2"}, {"name", "x"}, {"memberIds", QStringList{O}}, {"groupImageUrl", picture}});
    put("groups/0x/messages/m", {{"senderId", O}, {"text", "x"}, {"imageUrl", picture}});
    put("groups/0x/sharedFiles/f", {{"downloadUrl", picture}, {"name", "x"}});

    struct Step {
        const char* what;
        QString removed;
        bool stays;
    };
    const Step steps[] = {{"the event deleted, a photo in a chat of c1 left", "events/e1", true},
                          {"the photo deleted, only c2 names it", "groups/gP/messages/m1", false}};
    for (const Step& step : steps) {
        waitForSweeper(accepted(P, {removal(step.removed)}, step.what));
        EXPECT_EQ(files().metadata("events/c1/FREMD.jpg").has_value(), step.stays) << step.what;
    }
}
