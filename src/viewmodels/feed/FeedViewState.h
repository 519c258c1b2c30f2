#pragma once

#include "models/FeedPost.h"
#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class DatabaseService;

// Who the feed is shown to: the profile's congregation (absent or empty: no
// congregation) and the signed-in user (absent: signed out).
struct FeedSession {
    std::optional<QString> churchId;
    std::optional<QString> uid;
    bool operator==(const FeedSession&) const = default;
};

// Media of a set of posts as the feed warms the media cache with them.
struct FeedMediaLists {
    QList<QUrl> images;
    QList<QUrl> videos;
};

// State and actions of the congregation's feed, without a window: the list
// shown (cache first, then the server's first page, the live newest page
// and the pages read while scrolling), the composer and notification flags
// and the bell's badge. All calls and callbacks on the main thread.
class FeedViewState : public QObject {
    Q_OBJECT
public:
    using SessionProvider = std::function<FeedSession()>;
    using Clock = std::function<QDateTime()>;

    // Where the shown list is kept between starts and how media are warmed;
    // defaults: FeedCacheStore and FeedMediaCacheStore.
    struct Hooks {
        std::function<QList<FeedPost>(const QString& churchId)> loadCache;
        std::function<void(const QList<FeedPost>&, const QString& churchId)> saveCache;
        std::function<void(const FeedMediaLists&)> prefetch;
        // The moment the member last opened the notifications; default the
        // setting "notificationsLastSeen".
        std::function<std::optional<QDateTime>()> lastSeen;
        std::function<void(const QDateTime&)> setLastSeen;
    };

    // Without a database or service the default ones; without a clock the
    // device clock.
    FeedViewState(SessionProvider session, int pageSize, docdb::Database* db = nullptr,
                  DatabaseService* service = nullptr, Hooks hooks = {}, Clock clock = {}, QObject* parent = nullptr);
    ~FeedViewState() override;

    const QList<FeedPost>& posts() const { return m_posts; }
    bool isInitialLoading() const { return m_isInitialLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool hasMorePages() const { return m_hasMorePages; }
    bool hasCursor() const { return m_lastDocument.has_value(); }
    bool isListening() const { return m_realtimeListener.isActive(); }
    int pageSize() const { return m_pageSize; }
    int notificationsUnreadCount() const { return m_unreadCount; }
    FeedSession session() const { return m_session(); }
    docdb::Database* database() const { return m_db; }
    DatabaseService* service() const { return m_service; }
    QDateTime now() const;

    // Which of the screen's bodies shows.
    enum class Body { Loading, Posts, EmptyCanPost, EmptyReadOnly };
    Body body(bool canPostNews) const;
    // What shows under the last card.
    enum class Footer { None, LoadingMore, MoreHint };
    Footer footer() const;

    // The whole flow anew: cache, first page, live newest page.
    void startFeedFlow();
    // The card at `index` came into view; the last one asks for a page.
    void postAppeared(int index);
    void loadMoreIfNeeded();
    // Ends the live listener (the screen went away).
    void stop();

    // The badge: posts after the last look (and within seven days), unread
    // chats and join requests waiting for the member.
    void checkForUnreadNotifications();
    // The bell: remembers this moment as the last look and counts again.
    void bellTapped();
    static QString badgeText(int count);

    // --- Rules, public for tests
    // One post per document, newest first (stable); documents the coded
    // reading rejects are read field by field.
    static QList<FeedPost> decodeFeedPostDocuments(const std::vector<docdb::DocumentSnapshot>& documents,
                                                   const QDateTime& now);
    static QList<FeedPost> mergingTopPage(const QList<FeedPost>& current, const QList<FeedPost>& page,
                                          bool authoritative);
    static QList<FeedPost> mergingNextPage(const QList<FeedPost>& current, const QList<FeedPost>& page);
    static FeedMediaLists mediaForPrefetch(const QList<FeedPost>& posts);

signals:
    void changed();
    void badgeChanged(int count);

private:
    docdb::Query feedQuery(const QString& churchId) const;
    bool stillCurrent(quint64 generation, const FeedSession& asked) const;
    void loadFirstPage(const QString& churchId);
    void startRealtimeTopListener();
    void save(const QString& churchId);
    void prefetch(const QList<FeedPost>& page);
    void setBadge(quint64 run, int count);

    SessionProvider m_session;
    int m_pageSize;
    docdb::Database* m_db;
    DatabaseService* m_service;
    Hooks m_hooks;
    Clock m_clock;

    QList<FeedPost> m_posts;
    bool m_isInitialLoading = false;
    bool m_isLoadingMore = false;
    bool m_hasMorePages = true;
    std::optional<docdb::DocumentSnapshot> m_lastDocument;
    docdb::ListenerRegistration m_realtimeListener;
    int m_unreadCount = 0;
    quint64 m_generation = 0;
    quint64 m_countRun = 0;
};
