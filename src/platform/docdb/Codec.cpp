/*
 * Writes values as bytes in two forms. The compact form puts a tag byte before the payload of each
 * value, and Reader walks the same layout back; the key form is only written, so that its bytes
 * compare as the values do. The put functions append to the caller's buffer and call each other
 * for nested arrays and maps, while Reader moves one cursor forward and gives up at the first
 * malformed item. A top-level field map starts with its entry count and no TagMap, so encodeFields
 * pairs with decodeFields or decodeShared, and encodeValue with decodeValue.
 */
#include "platform/docdb/Codec.h"

#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace docdb::codec {

namespace {

// ---- compact form ----

enum Tag : char {
    // These numbers are the encoded bytes: a new tag belongs at the end, since reordering would
    // make existing data decode as other kinds. False and true have their own tags, so a bool
    // needs no payload.
    TagNull = 0,
    TagFalse,
    TagTrue,
    TagInteger,
    TagDouble,
    TagTimestamp,
    TagString,
    TagBytes,
    TagArray,
    TagMap,
    TagServerTimestamp,
    TagArrayUnion,
    TagArrayRemove,
    TagDelete,
};

// Seven bits go into each byte, lowest first, with the top bit set on all but the last. 300
// becomes ac 02: the low bits 2c plus the flag, then 300 >> 7 = 2.
void putVarint(QByteArray& out, uint64_t v)
{
    while (v >= 0x80) {
        out.append(char(v | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. As a plain varint -1 would take ten bytes.
void putZigzag(QByteArray& out, int64_t v)
{
    putVarint(out, (uint64_t(v) << 1) ^ uint64_t(v >> 63));
}

void putBytes(QByteArray& out, const QByteArray& bytes)
{
    putVarint(out, uint64_t(bytes.size()));
    out.append(bytes);
}

// Calls `ascii` with the string's characters when all are ASCII (the usual
// case for ids and names), so they go out without a UTF-8 temporary; else
// `other` with the UTF-8 bytes.
template <typename Ascii, typename Other>
void withUtf8(const QString& s, Ascii ascii, Other other)
{
    // The first unit of 0x80 or above hands the whole string to `other`, so exactly one of the two
    // callbacks runs. An empty string goes to `ascii` with n = 0.
    const auto* p = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] >= 0x80)
            return other(s.toUtf8());
    ascii(p, n);
}

// A string in UTF-8 with its length first.
void putString(QByteArray& out, const QString& s)
{
    withUtf8(
        s,
        [&](const char16_t* p, qsizetype n) {
            // For ASCII the number of UTF-16 units equals the number of UTF-8 bytes, so both
            // branches write the same layout.
            putVarint(out, uint64_t(n));
            const qsizetype at = out.size();
            out.resize(at + n);
            char* d = out.data() + at;
            for (qsizetype i = 0; i < n; ++i)
                d[i] = char(p[i]);
        },
        [&](const QByteArray& utf8) { putBytes(out, utf8); });
}

void putValue(QByteArray& out, const Value& v);

void putArray(QByteArray& out, const Array& a)
{
    putVarint(out, a.size());
    for (const Value& e : a)
        putValue(out, e);
}

void putMap(QByteArray& out, const Map& m)
{
    // Entries keep the map's own order, which is what makes the end hint in Reader::map fit. Names
    // carry a length but no tag, as a key can only be a string.
    putVarint(out, m.size());
    for (const auto& [k, e] : m) {
        putString(out, k);
        putValue(out, e);
    }
}

void putValue(QByteArray& out, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null: out.append(TagNull); break;
    case Value::Kind::Bool: out.append(v.toBool() ? TagTrue : TagFalse); break;
    case Value::Kind::Integer:
        out.append(TagInteger);
        putZigzag(out, v.toInteger());
        break;
    case Value::Kind::Double: {
        out.append(TagDouble);
        char buf[8];
        // The bit pattern is stored, so -0 and infinities come back as they were, and the fixed
        // byte order makes the result independent of the machine.
        qToLittleEndian(std::bit_cast<uint64_t>(v.toDouble()), buf);
        out.append(buf, 8);
        break;
    }
    case Value::Kind::Timestamp:
        out.append(TagTimestamp);
        // Seconds are signed, hence zigzag. Nanoseconds go out as a plain varint, and Reader
        // accepts them up to 999,999,999.
        putZigzag(out, v.toTimestamp().seconds);
        putVarint(out, uint64_t(v.toTimestamp().nanoseconds));
        break;
    case Value::Kind::String:
        out.append(TagString);
        putString(out, v.toString());
        break;
    case Value::Kind::Bytes:
        out.append(TagBytes);
        putBytes(out, v.toBytes());
        break;
    case Value::Kind::Array:
        out.append(TagArray);
        putArray(out, v.toArray());
        break;
    case Value::Kind::Map:
        out.append(TagMap);
        putMap(out, v.toMap());
        break;
    case Value::Kind::Sentinel:
        switch (v.sentinel()) {
        case Sentinel::ServerTimestamp: out.append(TagServerTimestamp); break;
        case Sentinel::Delete: out.append(TagDelete); break;
        case Sentinel::ArrayUnion:
            out.append(TagArrayUnion);
            putArray(out, v.sentinelElements());
            break;
        case Sentinel::ArrayRemove:
            out.append(TagArrayRemove);
            putArray(out, v.sentinelElements());
            break;
        }
        break;
    }
}

// Field names repeat in every document of a collection: each thread keeps
// the names it decoded, so a name costs a lookup instead of a conversion and
// an allocation (the strings are shared, never changed).
struct NameHash {
    using is_transparent = void;
    // Together with std::equal_to<> this lets find() take a string_view, so a known name is found
    // without building a std::string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

QString fieldName(QByteArrayView utf8)
{
    thread_local std::unordered_map<std::string, QString, NameHash, std::equal_to<>> names;
    const std::string_view key(utf8.data(), size_t(utf8.size()));
    if (auto it = names.find(key); it != names.end())
        return it->second;
    // Names handed out earlier survive the clearing, since each QString holds its own reference to
    // the characters.
    if (names.size() >= 4096) // unusual data: keep the table small
        names.clear();
    return names.emplace(std::string(key), QString::fromUtf8(utf8)).first->second;
}

// Holds raw pointers into the array it is given, which must outlive the Reader and the views from
// bytes(). After a failed read the cursor stays where it stopped, so the Reader can't be used to
// try again.
class Reader {
public:
    explicit Reader(const QByteArray& b) : m_p(b.constData()), m_end(b.constData() + b.size()) { }
    bool atEnd() const { return m_p == m_end; }

    std::optional<uint64_t> varint()
    {
        uint64_t v = 0;
        // At most ten bytes are read, at shifts 0 to 63. If the tenth still announces another, the
        // number doesn't fit and the read fails.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_p == m_end)
                return std::nullopt;
            const auto c = uint8_t(*m_p++);
            v |= uint64_t(c & 0x7f) << shift;
            if (!(c & 0x80))
                return v;
        }
        return std::nullopt;
    }
    std::optional<int64_t> zigzag()
    {
        const auto v = varint();
        if (!v)
            return std::nullopt;
        // Undoes putZigzag: ~(x & 1) + 1 is 0 for an even number and all ones for an odd one, so 3
        // gives 1 ^ ~0 = -2.
        return int64_t((*v >> 1) ^ (~(*v & 1) + 1));
    }
    // A length-prefixed run of bytes, in place.
    std::optional<QByteArrayView> bytes()
    {
        const auto n = varint();
        // Compared with the bytes left before the pointer moves, so a huge length can't carry the
        // cursor past the end.
        if (!n || *n > uint64_t(m_end - m_p))
            return std::nullopt;
        QByteArrayView b(m_p, qsizetype(*n));
        m_p += *n;
        return b;
    }
    std::optional<Array> array(int depth)
    {
        const auto n = varint();
        // An element takes at least one byte, so a count above the bytes left is malformed.
        // Checking first also keeps reserve() from asking for a huge block because of a few broken
        // bytes.
        if (!n || *n > uint64_t(m_end - m_p))
            return std::nullopt;
        Array a;
        a.reserve(*n);
        for (uint64_t i = 0; i < *n; ++i) {
            auto e = value(depth + 1);
            if (!e)
                return std::nullopt;
            a.push_back(std::move(*e));
        }
        return a;
    }
    std::optional<Map> map(int depth)
    {
        const auto n = varint();
        if (!n || *n > uint64_t(m_end - m_p))
            return std::nullopt;
        Map m;
        for (uint64_t i = 0; i < *n; ++i) {
            const auto k = bytes();
            if (!k)
                return std::nullopt;
            auto e = value(depth + 1);
            if (!e)
                return std::nullopt;
            // Written in the map's order: each entry goes at the end.
            m.emplace_hint(m.end(), fieldName(*k), std::move(*e));
        }
        return m;
    }
    std::optional<Value> value(int depth)
    {
        // The depth limit bounds the recursion, so deeply nested input ends as a failed read and
        // not as a stack overflow. A value at depth 100 is still read, one at 101 is refused.
        if (m_p == m_end || depth > 100)
            return std::nullopt;
        switch (*m_p++) {
        case TagNull: return Value();
        case TagFalse: return Value(false);
        case TagTrue: return Value(true);
        case TagInteger:
            if (auto i = zigzag())
                return Value(*i);
            return std::nullopt;
        case TagDouble: {
            if (m_end - m_p < 8)
                return std::nullopt;
            const double d = std::bit_cast<double>(qFromLittleEndian<uint64_t>(m_p));
            m_p += 8;
            return Value(d);
        }
        case TagTimestamp: {
            const auto s = zigzag();
            const auto ns = varint();
            if (!s || !ns || *ns > 999'999'999)
                return std::nullopt;
            return Value(Timestamp{*s, int32_t(*ns)});
        }
        case TagString:
            if (auto b = bytes())
                return Value(QString::fromUtf8(*b));
            return std::nullopt;
        case TagBytes:
            if (auto b = bytes())
                return Value(b->toByteArray());
            return std::nullopt;
        case TagArray:
            if (auto a = array(depth))
                return Value(std::move(*a));
            return std::nullopt;
        case TagMap:
            if (auto m = map(depth))
                return Value(std::move(*m));
            return std::nullopt;
        case TagServerTimestamp: return Value::serverTimestamp();
        case TagDelete: return Value::deleteField();
        case TagArrayUnion:
            if (auto a = array(depth))
                return Value::arrayUnion(std::move(*a));
            return std::nullopt;
        case TagArrayRemove:
            if (auto a = array(depth))
                return Value::arrayRemove(std::move(*a));
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    // Walks over one value as value() reads it, accepting exactly what it
    // accepts, without building anything.
    bool skipValue(int depth)
    {
        // Must change together with value(): decodeShared checks with this walk and relies on a
        // later read succeeding, so a tag or limit that differs here would break that.
        if (m_p == m_end || depth > 100)
            return false;
        switch (*m_p++) {
        case TagNull:
        case TagFalse:
        case TagTrue:
        case TagServerTimestamp:
        case TagDelete: return true;
        case TagInteger: return zigzag().has_value();
        case TagDouble:
            if (m_end - m_p < 8)
                return false;
            m_p += 8;
            return true;
        case TagTimestamp: {
            const auto s = zigzag();
            const auto ns = varint();
            return s && ns && *ns <= 999'999'999;
        }
        case TagString:
        case TagBytes: return bytes().has_value();
        case TagArray:
        case TagArrayUnion:
        case TagArrayRemove: return skipArray(depth);
        case TagMap: return skipMap(depth);
        default: return false;
        }
    }
    bool skipArray(int depth)
    {
        const auto n = varint();
        if (!n || *n > uint64_t(m_end - m_p))
            return false;
        for (uint64_t i = 0; i < *n; ++i)
            if (!skipValue(depth + 1))
                return false;
        return true;
    }
    bool skipMap(int depth)
    {
        const auto n = varint();
        if (!n || *n > uint64_t(m_end - m_p))
            return false;
        for (uint64_t i = 0; i < *n; ++i)
            if (!bytes() || !skipValue(depth + 1))
                return false;
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
};

// ---- order-preserving keys ----

enum KeyTag : char {
    // The tag leads each key, so these numbers set the order between kinds: null, bool, numbers,
    // timestamps and so on. KeyEnd is below the others, so [1] sorts before [1, 2]: after the
    // shared part 00 meets 20.
    KeyEnd = 0x00,
    KeyNull = 0x05,
    KeyBool = 0x10,
    KeyNumber = 0x20,
    KeyTimestamp = 0x30,
    KeyString = 0x40,
    KeyBytes = 0x50,
    KeyArray = 0x60,
    KeyMap = 0x70,
    KeySentinel = 0x7f,
};

// The highest byte goes first, so comparing bytes compares the numbers when widths are equal.
// `bytes` can be 8 at most, the size of buf; 0x0102 in four bytes is 00 00 01 02.
void putBigEndian(QByteArray& out, uint64_t v, int bytes)
{
    char buf[8];
    for (int i = 0; i < bytes; ++i)
        buf[i] = char(uint8_t(v >> (8 * (bytes - 1 - i))));
    out.append(buf, bytes);
}

// Flipping the sign bit puts negative numbers below the others: -1 becomes 7f ff … ff, 0 becomes
// 80 00 … 00 and 1 becomes 80 00 … 01.
void putOrderedInt(QByteArray& out, int64_t v)
{
    putBigEndian(out, uint64_t(v) ^ (uint64_t(1) << 63), 8);
}

// Bytes with 0x00 escaped as 0x00 0xff, closed by 0x00 0x01: a prefix sorts
// before its extensions and the key stays self-delimiting. `Char` is char, or
// char16_t for ASCII text.
template <typename Char>
void putEscapedRun(QByteArray& out, const Char* p, qsizetype n)
{
    out.reserve(out.size() + n + 2);
    // "a" gives 61 00 01, "a" with a zero byte after it 61 00 ff 00 01, and "ab" 61 62 00 01. They
    // sort in that order, as 01 is below ff and 00 below 62.
    for (qsizetype i = 0; i < n; ++i) {
        out.append(char(p[i]));
        if (p[i] == 0)
            out.append(char(0xff));
    }
    out.append(char(0));
    out.append(char(1));
}

void putEscaped(QByteArray& out, const QByteArray& bytes)
{
    putEscapedRun(out, bytes.constData(), bytes.size());
}

void putEscaped(QByteArray& out, const QString& s)
{
    withUtf8(
        s, [&](const char16_t* p, qsizetype n) { putEscapedRun(out, p, n); },
        [&](const QByteArray& utf8) { putEscaped(out, utf8); });
}

void putKey(QByteArray& out, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null: out.append(KeyNull); break;
    case Value::Kind::Bool:
        out.append(KeyBool);
        out.append(char(v.toBool() ? 1 : 0));
        break;
    case Value::Kind::Integer:
    case Value::Kind::Double: {
        // The double value decides; integers that share one double (beyond
        // 2^53) are told apart by their distance to it.
        out.append(KeyNumber);
        double d = v.toDouble();
        // 2^53 + 1 rounds to the double 2^53 and leaves a rest of 1. The largest int64 rounds up
        // to 2^63 and leaves -1; 2^63 itself doesn't fit an int64, hence the subtraction in 128
        // bits.
        int64_t rest = 0;
        // NaN sorts before the other numbers: even minus infinity, with its bits inverted, starts
        // with 00 0f and not with eight zero bytes.
        if (std::isnan(d)) {
            putBigEndian(out, 0, 8);
        } else {
            // Left alone, -0 would be written as 7f ff … and 0 as 80 00 …, two keys for equal
            // values.
            if (d == 0)
                d = 0; // -0 equals 0
            const uint64_t bits = std::bit_cast<uint64_t>(d);
            // Negative doubles have their bits inverted because a larger magnitude means a smaller
            // value; the others just get the top bit. So -2, -1 and 1 start with 3f ff, 40 0f and
            // bf f0.
            putBigEndian(out, (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63), 8);
            // |d| is at most 2^63 here, exact in 128 bits; the distance
            // is at most 1024.
            if (v.isInteger())
                rest = int64_t(__int128(v.toInteger()) - __int128(d));
        }
        // Doubles write a rest of 0, so both kinds have the same width, and integer 1 and double
        // 1.0 share one key.
        putOrderedInt(out, rest);
        break;
    }
    case Value::Kind::Timestamp:
        out.append(KeyTimestamp);
        putOrderedInt(out, v.toTimestamp().seconds);
        putBigEndian(out, uint32_t(v.toTimestamp().nanoseconds), 4);
        break;
    case Value::Kind::String:
        out.append(KeyString);
        putEscaped(out, v.toString());
        break;
    case Value::Kind::Bytes:
        out.append(KeyBytes);
        putEscaped(out, v.toBytes());
        break;
    case Value::Kind::Array:
        out.append(KeyArray);
        for (const Value& e : v.toArray())
            putKey(out, e);
        out.append(KeyEnd);
        break;
    case Value::Kind::Map: {
        out.append(KeyMap);
        // Sorted anew by UTF-8 bytes, because QString compares UTF-16 units: it puts U+1F600
        // before U+FF5E, while in UTF-8 it comes after.
        std::vector<std::pair<QByteArray, const Value*>> entries;
        for (const auto& [k, e] : v.toMap())
            entries.emplace_back(k.toUtf8(), &e);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [k, e] : entries) {
            // The tag keeps an entry above KeyEnd, so a map that ends earlier sorts first.
            out.append(KeyString);
            putEscaped(out, k);
            putKey(out, *e);
        }
        out.append(KeyEnd);
        break;
    }
    case Value::Kind::Sentinel:
        // Neither the sort of sentinel nor its elements go into the key, so sentinels share a
        // single one.
        out.append(KeySentinel);
        break;
    }
}

} // namespace

QByteArray encodeFields(const Map& fields)
{
    QByteArray out;
    out.reserve(256);
    putMap(out, fields);
    return out;
}

// Reads one whole item; nothing when bytes are left over.
template <typename T>
static std::optional<T> readWhole(const QByteArray& bytes, std::optional<T> (Reader::*read)(int))
{
    Reader r(bytes);
    auto item = (r.*read)(0);
    if (!item || !r.atEnd())
        return std::nullopt;
    return item;
}

std::optional<Map> decodeFields(const QByteArray& bytes)
{
    return readWhole(bytes, &Reader::map);
}

std::optional<SharedMap> decodeShared(const QByteArray& bytes)
{
    Reader r(bytes);
    if (!r.skipMap(0) || !r.atEnd())
        return std::nullopt;
    // `bytes` may lie in a row of the database: the fields keep a copy.
    return SharedMap::fromEncoded(QByteArray(bytes.constData(), bytes.size()));
}

QByteArray encodeShared(const SharedMap& fields)
{
    QByteArray encoded = fields.encoded();
    // Even an empty map encodes to its count byte, so an empty array can only mean that no
    // encoding is held.
    return encoded.isEmpty() ? encodeFields(fields.get()) : encoded;
}

QByteArray encodeValue(const Value& value)
{
    QByteArray out;
    putValue(out, value);
    return out;
}

std::optional<Value> decodeValue(const QByteArray& bytes)
{
    return readWhole(bytes, &Reader::value);
}

QByteArray indexKey(const Value& value)
{
    QByteArray out;
    out.reserve(64);
    putKey(out, value);
    return out;
}

} // namespace docdb::codec
