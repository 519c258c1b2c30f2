/*
 * Checks the codec that turns client and server frames into CBOR bytes and back. The builders at
 * the top produce messages covering many kinds of values, queries and writes, and two case lists
 * feed them to both the round-trip tests and the byte-for-byte comparison with Qt's own CBOR
 * writer. Two tests send related frames in a chosen order, so that anything the encoder keeps from
 * one frame would show up in the next. The last test goes the other way and hands the decoder
 * input damaged in one respect at a time, which it must refuse with an error text.
 */
#include "NetTestSupport.h"

#include <QCborArray>
#include <QDateTime>
#include <QUrl>
#include <QCborMap>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

using namespace docdb;
using namespace net;
using net_test::sameClientMessage;
using net_test::sameServerMessage;

namespace {

// Wraps a text in depth layers, maps at even steps and arrays at odd ones. nested(2) gives {k:
// "innen"} first and then [{k: "innen"}, 1].
Value nested(int depth)
{
    Value v = Value("innen");
    for (int i = 0; i < depth; ++i)
        v = (i % 2) ? Value(Array{v, Value(i)}) : Value(Map{{QStringLiteral("k"), v}});
    return v;
}

// Every kind of value, with the edges of each.
Map everyKind()
{
    // Holds each byte value once, including zero and sequences that are not valid UTF-8, so bytes
    // treated as text or as a C string would not come back whole.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    // Neighbouring entries catch types that blur into each other: 0 against false, 3.0 against an
    // integer, 1 against 1.0 and "1", empty text against empty bytes. The stamp before 1970 has
    // negative seconds but a positive nanosecond part. The large text has 200,000 characters of
    // two UTF-8 bytes each, so 400,000 bytes. The last entry has an empty key, which is a key like
    // the others.
    return Map{
        {"null", Value()},
        {"false", false},
        {"true", true},
        {"zero", 0},
        {"minInt", std::numeric_limits<int64_t>::min()},
        {"maxInt", std::numeric_limits<int64_t>::max()},
        {"wholeDouble", 3.0},
        {"negZero", -0.0},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"inf", -std::numeric_limits<double>::infinity()},
        {"tiny", 5e-324},
        {"stamp", Timestamp{1'767'225'600, 123'456'789}},
        {"stampMax", Timestamp{253'402'300'799, 999'999'999}},
        {"stampBefore1970", Timestamp{-62'135'596'800, 1}},
        {"empty", ""},
        {"umlaut", "Grüße aus Köln 🎉"},
        {"bytes", allBytes},
        {"emptyBytes", QByteArray()},
        {"emptyArray", Array{}},
        {"emptyMap", Map{}},
        {"mixed", Array{1, 1.0, "1", Array{Map{{"a", Array{}}}}, Value()}},
        {"deep", nested(20)},
        {"large", QString(200'000, QChar(u'ä'))},
        {"", "leerer Schlüssel"},
    };
}

// Values that stand for an operation instead of data, at the top level, inside a map and with
// operands of several types. The union without elements must stay a union. The byte array needs
// its explicit length because it begins with a zero byte.
Map sentinels()
{
    return Map{
        {"sentAt", Value::serverTimestamp()},
        {"gone", Value::deleteField()},
        {"readBy", Value::arrayUnion({"u1", 2, Map{{"x", 1.5}}})},
        {"emptyUnion", Value::arrayUnion({})},
        {"likes", Value::arrayRemove({Timestamp{1, 2}, QByteArray("\x00\x01", 2)})},
        {"nested", Map{{"at", Value::serverTimestamp()}}},
    };
}

// The id is not zero, so an id lost on the way and read back as 0 would be noticed.
ClientMessage clientMessage(ClientMessage::Type type)
{
    ClientMessage m;
    m.type = type;
    m.requestId = 42;
    return m;
}

// As for the client, with another non-zero id; tests that send several frames overwrite it.
ServerMessage serverMessage(ServerMessage::Type type)
{
    ServerMessage m;
    m.type = type;
    m.requestId = 7;
    return m;
}

// The name only labels the failure output through SCOPED_TRACE.
struct ClientCase {
    const char* name;
    ClientMessage message;
};

// Read by the round-trip test and by the byte comparison, so a case added here is checked in both.
std::vector<ClientCase> clientCases()
{
    std::vector<ClientCase> cases;
    // A message with nothing set must still encode to something the decoder accepts.
    cases.push_back({"empty get", ClientMessage{}});
    auto get = clientMessage(ClientMessage::Type::Get);
    get.uid = "uid-1";
    get.path = "groups/g1/messages/m1";
    cases.push_back({"get", get});

    // The operands differ in type from filter to filter. The one comparing with null matters most:
    // it must come back as a comparison with null, not as a filter without an operand.
    QuerySpec q;
    q.collectionPath = "groups/g1/messages";
    q.filters = {{"memberIds", QueryFilter::Op::ArrayContains, "u1"},
                 {"n", QueryFilter::Op::Equal, Value()},
                 {"a.b", QueryFilter::Op::Less, Timestamp{5, 6}},
                 {"c", QueryFilter::Op::LessOrEqual, 1.5},
                 {"d", QueryFilter::Op::Greater, Array{1, "x"}},
                 {"e", QueryFilter::Op::GreaterOrEqual, Map{{"k", QByteArray("b")}}}};
    q.orders = {{"sentAt", true}, {"id", false}};
    q.limit = 200;
    // A position within the results: one value for each of the two orders, and the document id
    // kept separately.
    q.startAfter = Array{Timestamp{9, 999'999'999}, "m9"};
    q.startAfterId = QString("m9");
    auto query = clientMessage(ClientMessage::Type::RunQuery);
    query.query = q;
    cases.push_back({"query with everything", query});

    auto bare = clientMessage(ClientMessage::Type::Listen);
    // The three trailing nullopt values are limit, startAfter and startAfterId: not set at all, in
    // contrast to the next case.
    bare.query = QuerySpec{"posts", false, {}, {}, std::nullopt, std::nullopt, std::nullopt};
    cases.push_back({"listen to a bare query", bare});
    // Set but empty is not the same as unset. A limit of 0 and an empty cursor must come back as
    // present values, so the encoder may not drop them for being empty.
    auto zeroLimit = bare;
    zeroLimit.query->limit = 0;
    zeroLimit.query->startAfter = Array{};
    zeroLimit.query->startAfterId = QString();
    cases.push_back({"listen with empty cursor and zero limit", zeroLimit});
    // The second field, true here, makes it a collection-group query, and the limit is 1.
    auto group = clientMessage(ClientMessage::Type::RunQuery);
    group.query = QuerySpec{"sharedFiles", true, {{"downloadUrl", QueryFilter::Op::Equal, "https://x/y"}}, {}, 1,
                            std::nullopt, std::nullopt};
    cases.push_back({"collection-group query", group});

    // Listen takes either a query or, as here, a path; the type is the same, so the receiver tells
    // them apart by what is filled in.
    auto listenDoc = clientMessage(ClientMessage::Type::Listen);
    listenDoc.path = "profiles/u1";
    cases.push_back({"listen to a document", listenDoc});
    cases.push_back({"unlisten", clientMessage(ClientMessage::Type::Unlisten)});

    // Between them the writes use five kinds and three preconditions as well as none. The batch id
    // is the largest int64_t, so it must pass through at full width. The key "poll.options" has to
    // arrive as one key with its dot, not as a nested map.
    auto commit = clientMessage(ClientMessage::Type::Commit);
    commit.uid = "u1";
    commit.clientId = "client-abc";
    commit.batchId = std::numeric_limits<int64_t>::max();
    commit.writes = {
        Mutation{Mutation::Kind::Set, "a/1", everyKind(), {}},
        Mutation{Mutation::Kind::Merge, "a/2", sentinels(), {Precondition::Kind::Exists, {}}},
        Mutation{Mutation::Kind::Update, "a/3", {{"poll.options", Array{}}}, {Precondition::Kind::Missing, {}}},
        Mutation{Mutation::Kind::Delete, "a/4", {}, {}},
        Mutation{Mutation::Kind::Verify, "a/5", {}, {Precondition::Kind::UpdateTime, Timestamp{7, 8}}},
    };
    cases.push_back({"commit of every kind of write", commit});
    return cases;
}

// The counterpart of ClientCase for messages from the host.
struct ServerCase {
    const char* name;
    ServerMessage message;
};

// Feeds the same two tests as clientCases(), this time through the server half of the codec.
std::vector<ServerCase> serverCases()
{
    std::vector<ServerCase> cases;
    cases.push_back({"empty", ServerMessage{}});
    auto get = serverMessage(ServerMessage::Type::GetResult);
    get.documents = {StoredDocument{"a/1", true, everyKind(), Timestamp{1, 2}, Timestamp{3, 999'999'999}}};
    cases.push_back({"get result", get});
    auto missing = serverMessage(ServerMessage::Type::GetResult);
    // A document that does not exist still travels with its path, so the answer says which one is
    // missing.
    missing.documents = {StoredDocument{"a/2", false, {}, {}, {}}};
    cases.push_back({"missing document", missing});

    // CBOR writes counts and integers in as few bytes as they need. A list of 300 takes a two-byte
    // length, and i from 0 to 299 runs through integers of one, two and three bytes.
    auto query = serverMessage(ServerMessage::Type::QueryResult);
    for (int i = 0; i < 300; ++i)
        query.documents.push_back(StoredDocument{QStringLiteral("c/d%1").arg(i), true, {{"i", i}}, {1, i}, {2, i}});
    cases.push_back({"large query result", query});

    auto snapshot = serverMessage(ServerMessage::Type::Snapshot);
    snapshot.reset = true;
    snapshot.documents = {StoredDocument{"c/x", true, {{"m", Map{}}}, {1, 0}, {1, 0}}};
    // Removed does not mean deleted: c/y no longer exists, while c/z exists and has fields and
    // times that must arrive as well.
    snapshot.removed = {StoredDocument{"c/y", false, {}, {}, {}},
                        StoredDocument{"c/z", true, {{"left", true}}, {1, 1}, {4, 4}}};
    cases.push_back({"snapshot", snapshot});

    auto listenError = serverMessage(ServerMessage::Type::ListenError);
    // The typographic quotes are outside ASCII, so the text has to pass through as UTF-8.
    listenError.error = Error{Error::Code::PermissionDenied, "Keine Berechtigung für „Gruppen“."};
    cases.push_back({"listen error", listenError});

    auto commit = serverMessage(ServerMessage::Type::CommitResult);
    commit.commitTime = Timestamp{1'767'225'600, 1};
    commit.documents = get.documents;
    cases.push_back({"commit result", commit});
    auto refused = serverMessage(ServerMessage::Type::CommitResult);
    // An error with an empty message is still an error; the code alone has to carry it.
    refused.error = Error{Error::Code::Unauthenticated, ""};
    cases.push_back({"refused commit with empty message", refused});
    cases.push_back({"connection lost", serverMessage(ServerMessage::Type::ConnectionLost)});
    return cases;
}

} // namespace

// Encodes each case, decodes the bytes and compares the messages. The data holds NaN, which never
// equals itself, so the comparison goes through a helper instead of relying on ==.
TEST(WireCodec, EveryClientMessageSurvivesTheRoundTrip)
{
    for (const ClientCase& c : clientCases()) {
        SCOPED_TRACE(c.name);
        ClientFrame frame;
        // The kind is left at its default, which the check below expects to be Message.
        frame.message = c.message;
        QString error;
        const auto decoded = decodeClientFrame(encode(frame), &error);
        // Has to be an ASSERT because the next lines dereference the result; it ends the whole
        // test at the first frame that does not decode.
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->kind, ClientFrame::Kind::Message);
        EXPECT_TRUE(sameClientMessage(decoded->message, c.message));
    }
}

// The same path as for the client messages, through encode(ServerFrame) and decodeServerFrame.
TEST(WireCodec, EveryServerMessageSurvivesTheRoundTrip)
{
    for (const ServerCase& c : serverCases()) {
        SCOPED_TRACE(c.name);
        ServerFrame frame;
        frame.message = c.message;
        QString error;
        const auto decoded = decodeServerFrame(encode(frame), &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->kind, ServerFrame::Kind::Message);
        EXPECT_TRUE(sameServerMessage(decoded->message, c.message));
    }
}

// A document written once goes out to every target listening to it, each
// in a frame of its own: the frames carry the document as it is, never an
// earlier encoding of another map at the same path and version.
TEST(WireCodec, ADocumentGoingToManyTargetsIsNeverSentStale)
{
    // Each variant below changes one thing about this document. otherMap keeps path, times and
    // even the text's length, so only the content tells the two apart.
    const StoredDocument big{"c/big", true, Map{{"text", QString(20'000, QLatin1Char('x'))}}, {1, 0}, {5, 0}};
    StoredDocument otherMap = big;
    otherMap.fields = Map{{"text", QString(20'000, QLatin1Char('y'))}};
    // Shares its fields with big and differs in the update time alone, so reusing bytes on the
    // strength of the same map would show here.
    StoredDocument later = big;
    later.updateTime = {6, 0};
    // Again the same map at the same time, but marked as not existing.
    StoredDocument gone = big;
    gone.exists = false;
    // The order is part of the test: the repeat comes straight after the first, each variant
    // follows something close to it, and the end returns to the first document after the others.
    const std::vector<std::pair<const char*, StoredDocument>> sent{
        {"first", big}, {"again", big}, {"other map, same version", otherMap}, {"later version", later},
        {"same map, deleted", gone}, {"first once more", big}};
    uint64_t id = 0;
    for (const auto& [name, doc] : sent) {
        SCOPED_TRACE(name);
        ServerFrame frame;
        frame.message = serverMessage(ServerMessage::Type::Snapshot);
        frame.message.requestId = ++id;
        // The document stands in both lists, so one frame also has to write it twice.
        frame.message.documents = {doc};
        frame.message.removed = {doc};
        const auto decoded = decodeServerFrame(encode(frame));
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(sameServerMessage(decoded->message, frame.message));
    }
}

// A change goes out to each of its targets in a frame of its own, encoded
// once: every frame carries its own request id (the same as the last frame
// or not, small or large) and exactly its own message,
// never the last one's type, flags, time or documents.
TEST(WireCodec, AMessageGoingToManyTargetsCarriesItsOwnIdAndNothingOfTheLast)
{
    // The base for the messages below, which differ from it or from each other in as little as
    // possible.
    const StoredDocument message{"groups/g/messages/m1", true, Map{{"text", QString(400, QLatin1Char('x'))}},
                                 {1, 0}, {1, 0}};
    StoredDocument edited = message;
    edited.updateTime = {2, 0};
    // first adds only the reset flag, removed moves the document to the other list, and later
    // carries a newer update time. A part taken over from the frame before would therefore be
    // visible in one of them.
    ServerMessage change = serverMessage(ServerMessage::Type::Snapshot);
    change.documents = {message};
    ServerMessage first = change;
    first.reset = true;
    ServerMessage removed = change;
    removed.documents.clear();
    removed.removed = {message};
    ServerMessage later = change;
    later.documents = {edited};
    // Another type with the very same document, plus a commit time that must not appear in the
    // frames after it.
    ServerMessage answer = serverMessage(ServerMessage::Type::CommitResult);
    answer.documents = {message};
    answer.commitTime = {1, 0};
    ServerMessage refused = serverMessage(ServerMessage::Type::ListenError);
    refused.error = Error{Error::Code::PermissionDenied, "nein"};

    const uint64_t huge = uint64_t(std::numeric_limits<int64_t>::max()); // the largest id read back
    // The ids sit on the edges of CBOR's integer sizes: up to 23 takes one byte, 24 and 25 take
    // two, and the huge one takes nine. Switching between them changes the length of the id while
    // the rest of the message stays equal, so an id put into ready-made bytes must also shift what
    // follows it.
    const std::vector<std::tuple<const char*, ServerMessage, uint64_t>> sent{
        {"first target", change, 1},      {"same id", change, 1},         {"next id", change, 2},
        {"id of 9 bytes", change, huge},  {"small again", change, 23},    {"first snapshot", first, 24},
        {"removed instead", removed, 24}, {"later version", later, 24},   {"commit answer", answer, 24},
        {"error", refused, 24},           {"error again", refused, 25},   {"change once more", change, 1},
    };
    for (const auto& [name, m, id] : sent) {
        SCOPED_TRACE(name);
        ServerFrame frame;
        frame.message = m;
        frame.message.requestId = id;
        const QByteArray bytes = encode(frame);
        // Qt writes integers in their shortest form, so an id in too wide a form would fail here:
        // 23 written as 18 17 comes back as the single byte 17. Decoding alone would accept both.
        EXPECT_EQ(QCborValue::fromCbor(bytes).toCbor(), bytes);
        const auto decoded = decodeServerFrame(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->message.requestId, id);
        EXPECT_TRUE(sameServerMessage(decoded->message, frame.message));
    }
}

// Field maps are written straight into CBOR, not built as QCborMaps: the
// frames must still be exactly the bytes QCborValue writes for the same
// items (read back and written again, nothing changes), and a map of many
// keys, nested or not, must arrive whole.
TEST(WireCodec, FramesHoldTheBytesQCborValueWrites)
{
    // Each third key, starting with k0, holds a small map and the others an integer, so the 3000
    // keys carry 1000 nested maps. One key there is not ASCII.
    Map many;
    for (int i = 0; i < 3000; ++i)
        many.emplace(QStringLiteral("k%1").arg(i), i % 3 ? Value(i) : Value(Map{{"ä", i}, {"l", Array{i, "x"}}}));
    // Places the big map both directly under a field and one level deeper, next to the values of
    // every kind.
    Map withMany = everyKind();
    withMany["many"] = many;
    withMany["reactions"] = Map{{"u1", many}};

    // The two large frames must be added last, in this order, because the decoding at the end
    // finds them by their position.
    std::vector<std::pair<const char*, QByteArray>> frames;
    for (const ServerCase& c : serverCases()) {
        ServerFrame frame;
        frame.message = c.message;
        frames.emplace_back(c.name, encode(frame));
    }
    for (const ClientCase& c : clientCases()) {
        ClientFrame frame;
        frame.message = c.message;
        frames.emplace_back(c.name, encode(frame));
    }
    ServerFrame big;
    big.message = serverMessage(ServerMessage::Type::Snapshot);
    big.message.documents = {StoredDocument{"a/many", true, withMany, {1, 2}, {3, 4}}};
    frames.emplace_back("document with many keys", encode(big));
    ClientFrame bigWrite;
    bigWrite.message = clientMessage(ClientMessage::Type::Commit);
    // The second write puts the sentinels inside a field, so their tagged form is compared with
    // Qt's bytes at that depth too.
    bigWrite.message.writes = {Mutation{Mutation::Kind::Set, "a/many", withMany, {}},
                               Mutation{Mutation::Kind::Merge, "a/s", {{"m", many}, {"s", sentinels()}}, {}}};
    frames.emplace_back("write with many keys", encode(bigWrite));

    for (const auto& [name, bytes] : frames) {
        SCOPED_TRACE(name);
        // Qt parses the bytes and writes them again. The result is identical only if lengths,
        // number forms and the order of keys are already what Qt would have chosen.
        EXPECT_EQ(QCborValue::fromCbor(bytes).toCbor(), bytes);
    }
    // Second to last is the host's frame and last the client's write; each needs the decoder for
    // its own direction.
    const auto document = decodeServerFrame(frames[frames.size() - 2].second);
    ASSERT_TRUE(document);
    EXPECT_TRUE(sameServerMessage(document->message, big.message));
    const auto write = decodeClientFrame(frames.back().second);
    ASSERT_TRUE(write);
    EXPECT_TRUE(sameClientMessage(write->message, bigWrite.message));
}

// Frames without a document message: each sets a kind and the one payload that belongs to it, and
// both must return unchanged.
TEST(WireCodec, ControlFramesSurviveTheRoundTrip)
{
    ClientFrame token;
    token.kind = ClientFrame::Kind::Token;
    // Plain text to the codec, which only carries it and does not look at its parts.
    token.idToken = "eyJhbGciOi.x.y";
    auto t = decodeClientFrame(encode(token));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, ClientFrame::Kind::Token);
    EXPECT_EQ(t->idToken, token.idToken);

    ServerFrame accepted;
    accepted.kind = ServerFrame::Kind::TokenAccepted;
    accepted.uid = "u1";
    auto a = decodeServerFrame(encode(accepted));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, ServerFrame::Kind::TokenAccepted);
    EXPECT_EQ(a->uid, "u1");

    ServerFrame refused;
    refused.kind = ServerFrame::Kind::TokenRefused;
    // Compared as a whole below, so code and text both have to arrive.
    refused.error = Error{Error::Code::Unauthenticated, "Die Anmeldung ist abgelaufen."};
    auto r = decodeServerFrame(encode(refused));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, refused.error);

    ServerFrame push;
    push.kind = ServerFrame::Kind::Push;
    // The data part is a JSON object with a list inside. It crosses as CBOR and has to come back
    // as equal JSON, next to the title and the text.
    push.push = messaging::Push{QJsonObject{{"type", "chat_message"}, {"groupId", "g1"}, {"n", QJsonArray{1, 2}}},
                                "Lobpreisteam", "Anna: Probe um 19 Uhr"};
    auto p = decodeServerFrame(encode(push));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->push, push.push);
}

// Each input is wrong in one respect, so a decoder that skipped one check would accept exactly
// that case.
TEST(WireCodec, RefusesWhatIsNotExactlyAFrame)
{
    ClientFrame good;
    good.message = clientMessage(ClientMessage::Type::Get);
    good.message.path = "a/b";
    // The sound frame from which the cut and the lengthened input are made, and which has to
    // decode at the end.
    const QByteArray valid = encode(good);

    // Builds the smallest complete frame, a version, the kind "message" and a get with id 1, and
    // lets the caller change it before it is encoded. The result is proper CBOR, so a refusal
    // comes from the content.
    auto withEnvelope = [](std::function<void(QCborMap&)> change) {
        QCborMap m;
        m.insert(QLatin1String("v"), kWireVersion);
        m.insert(QLatin1String("k"), QLatin1String("message"));
        m.insert(QLatin1String("m"), QCborMap{{QLatin1String("t"), QLatin1String("get")}, {QLatin1String("id"), 1}});
        change(m);
        return QCborValue(m).toCbor();
    };
    // toMap() returns a copy, so the changed inner map has to be put back into the envelope. The
    // type stays "get" unless the key replaces it; added queries and writes are decoded all the
    // same.
    auto withMessage = [&](const QString& key, const QCborValue& value) {
        return withEnvelope([&](QCborMap& m) {
            QCborMap inner = m.value(QLatin1String("m")).toMap();
            inner.insert(key, value);
            m.insert(QLatin1String("m"), inner);
        });
    };
    // The lists alone already go past kMaxDepth, so the result does not depend on how the levels
    // around them are counted.
    auto deep = QCborValue(QCborMap{});
    for (int i = 0; i < kMaxDepth + 2; ++i)
        deep = QCborArray{deep};
    // Kind and path are valid, which leaves the depth as the only reason for refusal.
    QCborMap deepWrite{{QLatin1String("k"), QLatin1String("set")},
                       {QLatin1String("p"), QLatin1String("a/b")},
                       {QLatin1String("f"), QCborMap{{QLatin1String("x"), deep}}}};
    // Millions of one-byte values fit in a frame's bytes; they are refused by
    // their number before anything is decoded (also behind tags and inside
    // lists of unknown length).
    auto manyValues = [&](qsizetype count, bool indefinite) {
        // Written by hand because Qt would need a value object for every element. The form without
        // a length opens with 9f and is closed by ff further down.
        QByteArray list = indefinite ? QByteArray(1, char(0x9f)) : QByteArray();
        if (!indefinite) {
            list.append(char(0x9a)); // a list with a four-byte length
            // Writes the length with its highest byte first: 100,000 becomes 00 01 86 a0.
            for (int shift = 24; shift >= 0; shift -= 8)
                list.append(char((count >> shift) & 0xff));
        }
        // The byte 01 is the integer 1, so count values cost just count bytes.
        list.append(QByteArray(count, char(0x01)));
        if (indefinite)
            list.append(char(0xff));
        // The envelope with a placeholder value, then the list in its place.
        const QByteArray marker = QCborValue(QLatin1String("MARK")).toCbor();
        // The encoded marker can be swapped for the list without touching anything around it,
        // because CBOR containers state how many items they hold and not how many bytes.
        QByteArray bytes = withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("set")},
                                                               {QLatin1String("p"), QLatin1String("a/b")},
                                                               {QLatin1String("f"), QCborMap{{QLatin1String("x"),
                                                                                              QCborValue(QLatin1String("MARK"))}}}}});
        return bytes.replace(marker, list);
    };

    // In the extended time, key 1 holds the seconds and -9 the nanoseconds, and 1,000,000,000 is
    // one more than the largest allowed. Qt turns the QDateTime and the QUrl into tagged texts, so
    // they test tags as well. The two long lists hold exactly kMaxClientFrameValues elements; the
    // values of the envelope and the write around them take the total over the limit.
    const std::vector<std::pair<const char*, QByteArray>> cases{
        {"nothing", QByteArray()},
        {"not CBOR", QByteArray("\xff\xff\xff", 3)},
        {"cut short", valid.left(valid.size() - 3)},
        {"trailing bytes", valid + QByteArray(1, '\0')},
        {"not a map", QCborValue(QCborArray{1, 2}).toCbor()},
        {"no version", withEnvelope([](QCborMap& m) { m.remove(QLatin1String("v")); })},
        {"other version", withEnvelope([](QCborMap& m) { m.insert(QLatin1String("v"), kWireVersion + 1); })},
        {"unknown kind", withEnvelope([](QCborMap& m) { m.insert(QLatin1String("k"), QLatin1String("hello")); })},
        {"unknown type", withMessage("t", QLatin1String("drop"))},
        {"negative id", withMessage("id", -1)},
        {"path not text", withMessage("p", 5)},
        {"query not a map", withMessage("q", QLatin1String("posts"))},
        {"unknown filter op", withMessage("q", QCborMap{{QLatin1String("c"), QLatin1String("x")},
                                                       {QLatin1String("f"), QCborArray{QCborArray{QLatin1String("a"), QLatin1String("!="), 1}}}})},
        {"field name not text", withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("set")},
                                                                      {QLatin1String("f"), QCborMap{{1, 2}}}}})},
        {"nanoseconds out of range",
         withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("verify")},
                                              {QLatin1String("pre"), QCborArray{QLatin1String("updateTime"),
                                                                                QCborValue(QCborTag(kTagExtendedTime),
                                                                                           QCborMap{{1, 0}, {-9, 1'000'000'000}})}}}})},
        {"unknown sentinel", withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("set")},
                                                                   {QLatin1String("f"), QCborMap{{QLatin1String("x"), QCborValue(QCborTag(kTagSentinel), QCborArray{QLatin1String("increment")})}}}}})},
        {"unknown tag", withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("set")},
                                                              {QLatin1String("f"), QCborMap{{QLatin1String("x"), QCborValue(QCborTag(32), QLatin1String("http://x"))}}}}})},
        {"undefined value", withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("set")},
                                                                  {QLatin1String("f"), QCborMap{{QLatin1String("x"), QCborValue(QCborSimpleType(99))}}}}})},
        {"nested too deep", withMessage("w", QCborArray{deepWrite})},
        {"a date text, parsed at a cost", withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("set")},
                                                                                {QLatin1String("f"), QCborMap{{QLatin1String("x"), QCborValue(QDateTime::fromSecsSinceEpoch(0, Qt::UTC))}}}}})},
        {"an address, parsed at a cost", withMessage("w", QCborArray{QCborMap{{QLatin1String("k"), QLatin1String("set")},
                                                                                {QLatin1String("f"), QCborMap{{QLatin1String("x"), QCborValue(QUrl(QStringLiteral("https://x.example")))}}}}})},
        {"too many values", manyValues(kMaxClientFrameValues, false)},
        {"too many values in a list of unknown length", manyValues(kMaxClientFrameValues, true)},
    };
    // EXPECT lets the remaining cases run after a failure, and the trace names the one that
    // failed.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(decodeClientFrame(bytes, &error));
        // A refusal has to give its reason as well, not just an empty result.
        EXPECT_FALSE(error.isEmpty());
    }
    // Shows that the shared starting point is accepted, so the refusals above come from the damage
    // done to it.
    EXPECT_TRUE(decodeClientFrame(valid));
    // A frame just within the number decodes (its write is judged later).
    QString error;
    // The 100 left free make room for the values of the envelope and the write, which count too.
    // Both list forms are tried, since the one of unknown length has to be counted element by
    // element.
    EXPECT_TRUE(decodeClientFrame(manyValues(kMaxClientFrameValues - 100, false), &error)) << error.toStdString();
    EXPECT_TRUE(decodeClientFrame(manyValues(kMaxClientFrameValues - 100, true), &error)) << error.toStdString();
}
