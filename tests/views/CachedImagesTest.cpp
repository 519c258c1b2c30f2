/*
 * Tests the image view and the avatar view with regard to caching, downloading and cancelling.
 * Most cases replace the shared image source with a fake that holds downloads until the test
 * answers them, so the state before, during and after a download can be checked in turn. The last
 * two cases use the app's own sources against a loopback server and look into the real caches.
 * Solid-coloured pictures make it visible which source a shown image came from.
 */
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include "cache/AvatarCacheStore.h"
#include "cache/CacheSession.h"
#include "cache/ImageCacheStore.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/CachedAvatarViews.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

QImage picture(Qt::GlobalColor color)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray png(Qt::GlobalColor color)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture(color).save(&buffer, "PNG");
    return bytes;
}

// One pixel is enough because the test pictures have a single colour. Without an image the result
// is an invalid colour, which equals none of the expected ones.
QColor shownColor(const CachedAsyncImage& view)
{
    return view.hasImage() ? view.image().pixelColor(0, 0) : QColor();
}

// Cache and downloads the test controls: downloads wait until answered.
class FakeImageSource : public RemoteImageSource {
public:
    // The guarded pointer becomes null when the context object is destroyed, which is how the
    // tests recognise a cancelled download.
    struct Pending {
        QUrl url;
        QPointer<QObject> context;
        DownloadCompletion completion;
    };

    std::optional<QImage> cachedImage(const QUrl& url) override
    {
        return cache.contains(url) ? std::optional<QImage>(cache.value(url)) : std::nullopt;
    }
    void saveImage(const QImage& image, const QUrl& url) override
    {
        // The list records stores made by the view; pictures that a test puts straight into the
        // cache do not appear in it.
        saved << url;
        cache.insert(url, image);
    }
    void download(const QUrl& url, QObject* context, DownloadCompletion completion) override
    {
        downloads.push_back({url, context, std::move(completion)});
    }

    // Answers the last download when it was not cancelled.
    void answer(const Download& download)
    {
        // The entry stays in the list after being answered, so indexes and counts keep covering
        // the downloads made so far. A failed assertion leaves just this helper, not the calling
        // test.
        ASSERT_FALSE(downloads.empty());
        ASSERT_TRUE(downloads.back().context);
        downloads.back().completion(download);
    }

    QHash<QUrl, QImage> cache;
    QList<QUrl> saved;
    std::vector<Pending> downloads;
};

class CachedAsyncImageTest : public ::testing::Test {
protected:
    void SetUp() override { RemoteImageSource::setShared(&source); }
    // The fake is a member of the fixture and is about to be destroyed, so the shared pointer must
    // be reset; the later tests then work with the app's own source.
    void TearDown() override { RemoteImageSource::setShared(nullptr); }

    FakeImageSource source;
    const QUrl logo{QStringLiteral("https://bilder.example/logo.png")};
    const QUrl other{QStringLiteral("https://bilder.example/other.png")};
};

TEST_F(CachedAsyncImageTest, ShowsTheCachedPictureFirstThenRefreshesWhenShown)
{
    source.cache.insert(logo, picture(Qt::red));
    CachedAsyncImage view(logo);
    EXPECT_EQ(shownColor(view), QColor(Qt::red)); // before the first frame
    // Constructing the view reads the cache but does not touch the network; the download waits
    // until the view is shown.
    EXPECT_TRUE(source.downloads.empty());

    view.show();
    ASSERT_EQ(source.downloads.size(), 1u);
    EXPECT_EQ(source.downloads[0].url, logo);
    source.answer({picture(Qt::green), std::nullopt});
    EXPECT_EQ(shownColor(view), QColor(Qt::green));
    EXPECT_EQ(source.saved, QList<QUrl>{logo});
    EXPECT_FALSE(view.isLoading());

    // Every appearance downloads again.
    view.hide();
    view.show();
    EXPECT_EQ(source.downloads.size(), 2u);
}

TEST_F(CachedAsyncImageTest, PictureArrivingAfterACacheResetIsShownButNotStored)
{
    CachedAsyncImage view(logo);
    view.show();
    // The reset falls between the start of the download and its answer. The view may still show
    // what it asked for, but the picture belongs to the previous session and must not enter the
    // cache.
    CacheSession::invalidate(); // sign-out or switch of account
    source.answer({picture(Qt::green), std::nullopt});
    EXPECT_EQ(shownColor(view), QColor(Qt::green));
    EXPECT_TRUE(source.saved.isEmpty());
}

TEST_F(CachedAsyncImageTest, UnusableAnswersAndFailuresKeepThePicture)
{
    source.cache.insert(logo, picture(Qt::red));
    CachedAsyncImage view(logo);
    view.show();
    source.answer({}); // an error status or bytes that are no picture
    view.hide();
    view.show();
    // The first answer carried neither picture nor error, this one carries an error. Both must
    // leave the cached red picture on screen and store nothing.
    source.answer({std::nullopt, QStringLiteral("Keine Verbindung")});
    EXPECT_EQ(shownColor(view), QColor(Qt::red));
    EXPECT_TRUE(source.saved.isEmpty());
}

TEST_F(CachedAsyncImageTest, WithoutAddressThePlaceholderAndNoNetwork)
{
    int placeholderPaints = 0;
    CachedAsyncImage view(std::nullopt, [&](QPainter&, const QRect&) { ++placeholderPaints; });
    view.resize(40, 40);
    view.show();
    // Grabbing renders the widget immediately, so the placeholder is painted without waiting for
    // the event loop.
    view.grab();
    EXPECT_FALSE(view.hasImage());
    EXPECT_GT(placeholderPaints, 0);
    EXPECT_TRUE(source.downloads.empty());
}

TEST_F(CachedAsyncImageTest, NewAddressCancelsTheOldDownloadAndShowsItsOwnCache)
{
    source.cache.insert(logo, picture(Qt::red));
    CachedAsyncImage view(logo);
    view.show();
    ASSERT_EQ(source.downloads.size(), 1u);

    view.setUrl(other); // nothing cached for it: the placeholder
    // The first download's context is gone, so a late answer for the old address cannot replace
    // the new content.
    EXPECT_FALSE(source.downloads[0].context);
    EXPECT_FALSE(view.hasImage());
    ASSERT_EQ(source.downloads.size(), 2u);
    EXPECT_EQ(source.downloads[1].url, other);

    // Removing the address cancels the running download as well, and the count stays at 2 because
    // there is nothing new to fetch.
    view.setUrl(std::nullopt);
    EXPECT_FALSE(source.downloads[1].context);
    EXPECT_EQ(source.downloads.size(), 2u);

    // Leaving the screen cancels too.
    view.setUrl(logo);
    // Setting the address on the visible view started a third download, and hiding cancels it. The
    // picture taken from the cache remains, ready for the next appearance.
    view.hide();
    EXPECT_FALSE(source.downloads.back().context);
    EXPECT_EQ(shownColor(view), QColor(Qt::red));
}

// The app's own sources, against a loopback server.
TEST(AppImageSources, ImageViewDownloadsIntoTheImageCache)
{
    LoopbackHttpServer server;
    server.route(QStringLiteral("/pic.png"), {200, png(Qt::blue)});
    // The body is a valid picture, so it can be turned down for its status 403 alone.
    server.route(QStringLiteral("/denied.png"), {403, png(Qt::red)});
    const QUrl good = server.url(QStringLiteral("/pic.png"));
    const QUrl denied = server.url(QStringLiteral("/denied.png"));

    CachedAsyncImage view(good);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.hasImage(); }));
    EXPECT_EQ(shownColor(view), QColor(Qt::blue));
    EXPECT_TRUE(ImageCacheStore::shared().image(good).has_value());

    view.setUrl(denied);
    // Both conditions are needed: the request may have arrived while its answer is still being
    // handled, and the loading flag alone says nothing about whether the server was asked.
    ASSERT_TRUE(waitUntil([&] { return server.requests(QStringLiteral("/denied.png")) == 1 && !view.isLoading(); }));
    EXPECT_FALSE(view.hasImage());
    EXPECT_FALSE(ImageCacheStore::shared().image(denied).has_value());
}

TEST(AppImageSources, AvatarViewsOfOneMemberFetchThroughTheCacheOnce)
{
    const QString id = QStringLiteral("member-once");
    // A picture cached under this id would satisfy the views without a request, and the count of 1
    // below would fail.
    AvatarCacheStore::shared().removeAvatar(id);
    LoopbackHttpServer server;
    server.route(QStringLiteral("/face.png"), {200, png(Qt::magenta)});
    const QString address = server.url(QStringLiteral("/face.png")).toString();

    // Two views of different size ask for the same member before a picture is there; they have to
    // share one download.
    CachedAvatarView row(id, address, QStringLiteral("Eva"), 40);
    CachedAvatarView bubble(id, address, QStringLiteral("Eva"), 24);
    row.show();
    bubble.show();
    ASSERT_TRUE(waitUntil([&] { return row.hasImage() && bubble.hasImage(); }));
    // Gives a surplus second request the chance to reach the server before the requests are
    // counted.
    drainEvents();
    EXPECT_EQ(server.requests(QStringLiteral("/face.png")), 1);
    EXPECT_TRUE(AvatarCacheStore::shared().hasCachedAvatar(id));

    // Shown again, the picture comes from the cache.
    CachedAvatarView later(id, address, QStringLiteral("Eva"), 40);
    later.show();
    // Checked without waiting, since a cached avatar has to be there as soon as the view is shown.
    EXPECT_TRUE(later.hasImage());
    EXPECT_EQ(server.requests(QStringLiteral("/face.png")), 1);
    // The cache outlives this test, so its entry is removed again.
    AvatarCacheStore::shared().removeAvatar(id);
}

} // namespace
