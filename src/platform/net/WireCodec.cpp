/*
 * Translates client and server frames between the docdb structures and CBOR bytes. A frame is an
 * envelope map of version, kind and payload. Decoding opens the envelope, then goes down through
 * the decode functions, which throw Malformed at the first mismatch; guarded catches it, so a
 * caller gets a whole frame or nothing plus a reason. Client frames are encoded as QCborMap trees,
 * while server messages are written as bytes through two per-thread caches that must yield what
 * the map versions would. Encode and decode functions come in pairs that share key names, so a
 * change to one needs the same change in the other.
 */
#include "platform/net/WireCodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>

namespace net {

using docdb::ClientMessage;
using docdb::Error;
using docdb::Mutation;
using docdb::Precondition;
using docdb::QueryFilter;
using docdb::QuerySpec;
using docdb::ServerMessage;
using docdb::StoredDocument;
using docdb::Timestamp;
using docdb::Value;

namespace {

// Thrown inside the decoder only; the entry points turn it into nothing.
struct Malformed {
    // Reaches the caller's error string through guarded.
    QString reason;
};

// Being noreturn, it lets functions with a result end in a call to fail without a return statement
// after it.
[[noreturn]] void fail(const QString& reason)
{
    throw Malformed{reason};
}

// The enumerator's value is the index into the table. A value past its end makes at() throw
// std::out_of_range instead of reading beyond the array.
template <class E, size_t N>
QString nameOf(const std::array<const char*, N>& names, E value)
{
    return QString::fromLatin1(names.at(size_t(value)));
}

// The inverse of nameOf: the position of the matching text becomes the enumerator. A key missing
// from a map arrives here as an undefined value, which isn't a string, so it fails like an unknown
// name. That makes each entry read through this function a required one.
template <class E, size_t N>
E enumOf(const std::array<const char*, N>& names, const QCborValue& item, const char* what)
{
    const QString text = item.toString();
    for (size_t i = 0; i < N; ++i)
        if (item.isString() && text == QLatin1String(names[i]))
            return E(i);
    fail(QStringLiteral("unbekannter Wert für %1").arg(QLatin1String(what)));
}

// In this and the following tables the position is the enumerator's value and the text is what
// goes over the wire. An enumerator inserted in the middle of its enum needs its name at the same
// position here, or the names after it shift to the wrong values in both directions.
constexpr std::array<const char*, 5> kClientTypes{"get", "query", "listen", "unlisten", "commit"};
constexpr std::array<const char*, 6> kServerTypes{"getResult", "queryResult", "snapshot",
                                                  "listenError", "commitResult", "connectionLost"};
constexpr std::array<const char*, 2> kClientKinds{"message", "token"};
constexpr std::array<const char*, 4> kServerKinds{"message", "tokenAccepted", "tokenRefused", "push"};
constexpr std::array<const char*, 6> kFilterOps{"==", "array-contains", "<", "<=", ">", ">="};
constexpr std::array<const char*, 5> kMutationKinds{"set", "merge", "update", "delete", "verify"};
constexpr std::array<const char*, 4> kPreconditionKinds{"none", "exists", "missing", "updateTime"};
constexpr std::array<const char*, 4> kSentinels{"serverTimestamp", "arrayUnion", "arrayRemove", "delete"};

// ---- reading helpers ----

const QCborMap& asMap(const QCborValue& item, const char* what, QCborMap& holder)
{
    // The map is stored in the caller's holder and returned by reference to it, so the result
    // stays valid as long as that holder does. An undefined item, from a missing key, fails here
    // too.
    if (!item.isMap())
        fail(QStringLiteral("%1 ist keine Zuordnung").arg(QLatin1String(what)));
    holder = item.toMap();
    return holder;
}

QCborArray asArray(const QCborValue& item, const char* what)
{
    if (!item.isArray())
        fail(QStringLiteral("%1 ist keine Liste").arg(QLatin1String(what)));
    return item.toArray();
}

// A missing key gives an empty list, but a key with some other type of value fails. The other "Or"
// helpers draw the same line: what the sender left out takes a default, what it sent wrongly does
// not.
QCborArray listOr(const QCborMap& map, const char* key)
{
    const QCborValue item = map.value(QLatin1String(key));
    return item.isUndefined() ? QCborArray() : asArray(item, key);
}

QString textOr(const QCborMap& map, const char* key, const QString& fallback = {})
{
    const QCborValue item = map.value(QLatin1String(key));
    if (item.isUndefined())
        return fallback;
    if (!item.isString())
        fail(QStringLiteral("%1 ist kein Text").arg(QLatin1String(key)));
    return item.toString();
}

bool boolOr(const QCborMap& map, const char* key)
{
    const QCborValue item = map.value(QLatin1String(key));
    if (item.isUndefined())
        return false;
    if (!item.isBool())
        fail(QStringLiteral("%1 ist kein Wahrheitswert").arg(QLatin1String(key)));
    return item.toBool();
}

// QCborValue holds integers as qint64, so the result lies between 0 and 2^63-1. The sign has to be
// tested before the cast, which would turn -1 into 2^64-1.
uint64_t unsignedOr(const QCborMap& map, const char* key)
{
    const QCborValue item = map.value(QLatin1String(key));
    if (item.isUndefined())
        return 0;
    if (!item.isInteger() || item.toInteger() < 0)
        fail(QStringLiteral("%1 ist keine nicht-negative Zahl").arg(QLatin1String(key)));
    return uint64_t(item.toInteger());
}

// ---- values ----

QCborValue encodeTimestamp(const Timestamp& t)
{
    // A tagged map of two integer keys: 1 holds the seconds, -9 the nanoseconds. Both are written
    // even when zero, because decodeTimestamp insists on exactly two entries.
    QCborMap m;
    m.insert(qint64(1), qint64(t.seconds));
    m.insert(qint64(-9), qint64(t.nanoseconds));
    return QCborValue(QCborTag(kTagExtendedTime), m);
}

// Checks the tag itself, since it is also called for entries that must be a timestamp, such as a
// document's "ct", and not just from decodeValueAt.
Timestamp decodeTimestamp(const QCborValue& item)
{
    if (!item.isTag() || item.tag() != QCborTag(kTagExtendedTime) || !item.taggedValue().isMap())
        fail(QStringLiteral("Zeitstempel erwartet"));
    const QCborMap m = item.taggedValue().toMap();
    const QCborValue seconds = m.value(qint64(1));
    const QCborValue nanos = m.value(qint64(-9));
    // The nanoseconds can't be negative, so half a second before second 0 has to arrive as seconds
    // -1 and nanoseconds 500'000'000. The upper bound also guarantees that the cast to int32_t
    // below loses nothing.
    if (m.size() != 2 || !seconds.isInteger() || !nanos.isInteger() || nanos.toInteger() < 0
        || nanos.toInteger() > 999'999'999)
        fail(QStringLiteral("ungültiger Zeitstempel"));
    return Timestamp{seconds.toInteger(), int32_t(nanos.toInteger())};
}

// Declared early because values, lists and field maps decode one another. The depth grows by one
// with each container entered: for {a: {b: 1}} decoded from depth 0, the value of a is at 1 and
// that of b at 2. Past kMaxDepth decoding fails, which bounds the recursion.
Value decodeValueAt(const QCborValue& item, int depth);

docdb::Map decodeFieldMap(const QCborValue& item, int depth)
{
    if (depth > kMaxDepth)
        fail(QStringLiteral("zu tief verschachtelt"));
    if (!item.isMap())
        fail(QStringLiteral("Felder erwartet"));
    docdb::Map out;
    const QCborMap m = item.toMap();
    for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
        if (!it.key().isString())
            fail(QStringLiteral("Feldname ist kein Text"));
        // Should a field name come twice, the later value replaces the earlier one.
        out.insert_or_assign(it.key().toString(), decodeValueAt(it.value(), depth + 1));
    }
    return out;
}

docdb::Array decodeArray(const QCborValue& item, int depth)
{
    if (depth > kMaxDepth)
        fail(QStringLiteral("zu tief verschachtelt"));
    docdb::Array out;
    const QCborArray a = asArray(item, "Liste");
    // The size is that of a list already decoded, not a length merely announced in the bytes, so
    // the reservation matches elements that exist.
    out.reserve(size_t(a.size()));
    for (const QCborValue& e : a)
        out.push_back(decodeValueAt(e, depth + 1));
    return out;
}

// Turns one CBOR item into a Value. Null is a value of its own, whereas undefined has no case and
// is refused, as are the types Qt makes of tags it knows, such as dates and URLs. Lists and maps
// are passed on at the same depth; it is their elements that go one deeper.
Value decodeValueAt(const QCborValue& item, int depth)
{
    if (depth > kMaxDepth)
        fail(QStringLiteral("zu tief verschachtelt"));
    switch (item.type()) {
    case QCborValue::Null: return Value();
    case QCborValue::False: return Value(false);
    case QCborValue::True: return Value(true);
    case QCborValue::Integer: return Value(int64_t(item.toInteger()));
    case QCborValue::Double: return Value(item.toDouble());
    case QCborValue::String: return Value(item.toString());
    case QCborValue::ByteArray: return Value(item.toByteArray());
    case QCborValue::Array: return Value(decodeArray(item, depth));
    case QCborValue::Map: return Value(decodeFieldMap(item, depth));
    case QCborValue::Tag:
        if (item.tag() == QCborTag(kTagExtendedTime))
            return Value(decodeTimestamp(item));
        if (item.tag() == QCborTag(kTagSentinel)) {
            // A sentinel is a tagged list: its name first, then its elements. For example,
            // ["arrayUnion", 1, 2] gives an array union of 1 and 2. The list must not be empty,
            // because a.at(0) is read next.
            const QCborArray a = asArray(item.taggedValue(), "Platzhalter");
            if (a.isEmpty())
                fail(QStringLiteral("leerer Platzhalter"));
            const auto which = enumOf<docdb::Sentinel>(kSentinels, a.at(0), "Platzhalter");
            docdb::Array elements;
            for (qsizetype i = 1; i < a.size(); ++i)
                elements.push_back(decodeValueAt(a.at(i), depth + 1));
            switch (which) {
            case docdb::Sentinel::ServerTimestamp:
            case docdb::Sentinel::Delete:
                // These two carry no operands, so extra elements are an error rather than being
                // dropped silently. A union or removal with no elements is accepted.
                if (!elements.empty())
                    fail(QStringLiteral("Platzhalter ohne Elemente erwartet"));
                return which == docdb::Sentinel::Delete ? Value::deleteField() : Value::serverTimestamp();
            case docdb::Sentinel::ArrayUnion: return Value::arrayUnion(std::move(elements));
            case docdb::Sentinel::ArrayRemove: return Value::arrayRemove(std::move(elements));
            }
        }
        fail(QStringLiteral("unbekannte Markierung"));
    default: fail(QStringLiteral("unbekannte Art von Wert"));
    }
}

// Field maps are written straight into CBOR, entry after entry, in the
// bytes QCborValue itself writes: QCborMap looks each key it is given up
// among those before it, so building a map of n fields with it costs n²/2
// comparisons (80 000 small fields held the host for twenty seconds).
void writeValue(QCborStreamWriter& w, const Value& v);

// The head announces the number of entries, so exactly that many pairs of key and value must
// follow before endMap.
void writeFields(QCborStreamWriter& w, const docdb::Map& fields)
{
    w.startMap(quint64(fields.size()));
    for (const auto& [key, value] : fields) {
        w.append(key);
        writeValue(w, value);
    }
    w.endMap();
}

// Lists, maps and sentinels have cases of their own because they can contain further maps. If they
// fell through to encodeValue, each nested map would be written to bytes and read back by
// encodeFields once more. For any value the output must match that of encodeValue.
void writeValue(QCborStreamWriter& w, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Array:
        w.startArray(quint64(v.toArray().size()));
        for (const Value& e : v.toArray())
            writeValue(w, e);
        w.endArray();
        return;
    case Value::Kind::Map: writeFields(w, v.toMap()); return;
    case Value::Kind::Sentinel: {
        const bool withElements =
            v.sentinel() == docdb::Sentinel::ArrayUnion || v.sentinel() == docdb::Sentinel::ArrayRemove;
        const docdb::Array& elements = v.sentinelElements();
        w.append(QCborTag(kTagSentinel));
        // The name counts as an element: a union of two values announces 3, a server timestamp 1.
        // The tag has to be written directly before this list, since it applies to the item that
        // follows it.
        w.startArray(1 + (withElements ? quint64(elements.size()) : 0));
        w.append(nameOf(kSentinels, v.sentinel()));
        if (withElements)
            for (const Value& e : elements)
                writeValue(w, e);
        w.endArray();
        return;
    }
    default: encodeValue(v).toCbor(w); // a scalar, or a timestamp's small map
    }
}

// As a QCborMap: written as bytes and read back, both in one pass.
QCborMap encodeFields(const docdb::Map& fields)
{
    QByteArray bytes;
    {
        // The block ends the writer's life before its bytes are read back below.
        QCborStreamWriter w(&bytes);
        writeFields(w, fields);
    }
    return QCborValue::fromCbor(bytes).toMap();
}

QCborArray encodeValues(const docdb::Array& values)
{
    QCborArray a;
    for (const Value& v : values)
        a.append(encodeValue(v));
    return a;
}

// ---- protocol records ----

QCborMap encodeError(const Error& e)
{
    // The numeric value of the code goes over the wire, not a name, so renumbering Error::Code
    // changes the protocol.
    QCborMap m;
    m.insert(QLatin1String("c"), int(e.code));
    m.insert(QLatin1String("m"), e.message);
    return m;
}

// The code is required and is checked against both ends of the enum before the cast. A code added
// after Unauthenticated would be refused here until the upper bound is moved. A missing message
// gives an empty text.
Error decodeError(const QCborValue& item)
{
    QCborMap holder;
    const QCborMap& m = asMap(item, "Fehler", holder);
    const QCborValue code = m.value(QLatin1String("c"));
    if (!code.isInteger() || code.toInteger() < int(Error::Code::Cancelled)
        || code.toInteger() > int(Error::Code::Unauthenticated))
        fail(QStringLiteral("ungültiger Fehlercode"));
    return Error{Error::Code(code.toInteger()), textOr(m, "m")};
}

// Whatever has its default is left out, and decodeQuery restores it from the absence of the key.
// For the optional members it is presence that counts, not the value: a limit of 0 or an empty
// startAfter list is still written and comes back as set.
QCborMap encodeQuery(const QuerySpec& q)
{
    QCborMap m;
    m.insert(QLatin1String("c"), q.collectionPath);
    if (q.collectionGroup)
        m.insert(QLatin1String("g"), true);
    QCborArray filters;
    for (const QueryFilter& f : q.filters)
        filters.append(QCborArray{f.field, nameOf(kFilterOps, f.op), encodeValue(f.value)});
    if (!filters.isEmpty())
        m.insert(QLatin1String("f"), filters);
    QCborArray orders;
    for (const docdb::QueryOrder& o : q.orders)
        orders.append(QCborArray{o.field, o.descending});
    if (!orders.isEmpty())
        m.insert(QLatin1String("o"), orders);
    if (q.limit)
        m.insert(QLatin1String("l"), *q.limit);
    if (q.startAfter)
        m.insert(QLatin1String("sa"), encodeValues(*q.startAfter));
    if (q.startAfterId)
        m.insert(QLatin1String("sid"), *q.startAfterId);
    return m;
}

// Checks the form of the query, not its sense: a missing collection path gives an empty text, and
// a negative limit passes as long as it fits an int.
QuerySpec decodeQuery(const QCborValue& item)
{
    QCborMap holder;
    const QCborMap& m = asMap(item, "Abfrage", holder);
    QuerySpec q;
    q.collectionPath = textOr(m, "c");
    if (const QCborValue g = m.value(QLatin1String("g")); !g.isUndefined()) {
        if (!g.isBool())
            fail(QStringLiteral("ungültige Sammlungsgruppe"));
        q.collectionGroup = g.toBool();
    }
    for (const QCborValue& f : listOr(m, "f")) {
        const QCborArray a = asArray(f, "Filter");
        if (a.size() != 3 || !a.at(0).isString())
            fail(QStringLiteral("ungültiger Filter"));
        // The operand starts at depth 1, as a value inside the query; the elements of startAfter
        // below start at 2, because the list itself is at 1.
        q.filters.push_back(
            QueryFilter{a.at(0).toString(), enumOf<QueryFilter::Op>(kFilterOps, a.at(1), "Filter"), decodeValueAt(a.at(2), 1)});
    }
    for (const QCborValue& o : listOr(m, "o")) {
        const QCborArray a = asArray(o, "Sortierung");
        if (a.size() != 2 || !a.at(0).isString() || !a.at(1).isBool())
            fail(QStringLiteral("ungültige Sortierung"));
        q.orders.push_back(docdb::QueryOrder{a.at(0).toString(), a.at(1).toBool()});
    }
    if (const QCborValue l = m.value(QLatin1String("l")); !l.isUndefined()) {
        // The range is tested on the 64-bit number, before the cast to int could cut it. 2^32 + 5,
        // for instance, would otherwise turn into a limit of 5.
        if (!l.isInteger() || l.toInteger() < std::numeric_limits<int>::min()
            || l.toInteger() > std::numeric_limits<int>::max())
            fail(QStringLiteral("ungültige Grenze"));
        q.limit = int(l.toInteger());
    }
    if (const QCborValue sa = m.value(QLatin1String("sa")); !sa.isUndefined())
        q.startAfter = decodeArray(sa, 1);
    // Asking for the key first keeps a missing id unset. textOr alone would give an empty text,
    // and the optional would then count as set.
    if (m.contains(QLatin1String("sid")))
        q.startAfterId = textOr(m, "sid");
    return q;
}

// Empty fields and a precondition of kind None are left out. A precondition is a list of its name,
// followed by a time for the kind UpdateTime alone.
QCborMap encodeMutation(const Mutation& w)
{
    QCborMap m;
    m.insert(QLatin1String("k"), nameOf(kMutationKinds, w.kind));
    m.insert(QLatin1String("p"), w.path);
    if (!w.fields.empty())
        m.insert(QLatin1String("f"), encodeFields(w.fields));
    if (w.precondition.kind != Precondition::Kind::None) {
        QCborArray pre{nameOf(kPreconditionKinds, w.precondition.kind)};
        if (w.precondition.kind == Precondition::Kind::UpdateTime)
            pre.append(encodeTimestamp(w.precondition.updateTime));
        m.insert(QLatin1String("pre"), pre);
    }
    return m;
}

Mutation decodeMutation(const QCborValue& item)
{
    QCborMap holder;
    const QCborMap& m = asMap(item, "Schreibvorgang", holder);
    Mutation w;
    w.kind = enumOf<Mutation::Kind>(kMutationKinds, m.value(QLatin1String("k")), "Schreibvorgang");
    w.path = textOr(m, "p");
    // The field map starts at depth 0 and so its values at 1, the same as in decodeDocument: what
    // fits the depth limit in a write also fits it in a stored document.
    if (const QCborValue f = m.value(QLatin1String("f")); !f.isUndefined())
        w.fields = decodeFieldMap(f, 0);
    if (const QCborValue pre = m.value(QLatin1String("pre")); !pre.isUndefined()) {
        const QCborArray a = asArray(pre, "Vorbedingung");
        if (a.isEmpty())
            fail(QStringLiteral("leere Vorbedingung"));
        w.precondition.kind = enumOf<Precondition::Kind>(kPreconditionKinds, a.at(0), "Vorbedingung");
        // The length depends on the kind: ["exists"] has one element, ["updateTime", t] two. Any
        // other length is refused, so a.at(1) below exists whenever it is read.
        const bool timed = w.precondition.kind == Precondition::Kind::UpdateTime;
        if (a.size() != (timed ? 2 : 1))
            fail(QStringLiteral("ungültige Vorbedingung"));
        if (timed)
            w.precondition.updateTime = decodeTimestamp(a.at(1));
    }
    return w;
}

// Path and existence are written in any case, the rest only when it differs from its default.
// documentBytes writes the same keys in the same order and under the same conditions, so the two
// have to be changed together.
QCborMap encodeDocument(const StoredDocument& d)
{
    QCborMap m;
    m.insert(QLatin1String("p"), d.path);
    m.insert(QLatin1String("e"), d.exists);
    if (!d.fields.empty())
        m.insert(QLatin1String("f"), encodeFields(d.fields));
    if (d.createTime != Timestamp{})
        m.insert(QLatin1String("ct"), encodeTimestamp(d.createTime));
    if (d.updateTime != Timestamp{})
        m.insert(QLatin1String("ut"), encodeTimestamp(d.updateTime));
    return m;
}

StoredDocument decodeDocument(const QCborValue& item)
{
    QCborMap holder;
    const QCborMap& m = asMap(item, "Dokument", holder);
    StoredDocument d;
    d.path = textOr(m, "p");
    d.exists = boolOr(m, "e");
    if (const QCborValue f = m.value(QLatin1String("f")); !f.isUndefined())
        d.fields = decodeFieldMap(f, 0);
    if (const QCborValue t = m.value(QLatin1String("ct")); !t.isUndefined())
        d.createTime = decodeTimestamp(t);
    if (const QCborValue t = m.value(QLatin1String("ut")); !t.isUndefined())
        d.updateTime = decodeTimestamp(t);
    return d;
}

QCborArray encodeDocuments(const std::vector<StoredDocument>& docs)
{
    QCborArray a;
    for (const StoredDocument& d : docs)
        a.append(encodeDocument(d));
    return a;
}

// No distinction is made between a missing key and an empty list, which fits the encoder: it
// leaves the key out when there are no documents. One malformed document fails the whole message.
std::vector<StoredDocument> decodeDocuments(const QCborMap& m, const char* key)
{
    std::vector<StoredDocument> out;
    const QCborValue item = m.value(QLatin1String(key));
    if (item.isUndefined())
        return out;
    for (const QCborValue& d : asArray(item, "Dokumente"))
        out.push_back(decodeDocument(d));
    return out;
}

// The type and the request id are written in any case. Other members are left out when empty, and
// a batch id of 0 counts as none, which is also what unsignedOr gives for the missing key.
QCborMap encodeClientMessage(const ClientMessage& c)
{
    QCborMap m;
    m.insert(QLatin1String("t"), nameOf(kClientTypes, c.type));
    m.insert(QLatin1String("id"), qint64(c.requestId));
    if (!c.uid.isEmpty())
        m.insert(QLatin1String("uid"), c.uid);
    if (!c.path.isEmpty())
        m.insert(QLatin1String("p"), c.path);
    if (c.query)
        m.insert(QLatin1String("q"), encodeQuery(*c.query));
    if (!c.writes.empty()) {
        QCborArray writes;
        for (const Mutation& w : c.writes)
            writes.append(encodeMutation(w));
        m.insert(QLatin1String("w"), writes);
    }
    if (!c.clientId.isEmpty())
        m.insert(QLatin1String("cid"), c.clientId);
    if (c.batchId)
        m.insert(QLatin1String("b"), qint64(c.batchId));
    return m;
}

// Only the type is required here; whether the members that came along fit that type is not
// checked.
ClientMessage decodeClientMessage(const QCborValue& item)
{
    QCborMap holder;
    const QCborMap& m = asMap(item, "Nachricht", holder);
    ClientMessage c;
    c.type = enumOf<ClientMessage::Type>(kClientTypes, m.value(QLatin1String("t")), "Nachrichtentyp");
    c.requestId = unsignedOr(m, "id");
    c.uid = textOr(m, "uid");
    c.path = textOr(m, "p");
    if (const QCborValue q = m.value(QLatin1String("q")); !q.isUndefined())
        c.query = decodeQuery(q);
    if (const QCborValue w = m.value(QLatin1String("w")); !w.isUndefined())
        for (const QCborValue& e : asArray(w, "Schreibvorgänge"))
            c.writes.push_back(decodeMutation(e));
    c.clientId = textOr(m, "cid");
    c.batchId = unsignedOr(m, "b");
    return c;
}

// The order of the keys and the conditions for leaving them out are the model for
// appendServerMessage, which has to produce the same bytes.
QCborMap encodeServerMessage(const ServerMessage& s)
{
    QCborMap m;
    m.insert(QLatin1String("t"), nameOf(kServerTypes, s.type));
    m.insert(QLatin1String("id"), qint64(s.requestId));
    if (s.error)
        m.insert(QLatin1String("err"), encodeError(*s.error));
    if (!s.documents.empty())
        m.insert(QLatin1String("d"), encodeDocuments(s.documents));
    if (!s.removed.empty())
        m.insert(QLatin1String("r"), encodeDocuments(s.removed));
    if (s.reset)
        m.insert(QLatin1String("reset"), true);
    if (s.commitTime != Timestamp{})
        m.insert(QLatin1String("ct"), encodeTimestamp(s.commitTime));
    return m;
}

ServerMessage decodeServerMessage(const QCborValue& item)
{
    QCborMap holder;
    const QCborMap& m = asMap(item, "Nachricht", holder);
    ServerMessage s;
    s.type = enumOf<ServerMessage::Type>(kServerTypes, m.value(QLatin1String("t")), "Nachrichtentyp");
    s.requestId = unsignedOr(m, "id");
    if (const QCborValue e = m.value(QLatin1String("err")); !e.isUndefined())
        s.error = decodeError(e);
    s.documents = decodeDocuments(m, "d");
    s.removed = decodeDocuments(m, "r");
    s.reset = boolOr(m, "reset");
    if (const QCborValue t = m.value(QLatin1String("ct")); !t.isUndefined())
        s.commitTime = decodeTimestamp(t);
    return s;
}

// Version and kind come first, then the caller adds the payload. EncodedMessages writes these two
// entries itself and must keep to this order.
QCborMap envelope(const QString& kind)
{
    QCborMap m;
    m.insert(QLatin1String("v"), kWireVersion);
    m.insert(QLatin1String("k"), kind);
    return m;
}

// The envelope of a frame: one CBOR map with nothing after it, of this version.
// The CBOR items in `bytes`, counted up to just past `limit` in one pass
// over their heads (they come in order: a list's or a map's elements follow
// its head, a string's bytes follow its head). It stops early at anything
// malformed; the decoder then says what. A tag the protocol does not use
// sets `foreignTag` and stops: some (dates, addresses) would be parsed while
// decoding, at a cost far above their count.
qsizetype cborItems(const QByteArray& bytes, qsizetype limit, bool* foreignTag)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const auto* end = p + bytes.size();
    qsizetype items = 0;
    // The loop ends as soon as the count exceeds the limit, so the result is at most limit + 1
    // however long the input is. That is enough for the caller to compare.
    while (p < end && items <= limit) {
        const uchar head = *p++;
        const int major = head >> 5;
        const int info = head & 0x1f;
        quint64 argument = info;
        // The low five bits hold the argument itself up to 23; 24 to 27 say that it follows in 1,
        // 2, 4 or 8 bytes, highest first. The bytes 19 01 00 have info 25, so two bytes follow and
        // the argument is 256. 28 to 30 are reserved, and 31 marks an indefinite length or its
        // end.
        if (info >= 24 && info <= 27) {
            const int size = 1 << (info - 24);
            if (end - p < size)
                break;
            argument = 0;
            for (int i = 0; i < size; ++i)
                argument = (argument << 8) | *p++;
        } else if (info > 27 && info != 31) {
            break;
        }
        if (major == 6 && argument != kTagExtendedTime && argument != kTagSentinel) {
            *foreignTag = true;
            break;
        }
        if (major == 6 || (major == 7 && info == 31))
            continue; // a tag or the end of an indefinite item: no value of its own
        // Containers, keys and values all count. {"a": [1, 2]} has five items: the map, the key,
        // the list and two numbers. The length a list or map announces is not added, so it can't
        // distort the count.
        ++items;
        if ((major == 2 || major == 3) && info != 31) {
            // Compared as a length left over, not by moving the pointer first: an announced length
            // close to 2^64 would carry p far outside the buffer.
            if (quint64(end - p) < argument)
                break;
            p += argument;
        }
    }
    return items;
}

// Reads one item and then requires the reader to stand at the end of the bytes, so a second item
// after the frame is refused. The version is checked before any other key is looked at, because
// their meaning depends on it. The map is returned by value, since the holder it lies in ends with
// this function.
QCborMap openEnvelope(const QByteArray& bytes)
{
    QCborStreamReader reader(bytes);
    const QCborValue item = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        fail(QStringLiteral("kein gültiges CBOR: %1").arg(reader.lastError().toString()));
    if (reader.currentOffset() != bytes.size())
        fail(QStringLiteral("Daten nach dem Rahmen"));
    QCborMap holder;
    const QCborMap& m = asMap(item, "Rahmen", holder);
    const QCborValue version = m.value(QLatin1String("v"));
    if (!version.isInteger() || version.toInteger() != kWireVersion)
        fail(QStringLiteral("falsche Protokollversion"));
    return m;
}

// Runs a decoding step and wraps its result in an optional. Just Malformed is caught; other
// exceptions, such as a failed allocation, pass through to the caller. The error pointer may be
// null, and its text is left untouched on success.
template <class Fn>
auto guarded(QString* error, Fn fn) -> std::optional<decltype(fn())>
{
    try {
        return fn();
    } catch (const Malformed& m) {
        if (error)
            *error = m.reason;
        return std::nullopt;
    }
}

} // namespace

// Builds a tree of QCborValues, for places that need a value to put into a map or list, such as
// filters and cursors. Field maps take the way through encodeFields instead of being inserted
// entry by entry.
QCborValue encodeValue(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null: return QCborValue(nullptr);
    case Value::Kind::Bool: return QCborValue(v.toBool());
    case Value::Kind::Integer: return QCborValue(qint64(v.toInteger()));
    case Value::Kind::Double: return QCborValue(v.toDouble());
    case Value::Kind::Timestamp: return encodeTimestamp(v.toTimestamp());
    case Value::Kind::String: return QCborValue(v.toString());
    case Value::Kind::Bytes: return QCborValue(v.toBytes());
    case Value::Kind::Array: return encodeValues(v.toArray());
    case Value::Kind::Map: return encodeFields(v.toMap());
    case Value::Kind::Sentinel: {
        QCborArray a{nameOf(kSentinels, v.sentinel())};
        if (v.sentinel() == docdb::Sentinel::ArrayUnion || v.sentinel() == docdb::Sentinel::ArrayRemove)
            for (const Value& e : v.sentinelElements())
                a.append(encodeValue(e));
        return QCborValue(QCborTag(kTagSentinel), a);
    }
    }
    return QCborValue(nullptr);
}

// Starts at depth 0, so a value on its own may nest one level deeper than the same value as a
// query's filter operand.
std::optional<Value> decodeValue(const QCborValue& item, QString* error)
{
    return guarded(error, [&] { return decodeValueAt(item, 0); });
}

// Any kind other than Message is written as a token frame, the same split that decodeClientFrame
// makes.
QByteArray encode(const ClientFrame& frame)
{
    QCborMap m = envelope(nameOf(kClientKinds, frame.kind));
    if (frame.kind == ClientFrame::Kind::Message)
        m.insert(QLatin1String("m"), encodeClientMessage(frame.message));
    else
        m.insert(QLatin1String("token"), frame.idToken);
    return m.toCborValue().toCbor();
}

namespace {

// The head of a CBOR item: major type and length, in the shortest form, as
// QCborValue writes it.
void appendHead(QByteArray& out, quint8 major, quint64 n)
{
    // The major type fills the top three bits. With major 5, n = 3 gives the single byte A3. With
    // major 0, n = 500 needs two bytes and gives 19 01 F4. The shortest form matters because these
    // bytes have to equal those Qt writes.
    const char type = char(major << 5);
    if (n < 24) {
        out.append(char(type | char(n)));
        return;
    }
    int bytes = n <= 0xff ? 1 : n <= 0xffff ? 2 : n <= 0xffffffffu ? 4 : 8;
    out.append(char(type | char(bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27)));
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((n >> (8 * i)) & 0xff));
}

// Adds one entry to a map whose head is already written, so the caller must have counted it there.
void appendPair(QByteArray& out, const char* key, const QCborValue& value)
{
    out += QCborValue(QLatin1String(key)).toCbor();
    out += value.toCbor();
}

// The same bytes as QCborValue(encodeDocument(d)).toCbor(), the fields
// written without a QCborMap.
QByteArray documentBytes(const StoredDocument& d)
{
    QByteArray out;
    QCborStreamWriter w(&out);
    const bool hasFields = !d.fields.empty();
    const bool created = d.createTime != Timestamp{};
    const bool updated = d.updateTime != Timestamp{};
    // The number of entries is fixed before the first is written, so the three flags that decide
    // it also decide what is written below. With fields and an update time but no creation time it
    // is 4.
    w.startMap(2 + quint64(hasFields) + quint64(created) + quint64(updated));
    w.append(QLatin1String("p"));
    w.append(d.path);
    w.append(QLatin1String("e"));
    w.append(d.exists);
    if (hasFields) {
        w.append(QLatin1String("f"));
        writeFields(w, d.fields);
    }
    if (created) {
        w.append(QLatin1String("ct"));
        encodeTimestamp(d.createTime).toCbor(w);
    }
    if (updated) {
        w.append(QLatin1String("ut"));
        encodeTimestamp(d.updateTime).toCbor(w);
    }
    w.endMap();
    return out;
}

// A document goes out to every target that listens to it: to each in a
// frame of its own (its request id differs), but encoded once. The encoder
// keeps the last documents it encoded, recognised by their field map (the
// same object, kept alive here so that it cannot be another map later) and
// their path, existence and versions.
class EncodedDocuments {
public:
    // Looks through the kept entries and encodes anew on a miss. Field maps match by identity, so
    // an equal map built separately is encoded again, at the cost of time but with the same bytes.
    // The reverse rule is the important one: a map shared with an entry must not be altered in
    // place, or the old bytes would go out.
    QByteArray encoded(const StoredDocument& d)
    {
        for (const Entry& e : m_entries)
            if (e.fields.sharesWith(d.fields) && e.exists == d.exists && e.path == d.path
                && e.createTime == d.createTime && e.updateTime == d.updateTime)
                return e.bytes;
        QByteArray bytes = documentBytes(d);
        if (bytes.size() >= kWorthKeeping && bytes.size() <= kMaxKept) {
            // Drops the oldest entries first; a hit doesn't renew an entry. With two documents of
            // 1.5 MiB kept and one of 2 MiB arriving, the sum would be 5 MiB, so the first goes
            // and 3.5 MiB remain. Since a single document above kMaxKept is not admitted, the loop
            // finds room at the latest when the list is empty.
            while (!m_entries.empty() && (m_entries.size() >= kEntries || m_kept + bytes.size() > kMaxKept)) {
                m_kept -= m_entries.front().bytes.size();
                m_entries.pop_front();
            }
            m_kept += bytes.size();
            m_entries.push_back(Entry{d.fields, d.path, d.exists, d.createTime, d.updateTime, bytes});
        }
        return bytes;
    }

private:
    // Only tiny documents cost less to encode again than to look up (a
    // look-up compares a pointer first); a chat message of a few hundred
    // bytes that reaches the listeners of all its members is worth keeping.
    static constexpr qsizetype kWorthKeeping = 256;
    static constexpr qsizetype kMaxKept = 4 * 1024 * 1024;
    static constexpr size_t kEntries = 8;
    struct Entry {
        docdb::SharedMap fields;
        QString path;
        bool exists = false;
        Timestamp createTime, updateTime;
        QByteArray bytes;
    };
    std::deque<Entry> m_entries;
    // The sum of the sizes of all kept bytes, changed together with m_entries on each insertion
    // and removal.
    qsizetype m_kept = 0;
};

void appendDocuments(QByteArray& out, const char* key, const std::vector<StoredDocument>& docs)
{
    // One cache per thread, so it needs no lock. It serves the changed and the removed documents
    // alike and outlives the single message, which is what lets the next target's frame find them.
    static thread_local EncodedDocuments cache;
    out += QCborValue(QLatin1String(key)).toCbor();
    appendHead(out, 4, docs.size());
    for (const StoredDocument& d : docs)
        out += cache.encoded(d);
}

// The same bytes as QCborValue(encodeServerMessage(s)).toCbor(), with the
// documents taken from the encoder's recent ones: what comes before the
// request id's value into `head`, the rest into `tail`.
void appendServerMessage(QByteArray& head, QByteArray& tail, const ServerMessage& s)
{
    // The map's head comes before its entries, so this sum has to repeat exactly the conditions
    // used below. A snapshot with documents and a commit time has 2 + 1 + 1 = 4. A new key needs a
    // term here as well as its own appendPair.
    const quint64 entries = 2 + (s.error ? 1 : 0) + (s.documents.empty() ? 0 : 1) + (s.removed.empty() ? 0 : 1)
        + (s.reset ? 1 : 0) + (s.commitTime != Timestamp{} ? 1 : 0);
    appendHead(head, 5, entries);
    appendPair(head, "t", nameOf(kServerTypes, s.type));
    head += QCborValue(QLatin1String("id")).toCbor();
    if (s.error)
        appendPair(tail, "err", encodeError(*s.error));
    if (!s.documents.empty())
        appendDocuments(tail, "d", s.documents);
    if (!s.removed.empty())
        appendDocuments(tail, "r", s.removed);
    if (s.reset)
        appendPair(tail, "reset", true);
    if (s.commitTime != Timestamp{})
        appendPair(tail, "ct", encodeTimestamp(s.commitTime));
}

// The head of a CBOR integer as QCborValue writes it (request ids fit).
void appendId(QByteArray& out, uint64_t id)
{
    // CBOR writes a negative number x as major type 1 with the argument -1 - x, which is ~id in 64
    // bits. The id 2^64 - 1 is -1 as a qint64: ~id is 0 and the single byte 20 comes out.
    if (id <= uint64_t(std::numeric_limits<qint64>::max()))
        appendHead(out, 0, id);
    else
        appendHead(out, 1, ~id); // as the negative qint64 it is read back as
}

// One change goes out to every target that listens to it, each in a frame
// of its own that differs from the others in the request id alone (targets
// of one kind share their ids): the frame is encoded once, and the next
// frame of the same message takes it whole, or all but the id. Messages are
// recognised as EncodedDocuments recognises documents: by the field maps
// they share (kept alive here) and everything else that is written.
class EncodedMessages {
public:
    // Three ways through: the same message with the same id returns the kept frame, with another
    // id it is put together from head, id and tail, and anything else is encoded in full. A
    // put-together frame is not kept. For ids 5, 6, 5 of one message, the first is encoded, the
    // second assembled, and the third is the kept frame again.
    QByteArray encoded(const ServerMessage& m)
    {
        if (!m_frame.isEmpty() && sameAsLast(m)) {
            if (m.requestId == m_last.requestId)
                return m_frame;
            QByteArray out;
            // An id takes at most 9 bytes: one for the head and eight for the number.
            out.reserve(m_head.size() + 9 + m_tail.size());
            out += m_head;
            appendId(out, m.requestId);
            out += m_tail;
            return out;
        }
        QByteArray head;
        QByteArray tail;
        // Three entries: version, kind and message. The last one is written by
        // appendServerMessage, whose head ends just before the id's value, so the id must be
        // appended between head and tail.
        appendHead(head, 5, 3);
        appendPair(head, "v", kWireVersion);
        appendPair(head, "k", nameOf(kServerKinds, ServerFrame::Kind::Message));
        head += QCborValue(QLatin1String("m")).toCbor();
        appendServerMessage(head, tail, m);
        QByteArray out = head;
        appendId(out, m.requestId);
        out += tail;
        // The previous message is dropped even when the new one won't be kept. That releases the
        // field maps it held, and the empty m_frame keeps the lookup above from comparing against
        // a default message.
        m_frame.clear();
        m_last = {};
        // Answers with errors and large snapshots (a listen's first, whole
        // one) are no one else's.
        if (!m.error && tail.size() <= kMaxKept) {
            m_last = m;
            m_head = std::move(head);
            m_tail = std::move(tail);
            m_frame = out;
        }
        return out;
    }

private:
    static constexpr qsizetype kMaxKept = 256 * 1024;
    // Compares the lists in order and with both ends given, so lists of different length are
    // unequal instead of being read past the end.
    static bool sameDocuments(const std::vector<StoredDocument>& a, const std::vector<StoredDocument>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const StoredDocument& x, const StoredDocument& y) {
            return x.fields.sharesWith(y.fields) && x.exists == y.exists && x.path == y.path
                && x.createTime == y.createTime && x.updateTime == y.updateTime;
        });
    }
    // Must compare everything appendServerMessage writes except the request id, which the caller
    // handles. A written member left out here would make a changed message go out with the old
    // bytes. m_last never has an error, so it is enough to test m for one.
    bool sameAsLast(const ServerMessage& m) const
    {
        return !m.error && m.type == m_last.type && m.reset == m_last.reset && m.commitTime == m_last.commitTime
            && sameDocuments(m.documents, m_last.documents) && sameDocuments(m.removed, m_last.removed);
    }
    ServerMessage m_last; // holds the field maps its documents share
    QByteArray m_head;    // up to the request id's value
    QByteArray m_tail;    // after it
    QByteArray m_frame;   // the whole frame, empty when nothing is kept
};

} // namespace

// Messages take the cached way, with one cache per thread and hence no lock. The rarer kinds are
// built as a map on the envelope.
QByteArray encode(const ServerFrame& frame)
{
    if (frame.kind == ServerFrame::Kind::Message) {
        static thread_local EncodedMessages messages;
        return messages.encoded(frame.message);
    }
    QCborMap m = envelope(nameOf(kServerKinds, frame.kind));
    switch (frame.kind) {
    case ServerFrame::Kind::Message: m.insert(QLatin1String("m"), encodeServerMessage(frame.message)); break;
    case ServerFrame::Kind::TokenAccepted: m.insert(QLatin1String("uid"), frame.uid); break;
    case ServerFrame::Kind::TokenRefused:
        // decodeServerFrame requires an error in this kind of frame, so a refusal without one is
        // sent as Unauthenticated.
        m.insert(QLatin1String("err"), encodeError(frame.error.value_or(Error::of(Error::Code::Unauthenticated))));
        break;
    case ServerFrame::Kind::Push: {
        QCborMap push;
        // A JSON object becomes a CBOR map, even when it is empty, and a map is what the decoder
        // demands under this key.
        push.insert(QLatin1String("data"), QCborValue::fromJsonValue(frame.push.data));
        push.insert(QLatin1String("title"), frame.push.title);
        push.insert(QLatin1String("body"), frame.push.body);
        m.insert(QLatin1String("push"), push);
        break;
    }
    }
    return m.toCborValue().toCbor();
}

// Counts the items before anything is built from them, so an oversized frame is refused after one
// pass over its heads. The envelope counts too: the smallest token frame, with its map, three keys
// and three values, has 7 items. Bytes at which the count stopped as malformed go on to
// openEnvelope, which names the CBOR error.
std::optional<ClientFrame> decodeClientFrame(const QByteArray& bytes, QString* error)
{
    return guarded(error, [&] {
        bool foreignTag = false;
        if (cborItems(bytes, kMaxClientFrameValues, &foreignTag) > kMaxClientFrameValues)
            fail(QStringLiteral("Eine Nachricht darf höchstens %1 Werte enthalten.").arg(kMaxClientFrameValues));
        if (foreignTag)
            fail(QStringLiteral("unbekannte Markierung"));
        const QCborMap m = openEnvelope(bytes);
        ClientFrame frame;
        frame.kind = enumOf<ClientFrame::Kind>(kClientKinds, m.value(QLatin1String("k")), "Rahmenart");
        if (frame.kind == ClientFrame::Kind::Message)
            frame.message = decodeClientMessage(m.value(QLatin1String("m")));
        else
            frame.idToken = textOr(m, "token");
        return frame;
    });
}

// The kind decides which key is read. "m", "err" and "push" must then be present with the right
// type, while a missing "uid" gives an empty text.
std::optional<ServerFrame> decodeServerFrame(const QByteArray& bytes, QString* error)
{
    return guarded(error, [&] {
        const QCborMap m = openEnvelope(bytes);
        ServerFrame frame;
        frame.kind = enumOf<ServerFrame::Kind>(kServerKinds, m.value(QLatin1String("k")), "Rahmenart");
        switch (frame.kind) {
        case ServerFrame::Kind::Message: frame.message = decodeServerMessage(m.value(QLatin1String("m"))); break;
        case ServerFrame::Kind::TokenAccepted: frame.uid = textOr(m, "uid"); break;
        case ServerFrame::Kind::TokenRefused: frame.error = decodeError(m.value(QLatin1String("err"))); break;
        case ServerFrame::Kind::Push: {
            QCborMap holder;
            const QCborMap& push = asMap(m.value(QLatin1String("push")), "Push", holder);
            const QCborValue data = push.value(QLatin1String("data"));
            // Tested explicitly because toObject() on anything but an object returns an empty one,
            // and a push with wrong data would look like a push without any.
            if (!data.isMap())
                fail(QStringLiteral("Push ohne Daten"));
            frame.push.data = data.toJsonValue().toObject();
            frame.push.title = textOr(push, "title");
            frame.push.body = textOr(push, "body");
            break;
        }
        }
        return frame;
    });
}

} // namespace net
