/*
 * Translates documents to JSON records and back without losing value types. On the way out, toJson
 * walks the fields and notes in one shared types object, under a JSON pointer, each value whose
 * kind JSON would lose; on the way in, fromJson rebuilds the same pointers and looks the notes up.
 * Both walks must therefore form pointers identically. fieldsOf checks a record's frame before any
 * payload value is read, and failures leave as LocalCodecError, so a caller gets a complete result
 * or none.
 */
#include "cache/LocalModelCodec.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

const QString kVersion = QStringLiteral("version");
const QString kDocumentId = QStringLiteral("documentId");
const QString kPayload = QStringLiteral("payload");
const QString kTypes = QStringLiteral("types");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kDouble = QStringLiteral("double");
const QString kBytes = QStringLiteral("bytes");

[[noreturn]] void corrupt()
{
    throw LocalCodecError(LocalCodecError::Kind::Corrupt,
                          QStringLiteral("Die Daten konnten nicht gelesen werden, da sie nicht das "
                                         "richtige Format haben."));
}

[[noreturn]] void undecodable(const QString& why)
{
    throw LocalCodecError(LocalCodecError::Kind::Decoding,
                          QStringLiteral("Der Datensatz konnte nicht gelesen werden: ") + why);
}

// Escapes a key as JSON Pointer requires, so that a key containing a slash cannot be taken for a
// nested path: "a/b~c" becomes "/a~1b~0c". The tilde has to go first; otherwise the tilde of a
// fresh "~1" would be escaped again, giving "~01".
QString pointerSegment(const QString& key)
{
    QString escaped = key;
    escaped.replace(QLatin1Char('~'), QLatin1String("~0"));
    escaped.replace(QLatin1Char('/'), QLatin1String("~1"));
    return QLatin1Char('/') + escaped;
}

// docdb value -> JSON, noting the pointers of values JSON cannot tell apart.
QJsonValue toJson(const docdb::Value& value, const QString& pointer, QJsonObject& types)
{
    using Kind = docdb::Value::Kind;
    switch (value.kind()) {
    case Kind::Null:
        return QJsonValue::Null;
    case Kind::Bool:
        return value.toBool();
    case Kind::Integer:
        // Integers carry no note: a number without one that is held as an integer is read back as
        // an integer.
        return qint64(value.toInteger());
    case Kind::Double:
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(value.toDouble()))
            throw LocalCodecError(LocalCodecError::Kind::Encoding,
                                  QStringLiteral("Eine Zahl ist nicht endlich: ") + pointer);
        // Without the note, a double of 3.0 could come back as the integer 3.
        types.insert(pointer, kDouble);
        return value.toDouble();
    case Kind::Timestamp: {
        const docdb::Timestamp& t = value.toTimestamp();
        types.insert(pointer, kTimestamp);
        // Seconds and nanoseconds merge into one number: 10 s and 500000000 ns become 10.5.
        return double(t.seconds) + double(t.nanoseconds) / 1e9;
    }
    case Kind::String:
        return value.toString();
    case Kind::Bytes:
        types.insert(pointer, kBytes);
        return QString::fromLatin1(value.toBytes().toBase64());
    case Kind::Array: {
        QJsonArray array;
        int index = 0;
        for (const docdb::Value& element : value.toArray())
            array.append(toJson(element, pointer + QLatin1Char('/') + QString::number(index++), types));
        return array;
    }
    case Kind::Map: {
        QJsonObject object;
        for (const auto& [key, element] : value.toMap())
            object.insert(key, toJson(element, pointer + pointerSegment(key), types));
        return object;
    }
    // A sentinel stands for an action at write time and has no value to store, so it ends in the
    // throw below.
    case Kind::Sentinel:
        break;
    }
    throw LocalCodecError(LocalCodecError::Kind::Encoding,
                          QStringLiteral("Ein Schreibplatzhalter kann nicht lokal gespeichert werden: ")
                              + pointer);
}

// floor keeps the fraction non-negative for dates before 1970 too: -0.25 splits into second -1 and
// 750000 microseconds. 1700000000.123 gives 123000 microseconds, hence exactly 123000000
// nanoseconds.
docdb::Timestamp timestampFromSeconds(double seconds)
{
    // Doubles near today's dates keep about a tenth of a microsecond; round to
    // whole microseconds so that millisecond dates come back exactly.
    const double whole = std::floor(seconds);
    int64_t micros = std::llround((seconds - whole) * 1e6);
    int64_t secs = int64_t(whole);
    // Rounding can reach a full second: 0.9999996 yields 1000000 microseconds, which carries over
    // to second 1 with 0 left, keeping nanoseconds below 1000000000.
    if (micros >= 1'000'000) {
        ++secs;
        micros -= 1'000'000;
    }
    return docdb::Timestamp { secs, int32_t(micros * 1000) };
}

docdb::Value fromJson(const QJsonValue& json, const QString& pointer, const QJsonObject& types)
{
    // An absent note reads as an empty string, which matches none of the type names.
    const QString type = types.value(pointer).toString();
    switch (json.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        if (type == kTimestamp)
            return timestampFromSeconds(json.toDouble());
        if (type == kDouble)
            return json.toDouble();
        const QVariant number = json.toVariant();
        // toVariant yields LongLong only for a number held as an integer, so an unmarked 3 becomes
        // an integer and 3.5 stays a double.
        if (number.typeId() == QMetaType::LongLong)
            return int64_t(number.toLongLong());
        return json.toDouble();
    }
    case QJsonValue::String: {
        if (type == kBytes) {
            // The strict option makes a stray character fail the record; the default would skip it
            // and return altered bytes.
            auto decoded = QByteArray::fromBase64Encoding(json.toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                undecodable(QStringLiteral("ungültiges Base64 unter ") + pointer);
            return *decoded;
        }
        if (type == kTimestamp)
            undecodable(QStringLiteral("Datum ist keine Zahl unter ") + pointer);
        return json.toString();
    }
    case QJsonValue::Array: {
        docdb::Array array;
        const QJsonArray source = json.toArray();
        array.reserve(source.size());
        // The index is the pointer segment, as in toJson, so the second element of "tags" is
        // looked up under "/tags/1".
        for (qsizetype i = 0; i < source.size(); ++i)
            array.push_back(fromJson(source.at(i), pointer + QLatin1Char('/') + QString::number(i), types));
        return array;
    }
    case QJsonValue::Object: {
        docdb::Map map;
        const QJsonObject source = json.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            map.emplace(it.key(), fromJson(it.value(), pointer + pointerSegment(it.key()), types));
        return map;
    }
    }
    return {};
}

} // namespace

// The UTF-8 copy is a member so that the pointer from what() lives as long as the exception. It is
// built from m_message, which is declared earlier and thus already set; the parameter has been
// moved from by then.
LocalCodecError::LocalCodecError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

QJsonObject LocalModelCodec::recordOf(const std::optional<QString>& documentId, const docdb::Map& fields)
{
    if (!documentId || documentId->isEmpty())
        throw LocalCodecError(LocalCodecError::Kind::Encoding,
                              QStringLiteral("Ein Dokument ohne ID kann nicht lokal gespeichert werden."));
    QJsonObject types;
    QJsonObject payload;
    for (const auto& [key, value] : fields)
        payload.insert(key, toJson(value, pointerSegment(key), types));
    QJsonObject record {
        { kVersion, version },
        { kDocumentId, *documentId },
        { kPayload, payload },
    };
    // A record of plain values omits the key, and fieldsOf reads a missing one as an empty object.
    if (!types.isEmpty())
        record.insert(kTypes, types);
    return record;
}

LocalModelCodec::Fields LocalModelCodec::fieldsOf(const QJsonValue& json)
{
    const QJsonObject record = json.toObject();
    // toObject gives an empty object for any other JSON type, so nothing is thrown until this
    // check.
    if (!json.isObject() || record.isEmpty())
        corrupt();
    if (!record.value(kPayload).isObject())
        corrupt();
    const QJsonValue versionValue = record.value(kVersion);
    // Only the number 1 passes; a string "1" or a version 2 makes the record corrupt instead of
    // being half understood.
    if (!versionValue.isDouble() || versionValue.toDouble() != version)
        corrupt();
    const QJsonValue documentId = record.value(kDocumentId);
    if (!documentId.isString() || documentId.toString().isEmpty())
        undecodable(QStringLiteral("keine Dokument-ID"));
    const QJsonObject types = record.value(kTypes).toObject();
    Fields fields { documentId.toString(), {} };
    const QJsonObject payload = record.value(kPayload).toObject();
    for (auto it = payload.begin(); it != payload.end(); ++it)
        fields.payload.emplace(it.key(), fromJson(it.value(), pointerSegment(it.key()), types));
    return fields;
}

QByteArray LocalModelCodec::serialize(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray LocalModelCodec::serialize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonValue LocalModelCodec::parse(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Empty input is a parse error as well, so an empty file throws here and is not taken for an
    // empty list.
    if (error.error != QJsonParseError::NoError)
        throw LocalCodecError(LocalCodecError::Kind::Json,
                              QStringLiteral("Die Datei ist kein gültiges JSON: ") + error.errorString());
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

QJsonArray LocalModelCodec::parseArray(const QByteArray& data)
{
    const QJsonValue top = parse(data);
    if (!top.isArray())
        corrupt();
    return top.toArray();
}
