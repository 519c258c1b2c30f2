/*
 * Checks the feed state on two levels. The merge tests feed hand-built posts to static functions
 * and compare the resulting order of ids. The fixture tests write documents through put, build a
 * state whose hooks point at members of the fixture, call startFeedFlow and then wait on the event
 * loop until the first page and the live listener have answered. Session, cache and last-seen time
 * stay in the fixture, so a test can change them while a request is under way and see which late
 * answers still count.
 */
#include "../../services/ServiceTestSupport.h"
#include "viewmodels/feed/FeedViewState.h"

#include <QHash>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// The state gets this fixed time as its clock, so ages, cutoffs and the stored last-seen time come
// out the same on every run.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

// A larger minutesAgo means an older post: 5 gives 11:55 against the fixed noon. Order in the feed
// follows from this number, not from the order of creation.
FeedPost post(const QString& id, int minutesAgo, const QString& churchId = "c1")
{
    FeedPost p;
    // An empty id leaves the optional unset, which is how the merge test gets a post without an
    // id.
    if (!id.isEmpty())
        p.id = id;
    p.churchId = churchId;
    p.authorId = "u1";
    p.authorName = "Johanna Weber";
    p.content = "Beitrag " + id;
    p.createdAt = docdb::Timestamp::fromDateTime(kNow.addSecs(-60 * minutesAgo));
    return p;
}

// A post without an id shows as "-", so one that slips through a merge makes the list comparison
// fail instead of going unnoticed.
QStringList ids(const QList<FeedPost>& posts)
{
    QStringList out;
    for (const auto& p : posts)
        out << p.id.value_or("-");
    return out;
}

class FeedStateTest : public ServiceTest {
protected:
    // The state reads this through a lambda, not as a copy taken at construction. Assigning
    // churchId or resetting uid therefore changes what a running state sees at its next look.
    FeedSession session{QString("c1"), QString("a")};
    // Stands in for the stored feed, keyed by congregation id, and outlives the state that writes
    // to it.
    QHash<QString, QList<FeedPost>> cache;
    QList<FeedMediaLists> prefetched;
    std::optional<QDateTime> lastSeen;
    // Counts calls of the save hook, which lets a test wait for a number of finished loads even
    // when the list itself would look the same.
    int saves = 0;

    // The hooks capture the fixture, so the state must not outlive it; tests hold it in a local
    // variable. The page size of 10 is what the post counts in the tests are chosen around.
    std::unique_ptr<FeedViewState> makeState(DatabaseService& service, int pageSize = 10)
    {
        FeedViewState::Hooks hooks;
        // value() returns an empty list for an unknown id without inserting a key. Only a save
        // creates an entry, so a test may use contains() to prove that nothing was saved.
        hooks.loadCache = [this](const QString& id) { return cache.value(id); };
        hooks.saveCache = [this](const QList<FeedPost>& posts, const QString& id) {
            cache[id] = posts;
            ++saves;
        };
        hooks.prefetch = [this](const FeedMediaLists& lists) { prefetched.append(lists); };
        hooks.lastSeen = [this] { return lastSeen; };
        hooks.setLastSeen = [this](const QDateTime& at) { lastSeen = at; };
        return std::make_unique<FeedViewState>([this] { return session; }, pageSize, &service.db(), &service,
                                               hooks, [] { return kNow; });
    }
    // Post number i is i + 1 minutes old, so p0 is the newest and the numbers rise in feed order.
    // An expected list can be built by counting up.
    void putPosts(int count, const QString& churchId = "c1", const QString& prefix = "p")
    {
        for (int i = 0; i < count; ++i)
            put("posts/" + prefix + QString::number(i), post(prefix + QString::number(i), i + 1, churchId).toDocument());
    }
    static bool settled(const FeedViewState& s) { return !s.isInitialLoading() && !s.isLoadingMore(); }
    // The profile of `uid` as a member of `churchId`.
    void member(const QString& uid, const QString& churchId = "c1", const docdb::Map& extra = {})
    {
        docdb::Map fields{{"churchId", churchId}};
        // Extra fields are written last and replace a default of the same name, churchId included.
        for (const auto& [k, v] : extra)
            fields[k] = v;
        put("profiles/" + uid, profileDoc(uid, fields));
    }
};

} // namespace

// An authoritative page speaks for the time from its oldest post onwards: current posts in that
// span which the page lacks are removed, older ones stay. A page from the cache only adds and
// replaces.
TEST(FeedMergeTest, TopPageTable)
{
    struct Case {
        const char* name;
        QList<FeedPost> current;
        QList<FeedPost> page;
        bool authoritative;
        QStringList expected;
    };
    // In the first case the page reaches back to b at 3 minutes. The current x at 2 minutes lies
    // inside that span and goes, while old at 30 minutes lies outside and stays. The second case
    // fixes the border: a post of exactly the same time as b counts as inside.
    const Case cases[] = {
        {"authoritative page replaces its span, keeps older", {post("a", 1), post("x", 2), post("b", 3), post("old", 30)},
         {post("a", 1), post("b", 3)}, true, {"a", "b", "old"}},
        {"post at the page's oldest time is dropped", {post("same", 3), post("old", 30)}, {post("a", 1), post("b", 3)},
         true, {"a", "b", "old"}},
        {"cache page removes nothing", {post("x", 2), post("old", 30)}, {post("a", 1), post("b", 3)}, false,
         {"a", "x", "b", "old"}},
        {"cache page replaces same ids", {post("a", 5), post("old", 30)}, {post("a", 1)}, false, {"a", "old"}},
        {"empty authoritative page empties", {post("a", 1)}, {}, true, {}},
        {"empty cache page keeps", {post("a", 1)}, {}, false, {"a"}},
        {"equal times: page first", {post("k", 20)}, {post("n", 20)}, false, {"n", "k"}},
    };
    for (const auto& c : cases) {
        const auto merged = FeedViewState::mergingTopPage(c.current, c.page, c.authoritative);
        EXPECT_EQ(ids(merged), c.expected) << c.name;
    }
    // The ids alone can't tell which copy of a won. The time can: 11:59 comes from the page, 11:55
    // would be the current one.
    const auto replaced = FeedViewState::mergingTopPage({post("a", 5)}, {post("a", 1)}, false);
    EXPECT_EQ(replaced[0].createdAt, post("a", 1).createdAt);
}

// The current list holds a twice and one post without an id. The merge keeps the first a, drops
// the post without an id, swaps b for the page's copy at its old position and puts d and e at the
// end.
TEST(FeedMergeTest, NextPageAppendsInOrderWithoutDuplicates)
{
    QList<FeedPost> current{post("a", 1), post("b", 2), post("a", 3), post("", 4), post("c", 5)};
    FeedPost newer = post("b", 2);
    newer.content = "geändert";
    const auto merged = FeedViewState::mergingNextPage(current, {post("d", 9), newer, post("e", 10)});
    EXPECT_EQ(ids(merged), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(merged[1].content, "geändert");
}

// Each document lacks or spoils one field, and none is lost for it. The documents go in as z, x, y
// and must come out sorted newest first.
TEST(FeedMergeTest, FieldByFieldFallback)
{
    docdb::Map noAuthor = post("x", 5).toDocument();
    noAuthor.erase("authorName");
    docdb::Map noDate = post("y", 1).toDocument();
    noDate.erase("createdAt");
    docdb::Map wrongType = post("z", 2).toDocument();
    wrongType["content"] = 42;
    std::vector<docdb::DocumentSnapshot> docs{
        docdb::DocumentSnapshot("posts/z", true, wrongType, {}),
        docdb::DocumentSnapshot("posts/x", true, noAuthor, {}),
        docdb::DocumentSnapshot("posts/y", true, noDate, {}),
    };
    // One hour after the fixed noon differs from the 11:59 that y had before its date was erased.
    // The missing date takes this value, 13:00, which puts y ahead of z at 11:58 and x at 11:55.
    const QDateTime decodedAt = kNow.addSecs(3600);
    const auto posts = FeedViewState::decodeFeedPostDocuments(docs, decodedAt);
    ASSERT_EQ(ids(posts), (QStringList{"y", "z", "x"}));
    EXPECT_EQ(posts[0].createdAt.toDateTime(), decodedAt.toUTC());
    EXPECT_EQ(posts[2].authorName, "Mitglied");
    // Only the field of the wrong type falls back to empty; the author name of the same document
    // is still read.
    EXPECT_EQ(posts[1].content, "");
    EXPECT_EQ(posts[1].authorName, "Johanna Weber");
    // The helper never sets churchName, yet after decoding it is present and empty rather than
    // absent.
    EXPECT_EQ(posts[1].churchName, std::optional<QString>(""));
}

// The ending is matched regardless of case, and the second address counts as video although it
// ends in .jpg. The text with spaces is left out, the repeated picture appears once, the author's
// avatar follows the post's own pictures, and attachments go into neither list.
TEST(FeedMergeTest, PrefetchSplit)
{
    FeedPost p = post("a", 1);
    p.mediaUrls = {"https://x.de/clip.MOV", "https://video.example.org/a.jpg", "https://x.de/bild.jpg",
                   "kein url mit leerzeichen", "https://x.de/bild.jpg"};
    p.authorImageUrl = "https://x.de/avatar.png";
    p.attachmentUrls = {"https://x.de/doc.pdf"};
    const auto lists = FeedViewState::mediaForPrefetch({p});
    EXPECT_EQ(lists.videos, (QList<QUrl>{QUrl("https://x.de/clip.MOV"), QUrl("https://video.example.org/a.jpg")}));
    EXPECT_EQ(lists.images, (QList<QUrl>{QUrl("https://x.de/bild.jpg"), QUrl("https://x.de/avatar.png")}));
}

// Nine is the last count shown as a number; from ten on the text stays at "9+". Zero gives an
// empty text.
TEST(FeedMergeTest, BadgeText)
{
    EXPECT_EQ(FeedViewState::badgeText(0), "");
    EXPECT_EQ(FeedViewState::badgeText(6), "6");
    EXPECT_EQ(FeedViewState::badgeText(9), "9");
    EXPECT_EQ(FeedViewState::badgeText(10), "9+");
    EXPECT_EQ(FeedViewState::badgeText(12), "9+");
}

// With a page size of 10, a full page means more may follow, while 7 or 0 posts show that the end
// is reached. An empty page also leaves no cursor.
TEST_F(FeedStateTest, FirstPageSetsMorePagesByCount)
{
    for (int count : {10, 7, 0}) {
        // Each round needs a new engine and new clients. Otherwise the ten posts of the first
        // round would still be stored when the second expects seven.
        m_engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
        m_clients.clear();
        auto& a = client("a");
        putPosts(count);
        // The cached post is as old as p0, so it lies within the span of the server's page and has
        // to vanish. With no posts on the server the empty authoritative page clears it.
        cache["c1"] = {post("stale", 1)};
        saves = 0;
        auto state = makeState(a);
        state->startFeedFlow();
        EXPECT_FALSE(state->isInitialLoading()) << "cache shows at once";
        EXPECT_EQ(ids(state->posts()), QStringList{"stale"});
        ASSERT_TRUE(waitUntil([&] { return saves >= 2; })) << count; // first page and live page
        EXPECT_EQ(state->posts().size(), count);
        EXPECT_EQ(cache["c1"].size(), count);
        EXPECT_EQ(state->hasMorePages(), count == 10) << count;
        EXPECT_EQ(state->hasCursor(), count > 0) << count;
        if (count == 0) {
            EXPECT_EQ(state->body(true), FeedViewState::Body::EmptyCanPost);
        }
    }
}

// The list grows from 10 to 20 to 25. The third page brings only five posts, and being short it
// ends the paging.
TEST_F(FeedStateTest, PagesAppendUntilShortPage)
{
    auto& a = client("a");
    member("a");
    putPosts(25);
    auto state = makeState(a);
    state->startFeedFlow();
    // The cache is empty here, so there is nothing to show until the first page arrives.
    EXPECT_EQ(state->body(false), FeedViewState::Body::Loading);
    // Ten posts alone are not enough to go on, as the next page is fetched from the cursor.
    ASSERT_TRUE(waitUntil([&] { return state->posts().size() == 10 && state->hasCursor(); }));
    state->postAppeared(3); // not the last card
    EXPECT_FALSE(state->isLoadingMore());
    // Index 9 is the last of the ten loaded cards, and its appearance starts the next page without
    // waiting for the event loop.
    state->postAppeared(9);
    EXPECT_TRUE(state->isLoadingMore());
    EXPECT_EQ(state->footer(), FeedViewState::Footer::LoadingMore);
    state->loadMoreIfNeeded(); // ignored while one runs
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingMore(); }));
    EXPECT_EQ(state->posts().size(), 20);
    EXPECT_EQ(state->footer(), FeedViewState::Footer::MoreHint);
    state->loadMoreIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoadingMore(); }));
    ASSERT_EQ(state->posts().size(), 25);
    EXPECT_FALSE(state->hasMorePages());
    EXPECT_EQ(state->footer(), FeedViewState::Footer::None);
    QStringList expected;
    for (int i = 0; i < 25; ++i)
        expected << "p" + QString::number(i);
    EXPECT_EQ(ids(state->posts()), expected);
    // The cache ends up with all three pages, not only the newest ten posts.
    EXPECT_EQ(ids(cache["c1"]), expected);
}

// Twelve posts in c1 make a second page of two, and c2 has three, so the size of the list tells
// which congregation filled it. Both a first page and a later page are overtaken by a switch.
TEST_F(FeedStateTest, LateResultsOfAnotherCongregationAreDropped)
{
    auto& a = client("a");
    member("a");
    putPosts(12, "c1", "p");
    putPosts(3, "c2", "q");
    auto state = makeState(a);
    state->startFeedFlow();
    member("a", "c2"); // moving to c2
    session.churchId = "c2"; // first page and listener of c1 still under way
    state->startFeedFlow();
    ASSERT_TRUE(waitUntil([&] { return state->posts().size() == 3; }));
    // The late answers of c1 may still be queued when c2 is complete. Without handling them here
    // the checks below could pass before those answers had their chance to do harm.
    testing_support::drainEvents();
    EXPECT_EQ(ids(state->posts()), (QStringList{"q0", "q1", "q2"}));
    // Had an answer of c1 been saved after the switch, the save hook would have created this key.
    EXPECT_FALSE(cache.contains("c1"));

    // A page asked for in c1 that answers after the switch.
    member("a");
    session.churchId = "c1";
    state->startFeedFlow();
    // This time c1 is loaded to the end of its first page, so its cache holds ten posts before the
    // second page is asked for.
    ASSERT_TRUE(waitUntil([&] { return state->posts().size() == 10 && state->hasCursor(); }));
    state->loadMoreIfNeeded();
    ASSERT_TRUE(state->isLoadingMore());
    member("a", "c2");
    session.churchId = "c2";
    state->startFeedFlow();
    ASSERT_TRUE(waitUntil([&] { return state->posts().size() == 3; }));
    testing_support::drainEvents();
    EXPECT_EQ(ids(state->posts()), (QStringList{"q0", "q1", "q2"}));
    // A late second page would have raised this to twelve.
    EXPECT_EQ(cache["c1"].size(), 10) << "c1's late page never reaches its cache";
    EXPECT_EQ(cache["c2"].size(), 3);
}

// The checks follow the call directly: without a congregation no load is begun and no listener
// attached, so nothing needs waiting for.
TEST_F(FeedStateTest, WithoutCongregationNothingLoads)
{
    auto& a = client("a");
    session.churchId = QString();
    auto state = makeState(a);
    state->startFeedFlow();
    EXPECT_TRUE(state->posts().isEmpty());
    EXPECT_FALSE(state->isInitialLoading());
    EXPECT_FALSE(state->isListening());
    EXPECT_EQ(state->notificationsUnreadCount(), 0);
}

TEST_F(FeedStateTest, AnotherMembersPostArrivesLiveAndDeletionLeaves)
{
    auto& a = client("a");
    auto& b = client("b");
    member("a");
    // The post and the deletion below go through b's own client, so b's profile carries the right
    // to post news.
    member("b", "c1", {{"customPermissions", docdb::Map{{"canPostNews", true}}}});
    putPosts(3);
    auto state = makeState(a);
    state->startFeedFlow();
    ASSERT_TRUE(waitUntil([&] { return state->posts().size() == 3; }));
    FeedPost fresh = post("neu", 0);
    fresh.authorId = "b";
    // Thirty seconds after noon is newer than p0 at 11:59, so the post has to appear at the top.
    fresh.createdAt = docdb::Timestamp::fromDateTime(kNow.addSecs(30));
    b.db().collection("posts").document("neu").setData(fresh.toDocument());
    ASSERT_TRUE(waitUntil([&] { return !state->posts().isEmpty() && state->posts()[0].id == "neu"; }));
    EXPECT_EQ(state->posts().size(), 4);
    bool deleted = false;
    b.db().collection("posts").document("p1").deleteDocument([&](auto) { deleted = true; });
    // p1 sits in the middle of the list, with p0 newer and p2 older. The list can only shrink to
    // three if the live page removes posts as well as adding them.
    ASSERT_TRUE(waitUntil([&] { return deleted && state->posts().size() == 3; }));
    EXPECT_EQ(ids(state->posts()), (QStringList{"neu", "p0", "p2"}));
}

TEST_F(FeedStateTest, OfflineTheCachedFeedShowsAtOnce)
{
    auto& a = client("a");
    // The network goes off before the state exists, so whatever it shows can only come from the
    // cache hook.
    a.db().setNetworkEnabled(false);
    cache["c1"] = {post("x", 1), post("y", 2)};
    auto state = makeState(a);
    state->startFeedFlow();
    EXPECT_EQ(ids(state->posts()), (QStringList{"x", "y"}));
    EXPECT_FALSE(state->isInitialLoading());
    EXPECT_EQ(state->body(false), FeedViewState::Body::Posts);
    testing_support::drainEvents();
    EXPECT_EQ(ids(state->posts()), (QStringList{"x", "y"})) << "an empty cache snapshot changes nothing";
}

// The badge adds up three sources: two posts after the last-seen time, two unread chats and one
// join request give 5. A post at exactly the last-seen time is not new, and an undated one is
// never counted.
TEST_F(FeedStateTest, BadgeCountsPostsChatsAndRequests)
{
    auto& a = client("a");
    member("a");
    lastSeen = kNow.addDays(-2);
    // Posts: two after last seen, one exactly at it, one older, one undated.
    put("posts/n1", post("n1", 10).toDocument());
    // 60 * 24 minutes is one day, inside the two days since last seen; the post o at three days is
    // outside.
    put("posts/n2", post("n2", 60 * 24).toDocument());
    docdb::Map atLastSeen = post("s", 0).toDocument();
    atLastSeen["createdAt"] = docdb::Timestamp::fromDateTime(*lastSeen);
    put("posts/s", atLastSeen);
    put("posts/o", post("o", 60 * 24 * 3).toDocument());
    docdb::Map undated = post("u", 0).toDocument();
    undated.erase("createdAt");
    put("posts/u", undated);
    // Chats: own last message, read, no sender (counts), someone else's unread (counts).
    put("groups/g1", groupDoc({"a", "b"}, {{"lastMessageSenderId", "a"}}));
    put("groups/g2", groupDoc({"a", "b"}, {{"lastMessageSenderId", "b"}, {"lastMessageReadBy", QStringList{"a"}}}));
    put("groups/g3", groupDoc({"a", "b"}));
    put("groups/g4", groupDoc({"a", "b"}, {{"lastMessageSenderId", "b"}, {"lastMessageReadBy", QStringList{"b"}}}));
    // One request waiting for a.
    put("channels/k1", channelDoc({"a"}, {{"createdBy", "a"}}));
    put("channelJoinRequests/k1_b", {{"channelId", "k1"}, {"channelName", "Kanal"}, {"churchId", "c1"}, {"userId", "b"},
                                     {"userName", "Bea"}, {"status", "pending"},
                                     {"createdAt", at("2026-03-09T10:00:00")}});
    auto state = makeState(a);
    state->checkForUnreadNotifications();
    state->checkForUnreadNotifications(); // overlapping runs: the newest writes
    // The result of the wait is left unchecked on purpose of the next line, which prints the
    // actual count when it is not 5.
    waitUntil([&] { return state->notificationsUnreadCount() == 5; });
    ASSERT_EQ(state->notificationsUnreadCount(), 5);
    // Gives the overtaken run time to finish, so a second write or a doubled count would show.
    testing_support::drainEvents();
    EXPECT_EQ(state->notificationsUnreadCount(), 5);

    state->bellTapped();
    // The tap stores noon as the last-seen time. No dated post is newer than that, so the two
    // posts drop out and 3 remains for chats and the request.
    EXPECT_EQ(lastSeen, kNow);
    ASSERT_TRUE(waitUntil([&] { return state->notificationsUnreadCount() == 3; }));

    lastSeen.reset();
    // Without an account the chats and the request no longer count. Without a last-seen time the
    // window is seven days, which lets in n1, n2, s at two days and o at three, making 4; the
    // undated post stays out.
    session.uid.reset(); // signed out: posts only, within seven days
    state->checkForUnreadNotifications();
    ASSERT_TRUE(waitUntil([&] { return state->notificationsUnreadCount() == 4; }));
}
