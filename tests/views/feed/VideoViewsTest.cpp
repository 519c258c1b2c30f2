/*
 * Drives the inline, fullscreen and feed-tile video views against a loopback HTTP server, without
 * decoding any video. The fixture installs a factory that hands each view a FakePlayback, which
 * merely records what it is told. A test then loads a view, waits for it to settle and casts
 * view.player() back to read source, muted, playing and rewinds. Request counts on the server tell
 * whether a view used the cached copy or fetched the clip again.
 */
#include "LoopbackHttpServer.h"
#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "cache/CacheSession.h"
#include "cache/FeedMediaCacheStore.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/InlineVideoViews.h"
#include "views/feed/VideoPlayback.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace media_test;
using testing_support::waitUntil;

namespace {

// Stands in for the desktop's media framework.
class FakePlayback : public VideoPlayback {
public:
    using VideoPlayback::VideoPlayback;
    void setSource(const QString& localPath) override { source = localPath; }
    void setMuted(bool value) override { muted = value; }
    bool isMuted() const override { return muted; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    bool isPlaying() const override { return playing; }
    // Counts the calls, so a test can tell one rewind at the end of the clip from none or several.
    void seekToStart() override { ++rewinds; }
    QImage currentFrame() const override { return {}; }

    QString source;
    bool muted = false;
    bool playing = false;
    int rewinds = 0;
};

// Gives null both for a missing player and for one of another type, so ASSERT_TRUE(fake(...))
// covers both cases.
FakePlayback* fake(VideoPlayback* player) { return dynamic_cast<FakePlayback*>(player); }

class VideoViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearFolders();
        // The factory is set through a static call and is not tied to one view; it has to be in
        // place before a view creates its player.
        VideoPlayback::setFactory([](QObject* parent) { return new FakePlayback(parent); });
    }
    // Hands back an empty function, so the fake does not stay installed for tests outside this
    // fixture.
    void TearDown() override { VideoPlayback::setFactory({}); }
    QUrl url(const QString& path) const { return m_server.url(path); }

    LoopbackHttpServer m_server;
};

} // namespace

TEST_F(VideoViewsTest, InlinePlayerPlaysTheCachedCopyMutedWhileShownAndLoops)
{
    // The header describes a 640 x 360 picture with a turn, so width and height swap when shown:
    // 360 / 640 = 0.5625.
    m_server.route("/clip.mp4", {200, mp4Header(640, 360, 1)});
    VideoPlayerWithFullscreen view(url("/clip.mp4"));
    view.resize(320, 320);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isReady(); }, 10000));
    FakePlayback* player = fake(view.player());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->source, view.localPath().value_or(QString()));
    EXPECT_TRUE(QFile::exists(player->source));
    EXPECT_TRUE(player->muted);
    EXPECT_TRUE(player->playing);
    // The frame takes the shape of the turned picture.
    EXPECT_DOUBLE_EQ(view.videoAspectRatio(), 360.0 / 640.0);
    // Height is width divided by the aspect ratio: 180 / 0.5625 = 320.
    EXPECT_EQ(view.heightForWidth(180), 320);

    // The fake never reaches an end by itself, so the signal is raised by hand; the view must
    // answer with one rewind and keep playing.
    emit player->endOfItem();
    EXPECT_EQ(player->rewinds, 1);
    EXPECT_TRUE(player->playing);
    view.hide();
    EXPECT_FALSE(player->playing);
    view.show();
    EXPECT_TRUE(player->playing);
    // Hiding only pauses. The same player object resumes, and the clip was requested once over the
    // whole test.
    EXPECT_EQ(fake(view.player()), player);
    EXPECT_EQ(m_server.requests("/clip.mp4"), 1);
}

TEST_F(VideoViewsTest, FullscreenPlaysALocalFileWithSound)
{
    const QString path = CacheSession::cachesDirectory() + "/eigenes.mp4";
    QDir().mkpath(CacheSession::cachesDirectory());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mp4Header(640, 480, 0));
    // Closing flushes the header to disk before the view opens the file by its path.
    file.close();

    FullscreenVideoView view(QUrl::fromLocalFile(path));
    bool ready = false;
    QObject::connect(&view, &FullscreenVideoView::playerReady, [&] { ready = true; });
    view.resize(640, 480);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return ready; }));
    ASSERT_TRUE(fake(view.player()));
    EXPECT_EQ(fake(view.player())->source, path);
    EXPECT_FALSE(fake(view.player())->muted);
    EXPECT_TRUE(fake(view.player())->playing);
    EXPECT_FALSE(view.errorMessage());

    // No file exists under this name. setupPlayer() is called directly, so the failure is reached
    // without showing the view.
    FullscreenVideoView missing(QUrl::fromLocalFile(path + ".weg"));
    bool failed = false;
    QObject::connect(&missing, &FullscreenVideoView::loadFailed, [&] { failed = true; });
    missing.setupPlayer();
    ASSERT_TRUE(waitUntil([&] { return failed; }));
    EXPECT_FALSE(missing.player());
    EXPECT_EQ(missing.errorMessage(), "Fehler beim Laden des Videos.");
}

TEST_F(VideoViewsTest, AnUnreadableCachedCopyIsFetchedAgainOnlyByTheFeedTile)
{
    m_server.route("/clip.mp4", {200, mp4Header(640, 480, 0)});
    // The cache holds a copy that is no video (an error page stored earlier).
    std::optional<QString> cached;
    // The coroutine uses the captures held by the lambda object, so the lambda needs a name that
    // outlives the suspension; a temporary would be gone when loadFile() resumes it.
    auto task = [&]() -> QCoro::Task<void> { cached = (co_await FeedMediaCacheStore::shared().loadFile(url("/clip.mp4"), "mp4")).value; };
    task();
    ASSERT_TRUE(waitUntil([&] { return cached.has_value(); }, 10000));
    // Opening with WriteOnly truncates, so the cached file keeps its path but holds only the error
    // page.
    auto spoilCache = [&] {
        QFile file(*cached);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html>fehler</html>");
    };
    spoilCache();
    VideoPlayerWithFullscreen inlineView(url("/clip.mp4"));
    bool settled = false;
    QObject::connect(&inlineView, &VideoPlayerWithFullscreen::stateChanged, [&] { settled = true; });
    inlineView.setupPlayer();
    ASSERT_TRUE(waitUntil([&] { return settled; }));
    EXPECT_FALSE(inlineView.isReady());
    // The one request is the one that filled the cache; the inline view met the bad copy and gave
    // up without asking the server.
    EXPECT_EQ(m_server.requests("/clip.mp4"), 1);

    // Spoiled once more, so the tile starts from the same bad copy whatever the inline view did
    // with the file.
    spoilCache();
    OfflineFeedVideoPlayer tile(url("/clip.mp4"));
    tile.load();
    ASSERT_TRUE(waitUntil([&] { return !tile.isLoading(); }, 10000));
    EXPECT_FALSE(tile.hasError());
    ASSERT_TRUE(fake(tile.player()));
    EXPECT_TRUE(fake(tile.player())->muted);
    // The count goes from 1 to 2: the tile dropped the bad copy and fetched the clip once.
    EXPECT_EQ(m_server.requests("/clip.mp4"), 2);
}
