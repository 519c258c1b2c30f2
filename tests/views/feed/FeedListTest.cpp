/*
 * Tests for the feed's list, which paints its cards and creates real widgets only where the member
 * is working. A FeedPostListView is filled through setPosts(), and the tests then look at grabbed
 * frames, at the PostCardLayout of a row and at the InlinePostCardState kept for each post id.
 * Layout rectangles are relative to their card, so slotOrigin() has to be added before a pixel is
 * read or a click is sent. Much of the work happens in later events, which is why drainEvents() or
 * waitUntil() stands between an action and its check.
 */
#include "../../services/ServiceTestSupport.h"
#include "cache/FeedMediaCacheStore.h"
#include "viewmodels/components/LinkPreviewStore.h"
#include "viewmodels/feed/PostCardStates.h"
#include "views/feed/FeedPostList.h"
#include "views/feed/PostCardLayout.h"
#include "views/feed/PostCardLiveParts.h"
#include "views/feed/PostCardMedia.h"

#include "PictureFixtures.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

using namespace service_test;
using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

FeedPost feedPost(const QString& id, int minutesAgo, const QString& content = {})
{
    FeedPost p;
    p.id = id;
    p.churchId = "c1";
    p.authorName = "Johanna Weber";
    // Without a text of its own a post says "Hallo" and its id, so that cards differ from each
    // other.
    p.content = content.isEmpty() ? "Hallo " + id : content;
    // The age is counted back from now: 5 minutes become 300 seconds before the current time.
    p.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
    return p;
}

// A single-choice poll without votes. The option ids o0 and o1 are the keys the hit test is
// searched for.
const QString kPoll = QStringLiteral(
    R"({"question":"Wer kommt?","options":[{"id":"o0","text":"Ich","voterIds":[]},{"id":"o1","text":"Ich nicht","voterIds":[]}],"allowMultipleAnswers":false})");

class FeedListTest : public ServiceTest {
protected:
    void SetUp() override { put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}})); }
    void TearDown() override
    {
        // The preview store outlives the test, while the fetch functions set on it may hold
        // references to the test's local variables. They are taken out before another test can
        // call them.
        LinkPreviewStore::shared().setMetadataFetch({});
        LinkPreviewStore::shared().setPictureFetch({});
        LinkPreviewStore::shared().clear();
    }

    std::unique_ptr<FeedPostListView> makeList(DatabaseService& service, const QList<FeedPost>& posts, QSize size = {700, 900})
    {
        auto list = std::make_unique<FeedPostListView>(&service);
        list->resize(size);
        list->setPosts(posts, FeedViewState::Footer::None);
        list->show();
        // Showing the list queues layout and paint events; they are handled here so that callers
        // get a list that is laid out.
        drainEvents();
        return list;
    }
    // A photo of one colour as an earlier session left it in the media cache.
    static void cachePhoto(const QUrl& url, QSize size, Qt::GlobalColor color)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        FeedMediaCacheStore::shared().saveImage(image, url);
    }
    // Where a card of `row` sits in the list's viewport.
    static QPoint slotOrigin(FeedPostListView& list, int row)
    {
        return FeedPostListView::cardRect(list.rowRect(row)).topLeft();
    }
};

} // namespace

TEST_F(FeedListTest, ACachedPhotoAndALinkCardShowOnTheFirstPaintWithoutHover)
{
    auto& a = client("a");
    const QUrl photo("https://files.invalid/posts/rot.jpg");
    cachePhoto(photo, {64, 64}, Qt::red);
    const QUrl link("https://gemeinde.example/sommerfest");
    // Keeps the callback of the metadata request, so the test decides when the page's data
    // arrives.
    std::function<void(std::optional<LinkMetadata>)> answer;
    // A preview remembered from before would give the card its full height at once, and no growth
    // could be seen.
    LinkPreviewStore::shared().clear();
    // This fetch never answers; the card has to grow from the metadata alone.
    LinkPreviewStore::shared().setPictureFetch([](const QUrl&, QObject*, std::function<void(QImage)>) {});
    LinkPreviewStore::shared().setMetadataFetch(
        [&](const QUrl&, QObject*, std::function<void(std::optional<LinkMetadata>)> done) { answer = std::move(done); });

    FeedPost post = feedPost("p1", 5, "Alles zum Fest: https://gemeinde.example/sommerfest");
    post.mediaUrls = {photo.toString()};
    auto list = makeList(a, {post});

    // The first frame, with no pointer anywhere near: the photo is there.
    const QImage frame = list->viewport()->grab().toImage();
    PostCardLayout* card = list->cardLayout(0);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->pagerRect());
    const QPoint origin = slotOrigin(*list, 0);
    const QPoint middle = card->pagerRect()->center() + origin;
    // The grabbed image counts device pixels, the layout logical ones. At a ratio of 2 the point
    // (350, 200) is read at (700, 400).
    const qreal ratio = frame.devicePixelRatio();
    EXPECT_TRUE(picture_fixtures::near(QColor(frame.pixel(middle * ratio)), Qt::red)); // cached as JPEG

    // The link's card is painted at once, plain, and grows when its page is known.
    ASSERT_EQ(card->previewUrls(), QList<QUrl>{link});
    // Taken before the answer is given, as the height to be exceeded later.
    const int plainHeight = list->rowRect(0).height();
    ASSERT_TRUE(waitUntil([&] { return bool(answer); }));
    LinkMetadata metadata;
    metadata.url = link;
    metadata.title = "Sommerfest 2026";
    metadata.summary = "Alle Infos zum Fest am Sonntag, mit Programm und Anfahrt.";
    answer(metadata);
    ASSERT_TRUE(waitUntil([&] { return list->rowRect(0).height() > plainHeight; }));
    // The card grows below the photo, so the same point must still be red.
    EXPECT_TRUE(picture_fixtures::near(QColor(list->viewport()->grab().toImage().pixel(middle * ratio)), Qt::red));
}

TEST_F(FeedListTest, ALargeCachedPhotoDecodedAsideShowsWhenItArrivesAndAChangedCardIsPaintedAgain)
{
    auto& a = client("a");
    const QUrl photo("https://files.invalid/posts/gross-gruen.jpg");
    cachePhoto(photo, {1600, 1200}, Qt::green);

    FeedPost post = feedPost("p1", 5);
    post.mediaUrls = {photo.toString()};
    auto list = makeList(a, {post});
    ASSERT_NE(list->cardLayout(0), nullptr);
    ASSERT_TRUE(list->cardLayout(0)->pagerRect());
    // The middle of the photo where the card is laid out now.
    auto pixel = [&] {
        const QImage frame = list->viewport()->grab().toImage();
        // The rectangle is asked for on every call, because the card can be laid out anew between
        // two frames.
        const QPoint middle = list->cardLayout(0)->pagerRect()->center() + slotOrigin(*list, 0);
        return QColor(frame.pixel(middle * frame.devicePixelRatio()));
    };
    // No pointer, no scroll: the decoded picture repaints its row.
    // The card takes the photo's 4:3 once the carousel has measured it, which
    // may come after the picture is first painted.
    ASSERT_TRUE(waitUntil([&] {
        const QRect pager = *list->cardLayout(0)->pagerRect();
        return pager.height() < pager.width() && picture_fixtures::near(pixel(), Qt::green); // cached as JPEG
    }));
    ASSERT_NE(list->media().find(photo), nullptr);
    // The picture is kept scaled down: of 1600 by 1200 the longer side may be at most maxSide.
    EXPECT_LE(std::max(list->media().find(photo)->width(), list->media().find(photo)->height()),
              PostCardMedia::maxSide);

    // The card kept as painted gives way to the changed card.
    const QImage before = list->viewport()->grab().toImage();
    const int cardHeight = list->cardLayout(0)->height();
    FeedPost edited = post;
    edited.content = QStringLiteral("Hallo Welt"); // as high as before
    list->setPosts({edited}, FeedViewState::Footer::None);
    drainEvents();
    // With the height unchanged, a different frame below comes from the new text and not from a
    // card that changed its size.
    ASSERT_EQ(list->cardLayout(0)->height(), cardHeight);
    EXPECT_NE(list->viewport()->grab().toImage(), before);
    EXPECT_TRUE(picture_fixtures::near(pixel(), Qt::green));
}

TEST_F(FeedListTest, MovingThePointerAcrossAPagedCardKeepsTheMembersReactionAndVote)
{
    auto& a = client("a");
    // The list's copy of the post is an older page: no reactions, no votes.
    FeedPost stale = feedPost("p1", 90);
    stale.attachments = QList<QMap<QString, QString>>{{{"type", "poll"}, {"json", kPoll}}};
    // The post also exists in the database, where the reaction and the vote are written.
    put("posts/p1", stale.toDocument());
    auto list = makeList(a, {stale, feedPost("p2", 100)});
    // The pointer is kept to show later that the list still uses the same state and has not built
    // a new one.
    InlinePostCardState* state = list->states().find("p1");
    ASSERT_NE(state, nullptr);

    auto clickOn = [&](PostCardHit::Kind kind, const QString& key = {}) {
        PostCardLayout* card = list->cardLayout(0);
        const QPoint origin = slotOrigin(*list, 0);
        // Searches the card in steps of 3 pixels for a spot of the wanted kind and clicks the
        // first one found. This follows the layout wherever it puts a button, but a target
        // narrower than 3 pixels could be missed. If nothing matches the result is false and no
        // click is sent.
        for (int y = 0; y < card->height(); y += 3) {
            for (int x = 0; x < card->width(); x += 3) {
                const PostCardHit hit = card->hitTest(QPoint(x, y));
                if (hit.kind == kind && (key.isEmpty() || hit.key == key)) {
                    // The hit test works in card coordinates, the click in those of the viewport,
                    // hence the added origin.
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, origin + QPoint(x, y));
                    return true;
                }
            }
        }
        return false;
    };
    ASSERT_TRUE(clickOn(PostCardHit::Kind::ReactionButton));
    // The click opens the palette; its emojis can be hit only after the card has been laid out
    // with them.
    drainEvents();
    ASSERT_TRUE(clickOn(PostCardHit::Kind::PaletteEmoji, "🙏"));
    ASSERT_TRUE(clickOn(PostCardHit::Kind::PollOption, "o1"));
    // value(1) gives a default option when the list is shorter, so polling too early does not read
    // past the end.
    ASSERT_TRUE(waitUntil([&] { return state->pollViewModel().options.value(1).isSelectedByCurrentUser; }));
    EXPECT_EQ(state->userCurrentReaction(), "🙏");

    // Across the card and away, the feed handing the same old page again,
    // the card scrolled out of sight and back.
    for (int y = 0; y < list->viewport()->height(); y += 40)
        QTest::mouseMove(list->viewport(), QPoint(list->viewport()->width() / 2, y));
    // The page is the same as the first one and knows nothing of the reaction or the vote. It must
    // not be taken for news and wipe them out.
    list->setPosts({stale, feedPost("p2", 100)}, FeedViewState::Footer::None);
    // At a height of 120 the first card can be scrolled out of sight completely.
    list->resize(700, 120);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // Handled while the card is away, so that the list really sees it leave before it returns.
    drainEvents();
    list->verticalScrollBar()->setValue(0);
    list->resize(700, 900);
    QTest::mouseMove(list->viewport(), list->rowRect(0).center());
    drainEvents();

    EXPECT_EQ(list->states().find("p1"), state);
    EXPECT_EQ(state->userCurrentReaction(), "🙏");
    ASSERT_EQ(state->pollViewModel().options.size(), 2);
    EXPECT_TRUE(state->pollViewModel().options[1].isSelectedByCurrentUser);
    EXPECT_FALSE(state->pollViewModel().options[0].isSelectedByCurrentUser);

    // A newer copy of the post from the feed does replace them.
    FeedPost fresh = stale;
    // Reactions are kept by user id, here the emoji of "a". This copy differs from the earlier
    // page, and so it wins over the local state.
    fresh.reactions = QMap<QString, QString>{{"a", "🎉"}};
    list->setPosts({fresh, feedPost("p2", 100)}, FeedViewState::Footer::None);
    drainEvents();
    EXPECT_EQ(state->userCurrentReaction(), "🎉");
}

TEST_F(FeedListTest, CommentListenersFollowTheRowsOnScreenWhileScrollingThrough200Posts)
{
    auto& a = client("a");
    QList<FeedPost> posts;
    // The ids run from p000 to p199 and each post is a minute older than the one before, newest
    // first.
    for (int i = 0; i < 200; ++i)
        posts << feedPost(QString("p%1").arg(i, 3, 10, QChar('0')), i + 1);
    auto list = makeList(a, posts, {700, 800});
    QScrollBar* bar = list->verticalScrollBar();
    int most = 0;
    while (bar->value() < bar->maximum()) {
        // The scroll bar clamps the value to its maximum, so the last step lands on the end and
        // the loop stops.
        bar->setValue(bar->value() + 300);
        drainEvents();
        const auto [first, last] = list->visibleRows();
        ASSERT_GE(first, 0);
        // Both ends of the range are included: rows 3 to 6 need four listeners. Too many would
        // keep reading unseen posts, too few would leave a visible card without its comments.
        EXPECT_EQ(list->states().activeCommentListeners(), last - first + 1);
        most = std::max(most, list->states().activeCommentListeners());
    }
    EXPECT_EQ(list->visibleRows().second, 199);
    EXPECT_LE(most, 8);
    list->hide();
    drainEvents();
    // Hiding and emptying the list must give back the last listeners as well.
    list->setPosts({}, FeedViewState::Footer::None);
    drainEvents();
    EXPECT_EQ(list->states().activeCommentListeners(), 0);
}

TEST_F(FeedListTest, CommentingKeepsTheGapToTheNextCard)
{
    auto& a = client("a");
    put("posts/p1", feedPost("p1", 5).toDocument());
    auto list = makeList(a, {feedPost("p1", 5), feedPost("p2", 10)});
    auto gap = [&] {
        const QRect first = FeedPostListView::cardRect(list->rowRect(0));
        const QRect second = FeedPostListView::cardRect(list->rowRect(1));
        // Measures from the bottom of the first card's painted face to the top of the second card.
        // The face is relative to its card: with a card top of 8, a face bottom of 200 and a
        // second top of 224 the gap is 16.
        return second.top() - (first.top() + list->cardLayout(0)->faceRect().bottom());
    };
    const int before = gap();
    InlinePostCardState* state = list->states().find("p1");
    ASSERT_NE(state, nullptr);
    state->toggleComments();
    state->setNewCommentText("Schön!");
    state->sendComment();
    drainEvents();
    // The comment arrives later, and the layout is asked for only once it has a face again; an
    // empty rectangle would give a false gap.
    ASSERT_TRUE(waitUntil([&] { return state->inlineComments().size() == 1 && !list->cardLayout(0)->faceRect().isEmpty(); }));
    drainEvents();
    // The row must have grown by as much as the card. A row left at its old height would let the
    // cards overlap.
    EXPECT_EQ(gap(), before);
    EXPECT_GE(before, 16);
}

TEST_F(FeedListTest, TheCommentFieldIsAWidgetOnlyInTheCardTheMemberWorksIn)
{
    auto& a = client("a");
    auto list = makeList(a, {feedPost("p1", 5), feedPost("p2", 10)});
    InlinePostCardState* first = list->states().find("p1");
    InlinePostCardState* second = list->states().find("p2");
    ASSERT_TRUE(first && second);
    // Both cards show their comments and so a painted field, yet only the one under the pointer
    // may get the real widget.
    first->toggleComments();
    second->toggleComments();
    drainEvents();
    QLineEdit* field = nullptr;
    // Pointing at the first card gives it the live field, over its painted one.
    QTest::mouseMove(list->viewport(), list->rowRect(0).center());
    drainEvents();
    field = list->liveParts().field();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(list->liveParts().key(), "p1");
    // The widget has to cover the painted field exactly, or the text would jump when the pointer
    // enters the card.
    EXPECT_EQ(field->geometry(), list->cardLayout(0)->commentFieldRect()->translated(slotOrigin(*list, 0)));
    QTest::keyClicks(field, "Ein Entwurf");
    EXPECT_EQ(first->newCommentText(), "Ein Entwurf");

    // The pointer moves on: the field follows; the draft stays with its card.
    QTest::mouseMove(list->viewport(), list->rowRect(1).center());
    drainEvents();
    EXPECT_EQ(list->liveParts().key(), "p2");
    // It is the same widget as before, now serving the second card, which has no draft. Text left
    // standing here would end up in the wrong post.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(first->newCommentText(), "Ein Entwurf");
    // The posts swap places. Drafts and open comments belong to the post id, so they must move
    // along with it.
    list->setPosts({feedPost("p2", 10), feedPost("p1", 5)}, FeedViewState::Footer::None);
    drainEvents();
    EXPECT_EQ(list->states().find("p1")->newCommentText(), "Ein Entwurf");
    EXPECT_TRUE(list->states().find("p1")->showComments());
}
