#pragma once

#include "platform/storage/UploadLimit.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace storage {

// An error of the file storage: a code and the German message screens show.
struct StorageError {
    enum class Code {
        Unknown = -13000,
        ObjectNotFound = -13010,
        Unauthorized = -13021,
        RetryLimitExceeded = -13030, // no connection
        QuotaExceeded = -13013,
        InvalidArgument = -13050,
    };
    Code code = Code::Unknown;
    QString message;

    static QString defaultMessage(Code code);
    static StorageError of(Code code) { return StorageError{code, defaultMessage(code)}; }
    // A file larger than `limit`: refused with the limit named.
    static StorageError tooLarge(qint64 limit = kMaxUploadBytes)
    {
        return StorageError{Code::QuotaExceeded, tooLargeText({}, limit)};
    }
    static QString domain() { return QStringLiteral("StorageErrorDomain"); }
    bool operator==(const StorageError&) const = default;
};

// What the storage keeps about one object.
struct StorageMetadata {
    QString path;        // whole object path, e.g. "chats/g1/abc.jpg"
    QString contentType; // as given at upload
    qint64 size = 0;
    QDateTime updated;
    QString downloadToken; // part of every download URL of this version
    bool operator==(const StorageMetadata&) const = default;
};

// Object paths: segments separated by "/", none empty, "." or "..", no
// control characters or backslashes, at most 1024 bytes. Returns the
// problem, or nothing when the path is valid.
std::optional<QString> checkObjectPath(const QString& path);

} // namespace storage
