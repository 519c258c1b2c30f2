#pragma once

// Rules shared by engine and client: paths, and how a write changes a
// document. The client applies the same rules to show its pending writes.

#include "platform/docdb/Protocol.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace docdb::mutations {

// The error text when the path is not a valid document path (even number of
// segments) or collection path (odd number); segments never empty, ".", ".."
// or containing "/", at most kMaxIdLength characters each and
// kMaxPathLength in all.
inline constexpr qsizetype kMaxIdLength = 1500;
inline constexpr qsizetype kMaxPathLength = 6144;
std::optional<QString> pathError(const QString& path, bool document);
QString parentPath(const QString& path); // "" for a top-level collection
QString lastSegment(const QString& path);

// Checks a write before it is applied or queued: valid path, field keys not
// empty, sentinels only where they mean something (not inside arrays,
// field delete only in merges and updates).
std::optional<Error> validate(const Mutation& mutation);
// Checks one value as writes check theirs (valid Unicode, timestamps in
// range, nesting depth); queries check their filter and cursor values so.
std::optional<Error> validateValue(const Value& value);

// The entries one document may hold: its fields and the keys and elements
// of its maps and lists, at every level. Far above what the app writes (a
// map or list keyed by member of a congregation of thousands); every write
// is checked against it before anything else looks at its values.
inline constexpr size_t kMaxDocumentEntries = 20'000;
// The entries of `fields` as above (those of sentinel elements included),
// counted up to one past `limit`.
size_t entryCount(const Map& fields, size_t limit = kMaxDocumentEntries);
// The entries one value holds (its list elements and fields, nested), up to
// just past `limit`.
size_t entryCount(const Value& value, size_t limit);
// The refusal of a write or document past kMaxDocumentEntries.
Error tooManyEntries();

struct Outcome {
    std::optional<Error> error;
    std::optional<Map> fields;     // the document afterwards; empty when deleted or missing
    QStringList serverTimePaths;   // dotted paths that received the server time
};

// Applies a write to a document (`base` empty when missing; pass it as an
// rvalue when the caller no longer needs it, which saves a copy). Server-time
// fields receive `serverTime`. Preconditions are checked here too.
Outcome apply(const Mutation& mutation, std::optional<Map> base,
              const std::optional<Timestamp>& baseUpdateTime, const Timestamp& serverTime);

// Removes the field at a dotted path; empty maps on the way stay.
void removeAtPath(Map& fields, const QString& dottedPath);

} // namespace docdb::mutations
