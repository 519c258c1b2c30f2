/*
 * Tests for the sheets a member writes with: the post composer, the poll editor and the channel
 * picker. The composer gets its service, storage and account through a CreatePostContext, and its
 * storage runs on a StepStorage whose uploads end only when the test says so, which lets a test
 * look at the sheet in the middle of a share. The views are driven through their real buttons or
 * their state object, then checked for what is visible and enabled.
 */
#include "../../services/ServiceTestSupport.h"
#include "../../viewmodels/feed/ComposerTestSupport.h"
#include "cache/GroupChannelCacheStore.h"
#include "views/components/UploadProgressOverlay.h"
#include "views/feed/ChannelPickerSheet.h"
#include "views/feed/CreateFeedPollView.h"
#include "views/feed/CreatePostView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace service_test;
using composer_test::StepStorage;
using testing_support::waitUntil;

namespace {

class ComposerViewsTest : public ServiceTest {
protected:
    CreatePostContext context(const QString& uid)
    {
        CreatePostContext c;
        // The context holds plain pointers to the service and the fixture's storage, so a view
        // made from it must not outlive the test. The uid is copied into the account lambda, which
        // may run after this function has returned.
        c.service = &client(uid);
        c.storage = &storage;
        c.account = [uid] { return ComposerAccount{uid, QStringLiteral("Anna"), QStringLiteral("c1")}; };
        return c;
    }
    // Must stay above storage: members are initialised in the order of declaration, and storage is
    // built from this pointer.
    std::shared_ptr<StepStorage> backend = std::make_shared<StepStorage>();
    StorageService storage{backend};
};

} // namespace

TEST_F(ComposerViewsTest, UploadLocksTheSheet)
{
    put("churches/c1", {{"name", "Gemeinde"}});
    CreatePostView view("c1", "a", context("a"));
    view.show();
    view.textEditor()->setPlainText("Hallo");
    EXPECT_TRUE(view.shareButton()->isEnabled());
    EXPECT_TRUE(view.progressOverlay()->isHidden());
    // An attachment forces an upload, and that is what keeps the share running long enough to be
    // examined.
    view.state().attachDocument({"x", "plan.txt", "text/plain", "1 Byte"});
    view.shareButton()->click();
    // From here until finish() the upload hangs, so the locked state below cannot pass by too
    // quickly.
    ASSERT_TRUE(waitUntil([&] { return !backend->puts.empty(); }));
    EXPECT_FALSE(view.progressOverlay()->isHidden());
    EXPECT_FALSE(view.cancelButton()->isEnabled());
    EXPECT_FALSE(view.shareButton()->isEnabled());
    EXPECT_FALSE(view.subjectField()->isEnabled());
    EXPECT_FALSE(view.plusButton()->isEnabled());
    // Escape and closing the window do not end a running share.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &escape);
    view.close();
    EXPECT_TRUE(view.isVisible());

    // Ends the first upload as a failure. The sheet must unlock and stay open with the reason, so
    // that the member can try again or cancel.
    backend->finish(0, false);
    ASSERT_TRUE(waitUntil([&] { return !view.state().isUploading(); }));
    EXPECT_TRUE(view.cancelButton()->isEnabled());
    EXPECT_TRUE(view.shareButton()->isEnabled());
    EXPECT_FALSE(view.errorLabel()->isHidden());
    EXPECT_EQ(view.errorLabel()->text(), "Dokument-Upload fehlgeschlagen: kaputt");
    view.cancelButton()->click();
    EXPECT_FALSE(view.isVisible());
}

TEST_F(ComposerViewsTest, BannerAndQuickActions)
{
    put("profiles/m", profileDoc("Miriam", {{"customPermissions", docdb::Map{{"canPostNews", false}}}}));
    CreatePostView view("c1", "m", context("m"));
    QList<ComposerSheet> shown;
    // The presenter only records the request, so no real sheet opens over the test.
    view.setSheetPresenter([&](ComposerSheet sheet) { shown << sheet; });
    // The banner waits for the profile: before it is loaded, nobody is told that a right is
    // missing.
    EXPECT_TRUE(view.permissionBanner()->isHidden());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state().profileLoaded(); }));
    EXPECT_FALSE(view.permissionBanner()->isHidden());
    EXPECT_FALSE(view.plusButton()->isEnabled());
    EXPECT_FALSE(view.textEditor()->isEnabled());

    // The same profile without the denial. The open composer has to pick the change up by itself.
    put("profiles/m", profileDoc("Miriam"));
    ASSERT_TRUE(waitUntil([&] { return view.plusButton()->isEnabled(); }));
    view.plusButton()->click();
    EXPECT_EQ(shown, QList<ComposerSheet>{ComposerSheet::QuickActions});
    EXPECT_EQ(view.state().presentedSheet(), ComposerSheet::QuickActions);
}

TEST(CreateFeedPollViewTest, AddAndCancel)
{
    int created = 0;
    std::optional<FeedPollDTO> poll;
    {
        CreateFeedPollView editor([&](const FeedPollDTO& p) {
            ++created;
            poll = p;
        });
        EXPECT_FALSE(editor.addEnabled());
        // Rejecting must not hand out a poll; the inner scope also destroys this editor before the
        // counter is read.
        editor.reject();
    }
    EXPECT_EQ(created, 0);

    CreateFeedPollView editor([&](const FeedPollDTO& p) {
        ++created;
        poll = p;
    });
    editor.state().question = "Wer?";
    editor.state().options = {"Ich", "", "Du"};
    // The state was changed directly, behind the widgets' back, so the option rows are rebuilt
    // from it.
    editor.rebuildOptions();
    EXPECT_TRUE(editor.addEnabled());
    editor.createPoll();
    // A second call, as from a double click, must not create a second poll.
    editor.createPoll();
    EXPECT_EQ(created, 1);
    ASSERT_TRUE(poll);
    // Three options went in and the blank one is dropped, which leaves "Ich" and "Du".
    EXPECT_EQ(poll->options.size(), 2);
}

TEST_F(ComposerViewsTest, ChannelSheetSearchOnlyAtFullHeight)
{
    // The channel cache is shared between tests; rows left in it would spoil the count of two. It
    // is emptied again at the end for the same reason.
    GroupChannelCacheStore::shared().saveChannels({}, "c1");
    put("channels/k1", channelDoc({"o"}, {{"name", "Jugend"}}));
    put("channels/k2", channelDoc({"o"}, {{"name", "Chor"}}));
    put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}}));
    ChannelPickerSheet sheet("c1", std::nullopt, &client("a"));
    std::optional<Channel> chosen;
    QObject::connect(&sheet, &ChannelPickerSheet::channelChosen, [&](const Channel& c) { chosen = c; });
    sheet.show();
    sheet.load();
    ASSERT_TRUE(waitUntil([&] { return sheet.model()->rowCount() == 2; }));
    EXPECT_FALSE(sheet.searchVisible());
    EXPECT_EQ(sheet.height(), 266);
    sheet.setExpanded(true);
    EXPECT_TRUE(sheet.searchVisible());
    EXPECT_EQ(sheet.height(), ChannelPickerSheet::fullHeight);
    // The search ignores case: "chor" finds "Chor" and leaves one row, so row 0 below is that
    // channel and not "Jugend".
    sheet.state().setSearchText("chor");
    EXPECT_EQ(sheet.model()->rowCount(), 1);
    sheet.chooseRow(0);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, "Chor");
    GroupChannelCacheStore::shared().saveChannels({}, "c1");
}
