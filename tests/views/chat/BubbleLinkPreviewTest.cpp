/*
 * Checks the preview cards that a bubble puts under its text for web links, and the shared
 * LinkPreviewStore behind them. The bubble tests insert pages into the store directly and find
 * cards by probing hitTest down the box. The store tests replace both fetch functions and hold
 * back their answers, so loading, success, failure and a late answer can be stepped through. The
 * store is one object for the whole process, so the fixture empties it around each test.
 */
#include "views/chat/MessageBubble.h"

#include "core/utilities/TextDetection.h"
#include "viewmodels/components/LinkPreviewStore.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

namespace {

Message textMessage(const QString& text)
{
    Message m;
    m.id = QStringLiteral("m1");
    m.senderId = QStringLiteral("b");
    m.senderName = QStringLiteral("Bo Berg");
    m.text = text;
    m.createdAt = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(10, 5)));
    return m;
}

MessageBubbleFacts facts()
{
    MessageBubbleFacts f;
    f.currentUserId = QStringLiteral("me");
    f.chatGroupId = QStringLiteral("g1");
    f.showSenderHeader = true;
    f.showSenderAvatar = true;
    return f;
}

// A loaded page as a fetch would report it. Without an image address there is no picture to load
// afterwards.
LinkMetadata page(const QUrl& url, const QString& title, const QUrl& image = {})
{
    LinkMetadata m;
    m.url = url;
    m.title = title;
    m.siteName = QStringLiteral("Gemeinde");
    m.imageUrl = image;
    return m;
}

// Several rounds, because handling one event can post another that a single pass might leave
// waiting.
void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class BubbleLinkPreviewTest : public testing::Test {
protected:
    void SetUp() override { LinkPreviewStore::shared().clear(); }
    void TearDown() override
    {
        LinkPreviewStore::shared().clear();
        // The fetch functions set by the tests capture local variables by reference. Left in the
        // store, they would point at variables that are gone by the next test.
        LinkPreviewStore::shared().setMetadataFetch({});
        LinkPreviewStore::shared().setPictureFetch({});
    }
};

// Where a click on the bubble's first preview card lands, if there is one.
std::optional<BubbleHit> cardHit(const MessageBubble& bubble)
{
    // Goes down the box 30 in from its left edge, in steps of 2, and returns the first hit that is
    // a card.
    const QRectF box = bubble.boxRect();
    for (qreal y = box.top(); y < box.bottom(); y += 2) {
        const BubbleHit hit = bubble.hitTest(QPointF(box.left() + 30, y));
        // A link inside the text is a Link hit too, but only as high as its line. A height above
        // 40 tells the card apart from it.
        if (hit.kind == BubbleHit::Kind::Link && hit.index >= 0 && hit.rect.height() > 40)
            return hit;
    }
    return std::nullopt;
}

} // namespace

TEST_F(BubbleLinkPreviewTest, EveryWebLinkGetsAClickableCardUnderTheTextKnownOrNot)
{
    const QString text = QStringLiteral("Der Plan für Sonntag: https://gemeinde.example/plan");
    const QUrl url("https://gemeinde.example/plan");
    Message noLink = textMessage(QStringLiteral("Der Plan für Sonntag"));
    MessageBubble textOnly(noLink, facts());
    // The same sentence without the link gives the height to compare with, so the 52 and more on
    // top comes from the link and its card.
    const qreal textHeight = textOnly.sizeForWidth(800).height();
    EXPECT_FALSE(cardHit(textOnly));

    // Not loaded yet, or the page cannot be loaded: the plain link's card.
    MessageBubble plain(textMessage(text), facts());
    EXPECT_GE(plain.sizeForWidth(800).height(), textHeight + 52);
    // The box is at least 240 wide even for a page that has not been loaded, so its card does not
    // depend on the store.
    EXPECT_GE(plain.boxRect().width(), 240);
    const auto plainHit = cardHit(plain);
    ASSERT_TRUE(plainHit);
    EXPECT_EQ(plainHit->url, url);

    LinkPreviewStore::shared().insert(url, page(url, QStringLiteral("Gottesdienstplan")));
    MessageBubble withCard(textMessage(text), facts());
    EXPECT_GE(withCard.sizeForWidth(800).height(), textHeight + 52);
    // The card's width, not the short text's, sets the box.
    EXPECT_GE(withCard.boxRect().width(), 240);

    const auto hit = cardHit(withCard);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->url, url);
    // The card begins more than 20 below the top of the box, which leaves the text its place above
    // it.
    EXPECT_GT(hit->rect.top(), withCard.boxRect().top() + 20);
}

TEST_F(BubbleLinkPreviewTest, OnlyWebLinksGetCardsAtMostThreeOnce)
{
    struct Case {
        const char* text;
        int cards;
    };
    const Case cases[] = {
        {"Schreib an info@gemeinde.example", 0},
        {"Treffpunkt Hauptstraße 5, 12345 Musterstadt", 0},
        {"https://a.example/x und nochmal https://a.example/x", 1},
        {"https://a.example/x https://b.example/y https://c.example/z https://d.example/w", 3},
        {"ftp://a.example/x", 0},
    };
    // The ftp address gets a stored preview as well, so its missing card comes from the scheme and
    // not from missing data.
    for (const char* u : {"https://a.example/x", "https://b.example/y", "https://c.example/z", "https://d.example/w",
                          "ftp://a.example/x"})
        LinkPreviewStore::shared().insert(QUrl(u), page(QUrl(u), QStringLiteral("Seite")));
    // Even a preview known for the map search of an address stays out.
    const QUrl map = TextDetection::mapSearchUrl(QStringLiteral("Hauptstraße 5, 12345 Musterstadt"),
                                                 TextDetection::mapSearchHost());
    LinkPreviewStore::shared().insert(map, page(map, QStringLiteral("Karte")));
    for (const Case& c : cases) {
        MessageBubble bubble(textMessage(c.text), facts());
        bubble.sizeForWidth(800);
        // The scan meets each card at many heights, and a set counts it once by its address.
        QSet<QUrl> cards;
        const QRectF box = bubble.boxRect();
        for (qreal y = box.top(); y < box.bottom(); y += 2) {
            const BubbleHit hit = bubble.hitTest(QPointF(box.left() + 30, y));
            if (hit.kind == BubbleHit::Kind::Link && hit.rect.height() > 40)
                cards.insert(hit.url);
        }
        EXPECT_EQ(cards.size(), c.cards) << c.text;
    }
}

TEST_F(BubbleLinkPreviewTest, StoreLoadsInTheBackgroundAndRemembersFailures)
{
    LinkPreviewStore& store = LinkPreviewStore::shared();
    QList<QUrl> asked;
    std::function<void(std::optional<LinkMetadata>)> pending;
    store.setMetadataFetch([&](const QUrl& url, QObject*, std::function<void(std::optional<LinkMetadata>)> done) {
        asked << url;
        // Keeps the answer back, so the test can look at the store while the page is still
        // loading.
        pending = std::move(done);
    });
    std::function<void(QImage)> pendingPicture;
    store.setPictureFetch([&](const QUrl&, QObject*, std::function<void(QImage)> done) {
        pendingPicture = std::move(done);
    });
    QList<QUrl> changed;
    QObject receiver; // the shared store outlives this test
    QObject::connect(&store, &LinkPreviewStore::previewChanged, &receiver, [&](const QUrl& url) { changed << url; });

    const QUrl good("https://gemeinde.example/a");
    const QUrl bad("https://kaputt.example/b");
    // Neither of these two is a web address, so they must not reach the fetch function.
    store.request(QUrl("file:///etc/passwd"));
    store.request(QUrl("javascript:alert(1)"));
    store.request(good);
    // Asking again for a page already waiting must not start a second fetch; the list of asked
    // addresses shows one entry.
    store.request(good);
    EXPECT_TRUE(asked.isEmpty()); // nothing runs inside the caller
    drain();
    ASSERT_EQ(asked, QList<QUrl> {good});
    EXPECT_TRUE(store.isLoading(good));
    EXPECT_EQ(store.find(good), nullptr);

    // The page is usable as soon as its data arrives, still without a picture. The picture follows
    // by its own fetch and reports a second change.
    pending(page(good, QStringLiteral("Andacht"), QUrl("https://gemeinde.example/bild.jpg")));
    ASSERT_NE(store.find(good), nullptr);
    EXPECT_EQ(store.find(good)->metadata.title, "Andacht");
    EXPECT_TRUE(store.find(good)->picture.isNull());
    EXPECT_EQ(changed, QList<QUrl> {good});

    ASSERT_TRUE(pendingPicture);
    QImage large(800, 600, QImage::Format_RGB32);
    large.fill(Qt::red);
    pendingPicture(large);
    EXPECT_EQ(changed.size(), 2);
    // The 800 by 600 picture is scaled down before it is kept: its shorter side may be no longer
    // than thumbnailSize.
    EXPECT_LE(std::min(store.find(good)->picture.width(), store.find(good)->picture.height()),
              LinkPreviewStore::thumbnailSize);

    store.request(bad);
    drain();
    // An empty answer marks the address as failed and reports no change, since there is nothing
    // new to show.
    pending(std::nullopt);
    EXPECT_TRUE(store.hasFailed(bad));
    EXPECT_EQ(store.find(bad), nullptr);
    EXPECT_EQ(changed.size(), 2);
    store.request(bad);
    drain();
    // The two fetches are one for the good and one for the bad address. The repeated request for
    // the failed one starts no other.
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(BubbleLinkPreviewTest, AnAnswerAfterClearIsDropped)
{
    LinkPreviewStore& store = LinkPreviewStore::shared();
    std::function<void(std::optional<LinkMetadata>)> pending;
    store.setMetadataFetch([&](const QUrl&, QObject*, std::function<void(std::optional<LinkMetadata>)> done) {
        pending = std::move(done);
    });
    const QUrl url("https://gemeinde.example/a");
    store.request(url);
    drain();
    ASSERT_TRUE(pending);
    // Clearing does not stop the fetch that is under way, so its answer still arrives. It must
    // neither bring the entry back nor leave the address marked as loading.
    store.clear();
    pending(page(url, QStringLiteral("Alt")));
    EXPECT_EQ(store.find(url), nullptr);
    EXPECT_FALSE(store.isLoading(url));
}
