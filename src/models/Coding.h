#pragma once

// Strict coding of records to and from document fields.
//
// Encoding writes every required field and every optional field that holds a
// value; an empty optional field leaves its key absent (never a null).
// Decoding fails the whole record on the first unfit field: a required key
// that is missing, null or of another kind, or an optional key of another
// kind. An optional key that is absent or null reads as empty. Keys the record
// does not know are ignored. No field ever receives a default.
//
// A failed decode names the failing key as a dotted path with the reason,
// e.g. "poll.hideVoters: fehlt" or "poll.options[1].voterIds: hat den falschen
// Typ".

#include "platform/docdb/Value.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <concepts>
#include <optional>

namespace coding {

using TextMap = QMap<QString, QString>;

template <class T>
concept Record = requires(const T& record) {
    { record.toDocument() } -> std::same_as<docdb::Map>;
};

// Value kinds of stored fields.
docdb::Value encode(const QString& value);
docdb::Value encode(bool value);
docdb::Value encode(int64_t value);
docdb::Value encode(double value);
docdb::Value encode(const docdb::Timestamp& value);
docdb::Value encode(const QStringList& value);
docdb::Value encode(const TextMap& value);

template <Record T>
docdb::Value encode(const T& record)
{
    return record.toDocument();
}

// Lists of text maps and of records.
template <class T>
docdb::Value encode(const QList<T>& list)
    requires requires(const T& element) { encode(element); }
{
    docdb::Array array;
    array.reserve(size_t(list.size()));
    for (const T& element : list)
        array.push_back(encode(element));
    return array;
}

// Each returns false when the value has another kind. Records and lists of
// records also put the path below the value and the reason into `why`
// (".hideVoters: fehlt", "[1]: hat den falschen Typ"); the other kinds leave
// it empty.
bool decode(const docdb::Value& value, QString& out, QString& why);
bool decode(const docdb::Value& value, bool& out, QString& why);
bool decode(const docdb::Value& value, int64_t& out, QString& why); // whole numbers only
bool decode(const docdb::Value& value, double& out, QString& why);  // any number
bool decode(const docdb::Value& value, docdb::Timestamp& out, QString& why);
bool decode(const docdb::Value& value, QStringList& out, QString& why);
bool decode(const docdb::Value& value, TextMap& out, QString& why);

template <class T>
bool decode(const docdb::Value& value, T& out, QString& why)
    requires requires(const docdb::Map& m, QString* e) {
        { T::fromDocument(m, e) } -> std::same_as<std::optional<T>>;
    }
{
    if (!value.isMap())
        return false;
    QString nested;
    std::optional<T> record = T::fromDocument(value.toMap(), &nested);
    if (!record) {
        why = QLatin1Char('.') + nested;
        return false;
    }
    out = std::move(*record);
    return true;
}

// Lists of text maps and of records.
template <class T>
bool decode(const docdb::Value& value, QList<T>& out, QString& why)
    requires requires(const docdb::Value& v, T& element, QString& w) { decode(v, element, w); }
{
    if (!value.isArray())
        return false;
    QList<T> list;
    const docdb::Array& array = value.toArray();
    list.reserve(qsizetype(array.size()));
    for (size_t i = 0; i < array.size(); ++i) {
        T element;
        QString nested;
        if (!decode(array[i], element, nested)) {
            why = QStringLiteral("[%1]").arg(i)
                + (nested.isEmpty() ? QStringLiteral(": hat den falschen Typ") : nested);
            return false;
        }
        list.push_back(std::move(element));
    }
    out = std::move(list);
    return true;
}

// Reads the fields of one map into a record. After the first failure every
// further read is skipped.
class Reader {
public:
    explicit Reader(const docdb::Map& fields) : m_fields(fields) { }

    template <class T>
    Reader& required(const char* key, T& out)
    {
        if (const docdb::Value* value = find(key)) {
            if (value->isNull())
                fail(key, QStringLiteral(": ist null"));
            else
                read(key, *value, out);
        }
        else if (ok()) {
            fail(key, QStringLiteral(": fehlt"));
        }
        return *this;
    }

    template <class T>
    Reader& optional(const char* key, std::optional<T>& out)
    {
        if (const docdb::Value* value = find(key); value && !value->isNull())
            read(key, *value, out.emplace());
        return *this;
    }

    // A date stamped with server time when written empty: its key must be
    // present, while null reads as empty.
    Reader& serverStamped(const char* key, std::optional<docdb::Timestamp>& out)
    {
        if (ok() && !m_fields.count(QString::fromLatin1(key)))
            fail(key, QStringLiteral(": fehlt"));
        return optional(key, out);
    }

    bool ok() const { return m_error.isEmpty(); }

    // The record when every field fitted; otherwise nothing, and `error` (when
    // given) names the failing key.
    template <class T>
    std::optional<T> result(T&& record, QString* error) const
    {
        if (ok())
            return std::move(record);
        if (error)
            *error = m_error;
        return std::nullopt;
    }

private:
    const docdb::Value* find(const char* key) const;
    void fail(const char* key, const QString& why);

    template <class T>
    void read(const char* key, const docdb::Value& value, T& out)
    {
        QString why;
        if (!decode(value, out, why))
            fail(key, why.isEmpty() ? QStringLiteral(": hat den falschen Typ") : why);
    }

    const docdb::Map& m_fields;
    QString m_error;
};

// Builds the fields of one record in declaration order.
class Writer {
public:
    // Writes a value under its key; an empty optional writes nothing.
    template <class T>
    Writer& put(const char* key, const T& value)
    {
        m_fields.insert_or_assign(QString::fromLatin1(key), encode(value));
        return *this;
    }

    template <class T>
    Writer& put(const char* key, const std::optional<T>& value)
    {
        if (value)
            put(key, *value);
        return *this;
    }

    // The names a field list (see `write`) uses; they write as put does.
    template <class T>
    Writer& required(const char* key, const T& value)
    {
        return put(key, value);
    }

    template <class T>
    Writer& optional(const char* key, const std::optional<T>& value)
    {
        return put(key, value);
    }

    // Writes the date, or server time when it is empty.
    Writer& serverStamped(const char* key, const std::optional<docdb::Timestamp>& value);

    docdb::Map take() { return std::move(m_fields); }

private:
    docdb::Map m_fields;
};

// A record's stored fields are listed once, as a callable `fields(coder,
// record)` that hands each field to coder.required / optional /
// serverStamped; the Reader and the Writer both walk that list.
template <class T, class Fields>
docdb::Map write(const T& record, const Fields& fields)
{
    Writer writer;
    fields(writer, record);
    return writer.take();
}

// A new record whose document id is `id`.
template <class T>
T withId(const QString& id)
{
    T record;
    record.id = id;
    return record;
}

// `record` comes with its document id already set (when it has one).
template <class T, class Fields>
std::optional<T> read(T record, const docdb::Map& document, const Fields& fields, QString* error)
{
    Reader reader(document);
    fields(reader, record);
    return reader.result(std::move(record), error);
}

// The case of an enumeration whose raw value is exactly `raw` (case-sensitive);
// needs a `rawValue(E)` overload.
template <class E, size_t N>
std::optional<E> caseForRawValue(const std::array<E, N>& all, const QString& raw)
{
    for (E e : all) {
        if (rawValue(e) == raw)
            return e;
    }
    return std::nullopt;
}

} // namespace coding
