#pragma once

#include <QString>

class DatabaseService;

// Gets the congregation's media onto the disk before anyone opens them, and
// issues the warm-up reads of the content view. Main thread only.
class SyncManager {
public:
    static SyncManager& shared();
    // A manager on the given service (tests); without one, the shared service.
    explicit SyncManager(DatabaseService* service = nullptr);

    // Gathers the image, video and file addresses of the congregation's
    // posts, its document, its channels and the member's cached chats, and
    // hands them to the feed media cache for background download. Returns at
    // once; a reset of the caches meanwhile drops the run.
    void preloadAllMedia(const QString& churchId, const QString& userId);
    // Reads one event of the congregation and ignores it (warms the
    // database client's cache). The user id is not used.
    void syncEvents(const QString& churchId, const QString& userId);
    // Reads the member's chat groups and ignores them.
    void syncGroups(const QString& userId);

private:
    DatabaseService& service();
    DatabaseService* m_service;
};
