#include "platform/docdb/Codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace docdb;

namespace {

std::vector<Value> sampleValues()
{
    return {
        Value(),
        Value(false),
        Value(true),
        Value(std::nan("")),
        Value(-std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<int64_t>::min()),
        Value(std::numeric_limits<int64_t>::min() + 1), // shares its double with the minimum
        Value(-9223372036854775808.0),
        Value(-1.5),
        Value(int64_t(-1)),
        Value(-0.0),
        Value(int64_t(0)),
        Value(0.5),
        Value(int64_t(3)),
        Value(3.0),
        Value(int64_t(9007199254740993)), // 2^53 + 1: shares its double with 2^53
        Value(9007199254740992.0),
        Value(std::numeric_limits<int64_t>::max() - 1), // shares its double (2^63) with the maximum
        Value(std::numeric_limits<int64_t>::max()),
        Value(9223372036854775808.0),
        Value(Timestamp{-5, 10}),
        Value(Timestamp{1, 0}),
        Value(Timestamp{1, 1}),
        Value(QString()),
        Value(QStringLiteral("a")),
        Value(QString::fromUtf8("a\0b", 3)),
        Value(QStringLiteral("ab")),
        Value(QStringLiteral("\uffff")),
        Value(QStringLiteral("\U0001F600")),
        Value(QByteArray()),
        Value(QByteArray("\x00", 1)),
        Value(QByteArray("\x00\x00", 2)),
        Value(QByteArray("\x01", 1)),
        Value(Array{}),
        Value(Array{Value()}),
        Value(Array{1}),
        Value(Array{1, 2}),
        Value(Array{2}),
        Value(Map{}),
        Value(Map{{"a", 1}}),
        Value(Map{{"a", 1}, {"b", 0}}),
        Value(Map{{"a", 2}}),
        Value(Map{{"b", 0}}),
    };
}

TEST(Codec, IndexKeysOrderLikeValues)
{
    const auto values = sampleValues();
    for (const Value& a : values)
        for (const Value& b : values) {
            const int byValue = compare(a, b) < 0 ? -1 : (compare(a, b) > 0 ? 1 : 0);
            const int c = codec::indexKey(a).compare(codec::indexKey(b));
            const int byKey = c < 0 ? -1 : (c > 0 ? 1 : 0);
            EXPECT_EQ(byValue, byKey) << a.debugString().toStdString() << " vs " << b.debugString().toStdString();
        }
}

TEST(Codec, FieldsRoundTripExactly)
{
    Map fields;
    int i = 0;
    for (const Value& v : sampleValues())
        fields.emplace(QStringLiteral("f%1").arg(i++), v);
    fields.emplace("nested", Map{{"when", Timestamp{1700000000, 123456789}}, {"list", Array{"x", 2.5}}});
    fields.emplace("union", Value::arrayUnion({1, "a"}));
    fields.emplace("remove", Value::arrayRemove({2}));
    fields.emplace("server", Value::serverTimestamp());
    fields.emplace("gone", Value::deleteField());

    const auto decoded = codec::decodeFields(codec::encodeFields(fields));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), fields.size());
    for (const auto& [k, v] : fields) {
        ASSERT_TRUE(decoded->count(k)) << k.toStdString();
        EXPECT_EQ(decoded->at(k).kind(), v.kind()) << k.toStdString();
        EXPECT_EQ(decoded->at(k), v) << k.toStdString();
    }
    EXPECT_EQ(decoded->at("nested").toMap().at("when").toTimestamp(), (Timestamp{1700000000, 123456789}));
}

TEST(Codec, RejectsTruncatedOrForeignBytes)
{
    const QByteArray good = codec::encodeFields({{"a", "text"}, {"b", Array{1, 2, 3}}});
    for (qsizetype n = 1; n < good.size(); ++n)
        EXPECT_FALSE(codec::decodeFields(good.left(n))) << n;
    EXPECT_FALSE(codec::decodeFields(good + "x"));
    EXPECT_FALSE(codec::decodeFields(QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)));
}

// Fields kept encoded must be refused exactly where decoding refuses them:
// a document accepted unread and found broken later would be lost silently.
TEST(Codec, SharedDecodingAcceptsWhatDecodingAccepts)
{
    Map fields{{"a", "text"}, {"b", Array{1, 2.5, Timestamp{7, 8}}}, {"c", Map{{"d", QByteArray("xy")}}},
               {"e", Value::arrayUnion({true})}, {"f", Value()}};
    const QByteArray good = codec::encodeFields(fields);
    QByteArray deep = QByteArray("\x01\x01" "a", 3);
    for (int i = 0; i < 120; ++i)
        deep += QByteArray("\x08\x01", 2); // arrays of one element, nested past the depth bound
    deep += char(0);
    std::vector<QByteArray> cases{good, good + "x", QByteArray(), QByteArray("\x00", 1),
                                  QByteArray("\x01\x01" "a\x05\x00\xff\xff\xff\xff\x0f", 10), // nanoseconds too large
                                  QByteArray("\x01\x01" "a\x42", 4),                          // unknown tag
                                  deep};
    for (qsizetype n = 0; n < good.size(); ++n)
        cases.push_back(good.left(n));
    // Every byte of a good encoding changed to a few telling values.
    for (qsizetype i = 0; i < good.size(); ++i)
        for (char c : {char(0), char(1), char(0x7f), char(0x80), char(0xff), char(good[i] + 1)}) {
            QByteArray changed = good;
            changed[i] = c;
            cases.push_back(changed);
        }
    for (const QByteArray& bytes : cases) {
        const auto decoded = codec::decodeFields(bytes);
        const auto shared = codec::decodeShared(bytes);
        ASSERT_EQ(decoded.has_value(), shared.has_value()) << bytes.toHex().toStdString();
        if (decoded)
            EXPECT_EQ(shared->get(), *decoded) << bytes.toHex().toStdString();
    }
}

TEST(Codec, SharedFieldsDecodeWhenReadAndKeepTheirBytesUntilChanged)
{
    const Map fields{{"text", "Hallo"}, {"list", Array{"u1", "u2"}}, {"n", 3}};
    const QByteArray bytes = codec::encodeFields(fields);
    auto shared = codec::decodeShared(bytes);
    ASSERT_TRUE(shared);
    SharedMap copy = *shared;
    EXPECT_FALSE(copy.isDecoded());
    // Stored again as read, without being decoded.
    EXPECT_EQ(codec::encodeShared(copy), bytes);
    EXPECT_FALSE(shared->isDecoded());
    // Equal to the same bytes read twice, and to the fields they hold.
    EXPECT_TRUE(*codec::decodeShared(bytes) == copy);
    EXPECT_TRUE(copy == SharedMap(fields));
    EXPECT_TRUE(copy.isDecoded());
    EXPECT_TRUE(shared->isDecoded()); // one decoding for every copy
    EXPECT_EQ(shared->get(), fields);

    // A change leaves the other copy and the old bytes behind.
    copy["n"] = 4;
    EXPECT_EQ(shared->at("n"), Value(3));
    EXPECT_EQ(codec::encodeShared(*shared), bytes);
    EXPECT_EQ(codec::decodeFields(codec::encodeShared(copy))->at("n"), Value(4));
    EXPECT_FALSE(copy == *shared);

    // A change of the only holder forgets the bytes too.
    SharedMap only = *codec::decodeShared(bytes);
    only.edit().erase("list");
    EXPECT_TRUE(only.encoded().isEmpty());
    EXPECT_EQ(codec::decodeFields(codec::encodeShared(only))->size(), 2u);
    EXPECT_EQ(std::move(only).take().size(), 2u);

    // Taken or shared fields are the decoded ones.
    EXPECT_EQ(std::move(*codec::decodeShared(bytes)).take(), fields);
    EXPECT_EQ(*codec::decodeShared(bytes)->share(), fields);
}

// Snapshots are read on several threads: the first reads of still encoded
// fields decode them once and all see the same map.
TEST(Codec, SharedFieldsReadOnManyThreadsAtOnce)
{
    Map fields;
    for (int i = 0; i < 200; ++i)
        fields.emplace(QStringLiteral("f%1").arg(i), Array{i, QStringLiteral("wert %1").arg(i)});
    for (int round = 0; round < 20; ++round) {
        const SharedMap shared = *codec::decodeShared(codec::encodeFields(fields));
        std::vector<const Map*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < seen.size(); ++t)
            threads.emplace_back([&, t] { seen[t] = &shared.get(); });
        for (auto& t : threads)
            t.join();
        for (const Map* m : seen)
            EXPECT_EQ(m, seen.front());
        EXPECT_EQ(*seen.front(), fields);
    }
}

} // namespace
