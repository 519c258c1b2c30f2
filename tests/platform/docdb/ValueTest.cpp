/*
 * Checks the value type on its own, without an engine: how values of different kinds sort, when an
 * integer equals a double, how timestamps split into seconds and nanoseconds, and how a dotted
 * path walks through nested maps.
 */
#include "platform/docdb/Value.h"

#include <gtest/gtest.h>

using docdb::Array;
using docdb::Map;
using docdb::Timestamp;
using docdb::Value;

TEST(Value, TotalOrderAcrossKinds)
{
    // null < bool < numbers < timestamps < strings < bytes < arrays < maps
    const std::vector<Value> ascending = {
        Value(),
        Value(false),
        Value(true),
        Value(-1.5),
        Value(int64_t(0)),
        Value(0.5),
        Value(int64_t(2)),
        Value(Timestamp{1, 0}),
        Value(Timestamp{1, 1}),
        Value(QStringLiteral("")),
        Value(QStringLiteral("a")),
        Value(QStringLiteral("\uffff")),
        Value(QStringLiteral("\U0001F600")), // beyond the BMP sorts after U+FFFF
        Value(QByteArray("\x00", 1)),
        Value(Array{}),
        Value(Array{Value(1)}),
        Value(Map{}),
        Value(Map{{QStringLiteral("a"), Value(1)}}),
    };
    // Compares neighbours only; the order of the whole list follows if less-than is transitive.
    for (size_t i = 0; i + 1 < ascending.size(); ++i)
        EXPECT_LT(ascending[i], ascending[i + 1]) << i << ": " << ascending[i].debugString().toStdString()
                                                  << " vs " << ascending[i + 1].debugString().toStdString();
}

TEST(Value, NumbersCompareByValueAcrossIntegerAndDouble)
{
    EXPECT_EQ(Value(int64_t(3)), Value(3.0));
    EXPECT_LT(Value(int64_t(3)), Value(3.5));
    // A double converts only when it is a whole number.
    EXPECT_EQ(Value(3.0).asInteger(), std::optional<int64_t>(3));
    EXPECT_EQ(Value(3.5).asInteger(), std::nullopt);
}

TEST(Value, TimestampRoundTripsThroughDateTimeAtMillisecondPrecision)
{
    // Nanoseconds count forward from the second, also before the epoch: -1 ms is -1 s plus
    // 999,000,000 ns.
    const Timestamp t = Timestamp::fromMSecsSinceEpoch(-1);
    EXPECT_EQ(t.seconds, -1);
    EXPECT_EQ(t.nanoseconds, 999'000'000);
    EXPECT_EQ(Timestamp::fromDateTime(t.toDateTime()), t);
}

TEST(Value, DottedPathReadsNestedMaps)
{
    const Map fields{{QStringLiteral("poll"), Value(Map{{QStringLiteral("options"), Value(Array{Value(1)})}})}};
    ASSERT_NE(docdb::valueAtPath(fields, QStringLiteral("poll.options")), nullptr);
    EXPECT_EQ(docdb::valueAtPath(fields, QStringLiteral("poll.missing")), nullptr);
    // The path goes on past an array here, which gives null just like a missing key.
    EXPECT_EQ(docdb::valueAtPath(fields, QStringLiteral("poll.options.x")), nullptr);
}
