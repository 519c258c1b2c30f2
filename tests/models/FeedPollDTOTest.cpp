/*
 * Checks that a feed poll survives the trip to JSON and back, and which input is refused. A poll
 * travels as JSON text inside an attachment entry of type "poll", so the tests cover the JSON
 * alone first and then the search through a list of entries. Decoding returns an optional that is
 * empty on bad input. The end time is compared against a moment passed in, which keeps that test
 * independent of the clock.
 */
#include "models/FeedPollDTO.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Attachments = QList<QMap<QString, QString>>;

// The end time stays unset, so a test that needs one sets it itself.
FeedPollDTO samplePoll()
{
    FeedPollDTO poll;
    poll.question = QStringLiteral("Wann grillen wir?");
    poll.options = {{"A1", "Samstag", {"u1"}}, {"B2", "Sonntag", {}}};
    poll.allowMultipleAnswers = true;
    return poll;
}

} // namespace

TEST(FeedPollDTOTest, RoundTripWithAndWithoutEndTime)
{
    FeedPollDTO poll = samplePoll();
    const QByteArray open = poll.toJson();
    // An open poll leaves the key out altogether instead of writing null, though null is accepted
    // when reading.
    EXPECT_FALSE(QJsonDocument::fromJson(open).object().contains("endsAt"));
    EXPECT_EQ(FeedPollDTO::fromJson(open), poll);

    poll.endsAt = QDateTime(QDate(2026, 3, 5), QTime(14, 7), Qt::UTC);
    const QByteArray ending = poll.toJson();
    // The end is written in UTC with whole seconds and a "Z".
    EXPECT_EQ(QJsonDocument::fromJson(ending).object().value("endsAt").toString(), "2026-03-05T14:07:00Z");
    EXPECT_EQ(FeedPollDTO::fromJson(ending), poll);
}

TEST(FeedPollDTOTest, DecodingTable)
{
    struct Case {
        const char* json;
        bool decodes;
    };
    // Unknown keys are ignored at both levels, and a null "endsAt" counts as missing. A missing
    // required key or a wrong type refuses the whole poll, even inside a single option: the
    // numeric id 1 is not converted to text. An end time may carry an offset but no fractions of a
    // second, and an unreadable one is an error rather than a poll without end.
    const Case cases[] = {
        {R"({"question":"Q","options":[],"allowMultipleAnswers":false})", true},
        {R"({"question":"Q","options":[],"allowMultipleAnswers":false,"endsAt":null})", true},
        {R"({"question":"Q","options":[{"id":"1","text":"A","voterIds":[],"x":1}],"allowMultipleAnswers":true,"y":2})", true},
        {R"({"question":"Q","options":[],"allowMultipleAnswers":false,"endsAt":"2026-03-05T14:07:00+01:00"})", true},
        {R"({"question":"Q","options":[]})", false},
        {R"({"question":"Q","options":[{"id":"1","text":"A"}],"allowMultipleAnswers":false})", false},
        {R"({"question":"Q","options":[{"id":1,"text":"A","voterIds":[]}],"allowMultipleAnswers":false})", false},
        {R"({"question":"Q","options":[],"allowMultipleAnswers":"ja"})", false},
        {R"({"question":"Q","options":[],"allowMultipleAnswers":false,"endsAt":"2026-03-05T14:07:00.123Z"})", false},
        {R"({"question":"Q","options":[],"allowMultipleAnswers":false,"endsAt":"morgen"})", false},
        {R"([1,2])", false},
        {"kein json", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeedPollDTO::fromJson(c.json).has_value(), c.decodes) << c.json;

    const auto withOffset = FeedPollDTO::fromJson(
        R"({"question":"Q","options":[],"allowMultipleAnswers":false,"endsAt":"2026-03-05T14:07:00+01:00"})");
    // 14:07 at +01:00 is 13:07 in UTC, so the offset is applied and not just dropped.
    EXPECT_EQ(withOffset->endsAt, QDateTime(QDate(2026, 3, 5), QTime(13, 7), Qt::UTC));
}

TEST(FeedPollDTOTest, OnlyTheFirstPollEntryCounts)
{
    const QString first = QString::fromUtf8(samplePoll().toJson());
    FeedPollDTO other = samplePoll();
    other.question = "Zweite";
    const QString second = QString::fromUtf8(other.toJson());

    EXPECT_FALSE(FeedPollDTO::fromAttachments(std::nullopt));
    // The empty entry and the PDF are passed over, then the first of the two polls is taken.
    EXPECT_EQ(FeedPollDTO::fromAttachments(Attachments{{}, {{"type", "pdf"}, {"url", "https://x/a.pdf"}},
                                                       {{"type", "poll"}, {"json", first}},
                                                       {{"type", "poll"}, {"json", second}}})
                  ->question,
              "Wann grillen wir?");
    // A first poll entry without "json", or with a bad one, means no poll.
    EXPECT_FALSE(FeedPollDTO::fromAttachments(Attachments{{{"type", "poll"}}, {{"type", "poll"}, {"json", second}}}));
    // "{}" is valid JSON but lacks the required keys. The search ends at this entry and does not
    // move on to the good one behind it.
    EXPECT_FALSE(FeedPollDTO::fromAttachments(Attachments{{{"type", "poll"}, {"json", "{}"}}, {{"type", "poll"}, {"json", second}}}));
    // The type is matched with its exact case, so "Poll" is not a poll entry.
    EXPECT_FALSE(FeedPollDTO::fromAttachments(Attachments{{{"type", "Poll"}, {"json", first}}}));
    EXPECT_EQ(samplePoll().attachmentEntry().value("type"), "poll");
}

TEST(FeedPollDTOTest, EndIsStrictlyAfter)
{
    FeedPollDTO poll = samplePoll();
    // Without an end time a poll stays open at whatever moment is asked about.
    EXPECT_FALSE(poll.hasEnded(QDateTime::currentDateTimeUtc()));
    poll.endsAt = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
    // At 12:00:00 exactly the poll is still open; one second later it has ended.
    EXPECT_FALSE(poll.hasEnded(*poll.endsAt));
    EXPECT_TRUE(poll.hasEnded(poll.endsAt->addSecs(1)));
}
