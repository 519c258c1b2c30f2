/*
 * Tests how the record types translate between stored document maps and C++ structs. Coder wraps
 * decoding and encoding of one type behind common function signatures, so tables can mix record
 * types and run the same steps on each. One table demands that a decoded document encodes back
 * unchanged, the other that a single unfit field rejects the record with an exact error. The
 * remaining tests cover ids taken from the path, null and empty values, whole numbers, posts read
 * as two types, server timestamps and equality.
 */
#include "Decode.h"
#include "Documents.h"

#include "models/ChannelJoinRequest.h"
#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "models/Church.h"
#include "models/ChurchRoom.h"
#include "models/Event.h"
#include "models/FeedComment.h"
#include "models/FeedPost.h"
#include "models/Message.h"
#include "models/RoomReservation.h"
#include "models/SharedFileItem.h"
#include "models/TodoItem.h"
#include "models/TodoListSettings.h"
#include "models/UserProfile.h"

#include <gtest/gtest.h>

#include <functional>

using namespace docs;

namespace {

// Decoding a document, and encoding the decoded record again when the record
// is encodable at all.
struct Coder {
    std::function<std::optional<QString>(const Map&)> failure; // nothing when it decodes
    std::function<std::optional<Map>(const Map&)> roundTrip;
};

// Hides T behind std::function so that unrelated record types fit in one array. The lambdas
// capture nothing, so a Coder can be copied and kept freely.
template <class T>
Coder coderFor()
{
    Coder c;
    c.failure = [](const Map& doc) -> std::optional<QString> {
        QString error;
        // The error text is returned even if it were empty, so a set result always means that
        // decoding failed.
        if (decodeAs<T>(doc, &error))
            return std::nullopt;
        return error;
    };
    c.roundTrip = [](const Map& doc) -> std::optional<Map> {
        if constexpr (requires(const T& t) { t.toDocument(); }) {
            if (const auto record = decodeAs<T>(doc))
                return record->toDocument();
        }
        return std::nullopt;
    };
    return c;
}

// The document is both the input and the expected output of the round trip.
struct RoundTripCase {
    const char* name;
    Coder coder;
    Map document;
};

} // namespace

// Encoding what was decoded gives the stored document back key for key: no
// "id", no nulls, no key for an empty optional field, nanoseconds kept.
TEST(RecordCoding, DecodedDocumentsEncodeBackUnchanged)
{
    Map fullRoom = edited(room(), "capacity", Value(40));
    Map fullReservation = edited(edited(reservation(), "eventId", Value("e1")),
                                 "bookingGroupId", Value("b1"));
    Map fullProfile = profile();
    // insert leaves existing keys alone, so these values take effect only as long as profile()
    // doesn't contain the keys itself.
    fullProfile.insert({ { "churchId", "c1" },
                         { "avatarUrl", "https://example.org/p.jpg" },
                         { "joinedChannelIds", QStringList { "ch1" } } });
    Map fullChurch = church();
    // The empty icsUrls list must come back as an empty list; an encoder that skipped empty lists
    // would fail here.
    fullChurch.insert({ { "logoUrl", "https://example.org/l.png" },
                        { "icsUrl", "https://example.org/a.ics" },
                        { "icsUrls", QStringList {} },
                        { "eventLocations", QStringList { "Saal" } } });
    // post() has no authorName, which FeedPost requires, so even the minimal feed post has to add
    // it.
    Map fullFeedPost = edited(post(), "authorName", Value("Anna"));
    // The empty reactions map is deliberate: it has to be written back as a key, unlike a field
    // that was never set.
    fullFeedPost.insert({ { "churchName", "Gemeinde Nord" },
                          { "authorImageUrl", "https://example.org/a.jpg" },
                          { "attachments", Array { Map { { "type", "poll" }, { "json", "{}" } } } },
                          { "reactions", Map {} },
                          { "subject", "Ankündigung" },
                          { "taggedChannelId", "ch1" },
                          { "taggedChannelName", "Musik" } });
    Map fullEvent = event();
    // The false flags must come back as false. Treating false like an unset field would drop both
    // keys and break the comparison.
    fullEvent.insert({ { "location", "Kirche" },
                       { "isReported", false },
                       { "isImported", false },
                       { "imageUrl", "https://example.org/e.jpg" },
                       { "channelId", "ch1" },
                       { "createdBy", "u1" },
                       { "sourceURL", "https://example.org/feed.ics" } });
    Map fullChannel = channel();
    fullChannel.insert({ { "inviteCode", "X7" },
                         { "writerIds", QStringList { "u1" } },
                         { "logoUrl", "https://example.org/c.png" },
                         { "joinMode", "request" },
                         { "filesEnabled", true },
                         { "fileReaderIds", QStringList {} },
                         { "fileWriterIds", QStringList { "u1" } },
                         { "lastMessageAt", kT2 },
                         { "lastMessageSenderId", "u1" },
                         { "lastMessageSenderName", "Anna" },
                         { "lastMessageText", "Hallo" },
                         { "lastMessageReadBy", QStringList { "u1" } } });
    Map fullRequest = joinRequest();
    fullRequest.insert({ { "userAvatarUrl", "https://example.org/b.jpg" },
                         { "approverIds", QStringList { "u1" } },
                         { "reviewedBy", "u1" },
                         { "reviewedAt", kT2 } });
    Map file = edited(folder(), "type", Value("file"));
    // The size of 5'000'000'000 lies above the unsigned 32-bit limit of 4'294'967'295, so it
    // survives only if the whole path uses 64-bit integers. The empty parentId must likewise stay
    // an empty text instead of disappearing.
    file.insert({ { "parentId", "" },
                  { "downloadUrl", "https://example.org/f.pdf" },
                  { "mimeType", "application/pdf" },
                  { "size", int64_t(5'000'000'000) },
                  { "readerIds", QStringList { "u2" } },
                  { "writerIds", QStringList {} } });
    Map fullTodo = todo();
    fullTodo.insert({ { "createdAt", kT1 },
                      { "assignedUserId", "u2" },
                      { "assignedUserName", "Ben" },
                      { "volunteerUserIds", QStringList {} },
                      { "completedBy", "u2" },
                      { "completedAt", kT3 },
                      { "groupId", "g1" },
                      { "deadline", kT2 } });

    // The pairs catch opposite mistakes: a minimal document reveals keys written for unset fields,
    // and its fuller partner reveals fields lost while decoding or encoding. The empty to-do
    // notice shows that a record may consist of optional fields only.
    const RoundTripCase cases[] = {
        { "minimal message", coderFor<Message>(), message() },
        { "full message", coderFor<Message>(), fullMessage() },
        { "minimal group", coderFor<ChatGroup>(), chatGroup() },
        { "full group", coderFor<ChatGroup>(), fullChatGroup() },
        { "minimal room", coderFor<ChurchRoom>(), room() },
        { "full room", coderFor<ChurchRoom>(), fullRoom },
        { "minimal reservation", coderFor<RoomReservation>(), reservation() },
        { "full reservation", coderFor<RoomReservation>(), fullReservation },
        { "minimal profile", coderFor<UserProfile>(), profile() },
        { "full profile", coderFor<UserProfile>(), fullProfile },
        { "minimal church", coderFor<Church>(), church() },
        { "full church", coderFor<Church>(), fullChurch },
        { "minimal feed post", coderFor<FeedPost>(), edited(post(), "authorName", Value("Anna")) },
        { "full feed post", coderFor<FeedPost>(), fullFeedPost },
        { "minimal event", coderFor<Event>(), event() },
        { "full event", coderFor<Event>(), fullEvent },
        { "minimal channel", coderFor<Channel>(), channel() },
        { "full channel", coderFor<Channel>(), fullChannel },
        { "minimal join request", coderFor<ChannelJoinRequest>(), joinRequest() },
        { "full join request", coderFor<ChannelJoinRequest>(), fullRequest },
        { "folder", coderFor<SharedFileItem>(), folder() },
        { "file", coderFor<SharedFileItem>(), file },
        { "minimal to-do", coderFor<TodoItem>(), todo() },
        { "full to-do", coderFor<TodoItem>(), fullTodo },
        { "to-do settings", coderFor<TodoListSettings>(), todoSettings() },
        { "empty to-do notice", coderFor<TodoListNotification>(), Map {} },
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Map> encoded = c.coder.roundTrip(c.document);
        // When nothing was encoded, the decode is run again just to print its error. The text is
        // empty if decoding worked and the type merely can't be encoded.
        ASSERT_TRUE(encoded) << c.coder.failure(c.document).value_or(QString()).toStdString();
        // Both sides are wrapped in Value to compare the whole trees, nested maps and value kinds
        // included, and to print the encoded one on failure.
        EXPECT_EQ(Value(*encoded), Value(c.document))
            << Value(*encoded).debugString().toStdString();
    }
}

TEST(RecordCoding, IdComesFromThePathAndIsNeverWritten)
{
    // The stored "id" loses to the one from the path and is not written back, so the encoded
    // result equals message() without it.
    const Map doc = edited(message(), "id", Value("stored-id"));
    const std::optional<Message> m = Message::fromDocument(QStringLiteral("path-id"), doc);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, QStringLiteral("path-id"));
    EXPECT_EQ(Value(m->toDocument()), Value(message()));

    // A numeric id would be the wrong type if it were read. Decoding succeeds because the stored
    // key is ignored, not checked.
    const std::optional<Event> e = Event::fromDocument(QStringLiteral("e9"),
                                                       edited(event(), "id", Value(42)));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, QStringLiteral("e9"));
}

TEST(RecordCoding, OptionalKeysReadNullAsEmptyAndKeepEmptyValues)
{
    Map doc = message();
    // A null in an optional field reads as unset, though in a required field such as senderName it
    // rejects the record. Keys the record doesn't know are ignored rather than treated as errors.
    doc.insert({ { "text", nullptr }, { "poll", nullptr }, { "recipientIds", QStringList {} },
                 { "unknownKey", Map { { "x", 1 } } } });
    const std::optional<Message> m = decodeAs<Message>(doc);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->text);
    EXPECT_FALSE(m->poll);
    EXPECT_FALSE(m->readBy);
    EXPECT_EQ(m->recipientIds, QStringList {}); // an empty list, not absent
    EXPECT_FALSE(m->pendingWrites);

    const auto withoutRecipients = decodeAs<Message>(message());
    ASSERT_TRUE(withoutRecipients);
    EXPECT_FALSE(withoutRecipients->recipientIds);

    // The two calendar fields are independent: an empty icsUrls list is kept as it is, and a
    // filled icsUrl neither fills it nor is dropped because of it.
    const auto c = decodeAs<Church>(edited(edited(church(), "icsUrls", Value(QStringList {})),
                                           "icsUrl", Value("https://example.org/a.ics")));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->icsUrls, QStringList {});
    EXPECT_TRUE(c->icsUrl);

    const auto p = decodeAs<Post>(edited(post(), "reactions", Value(Map {})));
    ASSERT_TRUE(p);
    // An optional equals a plain value only when it is set, so this also proves that the empty map
    // was not turned into an unset field.
    EXPECT_EQ(p->reactions, (QMap<QString, QString> {}));

    // The lower-case "sourceurl" is just an unknown key, so it neither fills sourceURL nor makes
    // the record fail.
    const auto imported = decodeAs<Event>(
        edited(edited(event(), "isImported", Value(false)), "sourceurl", Value("x")));
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->isImported, false);
    EXPECT_FALSE(imported->sourceURL); // keys compare exactly
}

TEST(RecordCoding, WholeNumbersDecodeAsIntegers)
{
    // A number stored as floating point is accepted for an integer field if it has no fraction:
    // 3.0 becomes 3. With 3.5 the record is rejected instead of being rounded.
    const auto whole = decodeAs<SharedFileItem>(edited(folder(), "size", Value(3.0)));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size, 3);
    EXPECT_FALSE(decodeAs<SharedFileItem>(edited(folder(), "size", Value(3.5))));
}

namespace {

// The error is compared as a whole, so both the key path and the wording after the colon matter.
struct FailureCase {
    const char* name;
    Coder coder;
    Map document;
    const char* error;
};

} // namespace

// One unfit field hides the whole record; the error names the key.
TEST(RecordCoding, UnfitFieldsFailTheWholeRecord)
{
    const auto msg = coderFor<Message>();
    const Map withPoll = edited(message(), "poll", Value(poll()));
    const Map withNotice = edited(message(), "todoListNotification", Value(Map {}));
    // Passing {} to edited removes the key and gives "fehlt", while nullptr stores a null and
    // gives "ist null". Paths passed to edited use dots, but errors put list positions in
    // brackets: "poll.options.1.voterIds" is reported as "poll.options[1].voterIds". In a plain
    // text list the error names only the list, as for mediaUrls, whereas a list of maps also gives
    // the position, as in "attachments[0]". The empty event document shows that one error is
    // reported, here the one for churchId.
    const FailureCase cases[] = {
        { "missing required key", msg, edited(message(), "senderId", {}), "senderId: fehlt" },
        { "required key null", msg, edited(message(), "senderName", nullptr), "senderName: ist null" },
        { "date as text", msg, edited(message(), "createdAt", Value("2026-01-01")),
          "createdAt: hat den falschen Typ" },
        { "optional key of wrong kind", msg, edited(message(), "isDeleted", Value("true")),
          "isDeleted: hat den falschen Typ" },
        { "list with a number", msg,
          edited(message(), "mediaUrls", Value(Array { Value("a"), Value(1) })),
          "mediaUrls: hat den falschen Typ" },
        { "reaction not text", msg, edited(message(), "reactions", Value(Map { { "u2", 1 } })),
          "reactions: hat den falschen Typ" },
        { "poll without hideVoters", msg, edited(withPoll, "poll.hideVoters", {}),
          "poll.hideVoters: fehlt" },
        { "poll option without voterIds", msg, edited(withPoll, "poll.options.1.voterIds", {}),
          "poll.options[1].voterIds: fehlt" },
        { "poll option not a map", msg,
          edited(withPoll, "poll.options", Value(Array { Value("A") })),
          "poll.options[0]: hat den falschen Typ" },
        { "reply without preview", msg, edited(fullMessage(), "replyTo.preview", {}),
          "replyTo.preview: fehlt" },
        { "location without shareMode", msg, edited(fullMessage(), "sharedLocation.shareMode", {}),
          "sharedLocation.shareMode: fehlt" },
        { "event card start as text", msg,
          edited(fullMessage(), "chatEvent.startDate", Value("morgen")),
          "chatEvent.startDate: hat den falschen Typ" },
        { "notice count as text", msg,
          edited(withNotice, "todoListNotification.todoCount", Value("2")),
          "todoListNotification.todoCount: hat den falschen Typ" },
        { "group without lastMessageAt", coderFor<ChatGroup>(),
          edited(chatGroup(), "lastMessageAt", {}), "lastMessageAt: fehlt" },
        { "room without details", coderFor<ChurchRoom>(), edited(room(), "details", {}),
          "details: fehlt" },
        { "reservation without status", coderFor<RoomReservation>(),
          edited(reservation(), "status", {}), "status: fehlt" },
        { "profile with text channels", coderFor<UserProfile>(),
          edited(profile(), "joinedChannelIds", Value("ch1")), "joinedChannelIds: hat den falschen Typ" },
        { "church without website", coderFor<Church>(), edited(church(), "website", {}),
          "website: fehlt" },
        { "post without mediaUrls", coderFor<Post>(), edited(post(), "mediaUrls", {}),
          "mediaUrls: fehlt" },
        { "post attachment with a number", coderFor<Post>(),
          edited(post(), "attachments", Value(Array { Map { { "type", "pdf" }, { "size", 3 } } })),
          "attachments[0]: hat den falschen Typ" },
        { "feed post without authorName", coderFor<FeedPost>(), post(), "authorName: fehlt" },
        { "comment without authorName", coderFor<FeedComment>(),
          edited(comment(), "authorName", {}), "authorName: fehlt" },
        { "missing event document", coderFor<Event>(), Map {}, "churchId: fehlt" },
        { "channel isPublic as text", coderFor<Channel>(),
          edited(channel(), "isPublic", Value("true")), "isPublic: hat den falschen Typ" },
        { "channel without memberIds", coderFor<Channel>(), edited(channel(), "memberIds", {}),
          "memberIds: fehlt" },
        { "join request without createdAt", coderFor<ChannelJoinRequest>(),
          edited(joinRequest(), "createdAt", {}), "createdAt: fehlt" },
        { "file size with fraction", coderFor<SharedFileItem>(),
          edited(folder(), "size", Value(3.5)), "size: hat den falschen Typ" },
        { "to-do without assignmentMode", coderFor<TodoItem>(),
          edited(todo(), "assignmentMode", {}), "assignmentMode: fehlt" },
        { "to-do without isCompleted", coderFor<TodoItem>(), edited(todo(), "isCompleted", {}),
          "isCompleted: fehlt" },
        { "settings without allowMembersToCreate", coderFor<TodoListSettings>(),
          edited(todoSettings(), "allowMembersToCreate", {}), "allowMembersToCreate: fehlt" },
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // failure returns an unset optional for a record that decodes, which equals no text, so an
        // unfit document that slips through fails the case.
        EXPECT_EQ(c.coder.failure(c.document), QString::fromUtf8(c.error));
    }
}

TEST(RecordCoding, PostDocumentsDecodeAsBothReadings)
{
    // Contains keys that only the wider FeedPost reading uses. Post must ignore them, because both
    // types are decoded from the same document.
    Map doc = post();
    doc.insert({ { "id", "p1" }, { "churchName", "Gemeinde Nord" }, { "authorName", "Anna" },
                 { "subject", "Ankündigung" }, { "taggedChannelId", "ch1" },
                 { "taggedChannelName", "Musik" }, { "reactions", Map {} } });
    const auto narrow = decodeAs<Post>(doc, nullptr, QStringLiteral("p7"));
    const auto wide = decodeAs<FeedPost>(doc, nullptr, QStringLiteral("p7"));
    ASSERT_TRUE(narrow && wide);
    EXPECT_EQ(narrow->id, QStringLiteral("p7"));
    EXPECT_EQ(wide->subject, QStringLiteral("Ankündigung"));
    EXPECT_EQ(wide->taggedChannelName, QStringLiteral("Musik"));

    // The author name is passed separately, and fields such as the subject stay empty because the
    // Post does not supply them.
    const FeedPost made = FeedPost::fromPost(*narrow, QStringLiteral("Anna"));
    EXPECT_FALSE(made.subject);
    // Derives the expectation from the wide reading by removing the four keys that fromPost leaves
    // unset. authorName stays, since the same "Anna" was passed in, and so does the empty
    // reactions map.
    Map expected = wide->toDocument();
    for (const char* key : { "churchName", "subject", "taggedChannelId", "taggedChannelName" })
        expected.erase(QString::fromLatin1(key));
    EXPECT_EQ(Value(made.toDocument()), Value(expected));
}

TEST(RecordCoding, JoinRequestCreatedAtUsesServerTimeWhenEmpty)
{
    // Null is accepted here although createdAt must be present: the failure table shows that a
    // document without the key is rejected.
    auto request = decodeAs<ChannelJoinRequest>(edited(joinRequest(), "createdAt", nullptr));
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->createdAt);
    const Map encoded = request->toDocument();
    // The key has to be written even though the field is empty. Checking for it first also keeps
    // the at() below from throwing.
    ASSERT_TRUE(encoded.count(QStringLiteral("createdAt")));
    const Value& createdAt = encoded.at(QStringLiteral("createdAt"));
    ASSERT_TRUE(createdAt.isSentinel());
    // A sentinel is a marker, not a time: the server puts in its own timestamp when the document
    // is written.
    EXPECT_EQ(createdAt.sentinel(), docdb::Sentinel::ServerTimestamp);

    // Once the field holds a time, that time is written and the marker is no longer used.
    request->createdAt = kT2;
    EXPECT_EQ(request->toDocument().at(QStringLiteral("createdAt")), Value(kT2));
}

TEST(RecordCoding, EqualityComparesEveryFieldIncludingIdAndLocalState)
{
    const Message m = *decodeAs<Message>(fullMessage());
    Message pending = m;
    // An unset pendingWrites and an explicit false are different values, so a comparison that
    // treated both as "not pending" would fail here.
    pending.pendingWrites = false;
    EXPECT_NE(m, pending);
    Message other = m;
    other.id = QStringLiteral("doc-2");
    EXPECT_NE(m, other);
    Message nano = m;
    // A single nanosecond is enough to differ, which rules out comparing timestamps by rounded
    // seconds or milliseconds.
    nano.createdAt.nanoseconds += 1;
    EXPECT_NE(m, nano);
    // Two separate decodes of the same document must be equal; without this, an operator that
    // always reported a difference would pass the checks above.
    EXPECT_EQ(m, *decodeAs<Message>(fullMessage()));

    ChannelJoinRequest a = *decodeAs<ChannelJoinRequest>(joinRequest());
    ChannelJoinRequest b = a;
    // Each pair starts as an exact copy and changes one field, so only that field can make the
    // records unequal.
    b.reviewedAt = kT3;
    EXPECT_NE(a, b);

    SharedFileItem f = *decodeAs<SharedFileItem>(folder());
    SharedFileItem g = f;
    g.uploadedAt = kT2;
    EXPECT_NE(f, g);
}
