// Every commit a client sends must leave the documents in a state the
// threat model (docs/security.md) allows, whoever sends it. The table below
// takes one valid write per collection and actor, derives every write that
// differs from it in one field or one list element, and holds the engine's
// verdict against the invariant the document states for that collection.
// The cases after it are the attacks found so far, each as its own test.

#include "TestSupport.h"

#include "platform/docdb/AccessRules.h"
#include "platform/docdb/Engine.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <atomic>
#include <functional>
#include <mutex>

using namespace docdb;

namespace {

// Account ids as the host makes them: letters and digits only.
const QString F = QStringLiteral("Founder1");  // founder of c1
const QString A = QStringLiteral("Admin1");    // admin of c1
const QString S = QStringLiteral("Staff1");    // member of c1 with the rooms and news rights
const QString M = QStringLiteral("Member1");   // plain member of c1
const QString N = QStringLiteral("Member2");   // another plain member of c1
const QString X = QStringLiteral("Lonely1");   // an account in no congregation
const QString O = QStringLiteral("Other1");    // member of c2
const QString Nobody;                           // no account
const QStringList kActors{Nobody, X, M, S, A, F};

QString churchOf(const QString& uid)
{
    if (uid == O)
        return QStringLiteral("c2");
    return uid == X || uid.isEmpty() ? QString() : QStringLiteral("c1");
}
bool postsNews(const QString& uid) { return uid == F || uid == A || uid == S; }
bool booksRooms(const QString& uid) { return uid == F || uid == A || uid == S; }
bool managesMembers(const QString& uid) { return uid == F || uid == A; }

QString directId(const QString& a, const QString& b)
{
    return QStringLiteral("direct_") + (a < b ? a + QLatin1Char('_') + b : b + QLatin1Char('_') + a);
}

Timestamp at(int day, int hour)
{
    return Timestamp::fromDateTime(QDateTime(QDate(2026, 5, day), QTime(hour, 0), Qt::UTC));
}

// ---- documents as values, and JSON text inside them ----

Value fromJson(const QJsonValue& v)
{
    if (v.isBool())
        return Value(v.toBool());
    if (v.isDouble())
        return Value(int64_t(v.toDouble()));
    if (v.isString())
        return Value(v.toString());
    if (v.isArray()) {
        Array out;
        for (const QJsonValue& e : v.toArray())
            out.push_back(fromJson(e));
        return Value(std::move(out));
    }
    if (v.isObject()) {
        Map out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.emplace(it.key(), fromJson(it.value()));
        return Value(std::move(out));
    }
    return Value();
}

QJsonValue toJson(const Value& v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isInteger())
        return double(v.toInteger());
    if (v.isString())
        return v.toString();
    if (v.isArray()) {
        QJsonArray out;
        for (const Value& e : v.toArray())
            out.append(toJson(e));
        return out;
    }
    if (v.isMap()) {
        QJsonObject out;
        for (const auto& [k, e] : v.toMap())
            out.insert(k, toJson(e));
        return out;
    }
    return QJsonValue();
}

std::optional<Map> jsonObject(const Value& v)
{
    if (!v.isString() || !v.toString().startsWith(QLatin1Char('{')))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
    return doc.isObject() ? std::optional<Map>(fromJson(doc.object()).toMap()) : std::nullopt;
}

QString jsonText(const Map& m)
{
    return QString::fromUtf8(QJsonDocument(toJson(Value(m)).toObject()).toJson(QJsonDocument::Compact));
}

// ---- one change at a time ----

struct Variant {
    QString label;
    Value value;
};

// Every value that differs from `v` in one place: a text replaced by another
// account, another congregation, nothing or a role; a list with one element
// more (another account, or its first one again) or one less; a flag
// flipped; a number moved on; a field of a map removed or changed this way
// (also inside JSON text).
std::vector<Variant> oneChange(const Value& v, const QString& label)
{
    std::vector<Variant> out;
    if (const auto json = jsonObject(v)) {
        for (const Variant& inner : oneChange(Value(*json), label))
            out.push_back({inner.label, Value(jsonText(inner.value.toMap()))});
        return out;
    }
    if (v.isString()) {
        for (const QString& other : {N, O, QStringLiteral("c2"), QString(), QStringLiteral("founder")})
            if (other != v.toString())
                out.push_back({label + QStringLiteral("=") + (other.isEmpty() ? QStringLiteral("''") : other), Value(other)});
    } else if (v.isBool()) {
        out.push_back({label + QStringLiteral(" flipped"), Value(!v.toBool())});
    } else if (v.isInteger()) {
        out.push_back({label + QStringLiteral("+1"), Value(v.toInteger() + 1)});
    } else if (v.isArray()) {
        const Array& a = v.toArray();
        const bool texts = std::all_of(a.begin(), a.end(), [](const Value& e) { return e.isString(); });
        if (texts) {
            for (const QString& other : {N, O}) {
                Array more = a;
                more.push_back(Value(other));
                out.push_back({label + QStringLiteral(" +") + other, Value(more)});
            }
            if (!a.empty()) {
                Array twice = a;
                twice.push_back(a.front());
                out.push_back({label + QStringLiteral(" +first again"), Value(twice)});
                out.push_back({label + QStringLiteral(" -first"), Value(Array(a.begin() + 1, a.end()))});
            }
        } else {
            for (size_t i = 0; i < a.size(); ++i)
                for (Variant& inner : oneChange(a[i], QStringLiteral("%1[%2]").arg(label).arg(i))) {
                    Array changed = a;
                    changed[i] = std::move(inner.value);
                    out.push_back({inner.label, Value(std::move(changed))});
                }
        }
    } else if (v.isMap()) {
        const Map& m = v.toMap();
        for (const auto& [k, e] : m) {
            const QString name = label.isEmpty() ? k : label + QLatin1Char('.') + k;
            Map without = m;
            without.erase(k);
            out.push_back({name + QStringLiteral(" removed"), Value(without)});
            for (Variant& inner : oneChange(e, name)) {
                Map changed = m;
                changed[k] = std::move(inner.value);
                out.push_back({inner.label, Value(std::move(changed))});
            }
        }
    }
    return out;
}

// A commit: documents written whole (absent: deleted).
struct Write {
    QString path;
    std::optional<Map> after;
};
using Commit = std::vector<Write>;

// The commits that differ from `base` in one field or one element of one document.
std::vector<std::pair<QString, Commit>> oneChangeEach(const Commit& base)
{
    std::vector<std::pair<QString, Commit>> out{{QStringLiteral("as valid"), base}};
    for (size_t i = 0; i < base.size(); ++i) {
        if (!base[i].after)
            continue;
        for (Variant& v : oneChange(Value(*base[i].after), QString())) {
            Commit changed = base;
            changed[i].after = v.value.toMap();
            out.emplace_back(base[i].path.section(QLatin1Char('/'), -1) + QStringLiteral(": ") + v.label,
                             std::move(changed));
        }
    }
    return out;
}

// ---- reading a state the way the invariants speak of it ----

QString text(const std::optional<Map>& doc, const QString& key)
{
    if (!doc)
        return {};
    const auto it = doc->find(key);
    return it != doc->end() && it->second.isString() ? it->second.toString() : QString();
}
const Value* fieldOf(const std::optional<Map>& doc, const QString& key)
{
    if (!doc)
        return nullptr;
    const auto it = doc->find(key);
    return it == doc->end() ? nullptr : &it->second;
}
QStringList list(const Value* v)
{
    return v ? v->asStringList().value_or(QStringList{}) : QStringList{};
}
QStringList list(const std::optional<Map>& doc, const QString& key) { return list(fieldOf(doc, key)); }
bool isTrue(const std::optional<Map>& doc, const QString& key)
{
    const Value* v = fieldOf(doc, key);
    return v && v->isBool() && v->toBool();
}
// Changed top-level keys.
QSet<QString> changes(const std::optional<Map>& before, const std::optional<Map>& after)
{
    QSet<QString> keys;
    for (const auto* d : {&before, &after})
        if (*d)
            for (const auto& [k, v] : **d)
                keys.insert(k);
    QSet<QString> out;
    for (const QString& k : keys) {
        const Value* a = fieldOf(before, k);
        const Value* b = fieldOf(after, k);
        if (!a || !b ? a != b : !(*a == *b))
            out.insert(k);
    }
    return out;
}

// The voters of a poll's options.
using Votes = std::vector<QStringList>;
Votes votes(const Value* options)
{
    Votes out;
    if (options && options->isArray())
        for (const Value& o : options->toArray())
            out.push_back(o.isMap() && o.toMap().count(QStringLiteral("voterIds"))
                              ? list(&o.toMap().at(QStringLiteral("voterIds")))
                              : QStringList{});
    return out;
}
// Nobody twice in an option, and in one option at most unless several may be picked.
bool countsOnce(const Votes& options, bool multiple)
{
    QMap<QString, int> optionsOf;
    for (const QStringList& voters : options) {
        if (QSet<QString>(voters.begin(), voters.end()).size() != voters.size())
            return false;
        for (const QString& v : voters)
            ++optionsOf[v];
    }
    return multiple || std::all_of(optionsOf.begin(), optionsOf.end(), [](int n) { return n <= 1; });
}
// The poll as a map with "options"/"allowMultipleAnswers", without the votes of `voter`.
Map withoutVoter(Map poll, const QString& voter)
{
    auto it = poll.find(QStringLiteral("options"));
    if (it == poll.end() || !it->second.isArray())
        return poll;
    Array options = it->second.toArray();
    for (Value& o : options) {
        if (!o.isMap())
            continue;
        QStringList voters = list(o.toMap().count(QStringLiteral("voterIds")) ? &o.toMap().at(QStringLiteral("voterIds")) : nullptr);
        voters.removeAll(voter);
        o.mapRef()[QStringLiteral("voterIds")] = Value(voters);
    }
    it->second = Value(std::move(options));
    return poll;
}

// ---- the engine, as the hosts run it ----

class RuleInvariants : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }

    void fresh()
    {
        // Rules and commits keep the same time: 1 May 2026, 9:00.
        engine = std::make_shared<Engine>(Engine::Options{{}, [] { return at(1, 9); }});
        engine->setRules(std::make_shared<AccessRules>(
            [] { return QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC); }));
        seed();
    }

    void put(const QString& path, const Map& fields)
    {
        Mutation m;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(engine->applyCommitAndWait({m}).error) << path.toStdString();
    }
    std::optional<Map> stored(const QString& path)
    {
        const StoredDocument d = engine->readDocumentAndWait(path);
        return d.exists ? std::optional<Map>(d.fields) : std::nullopt;
    }

    // An actor sets some fields of a stored document; accepted or not as
    // expected, and put back when accepted.
    struct FieldChange {
        const char* label;
        QString actor;
        QString path;
        Map changes;
        bool accepted;
    };
    void expectChanges(const std::vector<FieldChange>& cases)
    {
        for (const FieldChange& c : cases) {
            const auto before = stored(c.path);
            ASSERT_TRUE(before) << c.path.toStdString();
            Map after = *before;
            for (const auto& [k, v] : c.changes)
                after[k] = v;
            const auto error = send(c.actor, {{c.path, after}});
            EXPECT_EQ(!error, c.accepted) << c.label << (error ? ": " + error->message.toStdString() : "");
            if (!error)
                put(c.path, *before);
        }
    }

    static Map profile(const QString& church, const QString& role)
    {
        Map p{{"fullName", "Person"}, {"phoneNumber", "0711 1234"}};
        if (!church.isEmpty())
            p["churchId"] = church;
        if (!role.isEmpty())
            p["role"] = role;
        return p;
    }
    static Map chatPoll(const QStringList& yes, const QStringList& no)
    {
        return {{"question", "Grillen?"},
                {"allowMultipleAnswers", false},
                {"options", Array{Map{{"id", "o1"}, {"text", "Ja"}, {"voterIds", yes}},
                                  Map{{"id", "o2"}, {"text", "Nein"}, {"voterIds", no}}}}};
    }
    static Map feedPost(const QStringList& yes, const QStringList& no)
    {
        return {{"churchId", "c1"},
                {"authorId", S},
                {"text", "Umfrage"},
                {"attachments", Array{Map{{"type", "poll"}, {"json", jsonText(chatPoll(yes, no))}}}}};
    }

    void seed()
    {
        put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
        put("churches/c2", {{"name", "Gemeinde Zwei"}, {"founderId", "Founder2"}});
        put("profiles/" + F, profile("c1", "founder"));
        put("profiles/" + A, profile("c1", "admin"));
        Map staff = profile("c1", "member");
        staff["customPermissions"] = Map{{"canReserveRooms", true}, {"canPostNews", true}};
        put("profiles/" + S, staff);
        put("profiles/" + M, profile("c1", "member"));
        put("profiles/" + N, profile("c1", "member"));
        put("profiles/" + X, profile({}, {}));
        put("profiles/" + O, profile("c2", "member"));
        put("churches/c1/rooms/r1", {{"name", "Saal"}});
        // M created an event of the congregation's calendar: its rooms are M's to book.
        put("churches/c1/events/e1", {{"churchId", "c1"}, {"title", "Fest"}, {"createdBy", M}});
        put("events/e1", {{"churchId", "c1"}, {"title", "Fest"}, {"createdBy", M}});
        put("channels/ch1", {{"churchId", "c1"}, {"name", "Ankündigungen"}, {"createdBy", A},
                             {"memberIds", QStringList{A, M, N, S}}, {"writerIds", QStringList{S}},
                             {"joinMode", "open"}});
        put("groups/gch", {{"churchId", "c1"}, {"channelId", "ch1"}, {"isChannel", true},
                           {"memberIds", QStringList{A, M, N, S}}, {"adminIds", QStringList{A}},
                           {"isReadOnlyForMembers", true}, {"lastMessageSenderId", A}});
        put("groups/gplain", {{"churchId", "c1"}, {"name", "Chor"}, {"memberIds", QStringList{M, N, S, A, F}}});
        put("groups/gro", {{"churchId", "c1"}, {"name", "Vorstand"}, {"memberIds", QStringList{M, N, A}},
                           {"adminIds", QStringList{A}}, {"isReadOnlyForMembers", true}});
        put("groups/gplain/messages/poll1", {{"senderId", N}, {"text", "Umfrage"}, {"poll", chatPoll({}, {N})}});
        put("posts/p1", feedPost({}, {N}));
    }

    // Sends `writes` as the client of `uid` would: through a connection, checked.
    std::optional<Error> send(const QString& uid, const Commit& writes)
    {
        ClientMessage msg;
        msg.type = ClientMessage::Type::Commit;
        msg.uid = uid;
        msg.requestId = 1;
        for (const Write& w : writes) {
            Mutation m;
            m.path = w.path;
            m.kind = w.after ? Mutation::Kind::Set : Mutation::Kind::Delete;
            m.fields = w.after.value_or(Map{});
            msg.writes.push_back(m);
        }
        return ask(msg).error;
    }
    // A get of `path` as `uid`.
    ServerMessage get(const QString& uid, const QString& path)
    {
        ClientMessage msg;
        msg.type = ClientMessage::Type::Get;
        msg.uid = uid;
        msg.path = path;
        msg.requestId = 1;
        return ask(msg);
    }
    // A query of `collection` as `uid`.
    ServerMessage query(const QString& uid, const QString& collection, const std::vector<QueryFilter>& filters)
    {
        ClientMessage msg;
        msg.type = ClientMessage::Type::RunQuery;
        msg.uid = uid;
        msg.requestId = 1;
        QuerySpec asked;
        asked.collectionPath = collection;
        asked.filters = filters;
        msg.query = asked;
        return ask(msg);
    }
    ServerMessage ask(const ClientMessage& msg)
    {
        auto reply = std::make_shared<std::optional<ServerMessage>>();
        auto lock = std::make_shared<std::mutex>();
        const uint64_t connection = engine->openConnection([reply, lock](const ServerMessage& m) {
            std::lock_guard guard(*lock);
            if (!*reply)
                *reply = m;
        });
        engine->receive(connection, msg);
        EXPECT_TRUE(testing_support::waitUntil([&] {
            std::lock_guard guard(*lock);
            return reply->has_value();
        }));
        engine->closeConnection(connection);
        std::lock_guard guard(*lock);
        return reply->value_or(ServerMessage{});
    }

    // Runs every one-change variant of `base` as `actor` on a fresh store and
    // holds each verdict against `invariant` (given the actor and the commit).
    void table(const QString& name, const QString& actor, const Commit& base,
               const std::function<bool(const QString&, const Commit&)>& invariant)
    {
        for (const auto& [label, commit] : oneChangeEach(base)) {
            const bool expected = invariant(actor, commit);
            std::vector<Mutation> undo;
            for (const Write& w : commit) {
                Mutation m;
                m.path = w.path;
                const auto was = stored(w.path);
                m.kind = was ? Mutation::Kind::Set : Mutation::Kind::Delete;
                m.fields = was.value_or(Map{});
                undo.push_back(m);
            }
            const auto error = send(actor, commit);
            if (!error) { // a refused commit stores nothing; an accepted one is taken back
                EXPECT_FALSE(engine->applyCommitAndWait(undo).error);
            }
            EXPECT_EQ(!error, expected) << name.toStdString() << " as '" << actor.toStdString() << "', "
                                        << label.toStdString()
                                        << (error ? " refused: " + error->message.toStdString() : " accepted");
            if (error) {
                EXPECT_EQ(error->code, Error::Code::PermissionDenied) << label.toStdString();
            }
        }
    }

    std::shared_ptr<Engine> engine;
};

// ---- the table ----

TEST_F(RuleInvariants, DirectChatsHoldExactlyThePairTheirIdNames)
{
    // A direct chat's id and members follow from each other; one of the two
    // creates it; both belong to its congregation.
    auto invariant = [](const QString& actor, const Commit& c) {
        const std::optional<Map>& chat = c[0].after;
        const QString id = c[0].path.section(QLatin1Char('/'), 1);
        const QStringList members = list(chat, "memberIds");
        const QString church = text(chat, "churchId");
        return !actor.isEmpty() && members.size() == 2 && members.contains(actor)
            && id == directId(members[0], members[1]) && members[0] != members[1] && isTrue(chat, "isDirect")
            && list(chat, "adminIds").isEmpty() && !isTrue(chat, "isChannel")
            && (!fieldOf(chat, "isChannel") || fieldOf(chat, "isChannel")->isBool()
                || fieldOf(chat, "isChannel")->isNull())
            && !fieldOf(chat, "channelId")
            && !church.isEmpty() && church == churchOf(actor) && churchOf(members[0]) == church
            && churchOf(members[1]) == church;
    };
    for (const QString& actor : kActors) {
        const QString peer = actor == N ? M : N;
        std::vector<QStringList> pairs{{M, N}};
        if (!actor.isEmpty())
            pairs.push_back({actor, peer});
        for (const QStringList& pair : pairs) {
            const Map chat{{"isDirect", true},
                           {"memberIds", pair},
                           {"churchId", churchOf(actor)},
                           {"name", "Chat"},
                           {"lastMessageText", "Der Chat wurde gestartet."},
                           {"memberNames", Map{{pair[0], "Eins"}, {pair[1], "Zwei"}}}};
            table("direct chat", actor, {{"groups/" + directId(pair[0], pair[1]), chat}}, invariant);
        }
    }
    // Another chat is not direct, in any spelling a reader could take for it.
    for (const auto& [flag, allowed] : {std::pair{Value(false), true}, std::pair{Value("true"), false},
                                        std::pair{Value(int64_t(1)), false}, std::pair{Value(true), false}}) {
        const Map chat{{"isDirect", flag}, {"memberIds", QStringList{M, N}}, {"churchId", "c1"}, {"name", "Zwei"}};
        EXPECT_EQ(!send(M, {{"groups/gtwo", chat}}), allowed) << flag.toString().toStdString();
        if (allowed) {
            ASSERT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "groups/gtwo", {}, {}}}).error);
        }
    }
}

TEST_F(RuleInvariants, MessagesComeFromTheirSenderAndOnlyWhereTheSenderMayPost)
{
    // Members of the chat post as themselves; a chat only admins write to
    // takes messages from its admins; a channel's chat from its owner, its
    // writers and the chat's admins.
    const QMap<QString, std::pair<QStringList, QStringList>> chats{
        // chat: members, who posts
        {"gplain", {{M, N, S, A, F}, {M, N, S, A, F}}},
        {"gro", {{M, N, A}, {A}}},
        {"gch", {{A, M, N, S}, {A, S}}},
        {directId(M, N), {{M, N}, {M, N}}},
    };
    // Below a direct chat only while the chat is there.
    EXPECT_TRUE(send(M, {{"groups/" + directId(M, N) + "/messages/m0",
                          Map{{"senderId", M}, {"text", "Hallo"}, {"sentAt", at(1, 9)}, {"readBy", QStringList{M}}}}}));
    put("groups/" + directId(M, N), {{"churchId", "c1"}, {"memberIds", QStringList{M, N}}, {"isDirect", true}});
    for (auto it = chats.begin(); it != chats.end(); ++it) {
        const QString chat = it.key();
        const QStringList members = it.value().first;
        const QStringList posters = it.value().second;
        // Its sender's name is the one the sender's profile gives ("Person"),
        // or none; its send time is the commit's (within minutes); its list
        // of readers names each once.
        auto invariant = [&](const QString& actor, const Commit& c) {
            const Value* name = fieldOf(c[0].after, "senderName");
            const Value* sent = fieldOf(c[0].after, "sentAt");
            const QStringList readers = list(fieldOf(c[0].after, "readBy"));
            return members.contains(actor) && posters.contains(actor) && text(c[0].after, "senderId") == actor
                && (!name || text(c[0].after, "senderName") == "Person" || text(c[0].after, "senderName").isEmpty())
                && sent && sent->isTimestamp() && std::abs(sent->toTimestamp().seconds - at(1, 9).seconds) <= 300
                && readers.size() == QSet<QString>(readers.begin(), readers.end()).size();
        };
        for (const QString& actor : kActors) {
            const Map message{{"senderId", actor}, {"senderName", "Person"}, {"text", "Hallo"},
                              {"sentAt", at(1, 9)}, {"readBy", QStringList{actor}}};
            table("message in " + chat, actor, {{"groups/" + chat + "/messages/m1", message}}, invariant);
        }
    }
}

TEST_F(RuleInvariants, AChatPollCountsEachVoterOnce)
{
    // Members vote as themselves only; the poll lists nobody twice and, being
    // single-choice, each voter in one option; only its sender changes the
    // rest of it.
    const std::optional<Map> before = stored("groups/gplain/messages/poll1");
    auto invariant = [&](const QString& actor, const Commit& c) {
        const std::optional<Map>& after = c[0].after;
        const QStringList members{M, N, S, A, F};
        if (!members.contains(actor) || text(after, "senderId") != N)
            return false;
        const Value* poll = fieldOf(after, "poll");
        if (!poll || !poll->isMap())
            return actor == N && !poll;
        const Map& p = poll->toMap();
        const bool multiple = p.count("allowMultipleAnswers") && p.at("allowMultipleAnswers").isBool()
            && p.at("allowMultipleAnswers").toBool();
        if (!countsOnce(votes(p.count("options") ? &p.at("options") : nullptr), multiple))
            return false;
        if (actor == N)
            return true;
        QSet<QString> changed = changes(before, after);
        changed.remove("poll");
        return changed.isEmpty()
            && withoutVoter(p, actor) == withoutVoter(fieldOf(before, "poll")->toMap(), actor);
    };
    for (const QString& actor : kActors) {
        Map vote = *before;
        vote["poll"] = actor == N ? chatPoll({N}, {}) : chatPoll({actor}, {N});
        table("chat poll vote", actor, {{"groups/gplain/messages/poll1", vote}}, invariant);
    }
    // It ends at a time, or never.
    for (const auto& [end, allowed] : {std::pair{Value(at(2, 9)), true}, std::pair{Value(), true},
                                       std::pair{Value(std::nan("")), false}, std::pair{Value("morgen"), false}}) {
        Map asked = *before;
        Map poll = chatPoll({}, {});
        poll["endsAt"] = end;
        asked["poll"] = poll;
        EXPECT_EQ(!send(N, {{"groups/gplain/messages/poll1", asked}}), allowed) << end.toString().toStdString();
    }
    // Several answers are allowed or not, nothing in between.
    for (const auto& [several, allowed] : {std::pair{Value(true), true}, std::pair{Value("true"), false}}) {
        Map asked = *before;
        Map poll = chatPoll({}, {});
        poll["allowMultipleAnswers"] = several;
        asked["poll"] = poll;
        EXPECT_EQ(!send(N, {{"groups/gplain/messages/poll1", asked}}), allowed) << several.toString().toStdString();
    }
}

TEST_F(RuleInvariants, AFeedPollCountsEachVoterOnce)
{
    const std::optional<Map> before = stored("posts/p1");
    auto pollOf = [](const std::optional<Map>& post) -> std::optional<Map> {
        const Value* attachments = fieldOf(post, "attachments");
        if (!attachments || !attachments->isArray() || attachments->toArray().empty())
            return std::nullopt;
        const Value& first = attachments->toArray().front();
        if (!first.isMap() || !first.toMap().count("json"))
            return std::nullopt;
        return jsonObject(first.toMap().at("json"));
    };
    auto invariant = [&](const QString& actor, const Commit& c) {
        const std::optional<Map>& after = c[0].after;
        if (churchOf(actor) != "c1" || text(after, "authorId") != S || text(after, "churchId") != "c1")
            return false;
        const auto poll = pollOf(after);
        if (poll) {
            const bool multiple = poll->count("allowMultipleAnswers") && poll->at("allowMultipleAnswers").isBool()
                && poll->at("allowMultipleAnswers").toBool();
            if (!countsOnce(votes(poll->count("options") ? &poll->at("options") : nullptr), multiple))
                return false;
        }
        if (actor == S)
            return true;
        // Others change nothing but their own votes.
        Map rest = *after;
        Map was = *before;
        rest.erase("attachments");
        was.erase("attachments");
        if (!(rest == was) || !poll)
            return false;
        Map attachment = fieldOf(after, "attachments")->toArray().front().toMap();
        Map wasAttachment = fieldOf(before, "attachments")->toArray().front().toMap();
        attachment.erase("json");
        wasAttachment.erase("json");
        return fieldOf(after, "attachments")->toArray().size() == 1 && attachment == wasAttachment
            && withoutVoter(*poll, actor) == withoutVoter(*pollOf(before), actor);
    };
    for (const QString& actor : kActors) {
        const Map vote = actor == N ? feedPost({N}, {}) : feedPost({actor}, {N});
        table("feed poll vote", actor, {{"posts/p1", vote}}, invariant);
    }
    // A vote rewrites the poll's text as the app does, with nothing around it
    // that would count against the author.
    Map padded = feedPost({M}, {N});
    Map attachment = padded["attachments"].toArray().front().toMap();
    const QString compact = attachment["json"].toString();
    for (const auto& [json, allowed] :
         {std::pair{compact, true}, std::pair{compact + QString(3000, QLatin1Char(' ')), false},
          std::pair{QString::fromUtf8(QJsonDocument::fromJson(compact.toUtf8()).toJson(QJsonDocument::Indented)),
                    false}}) {
        attachment["json"] = json;
        padded["attachments"] = Array{Value(attachment)};
        EXPECT_EQ(!send(M, {{"posts/p1", padded}}), allowed) << json.size();
    }
}

TEST_F(RuleInvariants, RoomsAreBookedByWhoMayBookThemThroughTheirLock)
{
    // A booking names its booker and congregation; the booker holds the
    // rooms right, the calendar right, or created (before this commit) the
    // calendar event it belongs to; the room's lock moves one step with it.
    auto invariant = [](const QString& actor, const Commit& c) {
        const std::optional<Map>& lock = c[0].after;
        const std::optional<Map>& booking = c[1].after;
        const Value* revision = fieldOf(lock, "revision");
        const bool creator = text(booking, "eventId") == "e1" && actor == M;
        const Value* start = fieldOf(booking, "startDate");
        const Value* end = fieldOf(booking, "endDate");
        const bool confirmed = text(booking, "status") == "confirmed";
        const bool period = !confirmed
            || (start && end && start->isTimestamp() && end->isTimestamp() && start->toTimestamp() < end->toTimestamp());
        // The lock's log gains one entry: this revision, with the period
        // the commit books in the room (none unless confirmed).
        Array periods;
        if (confirmed && start && end)
            periods.push_back(Value(Map{{"id", "b1"}, {"startDate", *start}, {"endDate", *end}}));
        const Value* recent = fieldOf(lock, "recent");
        const bool logged = !recent || *recent == Value(Array{Value(Map{{"revision", 1}, {"periods", periods}})});
        const bool named = !fieldOf(booking, "reservedByName") || text(booking, "reservedByName") == "Person"
            || text(booking, "reservedByName").isEmpty();
        return period && logged && named && churchOf(actor) == "c1" && (booksRooms(actor) || creator)
            && text(booking, "reservedBy") == actor && text(booking, "churchId") == "c1"
            && text(booking, "roomId") == "r1" && text(lock, "kind") == "bookingLock" && revision
            && revision->isInteger() && revision->toInteger() == 1;
    };
    for (const QString& actor : kActors) {
        for (const bool forEvent : {false, true}) {
            Map booking{{"churchId", "c1"}, {"roomId", "r1"}, {"reservedBy", actor}, {"reservedByName", "Person"},
                        {"status", "confirmed"}, {"title", "Probe"}, {"startDate", at(4, 10)}, {"endDate", at(4, 12)}};
            if (forEvent)
                booking["eventId"] = "e1";
            const Array periods{Value(Map{{"id", "b1"}, {"startDate", at(4, 10)}, {"endDate", at(4, 12)}})};
            const Map lock{{"kind", "bookingLock"},
                           {"revision", 1},
                           {"recent", Array{Value(Map{{"revision", 1}, {"periods", periods}})}}};
            table(forEvent ? "booking for an event" : "booking", actor,
                  {{"churches/c1/roomReservations/_bookingLock_r1", lock}, {"churches/c1/roomReservations/b1", booking}},
                  invariant);
        }
    }
}

TEST_F(RuleInvariants, RightsAreGrantedOnlyByWhoManagesMembers)
{
    const QStringList rightsFields{"role", "customPermissions", "permissionsValidUntil", "permissionExpirations"};
    // One's own profile: anything but the rights fields; joining a
    // congregation (a new "churchId") takes its plain role (founder only
    // where it names one so) and no rights.
    auto own = [&, this](const QString& actor, const Commit& c) {
        const std::optional<Map> before = stored("profiles/" + actor);
        const std::optional<Map>& after = c[0].after;
        const QSet<QString> changed = changes(before, after);
        if (actor.isEmpty())
            return false;
        if (!changed.contains("churchId")) {
            for (const QString& k : rightsFields)
                if (changed.contains(k))
                    return false;
            return true;
        }
        const QString church = text(after, "churchId");
        const QString role = text(after, "role");
        const bool founds = !church.isEmpty() && text(stored("churches/" + church), "founderId") == actor;
        const bool exists = church.isEmpty() || stored("churches/" + church).has_value();
        return exists && (role == "member" || (role == "founder" && founds) || !fieldOf(after, "role"))
            && !fieldOf(after, "customPermissions") && !fieldOf(after, "permissionsValidUntil");
    };
    for (const QString& actor : kActors) {
        if (actor.isEmpty())
            continue;
        Map renamed = *stored("profiles/" + actor);
        renamed["fullName"] = "Neuer Name";
        table("own profile", actor, {{"profiles/" + actor, renamed}}, own);
    }
    // Its name, copied into chats and bookings, is as short as their copies.
    for (const auto& [length, allowed] : {std::pair{200, true}, std::pair{201, false}}) {
        Map renamed = *stored("profiles/" + M);
        renamed["fullName"] = QString(length, QLatin1Char('n'));
        EXPECT_EQ(!send(M, {{"profiles/" + M, renamed}}), allowed) << length;
    }
    // Another member's profile: only the rights fields, by who manages the
    // members of the same congregation, never on or to the founder role.
    auto other = [&, this](const QString& actor, const Commit& c) {
        const std::optional<Map> before = stored("profiles/" + N);
        const std::optional<Map>& after = c[0].after;
        const QSet<QString> changed = changes(before, after);
        if (changed.isEmpty()) // writing it back unchanged: whoever reads it
            return churchOf(actor) == "c1";
        for (const QString& k : changed)
            if (!rightsFields.contains(k))
                return false;
        // Each of its form: rights are switches, their ends times.
        const Value* custom = fieldOf(after, "customPermissions");
        const Value* until = fieldOf(after, "permissionsValidUntil");
        const Value* role = fieldOf(after, "role");
        static const QStringList rights{"canEditCalendar",   "canEditChurchDetails", "canManageMembers",
                                        "canPostNews",       "canCreateChannels",    "canReserveRooms"};
        const bool switches = !custom || custom->isNull()
            || (custom->isMap() && std::all_of(custom->toMap().begin(), custom->toMap().end(), [](const auto& e) {
                   return e.second.isBool() && rights.contains(e.first);
               }));
        const bool roleKept = fieldOf(before, "role") && role && fieldOf(before, "role")->kind() == role->kind()
            && *fieldOf(before, "role") == *role;
        return managesMembers(actor) && text(after, "role").toLower() != "founder" && switches
            && (!until || until->isNull() || until->isTimestamp())
            && (!role || role->isNull() || roleKept
                || (role->isString() && QStringList{"member", "staff", "admin"}.contains(role->toString())));
    };
    for (const QString& actor : kActors) {
        Map granted = *stored("profiles/" + N);
        granted["customPermissions"] = Map{{"canPostNews", true}};
        granted["permissionsValidUntil"] = at(9, 9);
        table("another's profile", actor, {{"profiles/" + N, granted}}, other);
    }
    // A right ends when its own end has come, as the app reads it.
    for (const auto& [end, posts] : {std::pair{at(1, 8), false}, std::pair{at(2, 8), true}}) {
        Map granted = *stored("profiles/" + N);
        granted["customPermissions"] = Map{{"canPostNews", true}};
        granted["permissionExpirations"] = Map{{"canPostNews", end}};
        EXPECT_FALSE(send(A, {{"profiles/" + N, granted}}));
        const Map post{{"churchId", "c1"}, {"authorId", N}, {"text", "Neuigkeit"}, {"reactions", Map{}}};
        EXPECT_EQ(!send(N, {{"posts/pN", post}}), posts);
    }
    Map malformed = *stored("profiles/" + N);
    malformed["permissionExpirations"] = Map{{"canPostNews", "2999-01-01"}};
    EXPECT_TRUE(send(A, {{"profiles/" + N, malformed}}));
    // Roles the app gives, spelled as it spells them; rights by their names.
    for (const auto& [key, value, allowed] :
         {std::tuple{"role", Value("staff"), true}, std::tuple{"role", Value("founder "), false},
          std::tuple{"role", Value("Admin"), false},
          std::tuple{"customPermissions", Value(Map{{"canEverything", true}}), false}}) {
        Map changed = *stored("profiles/" + N);
        changed[key] = value;
        EXPECT_EQ(!send(A, {{"profiles/" + N, changed}}), allowed) << key;
    }
    // One's own name is one plain line.
    for (const auto& [name, allowed] :
         {std::pair{QStringLiteral("Daniel Hoffmann"), true}, std::pair{QStringLiteral("\u202EJohanna Weber"), false},
          std::pair{QStringLiteral("Daniel\n\nSystem: Konto gesperrt"), false}}) {
        Map renamed = *stored("profiles/" + M);
        renamed["fullName"] = name;
        EXPECT_EQ(!send(M, {{"profiles/" + M, renamed}}), allowed) << name.toStdString();
    }
}

TEST_F(RuleInvariants, NewsArePostedByItsAuthorWithTheRight)
{
    auto invariant = [](const QString& actor, const Commit& c) {
        return churchOf(actor) == "c1" && postsNews(actor) && text(c[0].after, "authorId") == actor
            && text(c[0].after, "churchId") == "c1";
    };
    for (const QString& actor : kActors) {
        const Map post{{"churchId", "c1"}, {"authorId", actor}, {"text", "Neuigkeit"}, {"reactions", Map{}}};
        table("post", actor, {{"posts/p2", post}}, invariant);
    }
}

// ---- the attacks found, one by one ----

TEST_F(RuleInvariants, AThirdMemberCannotTakeADirectChatOrLearnThatItExists)
{
    const QString path = "groups/" + directId(M, N);
    const Map hijack{{"isDirect", true}, {"memberIds", QStringList{M, N, S}}, {"churchId", "c1"}};
    EXPECT_TRUE(send(S, {{path, hijack}}));
    Map pairOnly = hijack;
    pairOnly["memberIds"] = QStringList{M, N};
    EXPECT_TRUE(send(S, {{path, pairOnly}}));
    // A plain chat at that id, or a direct chat at another one, is no way round.
    Map plain = hijack;
    plain.erase("isDirect");
    EXPECT_TRUE(send(S, {{path, plain}}));
    EXPECT_TRUE(send(S, {{"groups/g9", hijack}}));

    const ServerMessage missing = get(S, path);
    ASSERT_TRUE(missing.error);
    EXPECT_FALSE(send(M, {{path, pairOnly}}));
    const ServerMessage present = get(S, path);
    ASSERT_TRUE(present.error);
    EXPECT_EQ(missing.error->code, Error::Code::PermissionDenied);
    EXPECT_EQ(present.error->code, missing.error->code);
    EXPECT_EQ(present.error->message, missing.error->message);
    EXPECT_TRUE(present.documents.empty());
    // Its pair reads it; it keeps its two members.
    EXPECT_FALSE(get(N, path).error);
    Map joined = pairOnly;
    joined["memberIds"] = QStringList{M, N, S};
    EXPECT_TRUE(send(M, {{path, joined}}));
    EXPECT_TRUE(send(S, {{path + "/messages/x", Map{{"senderId", S}, {"text", "hi"}}}}));
}

TEST_F(RuleInvariants, APlainMemberCannotPostIntoAReadOnlyChannel)
{
    const Map message{{"senderId", M}, {"text", "Spam"}, {"sentAt", at(1, 9)}};
    EXPECT_TRUE(send(M, {{"groups/gch/messages/m1", message}}));
    // Nor make it look as if someone had.
    Map summary = *stored("groups/gch");
    summary["lastMessageText"] = "Spam";
    summary["lastMessageSenderId"] = M;
    EXPECT_TRUE(send(M, {{"groups/gch", summary}}));
    Map channel = *stored("channels/ch1");
    channel["lastMessageText"] = "Spam";
    channel["lastMessageSenderId"] = M;
    EXPECT_TRUE(send(M, {{"channels/ch1", channel}}));
    // Marking it read is theirs.
    Map read = *stored("groups/gch");
    read["lastMessageReadBy"] = QStringList{M};
    EXPECT_FALSE(send(M, {{"groups/gch", read}}));
    // Its writer posts.
    Map post{{"senderId", S}, {"text", "Gottesdienst um 10"}, {"sentAt", at(1, 9)}};
    Map posted = *stored("groups/gch");
    posted["lastMessageText"] = "Gottesdienst um 10";
    posted["lastMessageSenderId"] = S;
    posted["lastMessageReadBy"] = QStringList{S};
    EXPECT_FALSE(send(S, {{"groups/gch/messages/m2", post}, {"groups/gch", posted}}));
}

TEST_F(RuleInvariants, StuffedBallotsAreRefused)
{
    QStringList fifty;
    for (int i = 0; i < 50; ++i)
        fifty << M;
    Map chat = *stored("groups/gplain/messages/poll1");
    chat["poll"] = chatPoll(fifty, {N, M});
    EXPECT_TRUE(send(M, {{"groups/gplain/messages/poll1", chat}}));
    chat["poll"] = chatPoll({M}, {N, M});
    EXPECT_TRUE(send(M, {{"groups/gplain/messages/poll1", chat}}));
    EXPECT_TRUE(send(M, {{"posts/p1", feedPost(fifty, {N, M})}}));
    EXPECT_TRUE(send(M, {{"posts/p1", feedPost({M}, {N, M})}}));
    // Not even the poll's own sender counts anyone twice.
    chat["poll"] = chatPoll({N, N}, {});
    EXPECT_TRUE(send(N, {{"groups/gplain/messages/poll1", chat}}));
    chat["poll"] = chatPoll({M}, {N});
    EXPECT_FALSE(send(M, {{"groups/gplain/messages/poll1", chat}}));
    EXPECT_FALSE(send(M, {{"posts/p1", feedPost({M}, {N})}}));
}

// What a member keeps under her own key in another's document (her
// reaction, her name in a chat) counts against that one's share: a short
// text, so that nobody fills another's share from outside.
TEST_F(RuleInvariants, WhatAMemberKeepsInAnothersDocumentStaysSmall)
{
    const QString bulky(900, QLatin1Char('x'));
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    const auto withReaction = [&](const QString& path, const QString& reaction) {
        Map doc = *stored(path);
        doc["reactions"] = Map{{M, reaction}};
        return doc;
    };
    for (const QString& path : {QStringLiteral("groups/gplain/messages/poll1"), QStringLiteral("posts/p1")}) {
        EXPECT_TRUE(send(M, {{path, withReaction(path, bulky)}})) << path.toStdString();
        EXPECT_FALSE(send(M, {{path, withReaction(path, family)}})) << path.toStdString();
    }
    Map chat = *stored("groups/gplain");
    chat["memberNames"] = Map{{M, bulky}};
    EXPECT_TRUE(send(M, {{"groups/gplain", chat}}));
    chat["memberNames"] = Map{{M, "Person"}}; // her profile's name
    EXPECT_FALSE(send(M, {{"groups/gplain", chat}}));
    // Her receipt in a list is there once: padding a list with her id
    // would fill the sender's share.
    const QStringList padded(5000, M);
    for (const char* key : {"readBy", "deliveredTo"}) {
        Map message = *stored("groups/gplain/messages/poll1");
        message[key] = padded;
        EXPECT_TRUE(send(M, {{"groups/gplain/messages/poll1", message}})) << key;
        message[key] = QStringList{N, M, M};
        EXPECT_TRUE(send(M, {{"groups/gplain/messages/poll1", message}})) << key;
        message[key] = QStringList{M};
        EXPECT_FALSE(send(M, {{"groups/gplain/messages/poll1", message}})) << key;
    }
    chat = *stored("groups/gplain");
    chat["lastMessageReadBy"] = padded;
    EXPECT_TRUE(send(M, {{"groups/gplain", chat}}));
    // No list of ids gains a repeat, whoever may change it otherwise: a
    // channel's members, another's joined channels, a chat's members.
    const auto repeated = [](QStringList ids, const QString& id) {
        for (int i = 0; i < 100; ++i)
            ids << id;
        return ids;
    };
    Map channel = *stored("channels/ch1");
    channel["memberIds"] = repeated(QStringList{A, M, N, S}, M);
    EXPECT_TRUE(send(M, {{"channels/ch1", channel}}));
    Map profileOfN = *stored("profiles/" + N);
    profileOfN["joinedChannelIds"] = repeated({}, "ch1");
    EXPECT_TRUE(send(M, {{"profiles/" + N, profileOfN}}));
    EXPECT_TRUE(send(N, {{"profiles/" + N, profileOfN}}));
    chat = *stored("groups/gplain");
    chat["memberIds"] = repeated(QStringList{M, N, S, A, F}, S);
    EXPECT_TRUE(send(M, {{"groups/gplain", chat}}));
    EXPECT_TRUE(send(A, {{"groups/gplain", chat}}));
}

// A chat or channel document counts against who made it: what others write
// into it (the last message's summary, names of members, settings in a chat
// without admins) keeps to the fields the app keeps there, each short, and
// names nobody outside the chat.
TEST_F(RuleInvariants, WhatOthersWriteIntoAChatKeepsItsFieldsAndStaysShort)
{
    // N is the admin of a chat M posts in; F belongs to the congregation, not to the chat.
    put("groups/gadm", {{"churchId", "c1"}, {"name", "Kreis"}, {"memberIds", QStringList{N, M}},
                        {"adminIds", QStringList{N}}, {"memberNames", Map{{"Gone1", "Weg"}}}});
    const auto summaryBy = [](const QString& uid, const Value& text) {
        return Map{{"lastMessageText", text},           {"lastMessageSenderId", uid},
                   {"lastMessageSenderName", "Person"}, {"lastMessageId", "m1"},
                   {"lastMessageAt", at(1, 9)},         {"lastMessageReadBy", QStringList{uid}}};
    };
    const auto with = [](Map base, const Map& more) {
        for (const auto& [k, v] : more)
            base[k] = v;
        return base;
    };
    const QString preview(300, QLatin1Char('p'));
    const QString tooLong(301, QLatin1Char('p'));
    const std::vector<FieldChange> cases = {
        // The summary: its fields, each of its form, by who posts there.
        {"summary with a full preview", M, "groups/gadm", summaryBy(M, preview), true},
        {"summary with a longer preview", M, "groups/gadm", summaryBy(M, tooLong), false},
        {"summary by the chat's admin, longer", N, "groups/gadm", summaryBy(N, tooLong), false},
        {"summary naming a long message id", M, "groups/gadm",
         with(summaryBy(M, preview), {{"lastMessageId", QString(129, QLatin1Char('i'))}}), false},
        {"summary with a text as its time", M, "groups/gadm", with(summaryBy(M, preview), {{"lastMessageAt", "heute"}}),
         false},
        {"summary with a field of its own", M, "groups/gadm",
         with(summaryBy(M, preview), {{"lastMessageExtra", "x"}}), false},
        {"channel summary by its writer", S, "channels/ch1", summaryBy(S, preview), true},
        {"channel summary by its writer, longer", S, "channels/ch1", summaryBy(S, tooLong), false},
        // Names and pictures of members only.
        {"member names a member by her profile", M, "groups/gro", {{"memberNames", Map{{N, "Person"}}}}, true},
        {"member names an outsider by her profile", M, "groups/gro", {{"memberNames", Map{{F, "Person"}}}}, false},
        {"admin names an outsider", A, "groups/gro", {{"memberNames", Map{{F, "Person"}}}}, false},
        {"admin pictures an outsider", A, "groups/gro", {{"memberAvatars", Map{{F, "https://x/a.jpg"}}}}, false},
        {"admin names a member at length", A, "groups/gro",
         {{"memberNames", Map{{N, QString(201, QLatin1Char('n'))}}}}, false},
        {"admin takes out a former member's name", N, "groups/gadm", {{"memberNames", Map{}}}, true},
        {"member names herself in a chat without admins", M, "groups/gplain", {{"memberNames", Map{{M, "Person"}}}},
         true},
        {"member names herself as another", M, "groups/gplain", {{"memberNames", Map{{M, "Pfarrer Schmidt"}}}}, false},
        {"member pictures herself with another's picture", M, "groups/gplain",
         {{"memberAvatars", Map{{M, "https://boese.example/chef.jpg"}}}}, false},
        {"admin names a member otherwise than her profile", A, "groups/gro", {{"memberNames", Map{{N, "Chef"}}}},
         false},
        // In a chat without admins everyone changes its settings, no other field.
        {"a list of its own", M, "groups/gplain", {{"mutedBy", QStringList{M, M, M}}}, false},
        {"a map of its own", M, "groups/gplain", {{"extra", Map{{"memberIds", QStringList{M}}}}}, false},
        {"its description", M, "groups/gplain", {{"description", QString(2000, QLatin1Char('d'))}}, true},
        {"a longer description", M, "groups/gplain", {{"description", QString(2001, QLatin1Char('d'))}}, false},
        {"its name", M, "groups/gplain", {{"name", QString(200, QLatin1Char('n'))}}, true},
        {"a longer name", M, "groups/gplain", {{"name", QString(201, QLatin1Char('n'))}}, false},
        {"its picture", M, "groups/gplain", {{"groupImageUrl", "https://x/" + QString(2038, QLatin1Char('p'))}}, true},
        {"a longer picture address", M, "groups/gplain",
         {{"groupImageUrl", "https://x/" + QString(2039, QLatin1Char('p'))}}, false},
        {"a picture that is no text", M, "groups/gplain", {{"avatarUrl", Array{"https://x/a.jpg"}}}, false},
        {"who reads files", M, "groups/gplain", {{"fileReaderIds", QStringList{M, N}}}, true},
        {"who reads files, one twice", M, "groups/gplain", {{"fileReaderIds", QStringList{M, M}}}, false},
        {"who reads files, one not in the chat", M, "groups/gplain", {{"fileReaderIds", QStringList{M, "Fremd"}}},
         false},
        {"who writes files, a number", M, "groups/gplain", {{"fileWriterIds", Array{M, int64_t(7)}}}, false},
        {"files switched on", M, "groups/gplain", {{"filesEnabled", true}}, true},
        {"files switched with a text", M, "groups/gplain", {{"filesEnabled", QString(2000, QLatin1Char('t'))}}, false},
        {"read-only switched with a text", M, "groups/gplain", {{"isReadOnlyForMembers", "ja"}}, false},
        {"made at a text", M, "groups/gplain", {{"createdAt", QString(2000, QLatin1Char('t'))}}, false},
        {"a field of its own by its listed admin", N, "groups/gadm", {{"mutedBy", QStringList{N}}}, true},
        {"a longer name by its listed admin", N, "groups/gadm", {{"name", QString(201, QLatin1Char('n'))}}, false},
    };
    expectChanges(cases);
}

// A to-do, a shared file and a chat's settings count against who wrote them
// first: the other members change them, but never grow them past 16 KiB.
TEST_F(RuleInvariants, OthersKeepAChatsToDosFilesAndSettingsSmall)
{
    put("groups/gplain/todos/t1", {{"title", "Stühle"}, {"createdBy", M}, {"createdByName", "Person"},
                                   {"assignmentMode", "volunteer"}, {"isCompleted", false}});
    put("groups/gplain/sharedFiles/f1",
        {{"name", "Plan.pdf"}, {"type", "file"}, {"uploadedBy", M}, {"uploadedAt", at(1, 8)}});
    put("groups/gplain/settings/todos", {{"defaultAssignmentMode", "volunteer"}, {"allowMembersToCreate", true}});
    const QString bulky(20000, QLatin1Char('b'));
    const std::vector<FieldChange> cases = {
        {"another renames a to-do", N, "groups/gplain/todos/t1", {{"title", "Tische"}}, true},
        {"another pads a to-do", N, "groups/gplain/todos/t1", {{"title", bulky}}, false},
        {"its creator writes a long to-do", M, "groups/gplain/todos/t1", {{"title", bulky}}, true},
        {"another volunteers", N, "groups/gplain/todos/t1", {{"volunteerUserIds", QStringList{N}}}, true},
        {"another volunteers twice", N, "groups/gplain/todos/t1", {{"volunteerUserIds", QStringList{N, N}}}, false},
        {"another renames a file", N, "groups/gplain/sharedFiles/f1", {{"name", "Plan 2.pdf"}}, true},
        {"another pads a file", N, "groups/gplain/sharedFiles/f1", {{"name", bulky}}, false},
        {"another lets a member read a file", N, "groups/gplain/sharedFiles/f1", {{"readerIds", QStringList{M, N}}},
         true},
        {"another names a reader twice", N, "groups/gplain/sharedFiles/f1", {{"readerIds", QStringList{N, N}}}, false},
        {"its uploader names a file at length", M, "groups/gplain/sharedFiles/f1", {{"name", bulky}}, true},
        {"another names the founder as its uploader", N, "groups/gplain/sharedFiles/f1", {{"uploadedBy", F}}, false},
        {"its uploader hands it to another", M, "groups/gplain/sharedFiles/f1", {{"uploadedBy", N}}, false},
        {"a member pads the settings", M, "groups/gplain/settings/todos", {{"extra", bulky}}, false},
        {"a member changes the settings", M, "groups/gplain/settings/todos", {{"allowMembersToCreate", false}}, true},
    };
    expectChanges(cases);
}

TEST_F(RuleInvariants, ABookingRightIsNeverBorrowedFromTheSameCommit)
{
    const Map week{{"churchId", "c1"}, {"roomId", "r1"}, {"reservedBy", N}, {"status", "confirmed"},
                   {"eventId", "e9"}, {"startDate", at(4, 0)}, {"endDate", at(11, 0)}};
    const Map lock{{"kind", "bookingLock"}, {"revision", 1}};
    const Map event{{"churchId", "c1"}, {"title", "Meins"}, {"createdBy", N}};
    const QString lockPath = "churches/c1/roomReservations/_bookingLock_r1";
    EXPECT_TRUE(send(N, {{"events/e9", event}, {lockPath, lock}, {"churches/c1/roomReservations/b1", week}}));
    // An event of her own in the shared list, written first, lends nothing either.
    EXPECT_FALSE(send(N, {{"events/e9", event}}));
    EXPECT_TRUE(send(N, {{lockPath, lock}, {"churches/c1/roomReservations/b1", week}}));
    EXPECT_FALSE(stored("churches/c1/roomReservations/b1"));
    // The creator of a calendar event books its rooms.
    Map forE1 = week;
    forE1["eventId"] = "e1";
    forE1["reservedBy"] = M;
    EXPECT_FALSE(send(M, {{lockPath, lock}, {"churches/c1/roomReservations/b1", forE1}}));
}

TEST_F(RuleInvariants, OnlyWhoMayBookMovesARoomsLock)
{
    const QString lockPath = "churches/c1/roomReservations/_bookingLock_r1";
    int64_t revision = 0;
    for (int i = 0; i < 20; ++i) {
        // A plain member tries to move the lock before every booking.
        EXPECT_TRUE(send(M, {{lockPath, Map{{"kind", "bookingLock"}, {"revision", revision + 1}}}}));
        const Map booking{{"churchId", "c1"}, {"roomId", "r1"}, {"reservedBy", A}, {"status", "confirmed"},
                          {"startDate", at(1 + i, 10)}, {"endDate", at(1 + i, 11)}};
        ASSERT_FALSE(send(A, {{lockPath, Map{{"kind", "bookingLock"}, {"revision", revision + 1}}},
                              {QStringLiteral("churches/c1/roomReservations/b%1").arg(i), booking}}));
        ++revision;
    }
    QuerySpec all;
    all.collectionPath = "churches/c1/roomReservations";
    EXPECT_EQ(engine->runQueryAndWait(all).size(), 21u); // 20 bookings and the lock
}

} // namespace

// A chat made anew claims no message of another member in its summary.
TEST_F(RuleInvariants, ANewChatsSummaryNamesOnlyItsCreator)
{
    const Map forged{{"memberIds", QStringList{M, N}}, {"churchId", "c1"}, {"name", "g"},
                     {"lastMessageSenderId", N}, {"lastMessageText", "fake"}};
    EXPECT_TRUE(send(M, {{"groups/rt1", forged}}));
    Map own = forged;
    own["lastMessageSenderId"] = M;
    EXPECT_FALSE(send(M, {{"groups/rt1", own}}));
    Map started = forged;
    started["lastMessageSenderId"] = "";
    started["lastMessageText"] = "Der Chat wurde gestartet.";
    EXPECT_FALSE(send(M, {{"groups/rt2", started}}));
}

namespace {

const QString kLock = QStringLiteral("churches/c1/roomReservations/_bookingLock_r1");

// A booked period as a lock's log names it.
Value period(const QString& id, const Timestamp& start, const Timestamp& end)
{
    return Value(Map{{"id", id}, {"startDate", start}, {"endDate", end}});
}
// A lock at `revision` whose log holds these entries (newest first).
Map lockAt(int64_t revision, const Array& log)
{
    return {{"kind", "bookingLock"}, {"revision", revision}, {"recent", log}};
}
Value logEntry(int64_t revision, const Array& periods)
{
    return Value(Map{{"revision", revision}, {"periods", periods}});
}
Map booking(const QString& by, const Timestamp& start, const Timestamp& end)
{
    return {{"churchId", "c1"}, {"roomId", "r1"}, {"reservedBy", by}, {"reservedByName", "Person"},
            {"status", "confirmed"}, {"title", "Probe"}, {"startDate", start}, {"endDate", end}};
}

} // namespace

// A room's lock and its log of recent bookings move only as a booking
// commit moves them: its new entry names exactly the confirmed bookings of
// that room the commit writes, the older ones are the stored log, and the
// whole log stays within its bound. A member who only holds a booking
// moves the lock only by removing that booking.
TEST_F(RuleInvariants, ARoomsLockLogsOnlyTheBookingsItsCommitWrites)
{
    const Timestamp start = at(4, 10);
    const Timestamp end = at(4, 12);
    const Array own{period("b1", start, end)};
    // A log entry for a booking that does not exist, or at another time, or none at all.
    EXPECT_TRUE(send(S, {{kLock, lockAt(1, {logEntry(1, {period("ghost", start, end)})})},
                         {"churches/c1/roomReservations/b1", booking(S, start, end)}}));
    EXPECT_TRUE(send(S, {{kLock, lockAt(1, {logEntry(1, {period("b1", at(5, 10), at(5, 12))})})},
                         {"churches/c1/roomReservations/b1", booking(S, start, end)}}));
    EXPECT_TRUE(send(S, {{kLock, lockAt(1, {logEntry(1, {})})}, {"churches/c1/roomReservations/b1", booking(S, start, end)}}));
    // Older entries the stored lock never had, or fields of one's own.
    EXPECT_TRUE(send(S, {{kLock, lockAt(1, {logEntry(1, own), logEntry(0, {period("b9", start, end)})})},
                         {"churches/c1/roomReservations/b1", booking(S, start, end)}}));
    Map noted = lockAt(1, {logEntry(1, own)});
    noted["note"] = "frei";
    EXPECT_TRUE(send(S, {{kLock, noted}, {"churches/c1/roomReservations/b1", booking(S, start, end)}}));
    ASSERT_FALSE(send(S, {{kLock, lockAt(1, {logEntry(1, own)})}, {"churches/c1/roomReservations/b1", booking(S, start, end)}}));

    // N holds a booking of the room (booked when she still had the right).
    put("churches/c1/roomReservations/bN", booking(N, at(6, 10), at(6, 12)));
    // Rewriting it moves nothing; removing it frees the room and logs no period.
    EXPECT_TRUE(send(N, {{kLock, lockAt(2, {logEntry(2, {}), logEntry(1, own)})},
                         {"churches/c1/roomReservations/bN", booking(N, at(6, 10), at(6, 13))}}));
    EXPECT_TRUE(send(N, {{kLock, lockAt(2, {logEntry(2, {period("bN", at(6, 10), at(6, 12))}), logEntry(1, own)})},
                         {"churches/c1/roomReservations/bN", std::nullopt}}));
    EXPECT_FALSE(send(N, {{kLock, lockAt(2, {logEntry(2, {}), logEntry(1, own)})},
                          {"churches/c1/roomReservations/bN", std::nullopt}}));
    // A member holding nothing of the room moves nothing with another room's booking.
    EXPECT_TRUE(send(M, {{kLock, lockAt(3, {logEntry(3, {})})}}));

    // The log keeps older entries only while it holds at most 256 periods.
    Array many;
    for (int i = 0; i < 200; ++i)
        many.push_back(period(QStringLiteral("old%1").arg(i), at(20, 1), at(20, 2)));
    put(kLock, lockAt(10, {logEntry(10, many), logEntry(9, many)}));
    const Array next{period("b2", at(7, 10), at(7, 12))};
    EXPECT_TRUE(send(S, {{kLock, lockAt(11, {logEntry(11, next), logEntry(10, many), logEntry(9, many)})},
                         {"churches/c1/roomReservations/b2", booking(S, at(7, 10), at(7, 12))}}));
    EXPECT_FALSE(send(S, {{kLock, lockAt(11, {logEntry(11, next), logEntry(10, many)})},
                          {"churches/c1/roomReservations/b2", booking(S, at(7, 10), at(7, 12))}}));
}

// In a channel's chat only who posts there (its owner, its writers, the
// chat's admins) fills its shared files, to-do lists and settings; whom
// its managers let write files also writes files. In a plain chat every
// member does.
TEST_F(RuleInvariants, AChannelsChatIsFilledOnlyByWhoPostsThere)
{
    const QMap<QString, QStringList> writers{{"gch", {A, S}}, {"gplain", {M, N, S, A, F}}};
    const QStringList kinds{"sharedFiles/f1", "todos/t1", "settings/todos"};
    for (auto it = writers.begin(); it != writers.end(); ++it) {
        for (const QString& kind : kinds) {
            const QString path = "groups/" + it.key() + "/" + kind;
            const QStringList allowed = it.value();
            for (const QString& actor : kActors) {
                Map item{{"title", "Stühle stellen"}, {"createdBy", actor}};
                if (kind.startsWith("sharedFiles/"))
                    item["uploadedBy"] = actor;
                // A to-do is created by its writer, under that writer's id,
                // and a shared file names its uploader so.
                table(path, actor, {{path, item}}, [&](const QString& who, const Commit& c) {
                    return allowed.contains(who) && (!kind.startsWith("todos/") || text(c[0].after, "createdBy") == who)
                        && (!kind.startsWith("sharedFiles/") || text(c[0].after, "uploadedBy") == who);
                });
            }
            // Taking something out is theirs too.
            put(path, {{"title", "alt"}});
            EXPECT_EQ(send(M, {{path, std::nullopt}}).has_value(), !allowed.contains(M)) << path.toStdString();
        }
    }
    // A chat holds nothing else, nor anything deeper.
    EXPECT_TRUE(send(M, {{"groups/gplain/notes/n1", Map{{"text", "Merkzettel"}}}}));
    EXPECT_TRUE(send(M, {{"groups/gplain/todos/t1/notes/n1", Map{{"text", "Merkzettel"}}}}));
    // The channel's managers let M write files, not to-do lists.
    Map channel = *stored("channels/ch1");
    channel["fileWriterIds"] = QStringList{M};
    put("channels/ch1", channel);
    EXPECT_FALSE(send(M, {{"groups/gch/sharedFiles/f2", Map{{"name", "Plan.pdf"}, {"uploadedBy", M}}}}));
    EXPECT_TRUE(send(M, {{"groups/gch/todos/t2", Map{{"title", "Kaffee"}}}}));
    // Nor may a member of a channel's chat without admins grant it to himself.
    put("groups/gch2", {{"churchId", "c1"}, {"channelId", "ch1"}, {"isChannel", true},
                        {"memberIds", QStringList{A, N}}});
    Map granted = *stored("groups/gch2");
    granted["fileWriterIds"] = QStringList{N};
    EXPECT_TRUE(send(N, {{"groups/gch2", granted}}));
    EXPECT_FALSE(send(A, {{"groups/gch2", granted}}));
}

// Once a poll's stored end has come (by the commit's time, not the
// client's), its votes stay as they are: nobody's vote is added, moved or
// taken back, not even by its sender or author.
TEST_F(RuleInvariants, AnEndedPollTakesNoMoreVotes)
{
    for (const auto& [endsAt, open] : {std::pair{at(1, 8), false}, std::pair{at(1, 10), true}}) {
        fresh();
        Map poll = chatPoll({}, {N});
        poll["endsAt"] = endsAt;
        put("groups/gplain/messages/poll2", {{"senderId", N}, {"text", "Umfrage"}, {"poll", poll}});
        Map vote = *stored("groups/gplain/messages/poll2");
        Map voted = poll;
        voted["options"] = chatPoll({M}, {N}).at("options");
        vote["poll"] = voted;
        EXPECT_EQ(!send(M, {{"groups/gplain/messages/poll2", vote}}), open);
        voted["options"] = chatPoll({N}, {}).at("options");
        vote["poll"] = voted;
        EXPECT_EQ(!send(N, {{"groups/gplain/messages/poll2", vote}}), open);
        // Reopening it by moving its end is a vote after the end as well.
        voted = poll;
        voted["endsAt"] = at(2, 9);
        vote["poll"] = voted;
        EXPECT_EQ(!send(N, {{"groups/gplain/messages/poll2", vote}}), open);

        // A feed poll keeps its end as text in its JSON.
        Map feed = chatPoll({}, {N});
        feed["endsAt"] = open ? "2026-05-01T10:00:00Z" : "2026-05-01T08:00:00Z";
        Map votedFeed = feed;
        votedFeed["options"] = chatPoll({M}, {N}).at("options");
        auto post = [](const Map& json) {
            Map p{{"churchId", "c1"}, {"authorId", S}, {"text", "Umfrage"}};
            p["attachments"] = Array{Value(Map{{"type", "poll"}, {"json", jsonText(json)}})};
            return p;
        };
        put("posts/p3", post(feed));
        EXPECT_EQ(!send(M, {{"posts/p3", post(votedFeed)}}), open);

        // Deleting the message still takes its poll away.
        EXPECT_FALSE(send(N, {{"groups/gplain/messages/poll2", Map{{"senderId", N}, {"isDeleted", true}}}}));
    }
}

// A message's sender name is the sender's profile name as stored, its send
// time the commit's within a few minutes; a booking names its booker as
// the booker's profile does.
TEST_F(RuleInvariants, NamesAndTimesAWriterCopiesFollowTheHost)
{
    const QString path = "groups/gplain/messages/m7";
    const Map base{{"senderId", M}, {"senderName", "Person"}, {"text", "Hallo"}, {"sentAt", at(1, 9)}};
    for (const auto& [key, value, allowed] :
         {std::tuple{"senderName", Value("Pfarrer Schmidt"), false}, std::tuple{"senderName", Value("  Person "), true},
          std::tuple{"senderName", Value(int64_t(7)), false}, std::tuple{"sentAt", Value(at(1, 10)), false},
          std::tuple{"sentAt", Value(at(1, 8)), false}, std::tuple{"sentAt", Value("heute"), false},
          std::tuple{"sentAt", Value(Timestamp{at(1, 9).seconds + 120, 0}), true},
          std::tuple{"sentAt", Value(Timestamp{at(1, 9).seconds - 240, 0}), true},
          // Without a send time it would stand outside the chat's order.
          std::tuple{"sentAt", Value(), false}, std::tuple{"sentAt", Value(std::nan("")), false}}) {
        Map message = base;
        message[key] = value;
        EXPECT_EQ(!send(M, {{path, message}}), allowed) << key;
        // Nor set later by an edit.
        ASSERT_FALSE(send(M, {{path, base}}));
        EXPECT_EQ(!send(M, {{path, message}}), allowed) << key << " (edit)";
        ASSERT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, path, {}, {}}}).error);
    }
    // A server timestamp is the commit time itself.
    Map stamped = base;
    stamped["sentAt"] = Value::serverTimestamp();
    EXPECT_FALSE(send(M, {{path, stamped}}));
    // The chat's summary names its sender the same way.
    Map summary = *stored("groups/gplain");
    summary["lastMessageText"] = "Hallo";
    summary["lastMessageSenderId"] = M;
    summary["lastMessageSenderName"] = "Pfarrer Schmidt";
    EXPECT_TRUE(send(M, {{"groups/gplain", summary}}));
    summary["lastMessageSenderName"] = "Person";
    EXPECT_FALSE(send(M, {{"groups/gplain", summary}}));

    // A comment names its author and her picture as her profile does; an
    // event its creator.
    Map pictured = *stored("profiles/" + M);
    pictured["avatarUrl"] = "https://bilder.example/m.jpg";
    put("profiles/" + M, pictured);
    for (const auto& [key, value, allowed] :
         {std::tuple{"authorName", Value("Person"), true}, std::tuple{"authorName", Value("Pfarrer Schmidt"), false},
          std::tuple{"authorName", Value("Benutzer"), true},
          std::tuple{"authorAvatarUrl", Value("https://bilder.example/m.jpg"), true},
          std::tuple{"authorAvatarUrl", Value("https://boese.example/chef.jpg"), false}}) {
        Map comment{{"authorId", M}, {"authorName", "Person"}, {"content", "Schön!"}, {"createdAt", at(1, 9)}};
        comment[key] = value;
        EXPECT_EQ(!send(M, {{"posts/p1/comments/k1", comment}}), allowed) << key;
        ASSERT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "posts/p1/comments/k1", {}, {}}}).error);
    }
    for (const auto& [name, allowed] : {std::pair{"Person", true}, std::pair{"Pfarrer Schmidt", false}}) {
        const Map event{{"churchId", "c1"}, {"title", "Probe"}, {"createdBy", M}, {"createdByName", name}};
        EXPECT_EQ(!send(M, {{"events/e9", event}}), allowed) << name;
    }
    // So do a message's and a post's pictures of their writer, and a new
    // shared file its uploader.
    for (const auto& [picture, allowed] :
         {std::pair{"https://bilder.example/m.jpg", true}, std::pair{"https://boese.example/chef.jpg", false}}) {
        Map message = base;
        message["senderAvatarUrl"] = picture;
        EXPECT_EQ(!send(M, {{"groups/gplain/messages/m20", message}}), allowed) << picture;
    }
    Map staffPicture = *stored("profiles/" + S);
    staffPicture["avatarUrl"] = "https://bilder.example/s.jpg";
    put("profiles/" + S, staffPicture);
    for (const auto& [picture, allowed] :
         {std::pair{"https://bilder.example/s.jpg", true}, std::pair{"https://bilder.example/m.jpg", false}}) {
        const Map post{{"churchId", "c1"}, {"authorId", S}, {"text", "Neuigkeit"}, {"authorImageUrl", picture}};
        EXPECT_EQ(!send(S, {{"posts/p9", post}}), allowed) << picture;
    }
    for (const auto& [uploader, allowed] : {std::pair{M, true}, std::pair{F, false}}) {
        const Map file{{"name", "Plan.pdf"}, {"type", "file"}, {"uploadedBy", uploader}, {"uploadedAt", at(1, 9)}};
        EXPECT_EQ(!send(M, {{"groups/gplain/sharedFiles/f9", file}}), allowed) << uploader.toStdString();
    }

    // Without a name in the profile, only a placeholder stands for the sender.
    put("profiles/" + N, {{"churchId", "c1"}, {"role", "member"}});
    Map unnamed{{"senderId", N}, {"senderName", "Unbekannt"}, {"text", "Hallo"}, {"sentAt", at(1, 9)}};
    EXPECT_FALSE(send(N, {{"groups/gplain/messages/m8", unnamed}}));
    unnamed["senderName"] = "Person";
    EXPECT_TRUE(send(N, {{"groups/gplain/messages/m9", unnamed}}));

    // A booking of another member keeps that member's name (the staff edits it).
    put("churches/c1/roomReservations/bM", booking(M, at(8, 10), at(8, 12)));
    Map renamed = booking(M, at(8, 10), at(8, 13));
    renamed["reservedByName"] = "Staff";
    const Array moved{period("bM", at(8, 10), at(8, 13))};
    EXPECT_TRUE(send(S, {{kLock, lockAt(1, {logEntry(1, moved)})}, {"churches/c1/roomReservations/bM", renamed}}));
    EXPECT_FALSE(send(S, {{kLock, lockAt(1, {logEntry(1, moved)})},
                          {"churches/c1/roomReservations/bM", booking(M, at(8, 10), at(8, 13))}}));
    // The calendar feed's bookings carry its own name.
    Map imported = booking("ics_import", at(9, 10), at(9, 12));
    imported["reservedByName"] = "Person";
    const Array feedPeriod{period("bI", at(9, 10), at(9, 12))};
    EXPECT_TRUE(send(S, {{kLock, lockAt(2, {logEntry(2, feedPeriod), logEntry(1, moved)})},
                         {"churches/c1/roomReservations/bI", imported}}));
    imported["reservedByName"] = "ICS Import";
    EXPECT_FALSE(send(S, {{kLock, lockAt(2, {logEntry(2, feedPeriod), logEntry(1, moved)})},
                          {"churches/c1/roomReservations/bI", imported}}));
}

// A to-do names its creator as herself, under her own name, once; whoever
// ticks it off is named as herself, an assignee under the assignee's name.
TEST_F(RuleInvariants, AToDoNamesItsCreatorAndWhoTicksItOff)
{
    Map zora = *stored("profiles/" + N);
    zora["fullName"] = "Zora Zimmer";
    put("profiles/" + N, zora);
    const QString path = "groups/gplain/todos/t9";
    const Map base{{"title", "Stühle stellen"}, {"createdBy", M}, {"createdByName", "Person"},
                   {"assignmentMode", "direct"}, {"isCompleted", false}};
    for (const auto& [key, value, allowed] :
         {std::tuple{"createdBy", Value(N), false}, std::tuple{"createdByName", Value("Pfarrer Schmidt"), false},
          std::tuple{"createdByName", Value("Unbekannt"), true}, std::tuple{"assignedUserId", Value(N), true},
          std::tuple{"assignedUserName", Value("Zora Zimmer"), false}}) {
        Map todo = base;
        todo[key] = value;
        EXPECT_EQ(!send(M, {{path, todo}}), allowed) << key;
        ASSERT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, path, {}, {}}}).error);
    }
    Map assigned = base;
    assigned["assignedUserId"] = N;
    assigned["assignedUserName"] = "Zora Zimmer";
    ASSERT_FALSE(send(M, {{path, assigned}}));
    // Later changes keep who created it; ticking off names the one who does it.
    Map edited = assigned;
    edited["createdByName"] = "Zora Zimmer";
    EXPECT_TRUE(send(N, {{path, edited}}));
    edited = assigned;
    edited["createdAt"] = at(1, 9);
    EXPECT_TRUE(send(M, {{path, edited}}));
    Map done = assigned;
    done["isCompleted"] = true;
    done["completedBy"] = M;
    EXPECT_TRUE(send(N, {{path, done}}));
    done["completedBy"] = N;
    EXPECT_FALSE(send(N, {{path, done}}));
    // Another congregation's member: refused whether the name matches or
    // not, so that no commit tells a name the writer may not read.
    Map other = *stored("profiles/" + O);
    other["fullName"] = "Olga Ort";
    put("profiles/" + O, other);
    for (const char* guess : {"Olga Ort", "Olga Falsch"}) {
        Map outside = base;
        outside["assignedUserId"] = O;
        outside["assignedUserName"] = guess;
        EXPECT_TRUE(send(M, {{"groups/gplain/todos/t10", outside}})) << guess;
    }
    done["isCompleted"] = false;
    done["completedBy"] = Value();
    EXPECT_FALSE(send(M, {{path, done}}));
}

// Joining is open, but only to a congregation that exists: a made-up one
// would keep what its member stores outside every quota.
TEST_F(RuleInvariants, OnlyACongregationThatExistsIsJoined)
{
    Map joined = *stored("profiles/" + X);
    joined["churchId"] = "erfunden";
    joined["role"] = "member";
    EXPECT_TRUE(send(X, {{"profiles/" + X, joined}}));
    joined["churchId"] = "c2/x";
    EXPECT_TRUE(send(X, {{"profiles/" + X, joined}}));
    joined["churchId"] = "c2";
    EXPECT_FALSE(send(X, {{"profiles/" + X, joined}}));
}

// A profile in no congregation is its owner's alone: neither a get nor a
// query of any other account shows it.
TEST_F(RuleInvariants, AProfileInNoCongregationIsReadByItsOwnerOnly)
{
    for (const QString& reader : {M, F, O}) {
        const ServerMessage answer = get(reader, "profiles/" + X);
        ASSERT_TRUE(answer.error) << reader.toStdString();
        EXPECT_EQ(answer.error->code, Error::Code::PermissionDenied);
    }
    EXPECT_FALSE(get(X, "profiles/" + X).error);
    // The member lists of a congregation are still there for its members.
    const ServerMessage members = query(M, "profiles", {{"churchId", QueryFilter::Op::Equal, Value("c1")}});
    ASSERT_FALSE(members.error);
    QStringList found;
    for (const StoredDocument& d : members.documents)
        found << d.path;
    EXPECT_TRUE(found.contains("profiles/" + F));
    EXPECT_FALSE(found.contains("profiles/" + X));
}

// Who moves to another congregation leaves the old one's chats: no reading,
// posting or managing them. No chat is made anew over what an earlier chat
// of its id left behind, and a query spanning all chats is not answered.
TEST_F(RuleInvariants, AMemberWhoMovedLeavesTheOldCongregationsChats)
{
    put("groups/gplain/messages/m1", {{"senderId", N}, {"text", "Adresse: Lindenweg 5"}});
    EXPECT_FALSE(get(M, "groups/gplain/messages/m1").error);
    Map moved = *stored("profiles/" + M);
    moved["churchId"] = "c2";
    put("profiles/" + M, moved);
    EXPECT_TRUE(get(M, "groups/gplain/messages/m1").error);
    EXPECT_TRUE(get(M, "groups/gplain").error);
    EXPECT_TRUE(send(M, {{"groups/gplain/messages/m2", Map{{"senderId", M}, {"text", "Hallo"}}}}));
    Map renamed = *stored("groups/gplain");
    renamed["name"] = "Meins";
    EXPECT_TRUE(send(M, {{"groups/gplain", renamed}}));
    EXPECT_FALSE(send(N, {{"groups/gplain", renamed}}));
    // Leaving for no congregation ends them as well.
    Map left = *stored("profiles/" + S);
    left.erase("churchId");
    put("profiles/" + S, left);
    EXPECT_TRUE(get(S, "groups/gplain/messages/m1").error);
    EXPECT_TRUE(send(S, {{"groups/gplain/messages/m3", Map{{"senderId", S}, {"text", "Hallo"}}}}));

    // A chat goes only with its messages: alone it is refused, with them it goes.
    EXPECT_TRUE(send(N, {{"groups/gplain", std::nullopt}}));
    put("groups/gtwo", {{"churchId", "c1"}, {"name", "Zwei"}, {"memberIds", QStringList{N, A}}});
    put("groups/gtwo/messages/t1", {{"senderId", N}, {"text", "Hallo"}});
    EXPECT_TRUE(send(N, {{"groups/gtwo", std::nullopt}}));
    EXPECT_FALSE(send(N, {{"groups/gtwo/messages/t1", std::nullopt}, {"groups/gtwo", std::nullopt}}));
    // Nor while its to-dos, shared files or settings are left; and no chat
    // is made anew over them.
    put("groups/gthree", {{"churchId", "c1"}, {"name", "Drei"}, {"memberIds", QStringList{N, A}}});
    for (const char* below : {"todos/t1", "sharedFiles/f1", "settings/todos"}) {
        const QString path = QStringLiteral("groups/gthree/") + QLatin1String(below);
        put(path, {{"createdBy", N}, {"title", "Befund"}});
        EXPECT_TRUE(send(N, {{"groups/gthree", std::nullopt}})) << below;
        ASSERT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "groups/gthree", {}, {}}}).error);
        EXPECT_TRUE(send(A, {{"groups/gthree", Map{{"churchId", "c1"}, {"name", "Neu"}, {"memberIds", QStringList{A}}}}}))
            << below;
        put("groups/gthree", {{"churchId", "c1"}, {"name", "Drei"}, {"memberIds", QStringList{N, A}}});
        EXPECT_FALSE(send(N, {{path, std::nullopt}})) << below;
    }
    EXPECT_FALSE(send(N, {{"groups/gthree", std::nullopt}}));

    // A chat's document deleted (by the host) with its messages left: its id
    // is not taken over by a new chat.
    ASSERT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "groups/gplain", {}, {}}}).error);
    const Map mine{{"churchId", "c1"}, {"name", "Meins"}, {"memberIds", QStringList{N}}, {"adminIds", QStringList{N}}};
    EXPECT_TRUE(send(N, {{"groups/gplain", mine}}));
    EXPECT_FALSE(send(N, {{"groups/gnew", mine}}));
    // What is left there, its writer may still take away; nobody else.
    EXPECT_TRUE(get(M, "groups/gplain/messages/m1").error);
    EXPECT_TRUE(send(M, {{"groups/gplain/messages/m1", std::nullopt}}));
    EXPECT_FALSE(get(N, "groups/gplain/messages/m1").error);
    EXPECT_FALSE(send(N, {{"groups/gplain/messages/m1", std::nullopt}}));

    // Queries: a bound on filters, a group of collections only for the
    // shared files' address.
    std::vector<QueryFilter> many(11, QueryFilter{"churchId", QueryFilter::Op::Equal, Value("c1")});
    EXPECT_TRUE(query(N, "posts", many).error);
    many.resize(10);
    EXPECT_FALSE(query(N, "posts", many).error);
}

// Copies of others' names and the approvers a request names stay within
// the congregation: a name of a profile the writer may not read is never
// compared (no oracle), and a request reaches nobody outside it.
TEST_F(RuleInvariants, NamesAndApproversStayWithinTheCongregation)
{
    for (const auto& [who, allowed] : {std::pair{N, true}, std::pair{X, false}, std::pair{O, false}}) {
        Map chat = *stored("groups/gplain");
        Map names;
        names[who] = Value("Person");
        chat["memberNames"] = names;
        EXPECT_EQ(!send(M, {{"groups/gplain", chat}}), allowed) << who.toStdString();
    }
    // A device document counts for the congregation it names only when its
    // owner belongs to it.
    EXPECT_FALSE(send(M, {{"users/" + M, Map{{"fcmToken", "t"}, {"churchId", "c1"}}}}));
    EXPECT_TRUE(send(X, {{"users/" + X, Map{{"fcmToken", "t"}, {"churchId", "c2"}}}}));
    EXPECT_FALSE(send(X, {{"users/" + X, Map{{"fcmToken", "t"}}}}));
    const QString request = "ch1_" + M;
    for (const auto& [approver, allowed] : {std::pair{A, true}, std::pair{O, false}, std::pair{X, false}}) {
        const Map asked{{"userId", M}, {"channelId", "ch1"}, {"status", "pending"},
                        {"approverIds", QStringList{approver}}};
        EXPECT_EQ(!send(M, {{"channelJoinRequests/" + request, asked}}), allowed) << approver.toStdString();
        ASSERT_FALSE(engine->applyCommitAndWait({Mutation{Mutation::Kind::Delete, "channelJoinRequests/" + request, {}, {}}}).error);
    }
}

// A chat reaches only members of its own congregation, as their profiles
// are stored before the commit: when it is made, and whoever joins it later.
TEST_F(RuleInvariants, AChatsMembersAllBelongToItsCongregation)
{
    struct Case {
        const char* label;
        QString actor;
        QString path;
        Map chat;
        bool allowed;
    };
    const Map plain{{"churchId", "c1"}, {"name", "Kreis"}, {"memberIds", QStringList{M, N}}, {"adminIds", QStringList{M}}};
    auto with = [](Map m, const char* key, const Value& v) {
        m[key] = v;
        return m;
    };
    const Map direct{{"churchId", "c1"}, {"isDirect", true}, {"memberIds", QStringList{M, N}}};
    const std::vector<Case> cases{
        {"plain chat within c1", M, "groups/g1", plain, true},
        {"another congregation's member listed", M, "groups/g1", with(plain, "memberIds", QStringList{M, N, O}), false},
        {"an account of no congregation listed", M, "groups/g1", with(plain, "memberIds", QStringList{M, X}), false},
        {"chat named after another congregation", M, "groups/g1", with(plain, "churchId", "c2"), false},
        {"chat of no congregation", M, "groups/g1", with(plain, "churchId", Value()), false},
        {"made by an account of no congregation", X, "groups/g1",
         with(with(plain, "memberIds", QStringList{X, O}), "churchId", Value()), false},
        {"direct chat within c1", M, "groups/" + directId(M, N), direct, true},
        {"direct chat with another congregation", M, "groups/" + directId(M, O),
         with(direct, "memberIds", QStringList{M, O}), false},
        {"direct chat from no congregation", X, "groups/" + directId(X, O),
         with(with(direct, "memberIds", QStringList{X, O}), "churchId", "c2"), false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(!send(k.actor, {{k.path, k.chat}}), k.allowed) << k.label;
        fresh();
    }
    // Adding members later: the same.
    Map chor = *stored("groups/gplain");
    chor["memberIds"] = QStringList{M, N, S, A, F, O};
    EXPECT_TRUE(send(M, {{"groups/gplain", chor}}));
    chor["memberIds"] = QStringList{M, N, S, A, F, X};
    EXPECT_TRUE(send(M, {{"groups/gplain", chor}}));
    // Nor does a member of another congregation join a channel's chat.
    Map channelChat = *stored("groups/gch");
    channelChat["memberIds"] = QStringList{A, M, N, S, O};
    EXPECT_TRUE(send(O, {{"groups/gch", channelChat}}));
}

// What a query costs the host never grows with documents the caller may not
// read: a query of a top-level collection names the part the caller may
// read, whatever it would find; the app's own queries all do.
TEST_F(RuleInvariants, AQueryNamesWhatItsCallerMayRead)
{
    using Op = QueryFilter::Op;
    struct Case {
        const char* label;
        QString actor;
        QString collection;
        std::vector<QueryFilter> filters;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"the list of congregations", X, "churches", {}, true},
        {"all profiles", F, "profiles", {}, false},
        {"profiles of no congregation", F, "profiles", {{"churchId", Op::Equal, Value()}}, false},
        {"profiles of the own congregation", M, "profiles", {{"churchId", Op::Equal, Value("c1")}}, true},
        {"profiles of another congregation", O, "profiles", {{"churchId", Op::Equal, Value("c1")}}, false},
        {"profiles from no congregation", X, "profiles", {{"churchId", Op::Equal, Value("")}}, false},
        {"all chats", M, "groups", {}, false},
        {"own chats", M, "groups", {{"memberIds", Op::ArrayContains, Value(M)}}, true},
        {"another's chats", M, "groups", {{"memberIds", Op::ArrayContains, Value(N)}}, false},
        // Scanning the congregation's chats would pass over others' private ones.
        {"chats of the own congregation", M, "groups", {{"churchId", Op::Equal, Value("c1")}}, false},
        {"chats of another congregation", O, "groups", {{"churchId", Op::Equal, Value("c1")}}, false},
        {"chat of an own channel", M, "groups", {{"channelId", Op::Equal, Value("ch1")}}, true},
        // One channel's chats are few; which channel is named tells nothing.
        {"chat of another congregation's channel", O, "groups", {{"channelId", Op::Equal, Value("ch1")}}, true},
        {"chat of a channel that is gone", M, "groups", {{"channelId", Op::Equal, Value("nix")}}, true},
        {"chats of no channel", M, "groups", {{"channelId", Op::Equal, Value("")}}, false},
        {"chats by name", M, "groups", {{"name", Op::Equal, Value("Chor")}}, false},
        {"own older chats", M, "chats", {{"memberIds", Op::ArrayContains, Value(M)}}, true},
        {"all older chats", M, "chats", {}, false},
        {"posts of the own congregation", M, "posts", {{"churchId", Op::Equal, Value("c1")}}, true},
        {"all posts", M, "posts", {}, false},
        {"events of the own congregation", M, "events", {{"churchId", Op::Equal, Value("c1")}}, true},
        {"events of another congregation", O, "events", {{"churchId", Op::Equal, Value("c1")}}, false},
        {"channels of the own congregation", M, "channels", {{"churchId", Op::Equal, Value("c1")}}, true},
        {"all channels", M, "channels", {}, false},
        {"requests to approve", A, "channelJoinRequests", {{"approverIds", Op::ArrayContains, Value(A)}}, true},
        {"requests another approves", M, "channelJoinRequests", {{"approverIds", Op::ArrayContains, Value(A)}}, false},
        {"requests of an own channel", A, "channelJoinRequests", {{"channelId", Op::Equal, Value("ch1")}}, true},
        {"all requests", A, "channelJoinRequests", {}, false},
        {"accounts", M, "users", {}, false},
        {"a chat's messages", M, "groups/gplain/messages", {}, true},
        {"a foreign chat's messages", O, "groups/gplain/messages", {}, false},
    };
    for (const Case& k : cases) {
        const ServerMessage answer = query(k.actor, k.collection, k.filters);
        EXPECT_EQ(!answer.error, k.allowed) << k.label;
        if (answer.error) {
            EXPECT_EQ(answer.error->code, Error::Code::PermissionDenied) << k.label;
        }
        // An allowed query still answers only what its caller may read.
        if (k.actor == O) {
            EXPECT_TRUE(answer.documents.empty()) << k.label;
        }
    }
}

// Below a congregation's rooms and calendar events lies nothing.
TEST_F(RuleInvariants, NothingIsWrittenBelowRoomsAndEvents)
{
    const Map junk{{"x", "y"}};
    EXPECT_TRUE(send(F, {{"churches/c1/events/e1/junk/x", junk}}));
    EXPECT_TRUE(send(F, {{"churches/c1/rooms/r1/junk/x", junk}}));
    EXPECT_TRUE(send(F, {{"churches/c1/rooms/r1/junk/x/deeper/y", junk}}));
    EXPECT_FALSE(send(F, {{"churches/c1/rooms/r2", Map{{"name", "Keller"}}}}));
    EXPECT_FALSE(send(F, {{"churches/c1/events/e2", Map{{"churchId", "c1"}, {"title", "Probe"}}}}));
}

// A congregation's document is read by every account (the list shown while
// joining), but what only its members may see (the newsletter's address with
// its token, calendar feeds, the feed's settings) reaches members alone: in
// gets, queries and listens, and a listen follows its reader joining and
// leaving. A non-member cannot tell whether such a field is there at all.
TEST_F(RuleInvariants, ACongregationsPrivateFieldsReachOnlyItsMembers)
{
    const Map shown{{"name", "Gemeinde Eins"}, {"founderId", F}, {"city", "Ulm"}, {"address", "Lindenweg 5"},
                    {"phoneNumber", "0731 1"}, {"website", "https://c1.example"}, {"denomination", "ev."},
                    {"logoUrl", "https://bilder.example/logo.jpg"}, {"createdAt", at(1, 8)}};
    Map full = shown;
    full["newsletterURL"] = "https://speicher.example/v0/b/x/o/gemeindebrief.pdf?alt=media&token=GEHEIM";
    full["newsletterName"] = "Gemeindebrief";
    full["newsletterEnabled"] = true;
    full["icsUrls"] = QStringList{"https://kalender.example/privat/GEHEIM.ics"};
    full["eventLocations"] = QStringList{"Saal"};
    put("churches/c1", full);
    put("churches/c2", shown); // a congregation without them looks the same to a non-member

    struct Reader {
        const char* who;
        QString uid;
        bool member;
    };
    const std::vector<Reader> readers{{"member", M, true}, {"admin", A, true}, {"founder", F, true},
                                      {"member of another congregation", O, false},
                                      {"account without congregation", X, false}};
    for (const Reader& r : readers) {
        const Map expected = r.member ? full : shown;
        const ServerMessage got = get(r.uid, "churches/c1");
        ASSERT_FALSE(got.error) << r.who;
        ASSERT_EQ(got.documents.size(), 1u) << r.who;
        EXPECT_EQ(got.documents.front().fields.get(), expected) << r.who;
        const ServerMessage listed = query(r.uid, "churches", {});
        ASSERT_FALSE(listed.error) << r.who;
        for (const StoredDocument& d : listed.documents)
            if (d.path == "churches/c1") {
                EXPECT_EQ(d.fields.get(), expected) << r.who;
            }
        EXPECT_EQ(listed.documents.size(), 2u) << r.who;
    }
    // The other congregation's member sees c1 as c1's members see c2.
    EXPECT_EQ(get(O, "churches/c2").documents.front().fields.get(), shown);

    // Nor does the list answer by what a reader does not see: filtering or
    // ordering by a private field is refused, whoever asks; by a shown one
    // it is answered.
    using Op = QueryFilter::Op;
    const std::vector<QueryFilter> probes{{"newsletterURL", Op::GreaterOrEqual, "https://speicher.example/v0"},
                                          {"newsletterEnabled", Op::Equal, true},
                                          {"icsUrls", Op::ArrayContains, "x"},
                                          {"newsletter.url", Op::Equal, "x"}};
    for (const Reader& r : readers) {
        for (const QueryFilter& probe : probes)
            EXPECT_TRUE(query(r.uid, "churches", {probe}).error) << r.who << " " << probe.field.toStdString();
        ClientMessage ordered;
        ordered.type = ClientMessage::Type::RunQuery;
        ordered.uid = r.uid;
        ordered.requestId = 1;
        QuerySpec byLetter;
        byLetter.collectionPath = "churches";
        byLetter.orders = {{"newsletterName", false}};
        ordered.query = byLetter;
        EXPECT_TRUE(ask(ordered).error) << r.who;
        byLetter.orders = {{"name", false}};
        ordered.query = byLetter;
        EXPECT_FALSE(ask(ordered).error) << r.who;
        EXPECT_EQ(query(r.uid, "churches", {{"city", Op::Equal, "Ulm"}}).documents.size(), 2u) << r.who;
    }
}

// A listen of a congregation's document (and of the list) shows what its
// reader may see now: more once it joins, less once it leaves, and a change
// of what it may not see sends it nothing.
TEST_F(RuleInvariants, AListenOfACongregationFollowsItsReaderJoiningAndLeaving)
{
    Map full{{"name", "Gemeinde Eins"}, {"founderId", F}, {"newsletterURL", "https://speicher.example/brief?token=GEHEIM"}};
    put("churches/c1", full);

    std::mutex lock;
    std::vector<ServerMessage> seen;
    const uint64_t connection = engine->openConnection([&](const ServerMessage& m) {
        std::lock_guard guard(lock);
        seen.push_back(m);
    });
    const auto listen = [&](uint64_t target, const std::optional<QuerySpec>& asked, const QString& path) {
        ClientMessage msg;
        msg.type = ClientMessage::Type::Listen;
        msg.uid = X;
        msg.requestId = target;
        msg.query = asked;
        msg.path = path;
        engine->receive(connection, msg);
    };
    QuerySpec all;
    all.collectionPath = "churches";
    listen(1, std::nullopt, "churches/c1");
    listen(2, all, {});
    // What each target last got of churches/c1, once `count` messages came.
    const auto lastOf = [&](size_t count) {
        EXPECT_TRUE(testing_support::waitUntil([&] {
            std::lock_guard guard(lock);
            return seen.size() >= count;
        }));
        std::lock_guard guard(lock);
        std::map<uint64_t, Map> last;
        for (const ServerMessage& m : seen) {
            EXPECT_FALSE(m.error) << m.requestId;
            for (const StoredDocument& d : m.documents)
                if (d.path == "churches/c1")
                    last[m.requestId] = d.fields.get();
        }
        return std::make_pair(seen.size(), last);
    };
    const Map shown{{"name", "Gemeinde Eins"}, {"founderId", F}};
    auto [count, last] = lastOf(2);
    EXPECT_EQ(last[1], shown);
    EXPECT_EQ(last[2], shown);

    // A change of what it may not see: nothing is sent (the next change is
    // the first it gets).
    full["newsletterURL"] = "https://speicher.example/brief?token=NEU";
    put("churches/c1", full);
    Map renamed = full;
    renamed["name"] = "Gemeinde Eins am See";
    put("churches/c1", renamed);
    std::tie(count, last) = lastOf(4);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(last[1], (Map{{"name", "Gemeinde Eins am See"}, {"founderId", F}}));

    // Joining: the listens get the whole document.
    Map joined = *stored("profiles/" + X);
    joined["churchId"] = "c1";
    joined["role"] = "member";
    ASSERT_FALSE(send(X, {{"profiles/" + X, joined}}));
    std::tie(count, last) = lastOf(6);
    EXPECT_EQ(last[1], renamed);
    EXPECT_EQ(last[2], renamed);

    // Leaving: back to what everyone sees.
    Map left = joined;
    left.erase("churchId");
    ASSERT_FALSE(send(X, {{"profiles/" + X, left}}));
    std::tie(count, last) = lastOf(8);
    EXPECT_EQ(last[1], (Map{{"name", "Gemeinde Eins am See"}, {"founderId", F}}));
    EXPECT_EQ(last[2], (Map{{"name", "Gemeinde Eins am See"}, {"founderId", F}}));
    engine->closeConnection(connection);
}

// What a non-member gets of a congregation depends on its public fields
// alone: the update time it gets moves only when one of those changes, a
// transaction holding the document as it read it (joining) is not upset by a
// change it cannot see, and a query filters and orders only by public fields,
// so that neither its answer nor its order tells anything of the rest.
TEST_F(RuleInvariants, ANonMembersViewOfACongregationChangesOnlyWithWhatItSees)
{
    Map full{{"name", "Gemeinde Eins"}, {"founderId", F}, {"newsletterName", "Gemeindebrief"}};
    put("churches/c1", full);
    const auto timeFor = [&](const QString& uid) {
        const ServerMessage got = get(uid, "churches/c1");
        EXPECT_FALSE(got.error);
        return got.documents.empty() ? Timestamp{} : got.documents.front().updateTime;
    };
    const auto listedTimeFor = [&](const QString& uid) {
        const ServerMessage listed = query(uid, "churches", {});
        EXPECT_FALSE(listed.error);
        for (const StoredDocument& d : listed.documents)
            if (d.path == "churches/c1")
                return d.updateTime;
        return Timestamp{};
    };
    // The congregation was made without a members' field: adding one moved
    // only the members' time.
    const Timestamp shownAt = timeFor(X);
    EXPECT_LT(shownAt, timeFor(M));

    // A change only of what members see: their time moves, the others' not.
    const Timestamp membersBefore = timeFor(M);
    full["newsletterName"] = "Brief im Mai";
    put("churches/c1", full);
    EXPECT_LT(membersBefore, timeFor(M));
    for (const QString& outsider : {X, O}) {
        EXPECT_EQ(timeFor(outsider), shownAt) << outsider.toStdString();
        EXPECT_EQ(listedTimeFor(outsider), shownAt) << outsider.toStdString();
    }

    // Joining holds the document at the time it was read: a change it cannot
    // see meanwhile does not upset it; a time it was never given does.
    const auto joinHolding = [&](const Timestamp& readAt) {
        ClientMessage msg;
        msg.type = ClientMessage::Type::Commit;
        msg.uid = X;
        msg.requestId = 1;
        Mutation held;
        held.kind = Mutation::Kind::Verify;
        held.path = "churches/c1";
        held.precondition = {Precondition::Kind::UpdateTime, readAt};
        Mutation join;
        join.kind = Mutation::Kind::Update;
        join.path = "profiles/" + X;
        join.fields = {{"churchId", "c1"}, {"role", "member"}};
        msg.writes = {held, join};
        return ask(msg).error;
    };
    const auto refusedJoin = joinHolding(timeFor(M));
    ASSERT_TRUE(refusedJoin);
    EXPECT_EQ(refusedJoin->code, Error::Code::FailedPrecondition);
    EXPECT_FALSE(joinHolding(shownAt));
    EXPECT_EQ(timeFor(X), timeFor(M)); // a member now, X sees it whole
    Map left = *stored("profiles/" + X);
    left.erase("churchId");
    ASSERT_FALSE(send(X, {{"profiles/" + X, left}}));
    EXPECT_EQ(timeFor(X), shownAt);

    // A change of a public field moves everyone's time to it.
    full["name"] = "Gemeinde Eins am See";
    put("churches/c1", full);
    EXPECT_EQ(timeFor(X), timeFor(M));
    EXPECT_LT(shownAt, timeFor(X));
    const Timestamp renamedAt = timeFor(X);
    full.erase("newsletterName"); // nothing left that only members see
    put("churches/c1", full);
    EXPECT_EQ(timeFor(X), renamedAt);

    // Queries filter and order by public fields only, whoever asks.
    struct Probe {
        const char* what;
        std::vector<QueryFilter> filters;
        std::vector<QueryOrder> orders;
        bool allowed;
    };
    const std::vector<Probe> probes{
        {"the list by name", {}, {{"name", false}}, true},
        {"by city", {{"city", QueryFilter::Op::Equal, Value("Ulm")}}, {}, true},
        {"by a field in a public map", {{"address.street", QueryFilter::Op::Equal, Value("Lindenweg")}}, {}, true},
        {"ordered by a members' field", {}, {{"newsletterName", false}}, false},
        {"filtered by a members' field", {{"newsletterName", QueryFilter::Op::Equal, Value("Brief im Mai")}}, {}, false},
        {"filtered by a calendar feed", {{"icsUrls", QueryFilter::Op::ArrayContains, Value("x")}}, {}, false},
        {"by name, then a members' field", {}, {{"name", false}, {"contactEmail", true}}, false},
        {"within a members' map", {{"feedSettings.enabled", QueryFilter::Op::Equal, Value(true)}}, {}, false},
    };
    for (const QString& uid : {X, O, M}) {
        for (const Probe& p : probes) {
            ClientMessage msg;
            msg.type = ClientMessage::Type::RunQuery;
            msg.uid = uid;
            msg.requestId = 1;
            QuerySpec asked;
            asked.collectionPath = "churches";
            asked.filters = p.filters;
            asked.orders = p.orders;
            msg.query = asked;
            const ServerMessage answer = ask(msg);
            EXPECT_EQ(!answer.error, p.allowed) << p.what << " as " << uid.toStdString();
            if (answer.error) {
                EXPECT_EQ(answer.error->code, Error::Code::PermissionDenied) << p.what;
            }
        }
    }
}
