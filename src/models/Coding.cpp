/*
 * Supplies the conversions between plain C++ values and document values, plus the parts of Reader
 * and Writer that need no template. Reader calls the decode overloads and turns a false result
 * into an error that names the key; Writer stores what the encode overloads return.
 */
#include "models/Coding.h"

namespace coding {

// The argument type picks the overload, so pass exact types: a string literal would choose bool
// over QString, and a plain int is ambiguous.
docdb::Value encode(const QString& value) { return value; }
docdb::Value encode(bool value) { return value; }
docdb::Value encode(int64_t value) { return value; }
docdb::Value encode(double value) { return value; }
docdb::Value encode(const docdb::Timestamp& value) { return value; }
docdb::Value encode(const QStringList& value) { return value; }

docdb::Value encode(const TextMap& value)
{
    docdb::Map map;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        map.emplace(it.key(), it.value());
    return map;
}

// The unnamed last parameter stays untouched, which makes the caller report the general wrong-type
// reason.
bool decode(const docdb::Value& value, QString& out, QString&)
{
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool decode(const docdb::Value& value, bool& out, QString&)
{
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

bool decode(const docdb::Value& value, int64_t& out, QString&)
{
    const std::optional<int64_t> number = value.asInteger();
    if (!number)
        return false;
    out = *number;
    return true;
}

bool decode(const docdb::Value& value, double& out, QString&)
{
    const std::optional<double> number = value.asDouble();
    if (!number)
        return false;
    out = *number;
    return true;
}

bool decode(const docdb::Value& value, docdb::Timestamp& out, QString&)
{
    if (!value.isTimestamp())
        return false;
    out = value.toTimestamp();
    return true;
}

bool decode(const docdb::Value& value, QStringList& out, QString&)
{
    std::optional<QStringList> list = value.asStringList();
    if (!list)
        return false;
    out = std::move(*list);
    return true;
}

bool decode(const docdb::Value& value, TextMap& out, QString&)
{
    if (!value.isMap())
        return false;
    // Filled aside so that `out` keeps its old content when a later entry turns out not to be
    // text.
    TextMap map;
    for (const auto& [key, entry] : value.toMap()) {
        if (!entry.isString())
            return false;
        map.insert(key, entry.toString());
    }
    out = std::move(map);
    return true;
}

const docdb::Value* Reader::find(const char* key) const
{
    // Null thus means either a missing key or an earlier failure; required() checks ok() again to
    // tell them apart.
    if (!ok())
        return nullptr;
    const auto it = m_fields.find(QString::fromLatin1(key));
    return it == m_fields.end() ? nullptr : &it->second;
}

void Reader::fail(const char* key, const QString& why)
{
    // The first failure is kept. ok() tests for an empty message, so the text built here must not
    // be empty: "capacity" with ": fehlt" gives "capacity: fehlt".
    if (ok())
        m_error = QString::fromLatin1(key) + why;
}

Writer& Writer::serverStamped(const char* key, const std::optional<docdb::Timestamp>& value)
{
    m_fields.insert_or_assign(QString::fromLatin1(key),
                              value ? docdb::Value(*value) : docdb::Value::serverTimestamp());
    return *this;
}

} // namespace coding
