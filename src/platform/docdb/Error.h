#pragma once

#include <QString>

namespace docdb {

// An error of the document database: a code and a German message for screens.
struct Error {
    enum class Code {
        Cancelled = 1,
        Unknown = 2,
        InvalidArgument = 3,
        DeadlineExceeded = 4,
        NotFound = 5,
        AlreadyExists = 6,
        PermissionDenied = 7,
        ResourceExhausted = 8,
        FailedPrecondition = 9,
        Aborted = 10,
        OutOfRange = 11,
        Unimplemented = 12,
        Internal = 13,
        Unavailable = 14, // no connection
        DataLoss = 15,
        Unauthenticated = 16,
    };
    Code code = Code::Unknown;
    QString message;

    static QString defaultMessage(Code code); // German text per code
    // An error with the default message of its code.
    static Error of(Code code) { return Error{code, defaultMessage(code)}; }
    bool operator==(const Error&) const = default;
};

} // namespace docdb
