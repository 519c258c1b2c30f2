/*
 * Turns live chat snapshots into photo library entries through a small job queue. refresh opens
 * the listeners, deliver parses a snapshot, enqueue filters its links into the queue, runNext
 * starts jobs, and perform does the slow work as a coroutine whose outcome finish records before
 * it calls runNext again. The member, the chat's switch, the photo permission and the hidden
 * messages can change between these steps, so they are tested again when a job starts and once
 * more just before the file is added.
 */
#include "sync/ChatMediaAutoSaver.h"

#include "cache/CacheSession.h"
#include "cache/ChatMediaSavePreferences.h"
#include "cache/FeedMediaCacheStore.h"
#include "cache/HiddenChatMessagesStore.h"
#include "platform/os/PhotoLibrary.h"
#include "services/DatabaseService.h"

#include <QFuture>
#include <QHostAddress>
#include <QPromise>

#include <QCoroFuture>

namespace {

constexpr int kMaxJobs = 2;
constexpr qint64 kRetryPauseMs = 30'000;
const QString kNoPhotoAccess = QStringLiteral("Erlaube Vantorell in den App-Einstellungen das Hinzufügen zu Fotos.");

bool hasPhotoAccess()
{
    return PhotoLibrary::isGranted(PhotoLibrary::shared().addOnlyAuthorizationStatus());
}

// A video when the path holds a video extension anywhere ("a.movie.jpg" too).
bool isVideoPath(const QUrl& url)
{
    const QString path = url.path().toLower();
    return path.contains(QLatin1String(".mp4")) || path.contains(QLatin1String(".mov"))
        || path.contains(QLatin1String(".m4v"));
}

// Adds the file to the photo library; the German error text on failure.
QFuture<std::optional<QString>> addToPhotoLibrary(const QString& file, bool video)
{
    // Held by a shared pointer because QPromise cannot be copied, while the callback has to keep
    // it alive until the library answers.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
    PhotoLibrary::shared().addAsset(
        file, video ? PhotoLibrary::ResourceType::Video : PhotoLibrary::ResourceType::Photo,
        [promise](const std::optional<QString>& error) {
            promise->addResult(error);
            promise->finish();
        });
    return future;
}

} // namespace

ChatMediaAutoSaver& ChatMediaAutoSaver::shared()
{
    static ChatMediaAutoSaver* saver = new ChatMediaAutoSaver;
    return *saver;
}

ChatMediaAutoSaver::ChatMediaAutoSaver(DatabaseService* service, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

ChatMediaAutoSaver::~ChatMediaAutoSaver()
{
    stop();
}

DatabaseService& ChatMediaAutoSaver::service()
{
    return m_service ? *m_service : DatabaseService::shared();
}

void ChatMediaAutoSaver::setAllowedMediaHosts(const QStringList& hosts)
{
    m_allowedHosts.clear();
    for (const QString& host : hosts)
        m_allowedHosts << host.toLower();
}

bool ChatMediaAutoSaver::isAllowedMediaUrl(const QUrl& url) const
{
    // Hosts must match exactly: an entry "example.org" does not cover "cdn.example.org". An
    // address without a host is refused even if the list holds an empty entry.
    const QString host = url.host().toLower();
    if (host.isEmpty() || !m_allowedHosts.contains(host))
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && QHostAddress(host).isLoopback();
}

void ChatMediaAutoSaver::start(const std::optional<QString>& userId)
{
    // For the same member the queue, running jobs and failure marks survive, so a repeated start
    // does not cut short the pause after a failure.
    if (userId != m_userId) {
        stop();
        m_userId = userId;
    }
    refresh();
}

void ChatMediaAutoSaver::stop()
{
    for (docdb::ListenerRegistration& registration : m_listeners)
        registration.remove();
    m_listeners.clear();
    // A running coroutine is not aborted; it holds its own reference to the job and sees the flag
    // at its next check. Clearing the map frees the job slots for the next member at once.
    for (const auto& job : std::as_const(m_jobs))
        job->cancelled = true;
    m_jobs.clear();
    m_pending.clear();
    m_failedAt.clear();
    removeErrors([](const QString&) { return true; });
}

void ChatMediaAutoSaver::refresh()
{
    // The old listeners go even when nobody is served or another member is signed in. Removing
    // them before adding new ones keeps it to one listener per chat.
    for (docdb::ListenerRegistration& registration : m_listeners)
        registration.remove();
    m_listeners.clear();
    if (!m_userId || CacheSession::currentUserId() != *m_userId)
        return;
    const QString uid = *m_userId;
    const QMap<QString, QDateTime> enabled = ChatMediaSavePreferences::enabledChats(uid);

    removeErrors([&](const QString& groupId) { return !enabled.contains(groupId); });
    // A differing time means the chat was switched off and on again after the item was queued.
    // Such an item would fail allowed() anyway.
    m_pending.removeIf([&](const Item& item) {
        return !enabled.contains(item.groupId) || enabled.value(item.groupId) != item.enabledAt;
    });

    for (auto it = enabled.begin(); it != enabled.end(); ++it) {
        const QString groupId = it.key();
        const QDateTime since = it.value();
        const QString messages = QStringLiteral("groups/") + groupId + QStringLiteral("/messages");
        if (docdb::Database::checkPath(messages, false))
            continue; // no chat can have this id
        m_listeners.insert(
            groupId,
            service().db()
                .collection(messages)
                .whereGreaterThanOrEqualTo(QStringLiteral("sentAt"), docdb::Value(since))
                .addSnapshotListener([self = QPointer(this), uid, groupId, since](
                                         const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
                    if (self)
                        self->deliver(uid, groupId, since, snapshot, error);
                }));
    }
    runNext();
}

void ChatMediaAutoSaver::deliver(const QString& uid, const QString& groupId, const QDateTime& since,
                                 const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error)
{
    // Drops a snapshot that belongs to another member or to an earlier switch-on of the chat; the
    // listener captured the values it was opened with.
    if (m_userId != uid || ChatMediaSavePreferences::enabledSince(uid, groupId) != since)
        return;
    if (error) {
        setError(groupId, DatabaseService::databaseError(*error).localizedDescription());
        return;
    }
    QList<Message> messages;
    for (const docdb::DocumentSnapshot& document : snapshot.documents()) {
        if (auto message = Message::fromDocument(document.id(), document.data()))
            messages << *message;
    }
    enqueue(messages, uid, groupId, since);
}

void ChatMediaAutoSaver::enqueue(const QList<Message>& messages, const QString& uid, const QString& groupId,
                                 const QDateTime& since)
{
    if (!hasPhotoAccess()) {
        setError(groupId, kNoPhotoAccess);
        return;
    }
    const QSet<QString> saved = ChatMediaSavePreferences::savedIds(uid, groupId);
    const QSet<QString> hidden = HiddenChatMessagesStore::hiddenIds(uid, groupId);
    const QDateTime now = m_clock();
    for (const Message& message : messages) {
        if (!message.id || message.senderId == uid || message.isDeleted.value_or(false)
            || hidden.contains(*message.id))
            continue;
        // Without sentAt the creation time counts. A message sent exactly at the moment of
        // switching on is still taken.
        const docdb::Timestamp sent = message.sentAt.value_or(message.createdAt);
        if (sent.toDateTime() < since)
            continue;
        const QStringList links = message.mediaUrls.value_or(QStringList());
        for (qsizetype position = 0; position < links.size(); ++position) {
            // The position counts skipped links too, so an id stays the same from one delivery to
            // the next: the third link of message "m1" is "m1:2" even if the first two were
            // refused.
            const QString mediaId = *message.id + QLatin1Char(':') + QString::number(position);
            const QUrl url(links[position], QUrl::StrictMode);
            if (saved.contains(mediaId) || links[position].isEmpty() || !url.isValid() || !isAllowedMediaUrl(url))
                continue;
            const Item item { uid, groupId, *message.id, mediaId, url, since };
            const QString key = item.jobKey();
            const bool queued = std::any_of(m_pending.begin(), m_pending.end(),
                                            [&](const Item& other) { return other.jobKey() == key; });
            // The same message can come with several snapshots, so a medium already running or
            // queued is passed over. After a failure it waits more than 30,000 ms: at exactly
            // 30,000 it is still skipped, at 30,001 it is queued. No timer retries it; another
            // delivery has to bring it.
            const auto failed = m_failedAt.find(key);
            if (m_jobs.contains(key) || queued
                || (failed != m_failedAt.end() && failed->msecsTo(now) <= kRetryPauseMs))
                continue;
            m_pending << item;
        }
    }
    runNext();
}

void ChatMediaAutoSaver::runNext()
{
    // With five items waiting and no job running, two start and three stay; each finish then lets
    // the next one in.
    while (m_jobs.size() < kMaxJobs && !m_pending.isEmpty()) {
        const Item item = m_pending.takeFirst();
        if (!allowed(item))
            continue; // a later delivery of its chat may queue it again
        const auto job = std::make_shared<Job>();
        // Entered before perform is called, because a QCoro task starts running at the call and
        // finish must find the entry even if the task ends without waiting.
        m_jobs.insert(item.jobKey(), job);
        QCoro::connect(perform(QPointer(this), item, job), this,
                       [this, item, job](const Outcome& outcome) { finish(item, job, outcome); });
    }
}

bool ChatMediaAutoSaver::allowed(const Item& item) const
{
    return m_userId == item.uid && CacheSession::currentUserId() == item.uid && hasPhotoAccess()
        && ChatMediaSavePreferences::enabledSince(item.uid, item.groupId) == item.enabledAt
        && !HiddenChatMessagesStore::hiddenIds(item.uid, item.groupId).contains(item.messageId);
}

// Tests the pointer before using it, since allowed() needs a living saver. Both outcomes end the
// job without an error text or a failure mark.
std::optional<ChatMediaAutoSaver::Outcome> ChatMediaAutoSaver::interrupted(const QPointer<ChatMediaAutoSaver>& self,
                                                                           const Item& item, const Job& job)
{
    if (!self || job.cancelled)
        return Outcome { Outcome::Cancelled, {} };
    if (!self->allowed(item))
        return Outcome { Outcome::Quiet, {} };
    return std::nullopt;
}

// Static, with its arguments taken by value, because the saver may be destroyed while the
// coroutine is suspended: the frame keeps its own copies, and `self` turns null instead of
// dangling.
QCoro::Task<ChatMediaAutoSaver::Outcome> ChatMediaAutoSaver::perform(QPointer<ChatMediaAutoSaver> self, Item item,
                                                                     std::shared_ptr<Job> job)
{
    const bool video = isVideoPath(item.url);
    QCoro::Task<MediaResult<QString>> download
        = FeedMediaCacheStore::shared().loadFile(item.url, video ? QStringLiteral("mp4") : QStringLiteral("jpg"));
    const MediaResult<QString> file = co_await download;
    if (!file.ok())
        co_return Outcome { Outcome::Failed, file.error.localizedDescription() };
    if (auto end = interrupted(self, item, *job))
        co_return *end;

    // The member may have left the chat, and the message may be gone or
    // deleted meanwhile: ask the server, never the local cache.
    DatabaseService& service = self->service();
    const QString groupPath = QStringLiteral("groups/") + item.groupId;
    QCoro::Task<DbResult<docdb::DocumentSnapshot>> groupRead
        = service.getDocument(service.db().document(groupPath), docdb::Source::Server);
    const DbResult<docdb::DocumentSnapshot> group = co_await groupRead;
    // The saver may have gone during the wait, and `service` came from it, so this test must
    // precede the second read.
    if (!self || job->cancelled)
        co_return Outcome { Outcome::Cancelled, {} };
    if (group.error)
        co_return Outcome { Outcome::Failed, group.error->localizedDescription() };
    const docdb::Value* members = group.value->get(QStringLiteral("memberIds"));
    // A missing or unreadable member list counts as not being a member, and the job ends without
    // an error.
    if (!members || !members->asStringList().value_or(QStringList()).contains(item.uid))
        co_return Outcome { Outcome::Quiet, {} };

    QCoro::Task<DbResult<docdb::DocumentSnapshot>> messageRead = service.getDocument(
        service.db().document(groupPath + QStringLiteral("/messages/") + item.messageId), docdb::Source::Server);
    const DbResult<docdb::DocumentSnapshot> message = co_await messageRead;
    if (message.error)
        co_return Outcome { Outcome::Failed, message.error->localizedDescription() };
    const docdb::Value* deleted = message.value->get(QStringLiteral("isDeleted"));
    // Only a stored true counts as deleted; a missing field or a value that is not a boolean does
    // not.
    if (!message.value->exists() || (deleted && deleted->asBool() == true))
        co_return Outcome { Outcome::Quiet, {} };
    // The last point at which the job can still be stopped. Once the library has been asked, a
    // cancelled job still reports Saved or Failed, so a file that was added is also remembered.
    if (auto end = interrupted(self, item, *job))
        co_return *end;

    QFuture<std::optional<QString>> adding = addToPhotoLibrary(*file.value, video);
    const std::optional<QString> error = co_await adding;
    if (error)
        co_return Outcome { Outcome::Failed, *error };
    co_return Outcome { Outcome::Saved, {} };
}

void ChatMediaAutoSaver::finish(const Item& item, const std::shared_ptr<Job>& job, const Outcome& outcome)
{
    const QString key = item.jobKey();
    // False when the job outlived a change of member. A saved medium is still marked under its own
    // member's id, but the failure marks and errors now belong to someone else and stay untouched.
    const bool serving = m_userId == item.uid;
    if (outcome.kind == Outcome::Saved) {
        ChatMediaSavePreferences::markSaved(item.mediaId, item.uid, item.groupId);
        qInfo().noquote() << QStringLiteral("📥 Medium aus dem Chat in Fotos gesichert: ") + item.mediaId;
        if (serving) {
            m_failedAt.remove(key);
            // The error text is kept per chat but failures per medium, so the text goes only with
            // the chat's last failure mark. If "m1:0" and "m1:1" failed, saving the first keeps
            // the text and saving the second clears it. The closing colon keeps chat "g1" from
            // matching "g10".
            const QString chatPrefix = item.uid + QLatin1Char(':') + item.groupId + QLatin1Char(':');
            const QStringList failedKeys = m_failedAt.keys();
            if (std::none_of(failedKeys.begin(), failedKeys.end(),
                             [&](const QString& failed) { return failed.startsWith(chatPrefix); }))
                removeErrors([&](const QString& groupId) { return groupId == item.groupId; });
        }
    } else if (outcome.kind == Outcome::Failed && serving) {
        m_failedAt.insert(key, m_clock());
        setError(item.groupId, QStringLiteral("Ein Medium konnte nicht gespeichert werden: ") + outcome.error);
    }
    // After stop() a new job may hold the same key, so the entry is erased only if it is this very
    // job; otherwise a late finish would free a slot still in use.
    const auto running = m_jobs.find(key);
    if (running != m_jobs.end() && *running == job)
        m_jobs.erase(running);
    runNext();
}

void ChatMediaAutoSaver::setError(const QString& groupId, const QString& text)
{
    // value() gives an empty text for an unknown chat too, so contains() is needed to tell that
    // from a stored empty text. An unchanged error sends no signal.
    if (m_errors.value(groupId) == text && m_errors.contains(groupId))
        return;
    m_errors.insert(groupId, text);
    emit errorsChanged();
}

void ChatMediaAutoSaver::removeErrors(const std::function<bool(const QString& groupId)>& drop)
{
    if (m_errors.removeIf([&](const auto& entry) { return drop(entry.key()); }) > 0)
        emit errorsChanged();
}
