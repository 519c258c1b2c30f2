/*
 * Tests for the whole feed page: which body it shows, the sheets it opens, how it reads further
 * pages and how the tiles line up with the cards. A FeedView is built on a FeedViewState whose
 * cache and last-seen hooks are replaced, so only the test database and the fixture's variables
 * decide what appears. The session and the right to post are read through lambdas, which lets a
 * test change them while the view exists. Nothing is loaded until startFeedFlow() is called.
 */
#include "../../services/ServiceTestSupport.h"
#include "views/feed/ChurchFeedExtras.h"
#include "views/feed/FeedPostList.h"
#include "views/feed/FeedView.h"
#include "views/feed/ShareSheet.h"

#include <QDialog>
#include <QPointer>
#include <QLabel>
#include <QListView>

using namespace service_test;
using testing_support::waitUntil;

namespace {

class FeedViewTest : public ServiceTest {
protected:
    // Congregation first, then user. Either can be missing, and the sheets explain which one.
    FeedSession session{QString("c1"), QString("a")};
    bool canPost = true;
    QList<FeedPost> cached;

    void SetUp() override { put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}})); }

    FeedView* makeView(DatabaseService& service)
    {
        // The hooks keep the tests off the real cache: cached posts come from the fixture, while
        // saving, prefetching and the last-seen time do nothing.
        FeedViewState::Hooks hooks;
        hooks.loadCache = [this](const QString&) { return cached; };
        hooks.saveCache = [](const QList<FeedPost>&, const QString&) {};
        hooks.prefetch = [](const FeedMediaLists&) {};
        hooks.lastSeen = [] { return std::optional<QDateTime>(); };
        hooks.setLastSeen = [](const QDateTime&) {};
        auto* state = new FeedViewState([this] { return session; }, 10, &service.db(), &service, hooks);
        return new FeedView(state, [this] { return canPost; }, &service);
    }
    static QStringList labels(QWidget* w)
    {
        QStringList out;
        // findChildren() searches all levels, so a label is found however deeply the sheet nests
        // it.
        for (auto* l : w->findChildren<QLabel*>())
            out << l->text();
        return out;
    }
};

FeedPost post(const QString& id, int minutesAgo)
{
    FeedPost p;
    p.id = id;
    p.churchId = "c1";
    p.authorName = "Johanna Weber";
    p.content = "Hallo " + id;
    // A larger number makes an older post, which places it further down in the feed.
    p.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
    return p;
}

} // namespace

TEST_F(FeedViewTest, BodiesFollowStateAndRights)
{
    auto& a = client("a");
    std::unique_ptr<FeedView> view(makeView(a));
    // The bodies by number: 0 is loading, 1 the list, 2 the empty state with the action to write
    // and 3 the empty state without it.
    EXPECT_EQ(view->shownBody(), 2) << "before the flow: the empty state with the action";
    EXPECT_FALSE(view->composeButton()->isHidden());
    canPost = false;
    // canPost is a plain variable that tells nobody of its change, so the view has to be asked to
    // look again.
    view->refresh();
    EXPECT_EQ(view->shownBody(), 3);
    EXPECT_TRUE(view->composeButton()->isHidden());

    view->state().startFeedFlow();
    EXPECT_EQ(view->shownBody(), 0) << "loading while nothing is cached";
    ASSERT_TRUE(waitUntil([&] { return !view->state().isInitialLoading(); }));
    EXPECT_EQ(view->shownBody(), 3);

    put("posts/p1", post("p1", 1).toDocument());
    put("posts/p2", post("p2", 2).toDocument());
    ASSERT_TRUE(waitUntil([&] { return view->state().posts().size() == 2; }));
    EXPECT_EQ(view->shownBody(), 1);
    // The tiles' row and two cards, no hint row below them (a full page was
    // not read).
    EXPECT_TRUE(view->listModel().hasHeader());
    // One row for the tiles and two for the cards.
    EXPECT_EQ(view->listModel().rowCount(), 3);
    EXPECT_EQ(view->listModel().footer(), FeedViewState::Footer::None);
}

TEST_F(FeedViewTest, CachedPostsShowAtOnce)
{
    auto& a = client("a");
    cached = {post("x", 1), post("y", 2)};
    std::unique_ptr<FeedView> view(makeView(a));
    view->state().startFeedFlow();
    // Checked without waiting: cached posts have to replace the loading body before the database
    // answers.
    EXPECT_EQ(view->shownBody(), 1);
    // One row for the tiles, two cards and one footer make four. The footer appears here because
    // the cache cannot tell whether older posts exist.
    EXPECT_EQ(view->listModel().rowCount(), 4) << "the tiles, two cards and the footer";
    EXPECT_EQ(view->listModel().footer(), FeedViewState::Footer::MoreHint);
}

TEST_F(FeedViewTest, SheetsWithoutUserOrCongregationExplain)
{
    auto& a = client("a");
    std::unique_ptr<FeedView> view(makeView(a));
    // Only the user is gone; the congregation stays, so the composer's message is about the
    // profile.
    session.uid.reset();
    QWidget* composer = view->openCreatePost();
    EXPECT_TRUE(labels(composer).contains("Fehler beim Laden des Profils."));
    // Now the other way round: a user without a congregation.
    session = {std::nullopt, QString("a")};
    QWidget* sheet = view->openNotifications();
    EXPECT_TRUE(labels(sheet).contains("Keine Gemeinde zugeordnet."));
    // The sheets are children of the view. They are closed and their events handled while the view
    // still exists.
    for (auto* dialog : view->findChildren<QDialog*>())
        dialog->close();
    testing_support::drainEvents();
}

// A composer that is a dialog of its own is the sheet: accepting it closes
// the window instead of leaving an empty one behind.
TEST(PresentSheetTest, ADialogContentIsTheSheetItself)
{
    QWidget parent;
    auto* composer = new QDialog;
    bool closed = false;
    QDialog* sheet = presentSheet(&parent, composer, QStringLiteral("Neuer Beitrag"), {600, 680}, [&] { closed = true; });
    EXPECT_EQ(sheet, composer);
    EXPECT_EQ(composer->windowTitle(), "Neuer Beitrag");
    EXPECT_TRUE(composer->isWindow());
    EXPECT_TRUE(composer->isVisible());
    // A QPointer turns null when its object is deleted, so it can be asked after the dialog is
    // gone, unlike the plain pointer.
    QPointer<QDialog> watched(composer);
    composer->accept();
    EXPECT_TRUE(closed);
    testing_support::drainEvents();
    // Qt holds back deferred deletions while no event loop is running, so they are sent
    // explicitly; without this the dialog would still exist at the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull()) << "the sheet goes away with its content";
    EXPECT_TRUE(parent.findChildren<QDialog*>().isEmpty());
}

TEST(FeedBellTest, BadgeText)
{
    FeedBellButton bell;
    bell.setCount(0);
    EXPECT_EQ(bell.badgeText(), "");
    bell.setCount(12);
    // Zero shows no badge text at all, and a count of 12 is shortened to "9+".
    EXPECT_EQ(bell.badgeText(), "9+");
}

TEST_F(FeedViewTest, ScrollingToTheLastCardReadsTheNextPage)
{
    auto& a = client("a");
    for (int i = 0; i < 12; ++i)
        put(QString("posts/p%1").arg(i, 2, 10, QChar('0')), post(QString("p%1").arg(i), i + 1).toDocument());
    std::unique_ptr<FeedView> view(makeView(a));
    view->resize(800, 4000); // every card of the first page is on screen
    view->show();
    view->state().startFeedFlow();
    // Nobody scrolls here. With the last card already in sight the next page has to be requested
    // without a movement of the scroll bar.
    ASSERT_TRUE(waitUntil([&] { return view->state().posts().size() == 12; }, 8000));
    EXPECT_FALSE(view->state().hasMorePages());
    // Hidden and drained first, so that pending events do not meet a view that is being destroyed.
    view->hide();
    testing_support::drainEvents();
}

TEST_F(FeedViewTest, ExtrasTilesLineUpWithTheCards)
{
    auto& a = client("a");
    put("churches/c1", {{"name", "Gemeinde"}, {"dailyWatchwordEnabled", true}, {"newsletterEnabled", true},
                        {"newsletterURL", "https://files.invalid/brief.pdf"}, {"newsletterName", "Brief.pdf"}});
    for (const auto& p : {post("p1", 5), post("p2", 50)})
        put("posts/" + *p.id, p.toDocument());
    std::unique_ptr<FeedView> view(makeView(a));
    view->state().startFeedFlow();
    view->resize(820, 900);
    view->show();
    // The tiles and the posts arrive independently, so all of them are awaited together. The
    // result is kept to let a failure tell missing extras from the rest.
    const bool ready = waitUntil([&] {
        return view->extras() && view->extras()->dailyTile()->isVisible() && view->extras()->newsletterTile()->isVisible()
            && view->state().posts().size() == 2 && view->shownBody() == 1;
    });
    ASSERT_TRUE(view->extras());
    ASSERT_TRUE(ready);
    // Wide enough for the widest card, and narrower than that.
    for (const int width : {820, 600, 420}) {
        view->resize(width, 900);
        testing_support::drainEvents();
        FeedPostListView* list = view->list();
        // A card's face: its row's card rectangle inset by the card's outer margin.
        const QRect face = FeedPostListView::cardRect(QRect(0, 0, list->viewport()->width(), 100)).adjusted(16, 0, -16, 0);
        const int faceLeft = list->viewport()->mapTo(view.get(), face.topLeft()).x();
        // The right edge of a QRect is its last pixel: left 16 and width 100 end at 115, not 116.
        // That is why the newsletter tile is measured at width() - 1.
        const int faceRight = list->viewport()->mapTo(view.get(), face.topRight()).x();
        const QWidget* daily = view->extras()->dailyTile();
        const QWidget* newsletter = view->extras()->newsletterTile();
        // Both sides are mapped into the view, as the tiles and the list's viewport have different
        // parents and their own coordinates could not be compared.
        EXPECT_EQ(daily->mapTo(view.get(), QPoint(0, 0)).x(), faceLeft) << width;
        EXPECT_EQ(newsletter->mapTo(view.get(), QPoint(newsletter->width() - 1, 0)).x(), faceRight) << width;
    }
}
