#include "platform/docdb/Codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

} // namespace
