#pragma once

#include "cache/LocalModelCodec.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// File steps shared by the document caches: where a file lives, atomic
// replacement, and the logged save and load of record lists.
namespace CacheFiles {

// The file `prefix + ids joined by "_" + ".json"` in the documents folder (or
// its `subfolder`, created when missing). Every id must be usable inside a
// file name (CacheSession::isSafeFileName); otherwise, or when the folder
// cannot be created, logs `pathMessage` with the reason and returns nothing.
std::optional<QString> documentFile(const QString& prefix, const QStringList& ids,
                                    const QString& pathMessage, const QString& subfolder = {});

// Creates `folder` with its parents; the error text when that fails.
std::optional<QString> ensureFolder(const QString& folder);

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so readers see the old or the new file, never a part. Returns the
// error text on failure (the old file then stays).
std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes);

// The bytes of an existing file; nothing when there is none. Throws
// LocalCodecError when the file exists but cannot be read.
std::optional<QByteArray> readIfExists(const QString& path);

void logFailure(const QString& message, const QString& description);

// Encodes and writes a list file; one bad document or a failed write logs
// `saveMessage` and leaves the old file.
template <typename T>
void saveList(const std::optional<QString>& path, const QList<T>& documents,
              const QString& saveMessage)
{
    if (!path)
        return;
    try {
        if (auto error = writeAtomically(*path, LocalModelCodec::encode(documents)))
            logFailure(saveMessage, *error);
    } catch (const LocalCodecError& error) {
        logFailure(saveMessage, error.localizedDescription());
    }
}

// Reads a list file; no file gives an empty list silently, a damaged one logs
// `loadMessage` and gives an empty list.
template <typename T>
QList<T> loadList(const std::optional<QString>& path, const QString& loadMessage)
{
    if (!path)
        return {};
    try {
        if (auto bytes = readIfExists(*path))
            return LocalModelCodec::decode<T>(*bytes);
    } catch (const LocalCodecError& error) {
        logFailure(loadMessage, error.localizedDescription());
    }
    return {};
}

// The single-record files.
template <typename T>
void saveRecord(const std::optional<QString>& path, const T& document, const QString& saveMessage)
{
    if (!path)
        return;
    try {
        if (auto error = writeAtomically(*path, LocalModelCodec::serialize(LocalModelCodec::record(document))))
            logFailure(saveMessage, *error);
    } catch (const LocalCodecError& error) {
        logFailure(saveMessage, error.localizedDescription());
    }
}

template <typename T>
std::optional<T> loadRecord(const std::optional<QString>& path, const QString& loadMessage)
{
    if (!path)
        return std::nullopt;
    try {
        if (auto bytes = readIfExists(*path))
            return LocalModelCodec::model<T>(LocalModelCodec::parse(*bytes));
    } catch (const LocalCodecError& error) {
        logFailure(loadMessage, error.localizedDescription());
    }
    return std::nullopt;
}

} // namespace CacheFiles
