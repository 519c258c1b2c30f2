#pragma once

// What the access rules read of documents: fields by key, and whether two
// states of a document differ in nothing but what one member may change.

#include "platform/docdb/Value.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace docdb::rulefields {

// A document is looked at where it is: by its fields, null when it is
// missing (what a DocumentReader hands out), or as the state of a change.
inline const Map* fieldsOf(const std::optional<Map>& doc)
{
    return doc ? &*doc : nullptr;
}

QString text(const Map* doc, const QString& key);
inline QString text(const std::optional<Map>& doc, const QString& key)
{
    return text(fieldsOf(doc), key);
}

QStringList strings(const Map* doc, const QString& key);
inline QStringList strings(const std::optional<Map>& doc, const QString& key)
{
    return strings(fieldsOf(doc), key);
}

// Whether the list `key` holds the text `value` (as strings(...).contains
// would say, without copying the list).
bool lists(const Map* doc, const QString& key, const QString& value);
inline bool lists(const std::optional<Map>& doc, const QString& key, const QString& value)
{
    return lists(fieldsOf(doc), key, value);
}

const Value* field(const Map* doc, const QString& key);
inline const Value* field(const std::optional<Map>& doc, const QString& key)
{
    return field(fieldsOf(doc), key);
}

bool flag(const Map* doc, const QString& key);
inline bool flag(const std::optional<Map>& doc, const QString& key)
{
    return flag(fieldsOf(doc), key);
}

bool same(const Value* a, const Value* b);

// Top-level keys whose value differs between the two states.
QSet<QString> changedKeys(const std::optional<Map>& before, const std::optional<Map>& after);

bool onlyKeys(const QSet<QString>& changed, const QSet<QString>& allowed);

// A list changed by nothing but adding or removing `uid`, which it then
// holds at most once (unless it held more before).
bool listChangedOnlyBy(const Value* before, const Value* after, const QString& uid);

// A map changed in no key but `uid`.
bool mapChangedOnlyAt(const Value* before, const Value* after, const QString& uid);

// What a member keeps under her own key in a document others own (her
// reaction, her name, her picture's address) counts against its owner, so
// it is a short text or nothing: the entry `key` of the map `map`.
bool entryIsShortText(const Value* map, const QString& key, int maxLength);
inline constexpr int kMaxReactionLength = 64;
inline constexpr int kMaxMemberNameLength = 200;
inline constexpr int kMaxMemberAvatarLength = 2048;

// What others write into a chat or channel document, which counts against
// the share of who made it: the last message's summary is a short preview
// (the app shortens a longer message to it), the message id it names is an
// id, and the chat's name and description are short texts.
inline constexpr int kMaxSummaryTextLength = 300;
inline constexpr int kMaxSummaryIdLength = 128;
inline constexpr int kMaxChatNameLength = 200;
inline constexpr int kMaxChatDescriptionLength = 2000;

// A text of at most `maxLength` UTF-16 units, or null, or absent.
bool shortTextOrNothing(const Value* value, int maxLength);

// Poll options (maps with "voterIds") changed in nothing but `uid`'s votes.
bool votesChangedOnlyBy(const Value* before, const Value* after, const QString& uid);

// A feed post's attachments changed in nothing but `uid`'s poll votes (the
// poll is a JSON text inside an attachment).
bool attachmentVotesChangedOnlyBy(const Value* before, const Value* after, const QString& uid);

// Poll options (maps with "voterIds") where no option lists a voter twice
// and, unless `multiple`, no voter is listed in two options.
bool votesWellFormed(const Value* options, bool multiple);

// The same for every poll among a feed post's attachments.
bool attachmentVotesWellFormed(const Value* attachments);

// A chat poll (the "poll" map of a message) whose end ("endsAt") had come
// by `now` and whose options or end differ in `after`, which still holds a
// poll: a vote after the end.
bool endedPollChanged(const Value* before, const Value* after, const Timestamp& now);

// The same for the polls among a feed post's attachments (JSON texts whose
// "endsAt" is a date-time text; a poll has ended once `now` is past it),
// compared attachment by attachment.
bool endedAttachmentPollChanged(const Value* before, const Value* after, const Timestamp& now);

QStringList segments(const QString& path);

} // namespace docdb::rulefields
