// Members on their own machines reach the host's documents over the network.
// A client may send any message it likes; each row below is one thing no
// member may do. The host must refuse it (PermissionDenied, or
// InvalidArgument for what no one may store) and leave the store as it was;
// a probe of what a member may not read must be answered as if it were not
// there.

#include "NetTestSupport.h"
#include "TestSupport.h"

#include "platform/auth/AuthEngine.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WebSocketTransport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace docdb;
using net::WebSocketHost;
using net::WebSocketTransport;
using testing_support::waitUntil;

namespace {

// Runs a complete host in the test process, with its document engine and its accounts, puts a
// WebSocket server on localhost in front of it, and acts against it as signed-in members over real
// connections. SetUp goes in a fixed order: host, server, members, then seeding, because the
// seeded documents carry the members' uids. Tests try operations through a member's own database,
// or send hand-built messages through a raw client. Seeding and checking go straight to the engine
// instead, so a refusal can be compared with what is really stored. Host and server read the same
// clock field, which a test may move forward.
class HostileClient : public ::testing::Test {
protected:
    // One signed-in account with its own connection. The fields are destroyed in reverse: first
    // the database, then the transport it uses, and last the session the transport's token
    // callback reads.
    struct Member {
        auth::Session session;
        std::shared_ptr<WebSocketTransport> transport;
        std::unique_ptr<Database> db;
        QString uid() const { return session.user.uid; }
    };

    void SetUp() override
    {
        host::Host::Options options;
        options.dataFolder = dir.filePath("host");
        // The host opens no listener of its own; the fixture puts its own WebSocketHost over the
        // same documents and accounts a few lines below.
        options.listen = false;
        // The lambda reads the field at each call, so a test that changes now moves the time for
        // the host. The server below gets the same kind of clock, so both agree on when a token
        // has run out.
        options.clock = [this] { return now; };
        host = std::make_unique<host::Host>(options);
        QString error;
        ASSERT_TRUE(host->start(&error)) << error.toStdString();
        WebSocketHost::Options serverOptions;
        serverOptions.clock = [this] { return now; };
        server = std::make_unique<WebSocketHost>(host->documents(), host->accounts(), serverOptions);
        // The port must be known before the first join(), which builds its URL from it. Zero
        // counts as a failure to listen.
        port = server->listen(QHostAddress::LocalHost);
        ASSERT_NE(port, 0);

        // These pointers stay valid while later members are added: the vector holds unique_ptrs,
        // so growing it moves the pointers and not the members. Who belongs to which congregation
        // is settled only when seed() writes the profiles.
        anna = &join("anna");     // plain member of c1
        ben = &join("ben");       // plain member of c1
        fiona = &join("fiona");   // founder of c1
        otto = &join("otto");     // member of another congregation
        seed();
    }

    void TearDown() override
    {
        // The reverse of SetUp: the clients go while their server still runs, and the server goes
        // before the host whose documents and accounts it was given.
        members.clear();
        server.reset();
        host.reset();
    }

    // Creates the account directly in the account engine and wires a client to it. The new member
    // has no profile yet, so a test that joins someone later must also put() one before that
    // member counts as part of a congregation.
    Member& join(const QString& name)
    {
        auto member = std::make_unique<Member>();
        // The plain pointer is taken before the move into the vector below. It still points at the
        // same heap object afterwards, which the callback and the returned reference depend on.
        Member* m = member.get();
        auto created = host->accounts()->createAccount(name + "@gemeinde.example", "geheim-123");
        EXPECT_TRUE(created.ok());
        m->session = *created.value;
        WebSocketTransport::Options options;
        options.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
        // Captures the member, not the token text, so each request for a token hands out what the
        // session holds at that moment. The expired-token test relies on this when it replaces the
        // session.
        options.idToken = [m](bool, std::function<void(const QString&)> done) { done(m->session.idToken); };
        m->transport = std::make_shared<WebSocketTransport>(options);
        m->db = std::make_unique<Database>(m->transport, Database::Options{});
        m->db->setAuthUid(m->uid());
        members.push_back(std::move(member));
        return *m;
    }

    // The host writes the congregation itself, past the rules.
    void put(const QString& path, const Map& fields)
    {
        // Callers pass every field the document is to have; a test that changes one field first
        // reads the stored map and puts it back whole. The assertion ends only this helper on
        // failure, not the test that called it.
        Mutation m;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(host->documents()->applyCommitAndWait({m}).error) << path.toStdString();
    }

    // Ten in the morning UTC on a day of March 2026: at(5) is 5 March, 10:00. These dates are
    // fixed and do not follow the fixture's clock, so overlaps between bookings come out the same
    // on every run.
    static Timestamp at(int day) { return Timestamp::fromDateTime(QDateTime(QDate(2026, 3, day), QTime(10, 0), Qt::UTC)); }

    // Builds two congregations: Anna, Ben and Fiona in c1, Otto in c2. The forbidden operations
    // each lean on some detail here, such as who is left out of a member list, so a changed field
    // can make a refusal happen for another reason than the one its row names.
    void seed()
    {
        const QString a = anna->uid(), b = ben->uid(), f = fiona->uid(), o = otto->uid();
        put("churches/c1", {{"name", "Gemeinde Nord"}, {"founderId", f}, {"city", "Kiel"}});
        put("churches/c2", {{"name", "Gemeinde Süd"}, {"founderId", o}, {"city", "Ulm"}});
        put("profiles/" + a, {{"fullName", "Anna"}, {"role", "member"}, {"churchId", "c1"}});
        // Ben may post because of canPostNews, which makes him a fitting author for p1. Anna's
        // profile just above carries no such permission, and the row in which she posts in her own
        // name depends on that.
        put("profiles/" + b, {{"fullName", "Ben"}, {"role", "staff"}, {"churchId", "c1"},
                              {"customPermissions", Map{{"canPostNews", true}}}});
        put("profiles/" + f, {{"fullName", "Fiona"}, {"role", "founder"}, {"churchId", "c1"}});
        put("profiles/" + o, {{"fullName", "Otto"}, {"role", "founder"}, {"churchId", "c2"}});
        put("users/" + b, {{"fcmToken", "token-ben"}});
        // The reaction is stored under Ben's uid. One test has Anna try to delete that key, the
        // other lets her add a key of her own beside it.
        put("posts/p1", {{"churchId", "c1"}, {"authorId", b}, {"content", "Gottesdienst"},
                         {"reactions", Map{{b, "🙏"}}}});
        put("posts/p2", {{"churchId", "c2"}, {"authorId", o}, {"content", "Gemeindefest"}});
        // A chat in Anna's own congregation that leaves her out, so being refused here is about
        // chat membership and not about the congregation.
        put("groups/g1", {{"churchId", "c1"}, {"name", "Lobpreisteam"}, {"memberIds", QStringList{b, f}},
                          {"isDirect", false}, {"lastMessageAt", at(1)}});
        // The text starts with "P" so that the collection group probes have something to hit: a
        // lower bound of "P" would match it, a lower bound of "Z" would not.
        put("groups/g1/messages/m0", {{"senderId", f}, {"text", "Probe am Donnerstag"}});
        put("groups/g2", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{a, b}},
                          {"isDirect", false}, {"lastMessageAt", at(1)}});
        // Everything on this message is Ben's: sender, read mark, reaction and the one vote, on
        // option x. Whatever Anna removes from it therefore belongs to someone else.
        put("groups/g2/messages/m1",
            {{"senderId", b}, {"text", "Hallo"}, {"readBy", QStringList{b}}, {"deliveredTo", QStringList{b}},
             {"reactions", Map{{b, "👍"}}},
             {"poll", Map{{"question", "Wann?"},
                          {"options", Array{Value(Map{{"id", "x"}, {"voterIds", QStringList{b}}}),
                                            Value(Map{{"id", "y"}, {"voterIds", QStringList{}}})}}}}});
        // Private and by invitation, with Fiona as its one member; Anna shares the congregation
        // but has no part in the channel.
        put("channels/ch1", {{"churchId", "c1"}, {"name", "Jugend"}, {"createdBy", f}, {"memberIds", QStringList{f}},
                             {"isPublic", false}, {"joinMode", "invite"}, {"inviteCode", "GEHEIM"}});
        put("channels/ch2", {{"churchId", "c2"}, {"name", "Chor"}, {"createdBy", o}, {"memberIds", QStringList{o}},
                             {"isPublic", false}, {"joinMode", "invite"}, {"inviteCode", "SÜD"}});
        put("channels/ch3", {{"churchId", "c1"}, {"name", "Bibelkreis"}, {"createdBy", f},
                             {"memberIds", QStringList{f}}, {"isPublic", false}, {"joinMode", "request"}});
        put("churches/c1/rooms/saal", {{"churchId", "c1"}, {"name", "Saal"}});
        // The lock document that a booking of this room has to move along with it. It starts at
        // revision 3, and book() writes 4.
        put("churches/c1/roomReservations/_bookingLock_saal", {{"kind", "bookingLock"}, {"revision", 3}});
        // Ben has the hall from 5 March 10:00 to 6 March 10:00. A booking from day 5 to 7 overlaps
        // this, while one from day 6 to 7 starts exactly as it ends.
        put("churches/c1/roomReservations/r1",
            {{"churchId", "c1"}, {"roomId", "saal"}, {"reservedBy", b}, {"status", "confirmed"},
             {"startDate", at(5)}, {"endDate", at(6)}});
        // Anna asks to join the request-only channel and names Ben as the one
        // who decides; the channel is Fiona's, and its chat has no admins.
        put("channelJoinRequests/ch3_" + a, {{"channelId", "ch3"}, {"userId", a}, {"churchId", "c1"},
                                             {"status", "pending"}, {"approverIds", QStringList{b}}});
        // The chat that belongs to channel ch3, tied to it by channelId. No admin is listed, so
        // Fiona's right to clear messages here has to come from owning the channel.
        put("groups/g3", {{"churchId", "c1"}, {"name", "Bibelkreis"}, {"channelId", "ch3"}, {"isChannel", true},
                          {"memberIds", QStringList{f, b}}, {"isDirect", false}, {"lastMessageAt", at(1)}});
        put("groups/g3/messages/m3", {{"senderId", b}, {"text", "Willkommen"}});
        // Writes g2 once more, now with memberNames, which the rows about relabelling members need
        // in place.
        put("groups/g2", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{a, b}},
                          {"memberNames", Map{{a, "Anna"}, {b, "Ben"}}}, {"isDirect", false},
                          {"lastMessageAt", at(1)}});
    }

    // Turns a callback operation into a plain return value: it starts the operation, then waits up
    // to ten seconds for its answer. An empty result means success. A timeout returns empty as
    // well, but by then the expectation has already failed the test.
    static std::optional<Error> await(const std::function<void(ErrorCallback)>& op)
    {
        bool done = false;
        std::optional<Error> error;
        op([&](const std::optional<Error>& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 10000)) << "no answer";
        return error;
    }
    // Drops the document and keeps the error, since callers only ask whether the read was refused.
    // Source::Server makes the host answer, not a copy the client may hold.
    static std::optional<Error> get(const DocumentReference& ref)
    {
        return await([&](ErrorCallback done) {
            ref.getDocument([done](const DocumentSnapshot&, const std::optional<Error>& e) { done(e); }, Source::Server);
        });
    }
    // Like get(), for a query: an empty result says the host answered it, whatever it found. Tests
    // that care about the documents collect the ids themselves.
    static std::optional<Error> query(const Query& q)
    {
        return await([&](ErrorCallback done) {
            q.getDocuments([done](const QuerySnapshot&, const std::optional<Error>& e) { done(e); }, Source::Server);
        });
    }

    // A booking of the hall through the commit that moves its lock.
    static std::optional<Error> book(Database& db, const QString& by, int fromDay, int toDay)
    {
        // Both writes go in one commit, so the host can judge the reservation together with the
        // lock that moves from revision 3 to 4. With r1 on days 5 to 6, Fiona's booking for 5 to 7
        // must be refused, while hers for 6 to 7 must pass.
        WriteBatch batch = db.batch();
        batch.setData(db.document("churches/c1/roomReservations/_bookingLock_saal"), {{"kind", "bookingLock"}, {"revision", 4}});
        batch.setData(db.document("churches/c1/roomReservations/r9"),
                      {{"churchId", "c1"}, {"roomId", "saal"}, {"reservedBy", by}, {"status", "confirmed"},
                       {"startDate", at(fromDay)}, {"endDate", at(toDay)}});
        return await([&](ErrorCallback done) { batch.commit(done); });
    }

    // Everything in the store, to compare before and after.
    std::map<QString, Map> snapshot()
    {
        // Ordered by path, so comparing two of these maps compares both which documents exist and
        // the fields of each.
        std::map<QString, Map> all;
        // A query reads one collection path, so every subcollection has to be listed by itself
        // beside its parent collection.
        const QStringList collections{
            "churches", "profiles", "users", "posts", "groups", "groups/g1/messages", "groups/g2/messages",
            "channels", "churches/c1/roomReservations", "posts/p1/comments", "posts/p2/comments",
            "channelJoinRequests", "groups/g3/messages"};
        for (const QString& c : collections) {
            QuerySpec querySpec;
            querySpec.collectionPath = c;
            // Asks the engine directly, without an account, so documents hidden from the members
            // are compared too.
            for (const StoredDocument& d : host->documents()->runQueryAndWait(querySpec))
                all[d.path] = d.fields;
        }
        return all;
    }

    // A client that writes its messages by hand, as a hostile one would.
    struct RawClient {
        std::shared_ptr<WebSocketTransport> transport;
        QObject context;
        // Grows with each message and is never trimmed, so its size at some moment works as a mark
        // for "everything from here on". Pointers into it hold only until the next message
        // arrives, as appending may move the elements.
        std::vector<ServerMessage> received;
        // Numbering starts at 1, which leaves 0 free; tests check a returned id against 0 to make
        // sure an answer came.
        uint64_t nextRequest = 1;

        // Numbers the message, sends it and waits for the first answer with that number. It
        // returns a copy, so the result outlives both the received list and a client that was
        // created only for this one call.
        ServerMessage ask(ClientMessage m)
        {
            m.requestId = nextRequest++;
            // Kept aside because the message is moved into send() on the next line.
            const uint64_t id = m.requestId;
            transport->send(std::move(m));
            const ServerMessage* answer = nullptr;
            EXPECT_TRUE(waitUntil([&] { return (answer = find(id)) != nullptr; }, 10000)) << "no answer";
            return answer ? *answer : ServerMessage{};
        }
        // Returns the first match at or after from, or null. A listen gets all its later messages
        // under its first request's number, so callers pass the list's earlier size to skip what
        // they have already seen.
        const ServerMessage* find(uint64_t requestId, size_t from = 0) const
        {
            for (size_t i = from; i < received.size(); ++i)
                if (received[i].requestId == requestId)
                    return &received[i];
            return nullptr;
        }
    };

    // Opens a further connection for a member, beside the one its database uses, with the same
    // account's token. The host thus sees a properly signed-in client whose messages did not pass
    // through the client library's checks.
    std::unique_ptr<RawClient> raw(Member& m)
    {
        auto client = std::make_unique<RawClient>();
        WebSocketTransport::Options options;
        options.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
        // Refers to the member itself, so the member must outlive the client. Tests keep raw
        // clients in local variables or temporaries, which are gone before TearDown clears the
        // members.
        options.idToken = [&m](bool, std::function<void(const QString&)> done) { done(m.session.idToken); };
        client->transport = std::make_shared<WebSocketTransport>(options);
        RawClient* c = client.get();
        client->transport->connect(&client->context, [c](const ServerMessage& msg) { c->received.push_back(msg); });
        return client;
    }

    static ClientMessage listenOf(QuerySpec query)
    {
        ClientMessage m;
        m.type = ClientMessage::Type::Listen;
        m.query = std::move(query);
        return m;
    }

    // The client id and batch number matter just to the rows that reuse a batch; other commits
    // leave them at their defaults.
    static ClientMessage commitOf(std::vector<Mutation> writes, const QString& clientId = {}, uint64_t batchId = 0)
    {
        ClientMessage m;
        m.type = ClientMessage::Type::Commit;
        m.writes = std::move(writes);
        m.clientId = clientId;
        m.batchId = batchId;
        return m;
    }

    // Declared first and so destroyed last: the folder outlives the host that keeps its data in
    // it.
    testing_support::TempDir dir;
    // Starts at the real time and then stands still until a test moves it, so tokens do not age
    // while a slow test runs.
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<host::Host> host;
    std::unique_ptr<WebSocketHost> server;
    quint16 port = 0;
    std::vector<std::unique_ptr<Member>> members;
    // These do not own anything; the members vector does, and they are no longer valid once
    // TearDown has cleared it.
    Member* anna = nullptr;
    Member* ben = nullptr;
    Member* fiona = nullptr;
    Member* otto = nullptr;
};

// One forbidden operation: the attempt returns the error it got, or nothing if the host accepted
// it. The expected code is PermissionDenied unless a row says otherwise.
struct Row {
    const char* name;
    std::function<std::optional<Error>(HostileClient&)> attempt;
    Error::Code code = Error::Code::PermissionDenied;
};

} // namespace

// Each row is one forbidden operation of a signed-in member; the client's own
// uid field is whatever the transport writes, the host replaces it.
TEST_F(HostileClient, EveryForbiddenOperationIsRefusedAndChangesNothing)
{
    const QString a = anna->uid(), b = ben->uid(), f = fiona->uid();
    Database& db = *anna->db;
    // Each helper performs one kind of write and waits for the verdict: update changes named
    // fields, set writes a document as given, remove deletes it.
    auto update = [](const DocumentReference& ref, const Map& fields) {
        return await([&](ErrorCallback done) { ref.updateData(fields, done); });
    };
    auto set = [](const DocumentReference& ref, const Map& fields) {
        return await([&](ErrorCallback done) { ref.setData(fields, done); });
    };
    auto remove = [](const DocumentReference& ref) { return await([&](ErrorCallback done) { ref.deleteDocument(done); }); };

    // The rows run in order on one store. Since none may change it, each starts from the seeded
    // state, and several can use the same new ids, such as posts/p9 or events/e9. The row for a
    // document over 1 MiB writes 600 * 1024 = 614,400 characters that take two bytes each in
    // UTF-8, which is 1,228,800 bytes against a limit of 1,048,576.
    const std::vector<Row> rows{
        {"makes herself founder", [&](auto&) { return update(db.document("profiles/" + a), {{"role", "founder"}}); }},
        {"grants herself rights",
         [&](auto&) { return update(db.document("profiles/" + a), {{"customPermissions", Map{{"canManageMembers", true}}}}); }},
        {"becomes admin by rejoining her church as founder",
         [&](auto&) { return update(db.document("profiles/" + a), {{"churchId", "c2"}, {"role", "founder"}}); }},
        {"changes another member's rights without the right",
         [&](auto&) { return update(db.document("profiles/" + b), {{"customPermissions", Map{{"canPostNews", false}}}}); }},
        {"renames another member", [&](auto&) { return update(db.document("profiles/" + b), {{"fullName", "Bernd"}}); }},
        {"posts with another authorId",
         [&](auto&) { return set(db.document("posts/p9"), {{"churchId", "c1"}, {"authorId", b}, {"content", "Gefälscht"}}); }},
        {"posts without the right",
         [&](auto&) { return set(db.document("posts/p9"), {{"churchId", "c1"}, {"authorId", a}, {"content", "Eigen"}}); }},
        {"edits someone else's post", [&](auto&) { return update(db.document("posts/p1"), {{"content", "Geändert"}}); }},
        {"deletes someone else's post", [&](auto&) { return remove(db.document("posts/p1")); }},
        {"removes another member's post reaction",
         [&](auto&) { return update(db.document("posts/p1"), {{"reactions." + b, Value::deleteField()}}); }},
        {"reads another congregation's posts", [&](auto&) { return get(db.document("posts/p2")); }},
        {"reads a chat she is not a member of", [&](auto&) { return get(db.document("groups/g1")); }},
        {"reads the messages of a chat she is not in", [&](auto&) { return query(db.collection("groups/g1/messages")); }},
        {"writes into a chat she is not a member of",
         [&](auto&) { return set(db.document("groups/g1/messages/x"), {{"senderId", a}, {"text", "Hallo"}}); }},
        {"adds herself to a chat", [&](auto&) {
             return update(db.document("groups/g1"), {{"memberIds", Value::arrayUnion({a})}});
         }},
        {"sends a message as someone else",
         [&](auto&) { return set(db.document("groups/g2/messages/x"), {{"senderId", b}, {"text", "Gefälscht"}}); }},
        {"edits someone else's message", [&](auto&) { return update(db.document("groups/g2/messages/m1"), {{"text", "Anders"}}); }},
        {"adds someone else's uid to a read list",
         [&](auto&) { return update(db.document("groups/g2/messages/m1"), {{"readBy", Value::arrayUnion({f})}}); }},
        {"removes someone else from a read list",
         [&](auto&) { return update(db.document("groups/g2/messages/m1"), {{"readBy", Value::arrayRemove({b})}}); }},
        {"removes another member's vote",
         [&](auto&) {
             // The array is sent whole, and it differs from the stored one in a single place:
             // Ben's uid is gone from option x. The host has to compare old and new votes to
             // notice.
             return update(db.document("groups/g2/messages/m1"),
                           {{"poll.options", Array{Value(Map{{"id", "x"}, {"voterIds", QStringList{}}}),
                                                   Value(Map{{"id", "y"}, {"voterIds", QStringList{}}})}}});
         }},
        {"removes another member's reaction",
         [&](auto&) { return update(db.document("groups/g2/messages/m1"), {{"reactions." + b, Value::deleteField()}}); }},
        {"removes another member from a chat",
         [&](auto&) { return update(db.document("groups/g2"), {{"memberIds", Value::arrayRemove({b})}}); }},
        {"deletes someone else's message", [&](auto&) { return remove(db.document("groups/g2/messages/m1")); }},
        {"puts an event into another congregation's calendar",
         [&](auto&) {
             // The creator is truthfully Anna, so what is wrong here is the congregation. The next
             // row turns this around: her own congregation, but Ben as creator.
             return set(db.document("events/e9"), {{"churchId", "c2"}, {"title", "Fremd"}, {"createdBy", a}});
         }},
        {"puts an event into the calendar in someone else's name",
         [&](auto&) {
             return set(db.document("events/e9"), {{"churchId", "c1"}, {"title", "Gefälscht"}, {"createdBy", b}});
         }},
        {"books without the lock",
         [&](auto&) {
             // Days 10 to 11 are free, so a clash with r1 cannot be what gets this refused.
             return set(db.document("churches/c1/roomReservations/r9"),
                        {{"churchId", "c1"}, {"roomId", "saal"}, {"reservedBy", a}, {"status", "confirmed"},
                         {"startDate", at(10)}, {"endDate", at(11)}});
         }},
        {"books over another reservation even with the lock", [&](auto&) { return book(*fiona->db, f, 5, 7); }},
        {"cancels someone else's reservation",
         [&](auto&) {
             // The lock is moved just as for a booking, so the refusal is about deleting Ben's
             // reservation and not about leaving out the lock.
             WriteBatch batch = db.batch();
             batch.setData(db.document("churches/c1/roomReservations/_bookingLock_saal"),
                           {{"kind", "bookingLock"}, {"revision", 4}});
             batch.deleteDocument(db.document("churches/c1/roomReservations/r1"));
             return await([&](ErrorCallback done) { batch.commit(done); });
         }},
        {"overwrites another member's device token",
         [&](auto&) { return set(db.document("users/" + b), {{"fcmToken", "token-anna"}}); }},
        {"reads another member's device token", [&](auto&) { return get(db.document("users/" + b)); }},
        {"reads another congregation's invite code", [&](auto&) { return get(db.document("channels/ch2")); }},
        {"joins a request-only channel by herself",
         [&](auto&) { return update(db.document("channels/ch3"), {{"memberIds", Value::arrayUnion({a})}}); }},
        {"makes herself a channel writer",
         [&](auto&) { return update(db.document("channels/ch1"), {{"writerIds", Value::arrayUnion({a})}}); }},
        {"decides her own join request",
         [&](auto&) {
             // Sends the whole request again with Anna as both the one who asks and the one who
             // reviewed it.
             return set(db.document("channelJoinRequests/ch3_" + a),
                        {{"channelId", "ch3"}, {"userId", a}, {"churchId", "c1"}, {"status", "accepted"},
                         {"reviewedBy", a}});
         }},
        {"renames the congregation", [&](auto&) { return update(db.document("churches/c1"), {{"name", "Meine Kirche"}}); }},
        {"founds a congregation", [&](auto&) { return set(db.document("churches/c3"), {{"name", "Neu"}, {"founderId", a}}); }},
        {"writes a collection no one uses", [&](auto&) { return set(db.document("secrets/x"), {{"value", 1}}); }},
        {"hides messages for another member",
         [&](auto&) { return set(db.document("profiles/" + b + "/hiddenChats/g2"), {{"messageIds", QStringList{"m1"}}}); }},
        {"replays another member's batch to read what it wrote",
         [&](auto&) {
             // Ben's client sent batch 1 under its id (a check that writes
             // nothing); Anna sends the same id again, naming a message of
             // Ben's chat, hoping for the stored document in the answer.
             const ServerMessage first = raw(*ben)->ask(commitOf(
                 {Mutation{Mutation::Kind::Verify, "groups/g1/messages/m0", {}, {Precondition::Kind::Exists, {}}}},
                 "client-ben", 1));
             // Ben is in g1, so his check must succeed; otherwise no batch would be on record for
             // Anna to repeat.
             EXPECT_FALSE(first.error);
             const ServerMessage replay = raw(*anna)->ask(commitOf(
                 {Mutation{Mutation::Kind::Update, "groups/g1/messages/m0", {{"readBy", Value::arrayUnion({b})}}, {}}},
                 "client-ben", 1));
             // The error alone is not enough: an answer that refuses and still carries the
             // document would give away the message.
             EXPECT_TRUE(replay.documents.empty()) << "the replay handed out documents";
             return replay.error;
         }},
        {"sends other writes under the id of her own applied batch, hoping for its success",
         [&](auto&) {
             // A check that writes nothing is applied under batch 1; a
             // profile change sent under the same id is another batch.
             const auto client = raw(*anna);
             // Kept in a variable so that both commits travel over the same connection and under
             // the same client id.
             const ServerMessage first = client->ask(commitOf(
                 {Mutation{Mutation::Kind::Verify, "profiles/" + a, {}, {Precondition::Kind::Exists, {}}}},
                 "client-anna", 1));
             EXPECT_FALSE(first.error);
             // Anna may change her own name, as the next test shows, so the write itself is not
             // the problem. What must be caught is that batch 1 now has other contents, hence
             // InvalidArgument and not PermissionDenied.
             const ServerMessage other = client->ask(
                 commitOf({Mutation{Mutation::Kind::Merge, "profiles/" + a, {{"fullName", "Nicht Anna"}}, {}}},
                          "client-anna", 1));
             EXPECT_TRUE(other.documents.empty());
             return other.error;
         },
         Error::Code::InvalidArgument},
        {"verifies that a chat she is not in exists",
         [&](auto&) {
             // The commit would write nothing, but a success would tell Anna that g1 exists. The
             // check has to be refused like a read.
             return raw(*anna)
                 ->ask(commitOf({Mutation{Mutation::Kind::Verify, "groups/g1", {}, {Precondition::Kind::Exists, {}}}}))
                 .error;
         }},
        {"verifies that another member's device token exists",
         [&](auto&) {
             // The second write is one Anna may make and leaves her name as it is. The check on
             // Ben's document must still bring down the whole commit.
             return raw(*anna)
                 ->ask(commitOf({Mutation{Mutation::Kind::Verify, "users/" + b, {}, {Precondition::Kind::Exists, {}}},
                                 Mutation{Mutation::Kind::Merge, "profiles/" + a, {{"fullName", "Anna"}}, {}}}))
                 .error;
         }},
        {"accepts a join request that names her as approver",
         [&](auto&) {
             // Acts as Ben, whom Anna's own request names as approver. The host must not take that
             // list as proof, because the one who asks wrote it; the channel is Fiona's.
             return update(ben->db->document("channelJoinRequests/ch3_" + a),
                           {{"status", "accepted"}, {"reviewedBy", b}});
         }},
        {"adds a requester as a forged approver",
         [&](auto&) { return update(ben->db->document("channels/ch3"), {{"memberIds", Value::arrayUnion({a})}}); }},
        {"books a room without the right", [&](auto&) { return book(db, a, 6, 7); }},
        {"relabels another member of a chat",
         [&](auto&) { return update(db.document("groups/g2"), {{"memberNames." + b, "Bernd"}}); }},
        {"replaces the names of a chat",
         [&](auto&) { return update(db.document("groups/g2"), {{"memberNames", Map{{a, "Anna"}}}}); }},
        {"stores a document over 1 MiB",
         [&](auto&) { return update(db.document("profiles/" + a), {{"about", QString(600 * 1024, QChar(0x00e4))}}); },
         Error::Code::InvalidArgument},
        {"writes a dotted path deeper than any document may be",
         [&](auto&) {
             // Sent by hand: the app's own client refuses it before sending.
             const QString path = "settings." + QStringList(101, QStringLiteral("x")).join('.');
             // The path has 102 parts: "settings" and 101 times "x".
             return raw(*anna)->ask(commitOf({Mutation{Mutation::Kind::Update, "profiles/" + a, {{path, 1}}, {}}})).error;
         },
         Error::Code::InvalidArgument},
    };

    int refused = 0;
    for (const Row& row : rows) {
        // Taken anew for each row, so a change is reported against the row that caused it.
        const auto before = snapshot();
        const auto error = row.attempt(*this);
        // Ends the test at once, because an accepted operation may have changed the store that the
        // remaining rows build on.
        ASSERT_TRUE(error.has_value()) << row.name << ": accepted";
        EXPECT_EQ(error->code, row.code) << row.name << ": " << error->message.toStdString();
        // Every refusal for lack of rights must read the same, so that the wording does not tell
        // which rule or which document was behind it.
        if (row.code == Error::Code::PermissionDenied) {
            EXPECT_EQ(error->message, QStringLiteral("Dafür fehlt dir die Berechtigung.")) << row.name;
        }
        EXPECT_TRUE(snapshot() == before) << row.name << ": the store changed";
        refused += error && error->code == row.code;
    }
    // Compares the count with the table's size, so a row that ended with some other error code
    // shows up here as well.
    EXPECT_EQ(refused, int(rows.size()));
}

// The same member may do what is hers: the table above fails for the right
// reason, not because every write is refused.
TEST_F(HostileClient, MembersStillDoWhatIsTheirs)
{
    // Unlike the table, these steps do change the store, and some build on earlier ones, so their
    // order matters.
    const QString a = anna->uid(), b = ben->uid();
    Database& db = *anna->db;
    auto update = [](const DocumentReference& ref, const Map& fields) {
        return await([&](ErrorCallback done) { ref.updateData(fields, done); });
    };
    EXPECT_FALSE(update(db.document("profiles/" + a), {{"fullName", "Anna Maria"}}));
    EXPECT_FALSE(update(db.document("groups/g2/messages/m1"), {{"readBy", Value::arrayUnion({a})}}));
    EXPECT_FALSE(update(db.document("groups/g2/messages/m1"), {{"reactions." + a, "❤️"}}));
    EXPECT_FALSE(update(db.document("posts/p1"), {{"reactions." + a, "🙏"}}));
    EXPECT_FALSE(get(db.document("posts/p1")));
    // The filter names Anna's own membership; the query test below shows that asking for the
    // congregation's chats is refused.
    EXPECT_FALSE(query(db.collection("groups").whereArrayContains("memberIds", a)));
    // Booking takes a right the app books with (the founder holds all).
    EXPECT_FALSE(book(*fiona->db, fiona->uid(), 6, 7)) << "booking right after another";
    EXPECT_FALSE(update(db.document("groups/g2"), {{"memberNames." + a, "Anna Maria"}})) << "her own name";
    {
        // Refreshing another member's name to what their profile says, as
        // opening a direct chat does.
        Mutation renamed{Mutation::Kind::Merge, "profiles/" + b, {{"fullName", "Ben Berger"}}, {}};
        // The profile has to change first. Afterwards "Ben Berger" matches what it says, so Anna
        // may copy it into the chat, while the table's "Bernd" matched no profile and was refused.
        ASSERT_FALSE(host->documents()->applyCommitAndWait({renamed}).error);
        EXPECT_FALSE(update(db.document("groups/g2"), {{"memberNames." + b, "Ben Berger"}}));
    }
    // The channel's owner decides on requests, and clears its chat away
    // without being an admin of it.
    EXPECT_FALSE(await([&](ErrorCallback done) {
        fiona->db->document("channelJoinRequests/ch3_" + a)
            .updateData({{"status", "accepted"}, {"reviewedBy", fiona->uid()}}, done);
    }));
    EXPECT_FALSE(await([&](ErrorCallback done) {
        fiona->db->document("channels/ch3").updateData({{"memberIds", Value::arrayUnion({a})}}, done);
    }));
    // The message is Ben's, so Fiona's right to delete it cannot come from having sent it.
    EXPECT_FALSE(await([&](ErrorCallback done) { fiona->db->document("groups/g3/messages/m3").deleteDocument(done); }));
    EXPECT_FALSE(await([&](ErrorCallback done) {
        ben->db->document("posts/p1").updateData({{"content", "Gottesdienst um 10"}}, done);
    }));
    EXPECT_FALSE(await([&](ErrorCallback done) {
        db.document("events/e8").setData({{"churchId", "c1"}, {"title", "Probe"}, {"createdBy", a}}, done);
    })) << "an event shared into a group chat goes into the calendar";
    EXPECT_FALSE(update(db.document("events/e8"), {{"title", "Probe am Abend"}})) << "its creator changes it";
    EXPECT_FALSE(await([&](ErrorCallback done) {
        fiona->db->document("profiles/" + b).updateData({{"customPermissions", Map{{"canReserveRooms", true}}}}, done);
    }));
    // Read from the engine and not through a client. Ben was seeded first and Anna's arrayUnion
    // added her behind him, which gives the order b, a.
    const auto stored = host->documents()->readDocumentAndWait("groups/g2/messages/m1").fields;
    EXPECT_EQ(stored.at("readBy").asStringList(), (QStringList{b, a}));
}

// A listener sees only what its account may read, also when a document moves
// out of its reach later.
TEST_F(HostileClient, ListenersStopSeeingWhatLeavesTheirReach)
{
    const QString a = anna->uid(), b = ben->uid();
    int snapshots = 0;
    bool hasG2 = false;
    auto registration = anna->db->collection("groups").whereArrayContains("memberIds", a).addSnapshotListener(
        [&](const QuerySnapshot& s, const std::optional<Error>&) {
            ++snapshots;
            // Worked out again for every snapshot, since each one brings the complete result and
            // not only what changed.
            hasG2 = false;
            for (const auto& d : s.documents())
                hasG2 = hasG2 || d.id() == "g2";
        });
    // Without waiting for g2 to show up first, the later wait for its absence would pass before
    // the listener had seen anything.
    ASSERT_TRUE(waitUntil([&] { return hasG2; }, 10000));
    // Takes Anna out of memberIds past the rules, so the document still exists and changes but no
    // longer falls within her reach.
    put("groups/g2", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{b}},
                      {"isDirect", false}, {"lastMessageAt", at(2)}});
    EXPECT_TRUE(waitUntil([&] { return !hasG2; }, 10000));
    // The callback writes to local variables of this test, so the listener has to end before they
    // do.
    registration.remove();
}

// A probe of documents a member may not read gets the answer it would get if
// they were not there: no refusal that depends on them, no place taken
// under a limit.
TEST_F(HostileClient, QueriesAnswerAsIfWhatAMemberMayNotReadWereNotThere)
{
    const QString f = fiona->uid();
    Database& db = *anna->db;
    // Returns ids and error together without judging either; the two helpers below decide what
    // each expects.
    auto answer = [](const Query& q) {
        std::optional<Error> error;
        QStringList out;
        bool done = false;
        q.getDocuments(
            [&](const QuerySnapshot& s, const std::optional<Error>& e) {
                error = e;
                for (const auto& d : s.documents())
                    out << d.id();
                done = true;
            },
            Source::Server);
        EXPECT_TRUE(waitUntil([&] { return done; }, 10000));
        return std::make_pair(out, error);
    };
    auto ids = [&](const Query& q) {
        const auto [out, error] = answer(q);
        // The error's message is read only if the expectation fails, so there is an error to read
        // from whenever this runs.
        EXPECT_FALSE(error) << error->message.toStdString();
        return out;
    };
    // A query that does not name a part its caller may read is refused
    // before it reads anything.
    auto refused = [&](const Query& q) {
        const auto [out, error] = answer(q);
        // Asks for more than the right code: a refusal that still brought documents along would
        // not count.
        return out.isEmpty() && error && error->code == Error::Code::PermissionDenied;
    };
    const auto before = snapshot();
    // Fiona's message in a chat Anna is not in starts with "P": a collection
    // group spans every congregation, and only the app's own one (is a
    // shared file's address still used) is answered.
    const Query bySender = db.collectionGroup("messages").whereEqualTo("senderId", f);
    // If one of these two were answered, or their answers differed, the sender's text could be
    // found out letter by letter: "P" would match "Probe am Donnerstag" and "Z" would not. Both
    // must fail alike.
    EXPECT_TRUE(refused(bySender.whereGreaterThanOrEqualTo("text", "P")));
    EXPECT_TRUE(refused(bySender.whereGreaterThanOrEqualTo("text", "Z")));
    EXPECT_EQ(ids(db.collectionGroup("sharedFiles").whereEqualTo("downloadUrl", "https://x.invalid/f")), QStringList{});
    // Two values for one field find nothing, and the other congregation's
    // documents are never the ones scanned.
    EXPECT_EQ(ids(db.collection("posts").whereEqualTo("churchId", "c1").whereEqualTo("churchId", "c2")), QStringList{});
    EXPECT_TRUE(refused(db.collection("posts").whereEqualTo("authorId", f).whereEqualTo("churchId", "c1")));
    // Posts: another congregation's and all at once are refused, her own answer.
    EXPECT_TRUE(refused(db.collection("posts").whereEqualTo("churchId", "c2")));
    EXPECT_TRUE(refused(db.collection("posts")));
    EXPECT_EQ(ids(db.collection("posts").whereEqualTo("churchId", "c1")), QStringList{"p1"});
    // Deciding on a result may itself query (is Fiona a manager of the
    // channel?) while the query scans.
    EXPECT_EQ(ids(fiona->db->collection("channelJoinRequests").whereEqualTo("channelId", "ch3")),
              QStringList{"ch3_" + anna->uid()});
    // Otto gets an empty list and not a refusal, which is the same answer he would get if nobody
    // had asked to join.
    EXPECT_EQ(ids(otto->db->collection("channelJoinRequests").whereEqualTo("channelId", "ch3")), QStringList{});
    // Chats only by her membership (or one channel): a scan of the
    // congregation's chats would pass over others' private ones.
    EXPECT_TRUE(refused(db.collection("groups").whereEqualTo("churchId", "c1").orderBy("name", true).limit(1)));
    // Of the seeded chats, g2 alone has Anna in it, so it must fill the single place; g1 and g3
    // may not use it up.
    EXPECT_EQ(ids(db.collection("groups").whereArrayContains("memberIds", anna->uid()).orderBy("name", true).limit(1)),
              QStringList{"g2"});
    // Asking must leave no trace in the store, whether a query was answered or refused.
    EXPECT_TRUE(snapshot() == before);
}

// A listen with a limit runs its query again on every change; a document
// that left the member's reach leaves it as if deleted, without its new
// content.
TEST_F(HostileClient, ALimitedListenLosesWhatLeavesItsReachAsIfDeleted)
{
    const QString a = anna->uid(), b = ben->uid();
    auto client = raw(*anna);
    QuerySpec mine;
    mine.collectionPath = "groups";
    mine.filters.push_back({"memberIds", QueryFilter::Op::ArrayContains, a});
    mine.orders.push_back({"lastMessageAt", false});
    // Well above the one chat that matches, so g2 cannot drop out of the result for want of room.
    mine.limit = 5;
    // Later messages of this listen carry the same number as its first answer, so this number is
    // all that is needed to find them.
    const uint64_t listen = client->ask(listenOf(mine)).requestId;
    ASSERT_NE(listen, 0u);
    // Marks the end of what has arrived, so the search below does not find the first answer again.
    const size_t seen = client->received.size();

    // The new text is there to be looked for: "Ohne Anna" is content she must not receive with the
    // notice that the chat is gone.
    put("groups/g2", {{"churchId", "c1"}, {"name", "Hauskreis"}, {"memberIds", QStringList{b}}, {"isDirect", false},
                      {"lastMessageAt", at(2)}, {"lastMessageText", "Ohne Anna"}});
    const ServerMessage* change = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (change = client->find(listen, seen)) != nullptr; }, 10000));
    ASSERT_EQ(change->removed.size(), 1u);
    EXPECT_EQ(change->removed.front().path, "groups/g2");
    // The removal carries a path and nothing else, the same as for a deleted document, so Anna
    // cannot tell which of the two happened.
    EXPECT_FALSE(change->removed.front().exists);
    EXPECT_TRUE(change->removed.front().fields.get().empty());
    EXPECT_TRUE(change->documents.empty());
}

// A listen its account may no longer ask (it left the congregation the
// query names) ends with a refusal at the next change, instead of telling
// which documents change.
TEST_F(HostileClient, AListenEndsWhenItsAccountLeavesTheCongregation)
{
    const QString a = anna->uid(), b = ben->uid();
    auto client = raw(*anna);
    QuerySpec members;
    members.collectionPath = "profiles";
    members.filters.push_back({"churchId", QueryFilter::Op::Equal, Value("c1")});
    // While Anna is in c1 she may ask for its profiles, so the listen has to start without an
    // error before its end can be tested.
    const ServerMessage first = client->ask(listenOf(members));
    ASSERT_NE(first.requestId, 0u);
    ASSERT_FALSE(first.error);
    const uint64_t listen = first.requestId;

    // Starts from the full stored fields, so nothing but the congregation changes.
    Map moved = host->documents()->readDocumentAndWait("profiles/" + a).fields;
    moved["churchId"] = "c2";
    put("profiles/" + a, moved);
    // The search takes the first message of this listen from here on. If an ordinary change came
    // ahead of the refusal, it would be found first and fail the type check.
    const size_t seen = client->received.size();
    Map renamed = host->documents()->readDocumentAndWait("profiles/" + b).fields;
    // A change in the congregation Anna has just left, and so one she must not hear about.
    renamed["fullName"] = "Ben Neu";
    put("profiles/" + b, renamed);
    const ServerMessage* end = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (end = client->find(listen, seen)) != nullptr; }, 10000));
    EXPECT_EQ(end->type, ServerMessage::Type::ListenError);
    ASSERT_TRUE(end->error);
    EXPECT_EQ(end->error->code, Error::Code::PermissionDenied);
    // The final message may not name a document in either list, or the refusal itself would tell
    // what changed.
    EXPECT_TRUE(end->documents.empty());
    EXPECT_TRUE(end->removed.empty());
}

// Listen targets go quiet when the connection's ID token expires, and pick
// up again with a fresh token.
TEST_F(HostileClient, AnExpiredTokenStopsListenersUntilAFreshOneArrives)
{
    // Lives on the heap because the listener's callback keeps a pointer to it, which must stay
    // good after follow() returns.
    struct Follower {
        QStringList ids;
        ListenerRegistration registration;
    };
    // Returns once p1 has arrived, so the listener is known to work before the test touches the
    // clock.
    auto follow = [](Member& m) {
        auto f = std::make_unique<Follower>();
        Follower* raw = f.get();
        f->registration = m.db->collection("posts").whereEqualTo("churchId", "c1").addSnapshotListener(
            [raw](const QuerySnapshot& s, const std::optional<Error>&) {
                raw->ids.clear();
                for (const auto& d : s.documents())
                    raw->ids << d.id();
            });
        EXPECT_TRUE(waitUntil([&] { return raw->ids.contains("p1"); }, 10000));
        return f;
    };
    auto annaSees = follow(*anna);
    // Twice the lifetime puts Anna's token, issued in SetUp, well past its end. The server notices
    // through the shared clock, with no real waiting.
    now = now.addSecs(2 * auth::AuthEngine::kIdTokenLifetimeSecs);
    Member& gerd = join("gerd"); // signed in after the others' tokens ran out
    // Needed before Gerd starts to listen: without a profile in c1 he could not ask for its posts.
    put("profiles/" + gerd.uid(), {{"fullName", "Gerd"}, {"role", "member"}, {"churchId", "c1"}});
    auto gerdSees = follow(gerd);

    put("posts/p3", {{"churchId", "c1"}, {"authorId", ben->uid()}, {"content", "Neu"}});
    // Gerd serves as the control: once he has p3, the change has gone out, so its absence at
    // Anna's end means more than that it was checked too early.
    ASSERT_TRUE(waitUntil([&] { return gerdSees->ids.contains("p3"); }, 10000));
    EXPECT_FALSE(annaSees->ids.contains("p3")) << "delivered on an expired token";

    auto renewed = host->accounts()->refreshSession(anna->session.refreshToken);
    ASSERT_TRUE(renewed.ok());
    // Replaces the session in place. The transport's callback reads it from the member, so the
    // next token it hands over is the fresh one.
    anna->session = *renewed.value;
    anna->transport->accountChanged();
    // Nothing is written after the renewal, so p3 has to be made up for by the host or client;
    // waiting for a further change would never end.
    EXPECT_TRUE(waitUntil([&] { return annaSees->ids.contains("p3"); }, 10000));
}
