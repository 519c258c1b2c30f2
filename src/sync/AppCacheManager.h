#pragma once

#include <QString>

class DatabaseService;
class SyncManager;

// Fills the local caches for the signed-in member and empties them when the
// member leaves (sign-out or switch of account). Main thread only.
class AppCacheManager {
public:
    static AppCacheManager& shared();
    // A manager on the given service and preloader (tests); without them,
    // the shared ones.
    explicit AppCacheManager(DatabaseService* service, SyncManager* syncManager = nullptr);

    // One full sync for the signed-in member: the profile, and for its
    // congregation the congregation document, feed, events, the member's
    // chat groups with their messages, the channels and the media. Returns
    // at once. A read that fails keeps the cached file and leaves its kind
    // unmarked; results that arrive after a reset or an account switch are
    // dropped.
    void syncAll();

    // Starts a new cache generation (late results of the previous member are
    // dropped) and removes every cached picture, avatar, medium, document
    // file and last-sync mark. Keeps the rooms files, the per-member chat
    // preferences and every other setting.
    void resetAllCaches();

private:
    AppCacheManager() = default;
    DatabaseService& service();
    SyncManager& syncManager();
    // Empties the folder `name` inside `base`; the folder itself stays.
    static void clearDirectory(const QString& name, const QString& base);

    DatabaseService* m_service = nullptr;
    SyncManager* m_syncManager = nullptr;
};
