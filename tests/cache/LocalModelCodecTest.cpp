/*
 * Pins the JSON format of cached documents: an array of records, each with a version, a documentId
 * and a payload that holds the fields. Some tests encode a model and look into the raw JSON;
 * others bend a good record and decode it. A file decodes as a whole or throws LocalCodecError,
 * whose kind tells broken JSON, a wrong record structure and wrong field values apart. Unknown
 * keys are the one deviation that is let through.
 */
#include "cache/LocalModelCodec.h"
#include "models/ChurchRoom.h"
#include "models/Message.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

ChurchRoom room(const QString& id, const QString& name)
{
    ChurchRoom r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.name = name;
    r.details = QStringLiteral("Beamer");
    r.capacity = 40;
    // Half a second has an exact binary form, so the date comes through a double without rounding.
    r.createdAt = docdb::Timestamp { 1'700'000'000, 500'000'000 };
    return r;
}

// Bytes that hold no array give an empty one, which the size check of the caller then catches.
QJsonArray parsed(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).array();
}

} // namespace

TEST(LocalModelCodec, ListRoundTripKeepsIdsOrderAndFields)
{
    // r2 stands before r1, so an encoder that sorted by id would be noticed.
    const QList<ChurchRoom> rooms { room("r2", "Saal"), room("r1", "Küche") };
    const QByteArray bytes = LocalModelCodec::encode(rooms);

    const QJsonArray records = parsed(bytes);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0]["documentId"].toString(), "r2");
    EXPECT_EQ(records[1]["documentId"].toString(), "r1");
    EXPECT_EQ(records[0]["version"].toInt(), 1);
    // The id is kept only in documentId. Decoding must put it back into the model, or the
    // comparison of the lists below fails.
    EXPECT_FALSE(records[0]["payload"].toObject().contains("id"));
    // The date is seconds since 1970 with its fraction.
    EXPECT_DOUBLE_EQ(records[0]["payload"]["createdAt"].toDouble(), 1'700'000'000.5);

    EXPECT_EQ(LocalModelCodec::decode<ChurchRoom>(bytes), rooms);
    EXPECT_TRUE(LocalModelCodec::decode<ChurchRoom>("[]").isEmpty());
}

TEST(LocalModelCodec, MessageWithoutOptionalsHasOnlyRequiredKeys)
{
    Message message;
    message.id = QStringLiteral("m1");
    message.senderId = QStringLiteral("u1");
    message.senderName = QStringLiteral("Anna");
    message.createdAt = docdb::Timestamp { 1'700'000'000, 0 };
    const QJsonObject payload = LocalModelCodec::record(message)["payload"].toObject();
    // keys() returns the names in sorted order. Fields that are not set leave no key at all, not
    // even a null.
    EXPECT_EQ(payload.keys(), QStringList({ "createdAt", "senderId", "senderName" }));
    // value(0) gives a default message if nothing was decoded, so the comparison fails instead of
    // reading past the end.
    EXPECT_EQ(LocalModelCodec::decode<Message>(LocalModelCodec::encode(QList { message })).value(0), message);
}

TEST(LocalModelCodec, DocumentWithoutIdFailsTheSave)
{
    ChurchRoom noId = room("x", "Saal");
    noId.id.reset();
    try {
        // The sound room comes first, which shows that one document without an id stops the
        // encoding of all of them.
        LocalModelCodec::encode(QList { room("r1", "Saal"), noId });
        FAIL() << "encoding succeeded";
    } catch (const LocalCodecError& error) {
        EXPECT_EQ(error.kind(), LocalCodecError::Kind::Encoding);
    }
}

TEST(LocalModelCodec, OneBadRecordFailsTheWholeFile)
{
    const QJsonObject valid = LocalModelCodec::record(room("r1", "Saal"));
    // Builds a file of two records, the untouched one first and the changed one second. A failure
    // therefore shows that a good neighbour does not save the file. An undefined value stands for
    // removing the key.
    auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject record = valid;
        if (value.isUndefined())
            record.remove(key);
        else
            record.insert(key, value);
        return QJsonDocument(QJsonArray { valid, record }).toJson();
    };
    const struct {
        const char* name;
        QByteArray file;
        // Faults in the structure of a record or file are Corrupt, including a version given as
        // text, which is not converted. A bad id or a missing field is Decoding, and text that
        // does not parse is Json.
        LocalCodecError::Kind kind;
    } cases[] = {
        { "version 2", with("version", 2), LocalCodecError::Kind::Corrupt },
        { "version as text", with("version", "1"), LocalCodecError::Kind::Corrupt },
        { "no version", with("version", QJsonValue::Undefined), LocalCodecError::Kind::Corrupt },
        { "payload not an object", with("payload", "x"), LocalCodecError::Kind::Corrupt },
        { "documentId null", with("documentId", QJsonValue::Null), LocalCodecError::Kind::Decoding },
        { "empty record", "[{}]", LocalCodecError::Kind::Corrupt },
        { "top level object", "{\"a\":1}", LocalCodecError::Kind::Corrupt },
        { "not JSON", "[{\"version\":", LocalCodecError::Kind::Json },
        { "payload missing a required key",
          QJsonDocument(QJsonArray { QJsonObject { { "version", 1 }, { "documentId", "r" },
                                                   { "payload", QJsonObject { { "name", "x" } } } } })
              .toJson(),
          LocalCodecError::Kind::Decoding },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LocalModelCodec::decode<ChurchRoom>(c.file);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const LocalCodecError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
}

TEST(LocalModelCodec, ExtraKeysAreIgnored)
{
    QJsonObject record = LocalModelCodec::record(room("r1", "Saal"));
    record.insert("extra", true);
    QJsonObject payload = record["payload"].toObject();
    payload.insert("unknownField", "x");
    // toObject() returned a copy, so the changed payload has to be put back into the record.
    record.insert("payload", payload);
    EXPECT_EQ(LocalModelCodec::model<ChurchRoom>(record), room("r1", "Saal"));
}
