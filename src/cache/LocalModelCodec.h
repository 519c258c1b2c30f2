#pragma once

#include "platform/docdb/Value.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

// A failure of the local record format. Every failure fails the whole
// operation: no partial list, no skipped record.
class LocalCodecError : public std::exception {
public:
    enum class Kind {
        Corrupt,  // not a record, wrong version, top level not an array
        Encoding, // a document that cannot be written (no id, a write sentinel)
        Decoding, // a payload the record type rejects
        Json,     // bytes that are not JSON
        Io,       // a file that exists but cannot be read
    };
    LocalCodecError(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    const QString& localizedDescription() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

// The versioned record format of the local document caches. A record is
// {"version": 1, "documentId": id, "payload": fields}: the payload holds the
// document's stored keys with dates as seconds since 1970 (fraction kept) and
// bytes as Base64. Because JSON numbers and strings cannot say whether they
// were a date, a floating-point value or bytes, the record also carries
// "types", a map from JSON pointer to "timestamp", "double" or "bytes" for
// the values that need it; readers without it see plain numbers and strings.
//
// Record types provide `std::optional<QString> id`, `docdb::Map toDocument()`
// and `static std::optional<T> fromDocument(id, fields, QString* error)`.
class LocalModelCodec {
public:
    static constexpr int version = 1;

    // One record of a document. A document without id cannot be read back,
    // so it fails here instead of making the whole file unreadable.
    template <typename T>
    static QJsonObject record(const T& document)
    {
        return recordOf(document.id, document.toDocument());
    }

    // The records of a list, in list order.
    template <typename T>
    static QJsonArray records(const QList<T>& documents)
    {
        QJsonArray array;
        for (const T& document : documents)
            array.append(record(document));
        return array;
    }

    // A list file: a JSON array of records in list order.
    template <typename T>
    static QByteArray encode(const QList<T>& documents)
    {
        return serialize(records(documents));
    }

    // One document from one parsed record.
    template <typename T>
    static T model(const QJsonValue& record)
    {
        const Fields fields = fieldsOf(record);
        QString why;
        if (auto document = T::fromDocument(fields.documentId, fields.payload, &why))
            return std::move(*document);
        throw LocalCodecError(LocalCodecError::Kind::Decoding,
                              QStringLiteral("Der Datensatz konnte nicht gelesen werden: ") + why);
    }

    // The documents of parsed records; the first bad record fails them all.
    template <typename T>
    static QList<T> models(const QJsonArray& records)
    {
        QList<T> documents;
        documents.reserve(records.size());
        for (const QJsonValue& record : records)
            documents.append(model<T>(record));
        return documents;
    }

    // A whole list file.
    template <typename T>
    static QList<T> decode(const QByteArray& data)
    {
        return models<T>(parseArray(data));
    }

    // The untyped steps, shared by every record type.
    struct Fields {
        QString documentId;
        docdb::Map payload;
    };
    static QJsonObject recordOf(const std::optional<QString>& documentId, const docdb::Map& fields);
    static Fields fieldsOf(const QJsonValue& record);
    static QByteArray serialize(const QJsonArray& array);
    static QByteArray serialize(const QJsonObject& object);
    static QJsonValue parse(const QByteArray& data);
    static QJsonArray parseArray(const QByteArray& data);
};
