#pragma once

#include "platform/docdb/Client.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class AuthBackend;

// Fills the avatar cache in the background: the pictures of everyone the
// signed-in member shares a chat, group, channel or congregation with, and
// the pictures of the member's groups and of all channels. Reports nothing;
// views learn of new pictures through the avatar notifications. Main thread.
class AvatarPreloadService : public QObject {
    Q_OBJECT
public:
    static AvatarPreloadService& shared();
    // Without arguments: the shared accounts backend and the default database.
    explicit AvatarPreloadService(std::shared_ptr<AuthBackend> backend = {}, docdb::Database* db = nullptr,
                                  QObject* parent = nullptr);

    // One run: four reads, then the fetch of every uncached contact avatar.
    void preloadAllContactAvatars();
    // Fetches the avatar of every id that is not cached yet.
    void loadProfilesAndAvatars(const QStringList& ids);

signals:
    // A run has collected its contact ids (the member's own included).
    void contactsCollected(const QStringList& ids);

private:
    struct Run;
    // Stores the group's picture unless the caches were reset (a sign-out
    // or account switch) after `generation` began.
    void preloadGroupAvatar(const QString& groupId, const QString& urlString, quint64 generation);
    docdb::Database& db();

    std::shared_ptr<AuthBackend> m_backend;
    docdb::Database* m_db;
};
