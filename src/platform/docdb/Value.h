#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace docdb {

// A point in time with nanosecond precision; round-trips exactly through the
// engine, so two reads of one stored value always compare equal.
struct Timestamp {
    int64_t seconds = 0;
    int32_t nanoseconds = 0; // 0 ... 999'999'999

    static Timestamp fromDateTime(const QDateTime& dt);
    static Timestamp fromMSecsSinceEpoch(int64_t ms);
    static Timestamp now();
    QDateTime toDateTime() const; // millisecond precision, UTC
    int64_t toMSecsSinceEpoch() const;

    auto operator<=>(const Timestamp&) const = default;
    bool operator==(const Timestamp&) const = default;
};

class Value;
using Array = std::vector<Value>;
using Map = std::map<QString, Value>;

// Field values with a special meaning in writes. They are never stored and
// never read back; the engine resolves them when it applies a commit.
enum class Sentinel {
    ServerTimestamp, // the commit time of the engine
    ArrayUnion,      // add each element not yet present
    ArrayRemove,     // remove every occurrence of each element
    Delete,          // remove the field
};

// A document field value. Kinds order across types as
// null < bool < numbers < timestamps < strings < bytes < arrays < maps.
class Value {
public:
    enum class Kind { Null, Bool, Integer, Double, Timestamp, String, Bytes, Array, Map, Sentinel };

    Value() = default; // null
    Value(std::nullptr_t) { }
    Value(bool b) : m_data(b) { }
    Value(int i) : m_data(int64_t(i)) { }
    Value(int64_t i) : m_data(i) { }
    Value(double d) : m_data(d) { }
    Value(const char* s) : m_data(QString::fromUtf8(s)) { }
    Value(const QString& s) : m_data(s) { }
    Value(const QByteArray& b) : m_data(b) { }
    Value(const Timestamp& t) : m_data(t) { }
    Value(const QDateTime& dt) : m_data(Timestamp::fromDateTime(dt)) { }
    Value(const Array& a) : m_data(a) { }
    Value(Array&& a) : m_data(std::move(a)) { }
    Value(const Map& m) : m_data(m) { }
    Value(Map&& m) : m_data(std::move(m)) { }
    Value(const QStringList& list);

    // Write sentinels.
    static Value serverTimestamp();
    static Value arrayUnion(Array elements);
    static Value arrayRemove(Array elements);
    static Value deleteField();

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isTimestamp() const { return kind() == Kind::Timestamp; }
    bool isString() const { return kind() == Kind::String; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isSentinel() const { return kind() == Kind::Sentinel; }

    // Typed access; the value must have that kind (checked with Q_ASSERT).
    bool toBool() const;
    int64_t toInteger() const;
    double toDouble() const; // integers convert
    const Timestamp& toTimestamp() const;
    const QString& toString() const;
    const QByteArray& toBytes() const;
    const Array& toArray() const;
    const Map& toMap() const;
    Array& arrayRef();
    Map& mapRef();
    Sentinel sentinel() const;
    const Array& sentinelElements() const; // for ArrayUnion / ArrayRemove

    // Loose reads for code that reads fields by key: a value of another kind
    // gives nothing.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInteger() const; // integers, and doubles with no fraction
    std::optional<double> asDouble() const;   // any number
    std::optional<QString> asString() const;
    std::optional<Timestamp> asTimestamp() const;
    std::optional<QStringList> asStringList() const; // every element a string

    // Total order across kinds (see above); numbers by value, strings by
    // Unicode code point, arrays and maps element by element.
    friend std::strong_ordering compare(const Value& a, const Value& b);
    friend bool operator==(const Value& a, const Value& b) { return compare(a, b) == 0; }
    friend bool operator<(const Value& a, const Value& b) { return compare(a, b) < 0; }

    // For diagnostics and tests.
    QString debugString() const;

private:
    struct SentinelData {
        Sentinel which;
        Array elements;
    };
    std::variant<std::monostate, bool, int64_t, double, Timestamp, QString, QByteArray, Array, Map,
                 SentinelData>
        m_data;
};

// Document fields shared between copies until one of them changes them
// (copy on write): a document passes from the store through results, caches
// and snapshots without its fields being copied. Fields read from storage
// may stay in their encoded form until somebody reads them (fromEncoded):
// a listing that nobody reads field by field is never decoded, and is
// stored again as it came. Reads see a Map (decoded once, safely from any
// thread); edit() and the writing members detach first.
class SharedMap {
public:
    SharedMap() = default;
    SharedMap(const Map& map) : m_body(std::make_shared<Body>(map)) { }
    SharedMap(Map&& map) : m_body(std::make_shared<Body>(std::move(map))) { }
    SharedMap(std::initializer_list<Map::value_type> init) : m_body(std::make_shared<Body>(Map(init))) { }
    // Fields in the compact form of the codec, checked by the caller to be
    // a whole field map (see codec::decodeShared); decoded on first read.
    static SharedMap fromEncoded(QByteArray encoded);

    const Map& get() const
    {
        if (!m_body)
            return none();
        if (m_body->decoded.load(std::memory_order_acquire))
            return m_body->map;
        return decode();
    }
    operator const Map&() const { return get(); }
    // The fields for writing; copies them first when they are shared.
    Map& edit();
    // The fields as a Map of their own: moved out when not shared, else copied.
    Map take() &&;
    // The same fields for a holder that only reads them.
    std::shared_ptr<const Map> share() const;
    // The compact form these fields were read in, while they are unchanged;
    // empty when they were made or changed here.
    QByteArray encoded() const { return m_body ? m_body->encoded : QByteArray(); }
    // Whether the fields were decoded (or never encoded): for tests.
    bool isDecoded() const { return !m_body || m_body->decoded.load(std::memory_order_acquire); }

    Map::const_iterator begin() const { return get().begin(); }
    Map::const_iterator end() const { return get().end(); }
    Map::const_iterator find(const QString& key) const { return get().find(key); }
    size_t count(const QString& key) const { return get().count(key); }
    bool contains(const QString& key) const { return get().count(key) != 0; }
    const Value& at(const QString& key) const { return get().at(key); }
    size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }

    Value& operator[](const QString& key) { return edit()[key]; }
    size_t erase(const QString& key) { return edit().erase(key); }

    // The same map object (not only equal fields).
    bool sharesWith(const SharedMap& other) const { return m_body == other.m_body; }

    friend bool operator==(const SharedMap& a, const SharedMap& b);
    friend bool operator==(const SharedMap& a, const Map& b) { return a.get() == b; }

private:
    struct Body {
        Body() = default;
        explicit Body(const Map& m) : map(m) { }
        explicit Body(Map&& m) : map(std::move(m)) { }
        Map map;             // valid once `decoded`
        QByteArray encoded;  // the fields as read, until they change
        std::atomic<bool> decoded{true};
        std::once_flag once; // decodes `encoded` into `map`
    };
    static const Map& none();
    const Map& decode() const;
    std::shared_ptr<Body> m_body; // null: no fields
};

// The total order of values (see Value), callable by qualified name.
std::strong_ordering compare(const Value& a, const Value& b);

// Orders two strings by Unicode code point (UTF-8 byte order).
std::strong_ordering compareCodePoints(QStringView a, QStringView b);

// Reads a value at a dotted field path ("poll.options") inside a map; nothing
// when a segment is missing or not a map.
const Value* valueAtPath(const Map& fields, const QString& dottedPath);

} // namespace docdb
