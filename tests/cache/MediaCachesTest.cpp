/*
 * Downloads pictures and files from a local server and compares the result, the number of requests
 * and the file on disk, since each can be right while another is wrong. Downloads and server share
 * the event loop, so tests wait through await or waitUntil instead of blocking. mediaFile() works
 * out the expected file name without asking the store, which also pins the naming. The last test
 * covers the limits of the memory cache alone.
 */
#include "CacheTestSupport.h"
#include "LoopbackHttpServer.h"
#include "PictureFixtures.h"
#include "TestSupport.h"

#include "cache/FeedMediaCacheStore.h"
#include "cache/ImageCacheStore.h"
#include "cache/ImageCodec.h"

#include <QCryptographicHash>

using testing_support::waitUntil;

namespace {

QByteArray pngBytes(QColor color = Qt::red)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    return ImageCodec::encode(image, "PNG");
}

// Runs a task to its end on the event loop.
template <typename T>
T await(QCoro::Task<T> task)
{
    // Stays empty until the task delivers, so a failed result still counts as finished.
    std::optional<T> result;
    task.then([&](T value) { result = std::move(value); });
    // Turns the event loop for up to 10 seconds. The callback writes into a local variable, so the
    // task has to finish before this function returns.
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10'000));
    return std::move(*result);
}

// The name is the SHA-256 of the whole address, query included, in hex. If the store named files
// differently, copies already on disk would no longer be found.
QString mediaFile(const QUrl& url, const QString& extension)
{
    const QByteArray digest = QCryptographicHash::hash(url.toString().toUtf8(), QCryptographicHash::Sha256);
    return CacheSession::documentsDirectory() + "/feedMediaCache/" + QString::fromLatin1(digest.toHex())
        + "." + extension;
}

} // namespace

class MediaCaches : public CacheTest {
protected:
    // The store is shared by all tests, while each test gets a new server whose counts start at
    // zero.
    FeedMediaCacheStore& store = FeedMediaCacheStore::shared();
    LoopbackHttpServer server;
};

TEST(FeedMediaCacheNames, KeyExtensionAndVideoRule)
{
    const QUrl photo("https://files.example/o/IMG_0042.JPG?token=1");
    EXPECT_EQ(FeedMediaCacheStore::cacheKey(photo),
              QCryptographicHash::hash(photo.toString().toUtf8(), QCryptographicHash::Sha256).toHex());
    // The query belongs to the key: the same picture with another token is a separate entry.
    EXPECT_NE(FeedMediaCacheStore::cacheKey(photo),
              FeedMediaCacheStore::cacheKey(QUrl("https://files.example/o/IMG_0042.JPG?token=2")));
    // The extension comes from the last part of the path, in lower case and with percent codes
    // decoded, so é counts as a letter. With no dot, a hyphen after the dot or nothing before it,
    // the fallback mp4 is used.
    const struct {
        const char* url;
        const char* extension;
    } cases[] = {
        { "https://h/o/IMG_0042.JPG?token=1", "jpg" },
        { "https://h/o/noext", "mp4" },
        { "https://h/o/archive.tar-gz", "mp4" },
        { "https://h/o/bild.jp%C3%A9", "jpé" },
        { "https://h/o/.hidden", "mp4" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeedMediaCacheStore::fileExtension(QUrl(c.url), "mp4"), QString::fromUtf8(c.extension)) << c.url;

    EXPECT_TRUE(FeedMediaCacheStore::isVideoURL("https://h/clip.MOV"));
    // This address has no extension; the word video in its host is the only hint.
    EXPECT_TRUE(FeedMediaCacheStore::isVideoURL("https://video.h/x"));
    EXPECT_FALSE(FeedMediaCacheStore::isVideoURL("https://h/photo.jpg"));
}

TEST_F(MediaCaches, ImageIsDownloadedOnceAndStoredCompactly)
{
    // The body is a PNG although the path says jpg. The stored file follows the name in the
    // address, not the content.
    server.route("/a.jpg", { 200, pngBytes() });
    const QUrl url = server.url("/a.jpg?t=1");
    const MediaResult<QImage> first = await(store.loadImage(url));
    ASSERT_TRUE(first.ok()) << first.error.message.toStdString();
    EXPECT_TRUE(QFile::exists(mediaFile(url, "jpg")));
    EXPECT_TRUE(await(store.loadImage(url)).ok());
    // The server counts by path without the query, so both loads of ?t=1 would show up here.
    EXPECT_EQ(server.requests("/a.jpg"), 1);
    // Files and images share the name when the extension is usable.
    EXPECT_EQ(store.cachedFileURL(url, "bin"), mediaFile(url, "jpg"));
}

TEST_F(MediaCaches, FailedDownloadsStoreNothing)
{
    // The 404 carries a readable picture, so only its status can rule it out. The page below has a
    // good status, so only decoding can.
    server.route("/missing.png", { 404, pngBytes() });
    server.route("/page.png", { 200, "<html>Fehler</html>" });
    server.route("/broken.bin", { 500, "x" });
    for (const char* path : { "/missing.png", "/page.png" }) {
        const MediaResult<QImage> result = await(store.loadImage(server.url(path)));
        EXPECT_FALSE(result.ok());
        // Pictures report both cases as the same error, while loadFile names a bad status as
        // BadServerResponse.
        EXPECT_EQ(result.error.code, FeedMediaCacheStore::CannotDecodeRawData);
        EXPECT_FALSE(QFile::exists(mediaFile(server.url(path), "png")));
    }
    const MediaResult<QString> file = await(store.loadFile(server.url("/broken.bin"), "bin"));
    EXPECT_EQ(file.error.code, FeedMediaCacheStore::BadServerResponse);
    EXPECT_FALSE(QFile::exists(mediaFile(server.url("/broken.bin"), "bin")));

    // An address of a local file is refused as a transport failure and its content is not
    // returned.
    const MediaResult<QString> refused = await(store.loadFile(QUrl("file:///etc/passwd"), "bin"));
    EXPECT_EQ(refused.error.code, FeedMediaCacheStore::TransportFailed);
}

TEST_F(MediaCaches, FileIsStoredWithItsBytesAndDamagedImageIsFetchedAgain)
{
    server.route("/clip", { 200, "video-bytes" });
    const MediaResult<QString> file = await(store.loadFile(server.url("/clip"), "mp4"));
    ASSERT_TRUE(file.ok());
    // The path has no extension, so the caller's mp4 ends up in the file name.
    EXPECT_EQ(*file.value, mediaFile(server.url("/clip"), "mp4"));
    EXPECT_EQ(readFile(*file.value), "video-bytes");

    server.route("/b.png", { 200, pngBytes() });
    // Plants a cached copy that is no picture. The store must notice, download once and replace
    // it, which the last check confirms.
    writeFile(mediaFile(server.url("/b.png"), "png"), "trunc");
    EXPECT_TRUE(await(store.loadImage(server.url("/b.png"))).ok());
    EXPECT_EQ(server.requests("/b.png"), 1);
    EXPECT_TRUE(store.cachedImage(server.url("/b.png")));
}

TEST_F(MediaCaches, ResultsOfAnEarlierSessionAreDropped)
{
    server.route("/late.bin", { 200, "bytes" });
    server.route("/late.png", { 200, pngBytes() });
    auto file = store.loadFile(server.url("/late.bin"), "bin");
    auto image = store.loadImage(server.url("/late.png"));
    // Both loads have been started but not awaited, so the session changes while they are under
    // way.
    CacheSession::invalidate();
    // A file result is a path into the cache, and nothing may be stored there any more, so it is
    // cancelled. The picture can still be handed over from memory, but it is not written either.
    EXPECT_EQ(await(std::move(file)).error.code, FeedMediaCacheStore::Cancelled);
    EXPECT_TRUE(await(std::move(image)).ok());
    EXPECT_FALSE(QFile::exists(mediaFile(server.url("/late.bin"), "bin")));
    EXPECT_FALSE(QFile::exists(mediaFile(server.url("/late.png"), "png")));
}

TEST_F(MediaCaches, PrefetchFillsTheCacheOncePerUrl)
{
    server.route("/p1.png", { 200, pngBytes() });
    server.route("/p2.png", { 404, "" });
    // One URL after another: when p2 is asked for, p1 was handled twice.
    const QList<QUrl> urls { server.url("/p1.png"), server.url("/p1.png"), server.url("/p2.png") };
    store.prefetchImages(urls);
    // The server counts a request before it replies, so this waits until p2 is asked for and not
    // until it is done. That p2 then fails does not matter.
    ASSERT_TRUE(waitUntil([&] { return server.requests("/p2.png") == 1; }));
    EXPECT_EQ(server.requests("/p1.png"), 1);
    EXPECT_TRUE(store.cachedImage(server.url("/p1.png")));
}

TEST_F(MediaCaches, ImageCacheReadsMemoryThenDisk)
{
    ImageCacheStore& images = ImageCacheStore::shared();
    const QUrl url("https://h/logo.jpg");
    QImage logo(8, 8, QImage::Format_ARGB32);
    logo.fill(Qt::blue);
    images.save(logo, url);
    // Same key as the feed media, but in the caches directory and with a fixed extension.
    const QString file = CacheSession::cachesDirectory() + "/imageCache/"
        + FeedMediaCacheStore::cacheKey(url) + ".img";
    // Written on a worker, as JPEG: the picture is opaque.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }));
    EXPECT_TRUE(readFile(file).startsWith("\xFF\xD8"));
    // JPEG does not keep colours exactly, so the pixel is compared with a tolerance.
    EXPECT_TRUE(picture_fixtures::near(QImage(file).pixelColor(0, 0), Qt::blue));

    // With the memory emptied the picture can only come from disk. The count of 1 then shows that
    // the read put it back into memory.
    images.memoryCache.clear();
    ASSERT_TRUE(images.image(url));
    EXPECT_EQ(images.memoryCache.count(), 1);
    EXPECT_FALSE(images.image(QUrl("https://h/other.jpg")));
}

TEST_F(MediaCaches, PicturesAreTurnedBoundedAndCachedCompactly)
{
    using namespace picture_fixtures;
    // A phone photo held upright, a wide one past the cached size, a
    // transparent logo, and something that is no picture.
    server.route("/hoch.jpg", {200, orientedJpeg(6)});
    // 440 pixels past the limit, so the picture has to be scaled down to exactly maxCachedSide.
    const int wide = ImageCodec::maxCachedSide + 440;
    server.route("/breit.jpg", {200, orientedJpeg(1, {wide, 40})});
    QImage logo(20, 20, QImage::Format_ARGB32);
    // JPEG has no transparency, so this picture has to stay a PNG in the cache.
    logo.fill(Qt::transparent);
    server.route("/logo", {200, encoded(logo, "PNG")});
    // Only the first 100 bytes, so the picture breaks off before it can be read.
    server.route("/kaputt.jpg", {200, orientedJpeg(1).left(100)});

    const MediaResult<QImage> upright = await(store.loadImage(server.url("/hoch.jpg")));
    ASSERT_TRUE(upright.ok());
    // The turn is applied to the pixels themselves, so the photo comes back higher than wide.
    EXPECT_EQ(upright.value->size(), QSize(32, 64));
    EXPECT_TRUE(looksLike(*upright.value, expectedCorners(6)));
    // The cached copy is a plain JPEG that already stands upright.
    const QByteArray cached = readFile(mediaFile(server.url("/hoch.jpg"), "jpg"));
    EXPECT_TRUE(cached.startsWith("\xFF\xD8"));
    EXPECT_TRUE(looksLike(QImage::fromData(cached), expectedCorners(6)));
    // Reading the copy through the store must not turn it a second time.
    EXPECT_TRUE(looksLike(*store.cachedImage(server.url("/hoch.jpg")), expectedCorners(6)));

    const MediaResult<QImage> bounded = await(store.loadImage(server.url("/breit.jpg")));
    ASSERT_TRUE(bounded.ok());
    EXPECT_EQ(bounded.value->width(), ImageCodec::maxCachedSide);
    // The file holds the reduced picture as well, not only the one in memory.
    EXPECT_EQ(QImage::fromData(readFile(mediaFile(server.url("/breit.jpg"), "jpg"))).width(), ImageCodec::maxCachedSide);

    ASSERT_TRUE(await(store.loadImage(server.url("/logo"))).ok());
    // Without an extension in the address, loadImage falls back to img.
    EXPECT_TRUE(readFile(mediaFile(server.url("/logo"), "img")).startsWith("\x89PNG"));

    const MediaResult<QImage> broken = await(store.loadImage(server.url("/kaputt.jpg")));
    EXPECT_FALSE(broken.ok());
    EXPECT_EQ(broken.error.message, "Das Bild konnte nicht gelesen werden.");
    EXPECT_FALSE(QFile::exists(mediaFile(server.url("/kaputt.jpg"), "jpg")));

    // A copy stored as PNG by an earlier version still reads, without a
    // download.
    const QUrl earlier("https://h/alt/bild");
    writeFile(mediaFile(earlier, "img"), encoded(quarters(), "PNG"));
    ASSERT_TRUE(store.cachedImage(earlier));
    EXPECT_TRUE(looksLike(*store.cachedImage(earlier), expectedCorners(1)));
    // The address is not on the test server, so a good result must come from the planted file.
    EXPECT_TRUE(await(store.loadImage(earlier)).ok());
}

TEST(MemoryImageCache, CountAndCostLimitsEvictTheLeastRecentlyUsed)
{
    // Room for two pictures with a total cost of 100.
    MemoryImageCache cache(2, 100);
    const QImage image(1, 1, QImage::Format_ARGB32);
    cache.insert("a", image);
    cache.insert("b", image);
    // The lookup itself moves a to the front. Without it, inserting c would push out a instead of
    // b.
    ASSERT_TRUE(cache.object("a")); // a is now the most recent
    cache.insert("c", image);
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_FALSE(cache.contains("b"));

    // A picture that alone exceeds the total cost is not kept.
    cache.insert("big", image, 101);
    EXPECT_FALSE(cache.contains("big"));
    cache.insert("d", image, 60);
    // d and e would fit the limit of two, but 60 + 60 makes 120, past the cost of 100, so the
    // older d has to go.
    cache.insert("e", image, 60);
    EXPECT_FALSE(cache.contains("d"));
    EXPECT_TRUE(cache.contains("e"));
}
