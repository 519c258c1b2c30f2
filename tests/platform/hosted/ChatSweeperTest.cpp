// Accounts are free: new ones can join a congregation, fill chats of their
// own and leave. What nobody present can reach any more is cleared away by
// the host, and what a present member still reads stays.

#include "HostedTestSupport.h"

#include "platform/docdb/Codec.h"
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
    accepted(P, {set("groups/gP/sharedFiles/s1", {{"downloadUrl", sharedUrl}, {"name", "geteilt.jpg"}})},
             "a shared file");
    const int64_t before = used();
    int64_t leaversProfiles = 0;
    for (const QString& l : kLeavers)
        leaversProfiles += docdb::codec::encodeFields(engine().readDocumentAndWait("profiles/" + l).fields.get()).size();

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
        page.push_back(set(QStringLiteral("groups/%1/sharedFiles/f1").arg(chat), {{"name", "gross.pdf"}}));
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
            && !files().metadata("group_images/gone_bild.jpg");
    }, 20000));
    EXPECT_TRUE(engine().pathsBelowAndWait("groups/marked", 1).empty());
    EXPECT_TRUE(exists("groups/keep/messages/m1"));
}
