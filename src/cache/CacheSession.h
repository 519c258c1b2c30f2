#pragma once

#include <QString>

#include <functional>

// What every cache needs to know about the session: who is signed in, and a
// generation token that moves on at every sign-out and account switch. Work
// that started under one generation (downloads, sync reads) checks the token
// before it writes and drops its result when the generation has moved on, so
// nothing of one account lands in the caches of the next.
class CacheSession {
public:
    // The signed-in member's id; empty when nobody is signed in. By default
    // the uid the document database client carries.
    static QString currentUserId();
    static void setUserIdProvider(std::function<QString()> provider);

    static quint64 generation();
    static bool isCurrent(quint64 generation) { return generation == CacheSession::generation(); }
    // Starts a new generation; called by the cache reset.
    static void invalidate();

    // The app's document folder and cache folder (XDG data and cache).
    static QString documentsDirectory();
    static QString cachesDirectory();

    // Whether `name` can be used as one file name inside a cache folder: not
    // empty, not "." or "..", and without "/", "\" or NUL.
    static bool isSafeFileName(const QString& name);
};
