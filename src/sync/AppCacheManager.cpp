/*
 * Copies the signed-in member's data from the database into the local cache stores, and empties
 * those caches on reset. syncAll reads the profile first, because the congregation id comes from
 * it; syncCongregation then starts the other reads side by side, and the feed and chat results
 * also yield media addresses to prefetch. The callbacks carry a copy of one SyncRun and test it
 * before they write. resetAllCaches makes such runs stale before it deletes anything, so a late
 * answer cannot refill the emptied caches.
 */
#include "sync/AppCacheManager.h"

#include "cache/AvatarCacheStore.h"
#include "cache/CacheSession.h"
#include "cache/ChatCacheStore.h"
#include "cache/EventCacheStore.h"
#include "cache/FeedCacheStore.h"
#include "cache/FeedMediaCacheStore.h"
#include "cache/GroupChannelCacheStore.h"
#include "cache/ImageCacheStore.h"
#include "cache/MediaPrefetchList.h"
#include "cache/ProfileChurchCacheStore.h"
#include "sync/SyncManager.h"
#include "cache/SyncStateStore.h"
#include "services/DatabaseService.h"

#include <QDir>
#include "core/Settings.h"

namespace {

// What one sync started with. Every write checks that the caches were not
// reset and the member did not change since.
struct SyncRun {
    QString uid;
    QString churchId;
    quint64 generation = 0;

    bool isCurrent() const
    {
        return CacheSession::isCurrent(generation) && CacheSession::currentUserId() == uid;
    }
};

void syncFeed(const SyncRun& run, const QList<Post>& posts)
{
    QList<FeedPost> feed;
    MediaPrefetchList media;
    for (const Post& post : posts) {
        feed << FeedPost::fromPost(post, QStringLiteral("Mitglied"));
        if (post.authorImageUrl)
            media.addImage(*post.authorImageUrl);
        for (const QString& text : post.mediaUrls)
            media.addMedia(text);
        // The structured attachments win whenever the field is present, even as an empty list;
        // attachmentUrls is read only when it is absent. An entry without "url" is skipped.
        if (post.attachments) {
            for (const auto& attachment : *post.attachments) {
                if (attachment.contains(QStringLiteral("url")))
                    media.addFile(attachment.value(QStringLiteral("url")));
            }
        } else {
            for (const QString& text : post.attachmentUrls)
                media.addFile(text);
        }
    }
    FeedCacheStore::shared().savePosts(feed, run.churchId);
    media.handOver(run.generation);
    SyncStateStore::shared().markSynced(QStringLiteral("feed_") + run.churchId);
}

// Stores the member's groups and every group's messages; the media of the
// congregation's chats go to the media cache once all reads are answered.
void syncChatsAndGroups(DatabaseService& service, const SyncRun& run, const QList<ChatGroup>& groups)
{
    GroupChannelCacheStore::shared().saveGroups(groups, run.uid);
    SyncStateStore::shared().markSynced(QStringLiteral("chat_groups_") + run.uid);

    struct ChatMedia {
        MediaPrefetchList list;
        int pending = 0;
    };
    const auto media = std::make_shared<ChatMedia>();
    bool congregationChats = false;
    for (const ChatGroup& group : groups) {
        const bool ofCongregation = group.churchId == run.churchId;
        congregationChats = congregationChats || ofCongregation;
        // A group without an id has no messages to fetch, so it joins the media list on its own
        // and is not counted as pending.
        if (!group.id) {
            if (ofCongregation)
                media->list.addChat(group, {});
            continue;
        }
        // Counted before the read starts, so that its answer finds the counter already raised.
        // With two congregation chats it goes to 2, and the answers take it to 1 and then to 0,
        // where the list is handed over.
        if (ofCongregation)
            ++media->pending;
        const QString groupId = *group.id;
        service.fetchMessages(groupId, [run, group, groupId, ofCongregation, media](
                                           const QList<Message>& messages, const std::optional<AppError>& error) {
            // A stale run returns without counting down, so its media list is dropped rather than
            // handed over.
            if (!run.isCurrent())
                return;
            if (!error) {
                ChatCacheStore::shared().saveMessages(messages, groupId);
                SyncStateStore::shared().markSynced(QStringLiteral("chat_messages_") + groupId);
            }
            // A failed read still counts down; otherwise one unreadable chat would hold back the
            // media of the others.
            if (ofCongregation) {
                media->list.addChat(group, messages);
                if (--media->pending == 0)
                    media->list.handOver(run.generation);
            }
        });
    }
    // Needed when the congregation's chats all lack an id: no read will then bring the counter to
    // 0, yet the list already holds those groups. Without a congregation chat nothing is handed
    // over.
    if (congregationChats && media->pending == 0)
        media->list.handOver(run.generation);
}

void syncCongregation(DatabaseService& service, SyncManager& preloader, const SyncRun& run)
{
    const QString& churchId = run.churchId;
    service.fetchChurch(churchId, [run](const std::optional<Church>& church) {
        if (church && run.isCurrent())
            ProfileChurchCacheStore::shared().saveChurch(*church, run.churchId);
    });
    service.fetchPosts(churchId, [run](const QList<Post>& posts, const std::optional<AppError>& error) {
        if (!error && run.isCurrent())
            syncFeed(run, posts);
    });
    service.fetchEvents(churchId, [run](const QList<Event>& events, const std::optional<AppError>& error) {
        if (error || !run.isCurrent())
            return;
        EventCacheStore::shared().saveEvents(events, run.churchId);
        SyncStateStore::shared().markSynced(QStringLiteral("events_") + run.churchId);
    });
    // The callback may outlive this function, so it copies a pointer; the service must live until
    // the answer arrives.
    DatabaseService* chats = &service;
    service.fetchGroups(run.uid, [run, chats](const QList<ChatGroup>& groups, const std::optional<AppError>& error) {
        if (!error && run.isCurrent())
            syncChatsAndGroups(*chats, run, groups);
    });
    // The channel list is read here rather than through fetchChannels, which
    // reports a failed read as an empty list.
    service.db()
        .collection(QStringLiteral("channels"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .getDocuments([run](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error || !run.isCurrent())
                return;
            QList<Channel> channels;
            for (const docdb::DocumentSnapshot& document : snapshot.documents()) {
                if (auto channel = Channel::fromDocument(document.id(), document.data()))
                    channels << *channel;
            }
            GroupChannelCacheStore::shared().saveChannels(channels, run.churchId);
            SyncStateStore::shared().markSynced(QStringLiteral("channels_") + run.churchId);
        });
    // Does not wait for the reads above, so it may see the chats as they were cached before this
    // sync; the newly read ones are covered by syncChatsAndGroups.
    preloader.preloadAllMedia(churchId, run.uid);
}

} // namespace

AppCacheManager& AppCacheManager::shared()
{
    static AppCacheManager manager;
    return manager;
}

AppCacheManager::AppCacheManager(DatabaseService* service, SyncManager* syncManager)
    : m_service(service)
    , m_syncManager(syncManager)
{
}

DatabaseService& AppCacheManager::service()
{
    return m_service ? *m_service : DatabaseService::shared();
}

SyncManager& AppCacheManager::syncManager()
{
    return m_syncManager ? *m_syncManager : SyncManager::shared();
}

void AppCacheManager::syncAll()
{
    const QString uid = CacheSession::currentUserId();
    const QString profilePath = QStringLiteral("profiles/") + uid;
    if (uid.isEmpty() || docdb::Database::checkPath(profilePath, true))
        return;
    // Taken before the profile read, so a reset during that read already makes the run stale.
    const SyncRun started { uid, {}, CacheSession::generation() };
    DatabaseService* service = &this->service();
    SyncManager* preloader = &syncManager();
    service->db().document(profilePath).getDocument(
        [started, service, preloader](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>&) {
            if (!snapshot.exists() || !started.isCurrent())
                return;
            SyncRun run = started;
            // A missing or non-text churchId leaves the id empty, and then only the profile is
            // cached. The id is read apart from the parsed profile, so a profile that does not
            // parse still lets the congregation sync.
            if (const docdb::Value* churchId = snapshot.get(QStringLiteral("churchId")))
                run.churchId = churchId->asString().value_or(QString());
            if (auto profile = UserProfile::fromDocument(snapshot.id(), snapshot.data()))
                ProfileChurchCacheStore::shared().saveProfile(*profile, run.uid);
            if (!run.churchId.isEmpty())
                syncCongregation(*service, *preloader, run);
        });
}

void AppCacheManager::clearDirectory(const QString& name, const QString& base)
{
    // With an empty base the path below would become "/" plus the name, a folder at the file
    // system root.
    if (base.isEmpty()) {
        qInfo().noquote() << QStringLiteral("⚠️ AppCacheManager: Fehler beim Leeren von ") + name
                + QStringLiteral(": Kein Speicherort verfügbar.");
        return;
    }
    QDir folder(base + QLatin1Char('/') + name);
    if (!folder.exists())
        return;
    // Hidden and System make the listing complete, broken symbolic links included. The dot entries
    // must stay out, or the removal would reach the folder itself and its parent.
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link to a folder is removed as a link; descending into it would delete files outside
        // this folder.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

void AppCacheManager::resetAllCaches()
{
    // Comes first, so that answers arriving from here on fail isCurrent and write nothing. The
    // flush has to precede the deletions, or a write still under way could put a file back.
    CacheSession::invalidate();
    // Drops the chats' pending rows and waits for writes under way.
    ChatCacheStore::shared().flush();
    ImageCacheStore::shared().memoryCache.clear();
    AvatarCacheStore::shared().clearAll();
    const QString documents = CacheSession::documentsDirectory();
    clearDirectory(ImageCacheStore::shared().folderName, CacheSession::cachesDirectory());
    clearDirectory(FeedMediaCacheStore::shared().folderName, documents);
    clearDirectory(ChatCacheStore::shared().directoryName, documents);

    static const QStringList prefixes { "feed_", "events_", "cache_profile_", "cache_church_",
                                        "cache_channels_", "cache_groups_" };
    QDir folder(documents);
    // Looks at plain files of the top level only and matches the start of the name: "feed_42"
    // goes, "my_feed_42" stays.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return name.startsWith(p); }))
            folder.remove(name);
    }

    Settings::shared().removeKeysWithPrefix(QStringLiteral("sync_"));
}
