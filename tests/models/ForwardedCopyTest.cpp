#include "Decode.h"
#include "Documents.h"

#include "models/Message.h"

#include <gtest/gtest.h>

#include <functional>

using namespace docs;

namespace {

// Both arguments are optionals with defaults, so leaving one out gives a filled field while
// passing std::nullopt explicitly gives an empty one.
UserProfile sender(std::optional<QString> id = QStringLiteral("me"),
                   std::optional<QString> avatar = QStringLiteral("https://example.org/me.jpg"))
{
    UserProfile p;
    p.id = id;
    p.fullName = QStringLiteral("Marie Weiterleiterin");
    p.username = QStringLiteral("marie");
    p.avatarUrl = avatar;
    return p;
}

// The decode result is dereferenced unchecked, so the document must be decodable. The id "orig-1"
// gives every original an id, without which the check that the copy has none would prove nothing.
Message fromDoc(const Map& doc)
{
    return *decodeAs<Message>(doc, nullptr, QStringLiteral("orig-1"));
}

// Passed in rather than read from a clock, so the copy's createdAt can be compared for exact
// equality.
const Timestamp kNow { 1'800'000'000, 5'000'000 };

} // namespace

TEST(ForwardedCopy, DropsPerChatStateAndKeepsContent)
{
    Map doc = fullMessage();
    doc.erase("todoListNotification"); // turns the text into a to-do text; checked below
    const Message original = fromDoc(doc);
    // Guards the absence checks below: if the fixture lost its reactions, reply or edit time, they
    // would pass without anything having been dropped.
    ASSERT_TRUE(original.reactions && original.replyTo && original.editedAt);

    const Message copy = original.forwardedCopy(sender(), QStringLiteral("target"), kNow);
    EXPECT_FALSE(copy.id.has_value());
    EXPECT_EQ(copy.senderId, "me");
    EXPECT_EQ(copy.senderName, "Marie Weiterleiterin");
    EXPECT_EQ(copy.senderAvatarUrl, "https://example.org/me.jpg");
    EXPECT_EQ(copy.text, original.text);
    EXPECT_EQ(copy.mediaUrls, original.mediaUrls);
    EXPECT_EQ(copy.attachmentUrls, original.attachmentUrls);
    EXPECT_EQ(copy.createdAt, kNow);
    EXPECT_EQ(copy.groupId, "target");
    EXPECT_EQ(copy.chatEvent, original.chatEvent);
    // The fields have different types, so only their has_value() results can share one list.
    for (bool absent : {copy.deliveredTo.has_value(), copy.readBy.has_value(), copy.recipientIds.has_value(),
                        copy.sentAt.has_value(), copy.pendingWrites.has_value(), copy.mentionedUserIds.has_value(),
                        copy.replyTo.has_value(), copy.reactions.has_value(), copy.editedAt.has_value(),
                        copy.isDeleted.has_value(), copy.deletedAt.has_value(),
                        copy.todoListNotification.has_value()})
        EXPECT_FALSE(absent);
    EXPECT_EQ(copy.isForwarded, true);

    // Nothing of the removed state reaches the stored document.
    const Map stored = copy.toDocument();
    // A count of 0 means the key is missing altogether; a key written with a null value would fail
    // here.
    for (const char* key : {"id", "deliveredTo", "readBy", "recipientIds", "sentAt", "mentionedUserIds", "replyTo",
                            "reactions", "editedAt", "isDeleted", "deletedAt", "pendingWrites"})
        EXPECT_EQ(stored.count(key), 0u) << key;
}

TEST(ForwardedCopy, PerKindChanges)
{
    // Each case adds its fields to a minimal message, and check looks at the forwarded copy, not
    // at the original.
    const struct {
        const char* name;
        Map fields;
        // Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only the
        // lambda, so the remaining cases still run.
        std::function<void(const Message&)> check;
    } cases[] = {
        {"poll votes emptied, rest kept", {{"poll", Map(edited(poll(), "endsAt", Value(kT3)))}},
         [](const Message& c) {
             ASSERT_TRUE(c.poll);
             EXPECT_EQ(c.poll->question, "Wann treffen wir uns?");
             ASSERT_EQ(c.poll->options.size(), 2);
             EXPECT_EQ(c.poll->options[0].id, "A");
             EXPECT_EQ(c.poll->options[0].text, "Antwort A");
             // The voters go but the options stay with their ids and texts, so the copy starts as
             // the same poll without votes.
             for (const PollOption& o : c.poll->options)
                 EXPECT_TRUE(o.voterIds.isEmpty());
             EXPECT_EQ(c.poll->endsAt, kT3);
         }},
        {"live location becomes one-time",
         {{"sharedLocation", Map{{"latitude", 52.5}, {"longitude", 13.25}, {"address", "Hauptstraße 1"},
                                 {"shareMode", "live"}, {"expiresAt", kT3}, {"lastUpdatedAt", kT2},
                                 {"userId", "u1"}, {"groupId", "g1"}}}},
         [](const Message& c) {
             ASSERT_TRUE(c.sharedLocation);
             EXPECT_EQ(c.sharedLocation->shareMode, "oneTime");
             EXPECT_DOUBLE_EQ(c.sharedLocation->latitude, 52.5);
             EXPECT_DOUBLE_EQ(c.sharedLocation->longitude, 13.25);
             EXPECT_EQ(c.sharedLocation->address, "Hauptstraße 1");
             EXPECT_EQ(c.sharedLocation->lastUpdatedAt, kT2);
             // Tests whether the optionals are set, not their content: even an empty userId or
             // groupId text would count as present.
             EXPECT_FALSE(c.sharedLocation->expiresAt || c.sharedLocation->userId || c.sharedLocation->groupId);
         }},
        {"to-do notice with tasks",
         {{"text", "ignored"},
          {"todoListNotification",
           Map{{"title", "Gemeindefest"}, {"preview", "nicht genutzt"},
               {"tasks", Array{Map{{"title", "Stühle"}, {"isCompleted", true}},
                               Map{{"title", "Kaffee"}, {"isCompleted", false}}, Map{}}}}}},
         [](const Message& c) {
             EXPECT_FALSE(c.todoListNotification);
             // The notice becomes plain text that replaces the stored "ignored". The title ends
             // the first line, then each task gets its own: "Stühle" is completed and gets the
             // check mark, "Kaffee" the circle. The empty map still yields a circle with an empty
             // title, and no newline follows the last task. The preview plays no part because a
             // task list exists.
             EXPECT_EQ(c.text, QStringLiteral("Aufgaben (Kopie): Gemeindefest\n\u2713 Stühle\n\u25CB Kaffee\n\u25CB "));
         }},
        {"to-do notice without title, empty task list",
         {{"todoListNotification", Map{{"tasks", Array{}}}}},
         [](const Message& c) { EXPECT_EQ(c.text, QStringLiteral("Aufgaben (Kopie): To-Do Liste\n")); }},
        {"to-do notice without tasks uses its preview",
         {{"todoListNotification", Map{{"title", "Putzen"}, {"preview", "Fenster, Boden"}}}},
         [](const Message& c) { EXPECT_EQ(c.text, QStringLiteral("Aufgaben (Kopie): Putzen\nFenster, Boden")); }},
        {"to-do notice without tasks or preview", {{"todoListNotification", Map{}}},
         [](const Message& c) { EXPECT_EQ(c.text, QStringLiteral("Aufgaben (Kopie): To-Do Liste\n")); }},
        {"forwarded again stays forwarded", {{"isForwarded", true}, {"text", "Hi"}},
         [](const Message& c) { EXPECT_EQ(c.isForwarded, true); }},
        {"deleted flag false is dropped too", {{"isDeleted", false}, {"text", "Hi"}},
         [](const Message& c) { EXPECT_FALSE(c.isDeleted.has_value()); }},
        {"event card unchanged",
         {{"chatEvent", Map{{"title", "Fest"}, {"description", ""}, {"startDate", kT2}, {"endDate", kT3},
                            {"isChatOnly", true}}}},
         [](const Message& c) {
             ASSERT_TRUE(c.chatEvent);
             EXPECT_EQ(c.chatEvent->title, "Fest");
             EXPECT_TRUE(c.chatEvent->isChatOnly);
             EXPECT_EQ(c.actionPreview(), "Termin: Fest");
         }},
        {"photo only previews as media", {{"mediaUrls", QStringList{"m"}}},
         [](const Message& c) { EXPECT_EQ(c.actionPreview(), "Foto / Video"); }},
        {"file only previews as attachment", {{"attachmentUrls", QStringList{"f"}}},
         [](const Message& c) { EXPECT_EQ(c.actionPreview(), "Anhang"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Map doc = message();
        // Merging keeps the value doc already has when both maps hold a key. It also takes entries
        // out of its source, hence the copy of the const case's fields.
        doc.merge(Map(c.fields));
        const Message original = fromDoc(doc);
        c.check(original.forwardedCopy(sender(), QStringLiteral("t"), kNow));
    }
}

TEST(ForwardedCopy, SenderWithoutIdOrAvatar)
{
    // The two absent values end differently: senderId is a required key of message documents and
    // becomes an empty text, while the avatar simply stays unset.
    const Message copy = fromDoc(fullMessage()).forwardedCopy(sender(std::nullopt, std::nullopt), "t", kNow);
    EXPECT_EQ(copy.senderId, "");
    EXPECT_FALSE(copy.senderAvatarUrl.has_value());
}
