// The assembled app on the embedded services with the demo congregation and
// a post with a video: a member points at the video in the feed until it
// plays and presses its full-screen button, with real pointer events through
// the window, so that the sheet taking the pointer away from the list is
// part of the walk.
#define QTEST_QPA_MOUSE_HANDLING

#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "core/Settings.h"
#include "platform/docdb/Engine.h"
#include "platform/host/AdminCommands.h"
#include "platform/storage/StorageEngine.h"
#include "services/AuthService.h"
#include "views/feed/FeedPostList.h"
#include "views/feed/FeedView.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/InlineVideoViews.h"
#include "views/feed/PostCardLayout.h"
#include "views/feed/PostCardLiveParts.h"
#include "views/feed/VideoPlayback.h"
#include "views/shell/ContentView.h"

#include "../views/feed/MediaTestSupport.h"
#include "TestSupport.h"
#include "WalkSupport.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

const QString password = QStringLiteral("Demo-Passwort-2026");

// Plays nothing: the desktop's media framework is not part of the walk.
class SilentPlayback : public VideoPlayback {
public:
    using VideoPlayback::VideoPlayback;
    void setSource(const QString&) override { }
    void setMuted(bool value) override { m_muted = value; }
    bool isMuted() const override { return m_muted; }
    void play() override { m_playing = true; }
    void pause() override { m_playing = false; }
    bool isPlaying() const override { return m_playing; }
    void seekToStart() override { }
    QImage currentFrame() const override { return {}; }

private:
    bool m_muted = false;
    bool m_playing = false;
};

QDialog* shownSheetWith(const std::function<bool(QWidget*)>& holds)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog && dialog->isVisible() && holds(dialog))
            return dialog;
    }
    return nullptr;
}

} // namespace

TEST(FeedVideoWalk, TheFullScreenButtonOfAPlayingFeedVideoOpensItsSheet)
{
    testing_support::TempDir dir;
    Settings::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    VideoPlayback::setFactory([](QObject* parent) { return new SilentPlayback(parent); });
    AppSession::Options options;
    options.host.dataFolder = dir.filePath(QStringLiteral("hosted"));
    options.showSplash = false;
    auto session = std::make_unique<AppSession>(options);
    QString error;
    ASSERT_TRUE(session->start(&error)) << error.toStdString();
    const host::AdminOutcome demo = host::loadDemoData(session->host(), password);
    ASSERT_FALSE(demo.error) << demo.error->toStdString();

    // The newest post of the congregation shows a video.
    storage::StorageMetadata metadata;
    ASSERT_FALSE(session->host().files()->put(
        QStringLiteral("churches/%1/feed_files/probe.mp4").arg(demo.churchId), media_test::mp4Header(640, 360, 0),
        QStringLiteral("video/mp4"), {}, &metadata));
    const QString video = session->host().files()->downloadUrl(metadata).toString();
    docdb::Mutation post;
    post.path = QStringLiteral("posts/walk-video");
    post.fields = {{QStringLiteral("churchId"), demo.churchId},
                   {QStringLiteral("churchName"), QStringLiteral("Gemeinde am Lindenplatz")},
                   {QStringLiteral("authorId"), QStringLiteral("walk")},
                   {QStringLiteral("authorName"), QStringLiteral("Chor")},
                   {QStringLiteral("content"), QStringLiteral("Die Probe von gestern")},
                   {QStringLiteral("mediaUrls"), docdb::Array{video}},
                   {QStringLiteral("attachmentUrls"), docdb::Array{}},
                   {QStringLiteral("createdAt"), docdb::Timestamp::now()}};
    ASSERT_FALSE(session->host().documents()->applyCommitAndWait({post}).error);

    session->window().resize(1100, 900);
    session->window().show();
    bool signedIn = false;
    session->authService().signIn(demo.accounts.value(3), password,
                                  [&](const std::optional<AppError>& e) { signedIn = !e; });
    ASSERT_TRUE(waitUntil([&] { return signedIn; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return session->root().branch() == RootBranch::Content; }, 15000));
    auto* content = qobject_cast<ContentView*>(session->window().rootWidget());
    ASSERT_TRUE(content);
    ASSERT_TRUE(waitUntil([&] { return content->controller().profile().has_value(); }, 15000));
    content->controller().setSelectedTab(0);
    // The feed as it is shown now (the screen may be built again meanwhile).
    auto shownList = [&]() -> FeedPostListView* {
        auto* feed = walk::screen<FeedView>(content->currentScreen());
        return feed ? feed->list() : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] {
        FeedPostListView* shown = shownList();
        return shown && shown->isVisible() && shown->listModel().rowOf(QStringLiteral("walk-video")) >= 0;
    }, 15000));
    drainEvents();
    FeedPostListView* list = shownList();
    ASSERT_TRUE(list);
    const int row = list->listModel().rowOf(QStringLiteral("walk-video"));
    list->scrollToRow(row, PaintedListView::ScrollHint::PositionAtTop);
    drainEvents();

    // Pointing at the video plays it in place.
    PostCardLayout* card = list->cardLayout(row);
    ASSERT_TRUE(card && card->pagerRect());
    const QPoint pager = card->pagerRect()->translated(FeedPostListView::cardRect(list->rowRect(row)).topLeft()).center();
    QTest::mouseMove(list->viewport(), pager);
    ASSERT_TRUE(waitUntil([&] { return list->liveParts().video() && list->liveParts().video()->isReady(); }, 15000));
    QPointer<VideoPlayerWithFullscreen> inline_ = list->liveParts().video();
    EXPECT_TRUE(inline_->fillsFrame());
    // The page takes the video's own shape once its header has been read
    // (aside, so possibly after it started): the player fills that page.
    EXPECT_TRUE(waitUntil([&] {
        PostCardLayout* now = list->cardLayout(row);
        return inline_ && now && now->pagerRect() && inline_->geometry().size() == now->pagerRect()->size();
    }));
    card = list->cardLayout(row);
    ASSERT_TRUE(card && card->pagerRect() && inline_);
    EXPECT_TRUE(inline_->player()->isPlaying());
    QToolButton* button = nullptr;
    for (QToolButton* candidate : inline_->findChildren<QToolButton*>()) {
        if (candidate->accessibleName() == QStringLiteral("Vollbild"))
            button = candidate;
    }
    ASSERT_TRUE(button && button->isVisible());

    // The button opens the video full screen; the list keeps the inline
    // player (paused) while the sheet is up.
    QTest::mouseClick(button, Qt::LeftButton);
    drainEvents();
    QDialog* sheet = shownSheetWith([](QWidget* dialog) { return dialog->findChild<FullscreenVideoView*>() != nullptr; });
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->parentWidget(), &session->window());
    ASSERT_TRUE(inline_);
    EXPECT_EQ(list->liveParts().video(), inline_.data());
    EXPECT_FALSE(inline_->player()->isPlaying());

    // "Fertig" closes it; the inline video plays on.
    sheet->findChild<FullscreenVideoView*>()->doneRequested();
    drainEvents();
    EXPECT_FALSE(shownSheetWith([](QWidget* dialog) { return dialog->findChild<FullscreenVideoView*>() != nullptr; }));
    if (inline_ && inline_->isVisible()) {
        EXPECT_TRUE(inline_->player()->isPlaying());
    }

    session.reset();
    drainEvents();
    VideoPlayback::setFactory({});
    Settings::shared().remove(QStringLiteral("hasCompletedOnboarding"));
}
