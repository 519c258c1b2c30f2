/*
 * Implements the dynamically typed value that document fields hold, one total order over such
 * values, and a field map that is shared between copies and decoded late. A Value wraps a variant;
 * kind() names the alternative, the to… accessors demand it, and the as… accessors test it first
 * and return nothing on a mismatch. compare() ranks the kinds and then recurses into arrays and
 * maps. A SharedMap points to a body that may start as encoded bytes; decode() fills in the map
 * once for all holders, and edit() and take() copy it while others still hold it.
 */
#include "platform/docdb/Value.h"
#include "platform/docdb/Codec.h"

#include <QDebug>

#include <limits>

#include <QStringList>
#include <QTimeZone>

#include <cmath>

namespace docdb {

// ---- Timestamp ----

Timestamp Timestamp::fromMSecsSinceEpoch(int64_t ms)
{
    // Division truncates toward zero, so negative times need a step down to keep the nanoseconds
    // positive: -1500 ms gives -1 s and -500 ms, which becomes -2 s and 500,000,000 ns.
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    return Timestamp{secs, int32_t(rem * 1'000'000)};
}

Timestamp Timestamp::fromDateTime(const QDateTime& dt)
{
    return fromMSecsSinceEpoch(dt.toMSecsSinceEpoch());
}

Timestamp Timestamp::now()
{
    return fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
}

int64_t Timestamp::toMSecsSinceEpoch() const
{
    // Saturates instead of overflowing for times no write accepts.
    int64_t ms = 0;
    // Anything below a millisecond is cut off. As the nanoseconds count forward from the second,
    // -2 s and 500,000,000 ns give -2000 + 500 = -1500 ms.
    if (__builtin_mul_overflow(seconds, int64_t(1000), &ms) || __builtin_add_overflow(ms, nanoseconds / 1'000'000, &ms))
        return seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return ms;
}

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(toMSecsSinceEpoch(), QTimeZone::utc());
}

// ---- Value ----

Value::Value(const QStringList& list)
{
    Array a;
    a.reserve(size_t(list.size()));
    for (const QString& s : list)
        a.emplace_back(s);
    m_data = std::move(a);
}

Value Value::serverTimestamp()
{
    Value v;
    v.m_data = SentinelData{Sentinel::ServerTimestamp, {}};
    return v;
}

// Only the two array sentinels carry elements; the other sentinels leave the list empty.
Value Value::arrayUnion(Array elements)
{
    Value v;
    v.m_data = SentinelData{Sentinel::ArrayUnion, std::move(elements)};
    return v;
}

Value Value::arrayRemove(Array elements)
{
    Value v;
    v.m_data = SentinelData{Sentinel::ArrayRemove, std::move(elements)};
    return v;
}

Value Value::deleteField()
{
    Value v;
    v.m_data = SentinelData{Sentinel::Delete, {}};
    return v;
}

Value::Kind Value::kind() const
{
    // The numbers are positions in the variant behind m_data. Adding or moving an alternative
    // there shifts them, and this switch must follow.
    switch (m_data.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: return Kind::Integer;
    case 3: return Kind::Double;
    case 4: return Kind::Timestamp;
    case 5: return Kind::String;
    case 6: return Kind::Bytes;
    case 7: return Kind::Array;
    case 8: return Kind::Map;
    default: return Kind::Sentinel;
    }
}

bool Value::toBool() const { return std::get<bool>(m_data); }
int64_t Value::toInteger() const { return std::get<int64_t>(m_data); }
double Value::toDouble() const
{
    if (isInteger())
        return double(std::get<int64_t>(m_data));
    return std::get<double>(m_data);
}
const Timestamp& Value::toTimestamp() const { return std::get<Timestamp>(m_data); }
const QString& Value::toString() const { return std::get<QString>(m_data); }
const QByteArray& Value::toBytes() const { return std::get<QByteArray>(m_data); }
const Array& Value::toArray() const { return std::get<Array>(m_data); }
const Map& Value::toMap() const { return std::get<Map>(m_data); }
Array& Value::arrayRef() { return std::get<Array>(m_data); }
Map& Value::mapRef() { return std::get<Map>(m_data); }
Sentinel Value::sentinel() const { return std::get<SentinelData>(m_data).which; }
const Array& Value::sentinelElements() const { return std::get<SentinelData>(m_data).elements; }

std::optional<bool> Value::asBool() const
{
    if (isBool())
        return toBool();
    return std::nullopt;
}

std::optional<int64_t> Value::asInteger() const
{
    if (isInteger())
        return toInteger();
    if (isDouble()) {
        const double d = std::get<double>(m_data);
        // Only whole numbers convert: 3.0 gives 3, while 3.5, NaN and infinity give nothing. The
        // bound stays just below 2^63 (about 9.22e18), so the cast cannot overflow.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return int64_t(d);
    }
    return std::nullopt;
}

std::optional<double> Value::asDouble() const
{
    if (isNumber())
        return toDouble();
    return std::nullopt;
}

std::optional<QString> Value::asString() const
{
    if (isString())
        return toString();
    return std::nullopt;
}

std::optional<Timestamp> Value::asTimestamp() const
{
    if (isTimestamp())
        return toTimestamp();
    return std::nullopt;
}

// One element that is no string voids the whole result; an empty array gives an empty list, not
// nullopt.
std::optional<QStringList> Value::asStringList() const
{
    if (!isArray())
        return std::nullopt;
    QStringList out;
    for (const Value& v : toArray()) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

namespace {

// Orders values of different kinds. Integer and Double share a rank so that 1, 1.5 and 2 sort by
// their number rather than by their type.
int kindRank(Value::Kind k)
{
    switch (k) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool: return 1;
    case Value::Kind::Integer:
    case Value::Kind::Double: return 2;
    case Value::Kind::Timestamp: return 3;
    case Value::Kind::String: return 4;
    case Value::Kind::Bytes: return 5;
    case Value::Kind::Array: return 6;
    case Value::Kind::Map: return 7;
    case Value::Kind::Sentinel: return 8;
    }
    return 9;
}

std::strong_ordering compareNumbers(const Value& a, const Value& b)
{
    // Two integers never go through double, where 2^53 and 2^53 + 1 would look equal.
    if (a.isInteger() && b.isInteger())
        return a.toInteger() <=> b.toInteger();
    const double x = a.toDouble();
    const double y = b.toDouble();
    // NaN sorts before every other number and equals itself.
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn)
        return xn == yn ? std::strong_ordering::equal
                        : (xn ? std::strong_ordering::less : std::strong_ordering::greater);
    if (x < y)
        return std::strong_ordering::less;
    if (x > y)
        return std::strong_ordering::greater;
    // Equal as doubles; an integer beyond 2^53 may still differ. Such a
    // double is a whole number of at most 2^63, exact in 128 bits.
    if (a.isInteger() != b.isInteger()) {
        const int64_t i = a.isInteger() ? a.toInteger() : b.toInteger();
        const double d = a.isInteger() ? y : x;
        // Integer 9007199254740993 and double 9007199254740992.0 are equal as doubles, but the
        // integer is greater here. 128 bits are needed because the largest int64_t rounds up to
        // 2^63, which int64_t cannot hold.
        const auto r = __int128(i) <=> __int128(d);
        // r is the integer against the double; when the double is a, the result is turned round.
        return a.isInteger() ? r : 0 <=> r;
    }
    return std::strong_ordering::equal;
}

} // namespace

// Strings order by Unicode code point, which is the byte order of UTF-8.
// UTF-16 code-unit order differs only where a surrogate meets a unit of
// U+E000…U+FFFF; shifting those two ranges past each other mends it.
std::strong_ordering compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* x = a.utf16();
    const char16_t* y = b.utf16();
    // U+FF5E ranks as 0xF75E, and the surrogate 0xD83D that starts U+1F600 as 0xF83D, so the
    // higher code point sorts later, although its code unit is smaller.
    auto rank = [](char16_t c) -> int {
        if (c < 0xD800)
            return c;
        return c >= 0xE000 ? c - 0x800 : c + 0x2000;
    };
    for (qsizetype i = 0; i < n; ++i)
        if (x[i] != y[i])
            return rank(x[i]) <=> rank(y[i]);
    // With no difference in the common part, the shorter string comes first.
    return a.size() <=> b.size();
}

// Ranks settle values of different kinds. Past that check both have the same kind, except that an
// integer may meet a double, which compareNumbers() handles.
std::strong_ordering compare(const Value& a, const Value& b)
{
    const int ra = kindRank(a.kind()), rb = kindRank(b.kind());
    if (ra != rb)
        return ra <=> rb;
    switch (a.kind()) {
    case Value::Kind::Null: return std::strong_ordering::equal;
    case Value::Kind::Bool: return a.toBool() <=> b.toBool();
    case Value::Kind::Integer:
    case Value::Kind::Double: return compareNumbers(a, b);
    case Value::Kind::Timestamp: return a.toTimestamp() <=> b.toTimestamp();
    case Value::Kind::String: return compareCodePoints(a.toString(), b.toString());
    case Value::Kind::Bytes: {
        const int c = a.toBytes().compare(b.toBytes());
        return c <=> 0;
    }
    case Value::Kind::Array: {
        const Array& x = a.toArray();
        const Array& y = b.toArray();
        // The first unequal element decides, then the length: [1, 9] sorts before [2], and [1]
        // before [1, 0].
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            const auto c = compare(x[i], y[i]);
            if (c != 0)
                return c;
        }
        return x.size() <=> y.size();
    }
    case Value::Kind::Map: {
        // Keys in code-point order, then values.
        auto sortedKeys = [](const Map& m) {
            // Sorts pointers to the entries, so no key or value is copied.
            std::vector<const Map::value_type*> v;
            for (const auto& e : m)
                v.push_back(&e);
            std::sort(v.begin(), v.end(), [](auto* l, auto* r) {
                return compareCodePoints(l->first, r->first) < 0;
            });
            return v;
        };
        const auto x = sortedKeys(a.toMap());
        const auto y = sortedKeys(b.toMap());
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            // A differing key decides before any value is looked at: {"a": 2} sorts before {"b":
            // 1}. When all common entries are equal, the map with fewer entries comes first.
            auto c = compareCodePoints(x[i]->first, y[i]->first);
            if (c != 0)
                return c;
            c = compare(x[i]->second, y[i]->second);
            if (c != 0)
                return c;
        }
        return x.size() <=> y.size();
    }
    case Value::Kind::Sentinel: {
        const auto c = int(a.sentinel()) <=> int(b.sentinel());
        if (c != 0)
            return c;
        // Wrapping the elements as array values reuses the array rule above.
        return compare(Value(a.sentinelElements()), Value(b.sentinelElements()));
    }
    }
    return std::strong_ordering::equal;
}

QString Value::debugString() const
{
    switch (kind()) {
    case Kind::Null: return QStringLiteral("null");
    case Kind::Bool: return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Integer: return QString::number(toInteger());
    // 17 significant digits are enough to tell any two doubles apart.
    case Kind::Double: return QString::number(toDouble(), 'g', 17);
    case Kind::Timestamp:
        // The nanoseconds are padded to nine digits, so 5 s and 7 ns read as 5.000000007 and not
        // as 5.7.
        return QStringLiteral("Timestamp(%1.%2)").arg(toTimestamp().seconds).arg(toTimestamp().nanoseconds, 9, 10, QLatin1Char('0'));
    case Kind::String: return QLatin1Char('"') + toString() + QLatin1Char('"');
    case Kind::Bytes: return QStringLiteral("bytes(%1)").arg(QString::fromLatin1(toBytes().toHex()));
    case Kind::Array: {
        QStringList parts;
        for (const Value& v : toArray())
            parts << v.debugString();
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::Map: {
        QStringList parts;
        for (const auto& [k, v] : toMap())
            parts << QLatin1Char('"') + k + QStringLiteral("\": ") + v.debugString();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Kind::Sentinel: return QStringLiteral("sentinel(%1)").arg(int(sentinel()));
    }
    return {};
}

// Walks one map level per dot: "a.b" finds "a", which must be a map, and looks up "b" in it. A
// missing key or a non-map on the way gives null. The result points into `fields` and lasts only
// as long as that entry does. Keys that contain a dot cannot be reached.
const Value* valueAtPath(const Map& fields, const QString& dottedPath)
{
    const Map* current = &fields;
    qsizetype start = 0;
    while (true) {
        const qsizetype dot = dottedPath.indexOf(QLatin1Char('.'), start);
        auto it = dot < 0 ? current->find(start == 0 ? dottedPath : dottedPath.mid(start))
                          : current->find(dottedPath.mid(start, dot - start));
        if (it == current->end())
            return nullptr;
        if (dot < 0)
            return &it->second;
        if (!it->second.isMap())
            return nullptr;
        current = &it->second.toMap();
        start = dot + 1;
    }
}

const Map& SharedMap::none()
{
    static const Map none;
    return none;
}

SharedMap SharedMap::fromEncoded(QByteArray encoded)
{
    SharedMap out;
    out.m_body = std::make_shared<Body>();
    out.m_body->encoded = std::move(encoded);
    // Relaxed is enough, since no other thread can know this body yet.
    out.m_body->decoded.store(false, std::memory_order_relaxed);
    return out;
}

const Map& SharedMap::decode() const
{
    Body& body = *m_body;
    // Holders on several threads may get here together: one decodes while the others wait. A body
    // already marked as decoded keeps its map.
    std::call_once(body.once, [&body] {
        if (!body.decoded.load(std::memory_order_acquire)) {
            if (auto map = codec::decodeFields(body.encoded))
                body.map = std::move(*map);
            else // checked when read: cannot happen
                qCritical().noquote() << "🔥 Gespeicherte Felder nicht lesbar:" << body.encoded.size() << "Bytes";
            // Stored after the map is filled: the release makes the finished map visible to a
            // thread that reads true with acquire. It is set after a failed decode too, which
            // leaves the map as it was and is not tried again.
            body.decoded.store(true, std::memory_order_release);
        }
    });
    return body.map;
}

Map& SharedMap::edit()
{
    // Makes this object the sole holder before handing out a writable map; others keep the old
    // fields. Don't write through the reference after copying the SharedMap, as the copy shares
    // the body and would change too.
    if (!m_body) {
        m_body = std::make_shared<Body>();
    } else if (m_body.use_count() > 1) {
        m_body = std::make_shared<Body>(get());
    } else {
        get();
        // operator== takes equal bytes as proof of equal maps, so bytes from before the change
        // must not remain.
        m_body->encoded.clear(); // the caller changes the fields
    }
    return m_body->map;
}

Map SharedMap::take() &&
{
    if (!m_body)
        return {};
    get();
    // This object gives up its reference first, so a count above one means there are other
    // holders. Their map is copied; a map without other holders is moved out.
    auto body = std::exchange(m_body, nullptr);
    if (body.use_count() > 1)
        return body->map;
    return std::move(body->map);
}

std::shared_ptr<const Map> SharedMap::share() const
{
    static const auto none = std::make_shared<const Map>();
    if (!m_body)
        return none;
    get();
    // Points to the map but shares ownership of the whole body. It therefore counts as a holder,
    // and a later edit() copies instead of changing the map under the reader.
    return std::shared_ptr<const Map>(m_body, &m_body->map);
}

bool operator==(const SharedMap& a, const SharedMap& b)
{
    // The cheap tests come first, as comparing the maps may have to decode both sides. Different
    // bytes decide nothing here, and empty bytes prove nothing: edit() clears them whatever the
    // map holds.
    if (a.m_body == b.m_body)
        return true;
    // One encoding is one map (the codec writes a map one way only).
    if (a.m_body && b.m_body && !a.m_body->encoded.isEmpty() && a.m_body->encoded == b.m_body->encoded)
        return true;
    return a.get() == b.get();
}

} // namespace docdb
