#include "viewmodels/feed/FeedViewState.h"

#include "cache/FeedCacheStore.h"
#include "cache/FeedMediaCacheStore.h"
#include "core/Settings.h"
#include "services/DatabaseService.h"

#include <QDebug>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace {

const QString kLastSeenKey = QStringLiteral("notificationsLastSeen");

std::optional<QString> textOf(const docdb::Map& data, const char* key)
{
    const auto it = data.find(QString::fromLatin1(key));
    return it == data.end() ? std::nullopt : it->second.asString();
}

QStringList textsOf(const docdb::Map& data, const char* key)
{
    const auto it = data.find(QString::fromLatin1(key));
    return it == data.end() ? QStringList{} : it->second.asStringList().value_or(QStringList{});
}

std::optional<QMap<QString, QString>> textMap(const docdb::Value& value)
{
    if (!value.isMap())
        return std::nullopt;
    QMap<QString, QString> out;
    for (const auto& [k, v] : value.toMap()) {
        const auto s = v.asString();
        if (!s)
            return std::nullopt;
        out.insert(k, *s);
    }
    return out;
}

// The field-by-field reading of a post the coded reading rejected.
FeedPost readLeniently(const docdb::DocumentSnapshot& doc, const QDateTime& now)
{
    const docdb::Map& data = doc.data();
    FeedPost post;
    post.id = doc.id();
    post.churchId = textOf(data, "churchId").value_or(QString());
    post.churchName = textOf(data, "churchName").value_or(QString());
    post.authorId = textOf(data, "authorId").value_or(QString());
    post.authorName = textOf(data, "authorName").value_or(QStringLiteral("Mitglied"));
    post.authorImageUrl = textOf(data, "authorImageUrl");
    post.content = textOf(data, "content").value_or(QString());
    const auto created = data.find(QStringLiteral("createdAt"));
    post.createdAt = created != data.end() && created->second.isTimestamp() ? created->second.toTimestamp()
                                                                             : docdb::Timestamp::fromDateTime(now);
    post.mediaUrls = textsOf(data, "mediaUrls");
    post.attachmentUrls = textsOf(data, "attachmentUrls");
    if (const auto it = data.find(QStringLiteral("attachments")); it != data.end() && it->second.isArray()) {
        QList<QMap<QString, QString>> list;
        bool ok = true;
        for (const auto& entry : it->second.toArray()) {
            const auto map = textMap(entry);
            if (!map) {
                ok = false;
                break;
            }
            list.append(*map);
        }
        if (ok)
            post.attachments = list;
    }
    if (const auto it = data.find(QStringLiteral("reactions")); it != data.end())
        post.reactions = textMap(it->second);
    post.subject = textOf(data, "subject");
    post.taggedChannelId = textOf(data, "taggedChannelId");
    post.taggedChannelName = textOf(data, "taggedChannelName");
    return post;
}

void sortNewestFirst(QList<FeedPost>& posts)
{
    std::stable_sort(posts.begin(), posts.end(),
                     [](const FeedPost& a, const FeedPost& b) { return a.createdAt > b.createdAt; });
}

} // namespace

FeedViewState::FeedViewState(SessionProvider session, int pageSize, docdb::Database* db, DatabaseService* service,
                             Hooks hooks, Clock clock, QObject* parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_pageSize(pageSize)
    , m_db(db)
    , m_service(service)
    , m_hooks(std::move(hooks))
    , m_clock(std::move(clock))
{
    if (!m_hooks.loadCache)
        m_hooks.loadCache = [](const QString& id) { return FeedCacheStore::shared().loadPosts(id); };
    if (!m_hooks.saveCache)
        m_hooks.saveCache = [](const QList<FeedPost>& posts, const QString& id) {
            FeedCacheStore::shared().savePosts(posts, id);
        };
    if (!m_hooks.prefetch)
        m_hooks.prefetch = [](const FeedMediaLists& lists) {
            FeedMediaCacheStore::shared().prefetchImages(lists.images);
            FeedMediaCacheStore::shared().prefetchFiles(lists.videos, QStringLiteral("mp4"));
        };
    if (!m_hooks.lastSeen)
        m_hooks.lastSeen = []() -> std::optional<QDateTime> {
            const QVariant v = Settings::shared().value(kLastSeenKey);
            if (v.userType() == QMetaType::QDateTime && v.toDateTime().isValid())
                return v.toDateTime();
            return std::nullopt;
        };
    if (!m_hooks.setLastSeen)
        m_hooks.setLastSeen = [](const QDateTime& at) { Settings::shared().setValue(kLastSeenKey, at); };
}

FeedViewState::~FeedViewState() { m_realtimeListener.remove(); }

QDateTime FeedViewState::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

FeedViewState::Body FeedViewState::body(bool canPostNews) const
{
    if (m_isInitialLoading && m_posts.isEmpty())
        return Body::Loading;
    if (!m_posts.isEmpty())
        return Body::Posts;
    return canPostNews ? Body::EmptyCanPost : Body::EmptyReadOnly;
}

FeedViewState::Footer FeedViewState::footer() const
{
    if (m_isLoadingMore)
        return Footer::LoadingMore;
    return m_hasMorePages ? Footer::MoreHint : Footer::None;
}

docdb::Query FeedViewState::feedQuery(const QString& churchId) const
{
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    return db.collection(QStringLiteral("posts"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .orderBy(QStringLiteral("createdAt"), true);
}

bool FeedViewState::stillCurrent(quint64 generation, const FeedSession& asked) const
{
    if (generation != m_generation)
        return false;
    const FeedSession current = m_session();
    return current.churchId && asked.churchId && *current.churchId == *asked.churchId && current.uid == asked.uid;
}

void FeedViewState::startFeedFlow()
{
    ++m_generation;
    const FeedSession session = m_session();
    m_isLoadingMore = false;
    m_hasMorePages = true;
    m_lastDocument.reset();
    m_realtimeListener.remove();
    m_realtimeListener = {};
    if (!session.churchId || session.churchId->isEmpty()) {
        m_posts.clear();
        m_isInitialLoading = false;
        ++m_countRun;
        m_unreadCount = 0;
        emit badgeChanged(0);
        emit changed();
        return;
    }
    m_posts = m_hooks.loadCache(*session.churchId);
    m_isInitialLoading = m_posts.isEmpty();
    emit changed();
    loadFirstPage(*session.churchId);
    startRealtimeTopListener();
}

void FeedViewState::loadFirstPage(const QString& churchId)
{
    FeedSession asked = m_session();
    asked.churchId = churchId;
    const quint64 generation = m_generation;
    feedQuery(churchId).limit(m_pageSize).getDocuments(
        [this, guard = QPointer<FeedViewState>(this), asked, generation](const docdb::QuerySnapshot& snapshot,
                                                                         const std::optional<docdb::Error>& error) {
            if (!guard || !stillCurrent(generation, asked))
                return;
            m_isInitialLoading = false;
            if (error) {
                qWarning().noquote() << "⚠ Initial-Fetch Feed Fehler: " + error->message;
                emit changed();
                return;
            }
            const QList<FeedPost> page = decodeFeedPostDocuments(snapshot.documents(), now());
            m_posts = mergingTopPage(m_posts, page, true);
            m_lastDocument.reset();
            if (!snapshot.documents().empty())
                m_lastDocument = snapshot.documents().back();
            m_hasMorePages = snapshot.count() == m_pageSize;
            save(*asked.churchId);
            prefetch(page);
            emit changed();
        },
        docdb::Source::Server);
}

void FeedViewState::startRealtimeTopListener()
{
    FeedSession asked = m_session();
    if (!asked.churchId || asked.churchId->isEmpty())
        return;
    const quint64 generation = m_generation;
    m_realtimeListener.remove();
    m_realtimeListener = feedQuery(*asked.churchId)
                             .limit(m_pageSize)
                             .addSnapshotListener(docdb::MetadataChanges::Include,
                                                  [this, asked, generation](const docdb::QuerySnapshot& snapshot,
                                                                            const std::optional<docdb::Error>& error) {
                                                      if (error)
                                                          return;
                                                      if (!stillCurrent(generation, asked))
                                                          return;
                                                      const bool fromCache = snapshot.metadata().isFromCache;
                                                      const QList<FeedPost> page =
                                                          decodeFeedPostDocuments(snapshot.documents(), now());
                                                      if (fromCache && page.isEmpty() && !m_posts.isEmpty())
                                                          return;
                                                      m_posts = mergingTopPage(m_posts, page, !fromCache);
                                                      m_isInitialLoading = false;
                                                      save(*asked.churchId);
                                                      prefetch(page);
                                                      emit changed();
                                                  });
}

void FeedViewState::postAppeared(int index)
{
    if (index < 0 || index != m_posts.size() - 1)
        return;
    loadMoreIfNeeded();
}

void FeedViewState::loadMoreIfNeeded()
{
    const FeedSession asked = m_session();
    if (m_isLoadingMore || !m_hasMorePages || !asked.churchId || asked.churchId->isEmpty() || !m_lastDocument)
        return;
    m_isLoadingMore = true;
    emit changed();
    const quint64 generation = m_generation;
    feedQuery(*asked.churchId)
        .startAfter(*m_lastDocument)
        .limit(m_pageSize)
        .getDocuments([this, guard = QPointer<FeedViewState>(this), asked,
                       generation](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // A page asked for by an earlier flow (another congregation or
            // user) must not touch the list, the cursor or the cache.
            if (!guard || !stillCurrent(generation, asked))
                return;
            m_isLoadingMore = false;
            if (error) {
                qWarning().noquote() << "⚠️ Pagination-Fetch Feed Fehler: " + error->message;
                emit changed();
                return;
            }
            if (snapshot.isEmpty()) {
                m_hasMorePages = false;
                emit changed();
                return;
            }
            const QList<FeedPost> page = decodeFeedPostDocuments(snapshot.documents(), now());
            m_posts = mergingNextPage(m_posts, page);
            m_lastDocument = snapshot.documents().back();
            m_hasMorePages = snapshot.count() == m_pageSize;
            save(*asked.churchId);
            prefetch(page);
            emit changed();
        });
}

void FeedViewState::stop()
{
    m_realtimeListener.remove();
}

void FeedViewState::save(const QString& churchId)
{
    const FeedSession current = m_session();
    if (current.churchId && *current.churchId == churchId)
        m_hooks.saveCache(m_posts, churchId);
}

void FeedViewState::prefetch(const QList<FeedPost>& page) { m_hooks.prefetch(mediaForPrefetch(page)); }

QList<FeedPost> FeedViewState::decodeFeedPostDocuments(const std::vector<docdb::DocumentSnapshot>& documents,
                                                       const QDateTime& now)
{
    QList<FeedPost> posts;
    posts.reserve(int(documents.size()));
    for (const auto& doc : documents) {
        if (auto post = FeedPost::fromDocument(doc.id(), doc.data()))
            posts.append(*post);
        else
            posts.append(readLeniently(doc, now));
    }
    sortNewestFirst(posts);
    return posts;
}

QList<FeedPost> FeedViewState::mergingTopPage(const QList<FeedPost>& current, const QList<FeedPost>& page,
                                              bool authoritative)
{
    if (page.isEmpty())
        return authoritative ? QList<FeedPost>{} : current;
    QSet<QString> pageIds;
    for (const auto& p : page) {
        if (p.id)
            pageIds.insert(*p.id);
    }
    const docdb::Timestamp oldest = page.last().createdAt;
    QList<FeedPost> result = page;
    for (const auto& p : current) {
        if (authoritative && !(p.createdAt < oldest))
            continue;
        if (pageIds.contains(p.id.value_or(QString())))
            continue;
        result.append(p);
    }
    sortNewestFirst(result);
    return result;
}

QList<FeedPost> FeedViewState::mergingNextPage(const QList<FeedPost>& current, const QList<FeedPost>& page)
{
    QHash<QString, FeedPost> byId;
    for (const auto& p : current) {
        if (p.id && !byId.contains(*p.id))
            byId.insert(*p.id, p);
    }
    for (const auto& p : page) {
        if (p.id)
            byId.insert(*p.id, p);
    }
    QList<FeedPost> result;
    for (const auto& p : current) {
        if (!p.id)
            continue;
        const auto it = byId.find(*p.id);
        if (it == byId.end())
            continue; // a second copy of an id already placed
        result.append(*it);
        byId.erase(it);
    }
    for (const auto& p : page) {
        if (!p.id)
            continue;
        const auto it = byId.find(*p.id);
        if (it == byId.end())
            continue;
        result.append(*it);
        byId.erase(it);
    }
    return result;
}

FeedMediaLists FeedViewState::mediaForPrefetch(const QList<FeedPost>& posts)
{
    QList<QUrl> images;
    QList<QUrl> videos;
    QSet<QString> seenImages;
    QSet<QString> seenVideos;
    const auto add = [](QList<QUrl>& list, QSet<QString>& seen, const QUrl& url) {
        if (!seen.contains(url.toString())) {
            seen.insert(url.toString());
            list.append(url);
        }
    };
    for (const auto& post : posts) {
        for (const auto& text : post.mediaUrls) {
            const QUrl url(text, QUrl::StrictMode);
            if (text.isEmpty() || !url.isValid())
                continue;
            if (FeedMediaCacheStore::isVideoURL(text))
                add(videos, seenVideos, url);
            else
                add(images, seenImages, url);
        }
        if (post.authorImageUrl && !post.authorImageUrl->isEmpty()) {
            const QUrl url(*post.authorImageUrl, QUrl::StrictMode);
            if (url.isValid())
                add(images, seenImages, url);
        }
    }
    return {images, videos};
}

// --- Badge

QString FeedViewState::badgeText(int count)
{
    if (count <= 0)
        return {};
    return count >= 10 ? QStringLiteral("9+") : QString::number(count);
}

void FeedViewState::bellTapped()
{
    m_hooks.setLastSeen(now());
    checkForUnreadNotifications();
}

void FeedViewState::setBadge(quint64 run, int count)
{
    if (run != m_countRun)
        return; // a newer run writes the badge
    m_unreadCount = count;
    emit badgeChanged(count);
}

void FeedViewState::checkForUnreadNotifications()
{
    const quint64 run = ++m_countRun;
    m_unreadCount = 0;
    emit badgeChanged(0);
    const FeedSession session = m_session();
    if (!session.churchId)
        return;
    const QDateTime lastSeen = m_hooks.lastSeen().value_or(QDateTime::fromMSecsSinceEpoch(LLONG_MIN / 4));
    const QDateTime cutoff = now().addDays(-7);
    const QString uid = session.uid.value_or(QString());
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    DatabaseService* service = m_service ? m_service : &DatabaseService::shared();
    QPointer<FeedViewState> self(this);
    db.collection(QStringLiteral("posts"))
        .whereEqualTo(QStringLiteral("churchId"), *session.churchId)
        .getDocuments([self, run, lastSeen, cutoff, uid, service](const docdb::QuerySnapshot& snapshot,
                                                                   const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            int postCount = 0;
            if (!error) {
                for (const auto& doc : snapshot.documents()) {
                    const docdb::Value* created = doc.get(QStringLiteral("createdAt"));
                    if (!created || !created->isTimestamp())
                        continue;
                    const QDateTime at = created->toTimestamp().toDateTime();
                    if (at > lastSeen && at > cutoff)
                        ++postCount;
                }
            }
            if (uid.isEmpty()) {
                self->setBadge(run, postCount);
                return;
            }
            service->fetchGroups(uid, [self, run, uid, service, postCount](const QList<ChatGroup>& groups,
                                                                           const std::optional<AppError>&) {
                if (!self)
                    return;
                int chatCount = 0;
                for (const auto& g : groups) {
                    if (g.lastMessageSenderId.value_or(QString()) != uid &&
                        !g.lastMessageReadBy.value_or(QStringList{}).contains(uid))
                        ++chatCount;
                }
                service->fetchPendingJoinRequests(
                    uid, [self, run, postCount, chatCount](const QList<ChannelJoinRequest>& requests) {
                        if (self)
                            self->setBadge(run, postCount + chatCount + int(requests.size()));
                    });
            });
        });
}
