/*
 * Gathers the addresses of a congregation's pictures, videos and files and hands them over for
 * prefetching as one list. preloadAllMedia asks the database for posts, church and channels while
 * a pool thread reads the cached chats, and a shared countdown tells which source is the last. The
 * helpers work on raw document fields rather than parsed models, so a field of the wrong type is
 * passed over without losing the rest of its document.
 */
#include "sync/SyncManager.h"

#include "cache/CacheSession.h"
#include "cache/ChatCacheStore.h"
#include "cache/GroupChannelCacheStore.h"
#include "cache/MediaPrefetchList.h"
#include "services/DatabaseService.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <memory>

namespace {

std::optional<QString> textField(const docdb::Map& fields, const QString& key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? std::nullopt : it->second.asString();
}

QStringList textList(const docdb::Map& fields, const QString& key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? QStringList() : it->second.asStringList().value_or(QStringList());
}

// The "url" entries of a list of text-to-text maps; nothing when the value
// is anything else.
QStringList attachmentAddresses(const docdb::Map& fields)
{
    const auto it = fields.find(QStringLiteral("attachments"));
    if (it == fields.end() || !it->second.isArray())
        return {};
    QStringList urls;
    for (const docdb::Value& element : it->second.toArray()) {
        // One unfit element voids the whole list, including addresses already gathered: a good map
        // followed by one holding a number gives nothing. A map of texts that merely lacks "url"
        // is skipped.
        if (!element.isMap())
            return {};
        const docdb::Map& entry = element.toMap();
        if (!std::all_of(entry.begin(), entry.end(), [](const auto& pair) { return pair.second.isString(); }))
            return {};
        if (auto url = textField(entry, QStringLiteral("url")))
            urls << *url;
    }
    return urls;
}

// Takes the addresses from attachmentUrls and from attachments, whereas syncFeed in
// AppCacheManager.cpp uses the first only when the second is absent.
void addPost(MediaPrefetchList& list, const docdb::Map& fields)
{
    if (auto author = textField(fields, QStringLiteral("authorImageUrl")))
        list.addImage(*author);
    for (const QString& text : textList(fields, QStringLiteral("mediaUrls")))
        list.addMedia(text);
    for (const QString& text : textList(fields, QStringLiteral("attachmentUrls")))
        list.addFile(text);
    for (const QString& text : attachmentAddresses(fields))
        list.addFile(text);
}

// The member's cached chats; reads files only, so it runs off the main thread.
MediaPrefetchList cachedChatMedia(const QString& userId)
{
    MediaPrefetchList list;
    // A group without an id has no message file to look up, so it is added with an empty message
    // list.
    for (const ChatGroup& group : GroupChannelCacheStore::shared().loadGroups(userId))
        list.addChat(group, group.id ? ChatCacheStore::shared().loadMessages(*group.id) : QList<Message>());
    return list;
}

} // namespace

SyncManager& SyncManager::shared()
{
    static SyncManager manager;
    return manager;
}

SyncManager::SyncManager(DatabaseService* service)
    : m_service(service)
{
}

DatabaseService& SyncManager::service()
{
    return m_service ? *m_service : DatabaseService::shared();
}

void SyncManager::preloadAllMedia(const QString& churchId, const QString& userId)
{
    // Four sources gather into one list on the main thread; the last one to
    // finish hands it over.
    struct Run {
        MediaPrefetchList list;
        // Set to the full count before any source starts, so an early answer cannot bring it to 0
        // while others are still to be asked. A new source needs this number raised and its own
        // call of leave().
        int pending = 4;
        // Fixed at the start, so the list is handed over under the generation it was gathered for,
        // even if a reset happens meanwhile.
        quint64 generation = CacheSession::generation();
    };
    const auto run = std::make_shared<Run>();
    const auto leave = [run] {
        if (--run->pending == 0)
            run->list.handOver(run->generation);
    };
    docdb::Database& db = service().db();

    db.collection(QStringLiteral("posts"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .getDocuments([run, leave](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>&) {
            // The error is ignored on purpose of the countdown: each callback must reach leave()
            // exactly once, or the list would not be handed over at all.
            for (const docdb::DocumentSnapshot& post : snapshot.documents())
                addPost(run->list, post.data());
            leave();
        });

    db.document(QStringLiteral("churches/") + churchId)
        .getDocument([run, leave](const docdb::DocumentSnapshot& church, const std::optional<docdb::Error>&) {
            for (const char* key : { "logoUrl", "imageUrl", "avatarUrl" }) {
                if (auto url = textField(church.data(), QString::fromLatin1(key)))
                    run->list.addImage(*url);
            }
            leave();
        });

    db.collection(QStringLiteral("channels"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .getDocuments([run, leave](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>&) {
            for (const docdb::DocumentSnapshot& channel : snapshot.documents()) {
                if (auto logo = textField(channel.data(), QStringLiteral("logoUrl")))
                    run->list.addImage(*logo);
            }
            leave();
        });

    QThreadPool::globalInstance()->start([run, leave, userId] {
        MediaPrefetchList chats = cachedChatMedia(userId);
        // The pool thread touches only its own list. The queued call moves that list to the
        // application object's thread, where the others are gathered, so neither the shared list
        // nor the plain int counter needs a lock.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [run, leave, chats = std::move(chats)] {
                run->list.append(chats);
                leave();
            },
            Qt::QueuedConnection);
    });
}

void SyncManager::syncEvents(const QString& churchId, const QString&)
{
    service().db()
        .collection(QStringLiteral("events"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .limit(1)
        .getDocuments([](const docdb::QuerySnapshot&, const std::optional<docdb::Error>&) { });
}

void SyncManager::syncGroups(const QString& userId)
{
    service().fetchGroups(userId, [](const QList<ChatGroup>&, const std::optional<AppError>&) { });
}
