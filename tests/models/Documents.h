/*
 * Builds the stored documents that the record tests decode, edit and compare. Each function
 * returns a new map, so a test can change its copy without affecting another. The full documents
 * start from the minimal ones and add the optional keys, and edited() derives variants from
 * either. The ids are reused across records, for instance "u1" for Anna and "u2" for Ben, so
 * documents can be combined in one test. Tests also rely on which keys a minimal document lacks,
 * so adding one here can change what they prove.
 */
#pragma once

// Stored documents for the record tests: each record's minimal document (its
// required keys only) and a full one (every key set), plus a helper that
// changes one key at a dotted path.

#include "platform/docdb/Value.h"

#include <QString>

#include <optional>

namespace docs {

using docdb::Array;
using docdb::Map;
using docdb::Timestamp;
using docdb::Value;

// The first numbers rise by 3600 from one constant to the next, which keeps start before end in
// the documents below. The second numbers all differ, so a record that drops or rounds that part
// no longer compares equal.
inline const Timestamp kT1 { 1'765'000'000, 123'456'789 };
inline const Timestamp kT2 { 1'765'003'600, 1 };
inline const Timestamp kT3 { 1'765'007'200, 999'999'999 };

// The document with the value at `path` replaced, or removed when `value` is
// empty. Segments name map keys or, inside arrays, indexes ("poll.options.1.id").
inline Map edited(Map doc, const QString& path, std::optional<Value> value)
{
    // The last segment is the key to change and those before it lead to its map. For
    // "poll.options.1.id" the walk passes poll, options and element 1, then "id" is set or removed
    // there.
    const QStringList segments = path.split(QLatin1Char('.'));
    Value root(std::move(doc));
    // The pointer moves through references into root, so the change is made in place inside the
    // nested containers. Copying a node instead would leave root unchanged. The caller's document
    // is unaffected because doc was taken by value.
    Value* node = &root;
    // The loop stops before the last segment; with a single segment it does not run and the root
    // map itself is changed.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        // at() creates nothing, so each container on the way must already be in the document. A
        // segment met inside an array has to be a number, since toUInt() turns other text into 0.
        node = node->isArray() ? &node->arrayRef().at(segments[i].toUInt())
                               : &node->mapRef().at(segments[i]);
    }
    // The last container must be a map, so a path cannot end in an array index. Setting also adds
    // a key that was missing, as with "endsAt" in fullMessage(); removing a missing key changes
    // nothing.
    if (value)
        node->mapRef().insert_or_assign(segments.last(), *value);
    else
        node->mapRef().erase(segments.last());
    return root.toMap();
}

// The text follows from the id, so option "A" reads "Antwort A" and options stay distinguishable
// in a failure message.
inline Map pollOption(const char* id, QStringList voters)
{
    return { { "id", id }, { "text", QStringLiteral("Antwort %1").arg(id) }, { "voterIds", voters } };
}

// One option has a voter and the other an empty list, which covers both shapes. "endsAt" is left
// out because a poll may have no end.
inline Map poll()
{
    return { { "question", "Wann treffen wir uns?" },
             { "options", Array { pollOption("A", { "u2" }), pollOption("B", {}) } },
             { "allowMultipleAnswers", false },
             { "hideVoters", false } };
}

inline Map message()
{
    return { { "senderId", "u1" }, { "senderName", "Anna" }, { "createdAt", kT1 } };
}

// The values exercise every key rather than describe a likely message: "deletedAt" is set although
// "isDeleted" is false, and "completedAt" although "completed" is false. "volunteerIds" names u3
// twice, so a record that removes duplicates would not give back the same document. Of the two
// tasks one has all its keys and the other only a title.
inline Map fullMessage()
{
    Map m = message();
    // insert() keeps a key that is already in the map, so the values from message() stand. To
    // change one of them, use edited() instead of listing it again here.
    m.insert({ { "senderAvatarUrl", "https://example.org/a.jpg" },
               { "text", "Hallo" },
               { "mediaUrls", QStringList { "https://example.org/m.jpg" } },
               { "attachmentUrls", QStringList {} },
               { "groupId", "g1" },
               { "deliveredTo", QStringList { "u2" } },
               { "readBy", QStringList { "u1" } },
               { "recipientIds", QStringList { "u2", "u3" } },
               { "sentAt", kT2 },
               { "poll", Map(edited(poll(), "endsAt", Value(kT3))) },
               { "chatEvent",
                 Map { { "title", "Gemeindefest" },
                       { "description", "Im Garten" },
                       { "startDate", kT2 },
                       { "endDate", kT3 },
                       { "location", "Garten" },
                       { "imageUrl", "https://example.org/e.jpg" },
                       { "isChatOnly", true },
                       { "headerLabel", "Neuer Termin" } } },
               { "sharedLocation",
                 Map { { "latitude", 52.5 },
                       { "longitude", 13.25 },
                       { "address", "Hauptstraße 1" },
                       { "shareMode", "live" },
                       { "expiresAt", kT3 },
                       { "lastUpdatedAt", kT2 },
                       { "userId", "u1" },
                       { "groupId", "g1" } } },
               { "mentionedUserIds", QStringList { "u2" } },
               { "todoListNotification",
                 Map { { "title", "To-Do: Jugend" },
                       { "createdBy", "u1" },
                       { "createdByName", "Anna" },
                       { "createdAt", kT1 },
                       { "todoCount", 2 },
                       { "assignedTo", "u2" },
                       { "assignedToName", "Ben" },
                       { "volunteerIds", QStringList { "u3", "u3" } },
                       { "completed", false },
                       { "completedAt", kT3 },
                       { "preview", "Stühle, Kaffee" },
                       { "deadline", kT2 },
                       { "assignmentMode", "mixed" },
                       { "todoIds", QStringList { "t1", "t2" } },
                       { "tasks",
                         Array { Map { { "id", "t1" },
                                       { "title", "Stühle" },
                                       { "assignmentMode", "direct" },
                                       { "assignedUserId", "u2" },
                                       { "assignedUserName", "Ben" },
                                       { "volunteerUserIds", QStringList {} },
                                       { "deadline", kT2 },
                                       { "isCompleted", false } },
                                 Map { { "title", "Kaffee" } } } } } },
               { "replyTo",
                 Map { { "messageId", "m0" },
                       { "senderId", "u2" },
                       { "senderName", "Ben" },
                       { "preview", "Frage" } } },
               { "reactions", Map { { "u2", "👍" }, { "u3", "👍" } } },
               { "editedAt", kT2 },
               { "isDeleted", false },
               { "deletedAt", kT3 },
               { "isForwarded", true } });
    return m;
}

inline Map chatGroup()
{
    return { { "churchId", "c1" },
             { "name", "Jugend" },
             { "memberIds", QStringList { "u1", "u2" } },
             { "isDirect", false },
             { "lastMessageAt", kT1 } };
}

// Some optional keys are present but empty, such as "description" and "fileWriterIds", which has
// to stay distinct from a missing key. "memberAvatars" covers only one of the two members, so the
// maps need not match "memberIds".
inline Map fullChatGroup()
{
    Map m = chatGroup();
    m.insert({ { "lastMessageText", "Hallo" },
               { "lastMessageSenderName", "Anna" },
               { "memberNames", Map { { "u1", "Anna" }, { "u2", "Ben" } } },
               { "memberAvatars", Map { { "u1", "https://example.org/a.jpg" } } },
               { "lastMessageSenderId", "u1" },
               { "lastMessageReadBy", QStringList { "u1" } },
               { "adminIds", QStringList { "u1" } },
               { "description", "" },
               { "groupImageUrl", "https://example.org/g.jpg" },
               { "isReadOnlyForMembers", true },
               { "isChannel", true },
               { "channelId", "ch1" },
               { "filesEnabled", false },
               { "fileReaderIds", QStringList { "u2" } },
               { "fileWriterIds", QStringList {} },
               { "lastMessageId", "m9" } });
    return m;
}

// "details" is empty but present: the key is required, its text is not.
inline Map room()
{
    return { { "churchId", "c1" }, { "name", "Saal" }, { "details", "" }, { "createdAt", kT1 } };
}

// The reservation is created at kT1 and runs from kT2 to kT3, so its times are in order.
inline Map reservation()
{
    return { { "churchId", "c1" },    { "roomId", "r1" },       { "roomName", "Saal" },
             { "title", "Chorprobe" }, { "notes", "" },          { "startDate", kT2 },
             { "endDate", kT3 },       { "reservedBy", "u1" },   { "reservedByName", "Anna" },
             { "status", "confirmed" }, { "createdAt", kT1 } };
}

inline Map profile()
{
    return { { "username", "anna" }, { "fullName", "Anna Berg" }, { "role", "member" },
             { "createdAt", kT1 } };
}

inline Map church()
{
    return { { "founderId", "u1" },   { "name", "Gemeinde Nord" }, { "website", "" },
             { "address", "Weg 2" },  { "phoneNumber", "0301" },    { "denomination", "ev." },
             { "city", "Berlin" },    { "createdAt", kT1 } };
}

// Both lists are required even when they hold nothing, so a post without pictures still carries
// the keys.
inline Map post()
{
    return { { "churchId", "c1" },
             { "authorId", "u1" },
             { "content", "Willkommen" },
             { "mediaUrls", QStringList {} },
             { "attachmentUrls", QStringList {} },
             { "createdAt", kT1 } };
}

inline Map comment()
{
    return { { "postId", "p1" }, { "authorId", "u2" }, { "authorName", "Ben" },
             { "content", "Schön" }, { "createdAt", kT2 } };
}

inline Map event()
{
    return { { "churchId", "c1" },   { "title", "Gottesdienst" }, { "description", "" },
             { "startDate", kT2 },   { "endDate", kT3 },          { "createdAt", kT1 } };
}

// "joinMode" is left out on purpose of the minimum, so the effective mode of this channel comes
// from "isPublic" alone.
inline Map channel()
{
    return { { "churchId", "c1" },
             { "name", "Musik" },
             { "description", "" },
             { "isPublic", true },
             { "memberIds", QStringList { "u1" } },
             { "createdBy", "u1" },
             { "createdAt", kT1 } };
}

// The applicant u2 is not among the members of channel(), which fits a request that is still
// pending.
inline Map joinRequest()
{
    return { { "channelId", "ch1" }, { "channelName", "Musik" }, { "churchId", "c1" },
             { "userId", "u2" },     { "userName", "Ben" },       { "status", "pending" },
             { "createdAt", kT1 } };
}

// The time is stored under "uploadedAt", not under "createdAt" as in most of the other records.
inline Map folder()
{
    return { { "name", "Noten" }, { "type", "folder" }, { "uploadedBy", "u1" },
             { "uploadedAt", kT1 } };
}

// There is no creation time here, and the to-do test expects the decoded field to be empty.
inline Map todo()
{
    return { { "title", "Stühle" }, { "createdBy", "u1" }, { "createdByName", "Anna" },
             { "assignmentMode", "volunteer" }, { "isCompleted", false } };
}

inline Map todoSettings()
{
    return { { "defaultAssignmentMode", "direct" }, { "allowMembersToCreate", false } };
}

} // namespace docs
