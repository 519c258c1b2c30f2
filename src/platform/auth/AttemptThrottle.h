#pragma once

// Slows down repeated failures under one key (an account's address, a
// client's network address): the first few are free, then each further one
// doubles the wait before the next attempt, up to a ceiling. A key is
// forgotten some time after its last failure. Thread-safe.

#include "platform/auth/AuthTypes.h"

#include <QHash>
#include <QString>

#include <mutex>

namespace auth {

class AttemptThrottle {
public:
    struct Options {
        int freeFailures = 5;
        qint64 maxWaitSeconds = 15 * 60;
        qint64 forgetAfterSeconds = 60 * 60;
        int maxKeys = 100'000; // past this, the oldest keys are dropped
    };

    explicit AttemptThrottle(Options options, Clock clock = {});

    // Seconds until the key may try again; 0: now.
    qint64 secondsToWait(const QString& key) const;
    void recordFailure(const QString& key);
    void clear(const QString& key);

    // The refusal a caller sees ("Zu viele fehlgeschlagene Versuche …").
    static AuthError refusal(qint64 seconds);

private:
    struct Entry {
        int failures = 0;
        QDateTime last;
    };
    QDateTime now() const;
    qint64 waitFor(const Entry& entry) const;

    Options m_options;
    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};

} // namespace auth
