/*
 * Tests the room view as a member uses it: where it scrolls, what it reports as visible, when the
 * composer is shown, and how picked photos and files get to the storage. It also covers the
 * composer field, the glass fill, the poll dialog and the scroll intent by themselves. The view
 * tests write documents, wait until the model has the rows and drain events before looking at
 * positions, since scrolling is queued. Pickers and storage are replaced by scripted ones that let
 * a test decide the order in which things finish.
 */
#include "views/chat/ChatRoomView.h"

#include "cache/HiddenChatMessagesStore.h"
#include "core/theme/AppTheme.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "viewmodels/components/AvatarImageSource.h"
#include "views/chat/ChatGlass.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/CreatePollView.h"
#include "views/chat/MentionInputView.h"

#include "../../viewmodels/ViewModelTestSupport.h"

#include "core/theme/AppStyle.h"
#include "platform/os/DocumentPicker.h"
#include "platform/os/MediaPicker.h"
#include "services/StorageService.h"

#include <QBuffer>
#include <QTemporaryDir>
#include "views/components/PaintedListView.h"
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

// Avatars that are never found and never fetched.
class NoAvatars : public AvatarImageSource {
public:
    std::optional<QImage> loadAvatar(const QString&) override { return std::nullopt; }
    void fetchAndCacheAvatar(const QString&, const std::optional<QString>&, ImageCompletion) override { }
    void saveAvatar(const QImage&, const QString&) override { }
    void readDocument(const QString&, const QString&, DocumentCompletion completion) override
    {
        // Answers at once with nothing, whereas a fetch above drops its completion.
        completion(std::nullopt);
    }
};

// Fills g1 with sixty messages, many more than fit into the window, so that the newest and the
// oldest are not visible together.
class RoomViewTest : public EngineFixture {
protected:
    void SetUp() override
    {
        AvatarImageSource::setShared(&avatars);
        HiddenChatMessagesStore::save({}, "u1", "g1");
        ChatGroup g;
        g.id = "g1";
        g.churchId = "c1";
        g.name = "Gruppe";
        g.memberIds = {"u1", "u2"};
        put("groups/g1", g.toDocument());
        // One message a minute, m00 at 1000 s to m59 at 4540 s. The two digits keep the ids in the
        // order of their times, and every third one, from m00 on, is by u1.
        for (int i = 0; i < 60; ++i)
            add(QString("m%1").arg(i, 2, 10, QChar('0')), i % 3 ? "u2" : "u1", 1000 + i * 60);
    }

    // The shared source points at a member of this fixture and must be gone before it.
    void TearDown() override { AvatarImageSource::setShared(nullptr); }

    void add(const QString& id, const QString& sender, int64_t seconds)
    {
        Message m;
        m.senderId = sender;
        m.senderName = sender;
        m.text = "Nachricht " + id;
        m.createdAt = {seconds, 0};
        // u1 has read them all, so no unread message can influence where the room opens.
        m.readBy = QStringList {sender, "u1"};
        put("groups/g1/messages/" + id, m.toDocument());
    }

    NoAvatars avatars;

    // The storage is not owned by the view. A test that passes one must declare it before the
    // view, so that the view is destroyed first.
    std::unique_ptr<ChatRoomView> openView(const QString& groupId = "g1", StorageService* storage = nullptr)
    {
        ChatRoomContext context;
        context.dbService = &service;
        context.db = db.get();
        if (storage)
            context.storage = storage;
        context.currentUid = [this] { return uid; };
        context.profileName = [] { return std::optional<QString>(QStringLiteral("Ich Selbst")); };
        context.preloadAvatars = [](const QStringList&) {};
        context.prefetch = [](const QList<QUrl>&, const QList<QUrl>&, const QList<QUrl>&) {};
        auto view = std::make_unique<ChatRoomView>(groupId, "Gruppe", false, context);
        view->setPresentsSheets(false);
        view->resize(800, 600);
        view->show();
        return view;
    }
};

// Checks both directions: what is on screen is reported to the state, and what has been scrolled
// away is no longer reported. Nearness to the latest message has to change with it.
TEST_F(RoomViewTest, OpensAtTheNewestAndReportsHalfVisibleRows)
{
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 60; }));
    ASSERT_TRUE(waitUntil([&] { return view->state().visibleMessageIds().contains("m59"); }));
    const QSet<QString> visible = view->visibleIds();
    EXPECT_FALSE(visible.contains("m00"));
    // The state's set must match the view's own fully, not just contain the newest message.
    EXPECT_EQ(view->state().visibleMessageIds(), visible);
    EXPECT_TRUE(view->state().isNearLatestMessage());

    drainEvents(); // the room settles at the newest first
    view->jumpToMessage("m05");
    drainEvents();
    EXPECT_TRUE(view->visibleIds().contains("m05"));
    EXPECT_FALSE(view->visibleIds().contains("m59"));
    EXPECT_FALSE(view->state().isNearLatestMessage());
}

// A member reading further up must not be pulled away by somebody else's message, but wants to see
// what they have just sent.
TEST_F(RoomViewTest, FollowsOwnMessagesButNotOthersWhenScrolledUp)
{
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 60; }));
    drainEvents();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // Far enough above the end not to count as near the latest message, which the check below
    // confirms.
    bar->setValue(bar->maximum() - 400);
    drainEvents();
    ASSERT_FALSE(view->state().isNearLatestMessage());
    const int before = bar->value();

    add("x1", "u2", 1000 + 61 * 60);
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 61; }));
    drainEvents();
    // The new row makes the list longer at its end, so an unchanged scroll value means the same
    // rows are still in view.
    EXPECT_EQ(bar->value(), before);

    add("x2", "u1", 1000 + 62 * 60);
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 62; }));
    // Waited for, because the scroll to the member's own message comes some time after the row.
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    EXPECT_TRUE(view->visibleIds().contains("x2"));
}

// The channel was made by u2 and u1 is merely a member, so the room is locked for writing and the
// composer has to be out of sight.
TEST_F(RoomViewTest, LockedChannelShowsTheNoticeInsteadOfTheComposer)
{
    ChatGroup g;
    g.id = "k1";
    g.churchId = "c1";
    g.name = "Kanal";
    g.memberIds = {"u1", "u2"};
    g.isChannel = true;
    // Ties the group to the channel document stored below; the room finds its channel by this id.
    g.channelId = "ch1";
    put("groups/k1", g.toDocument());
    putOwnProfile();
    Channel channel;
    channel.churchId = "c1";
    channel.name = "Kanal";
    channel.createdBy = "u2";
    channel.memberIds = {"u1", "u2"};
    put("channels/ch1", channel.toDocument());
    HiddenChatMessagesStore::save({}, "u1", "k1");
    auto view = openView("k1");
    // The group has to be there first, since it holds the channel's id.
    ASSERT_TRUE(waitUntil([&] { return view->state().currentGroup().has_value(); }));
    view->state().loadChannelIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return view->state().isChatLocked(); }));
    drainEvents();
    EXPECT_FALSE(view->composer()->isVisible());
}

// The composer and the state share one text. A quick action writes into the state and shows in the
// field, and a choice made in the field's list comes back to the state.
TEST_F(RoomViewTest, ComposerTextAndMentionListFollowTheState)
{
    put("profiles/u1", {{"fullName", QString("Ich")}, {"churchId", "c1"}});
    put("profiles/u2", {{"fullName", QString("Zora Zimmer")}, {"churchId", "c1"}});
    auto view = openView();
    // Two profiles are stored but one member is offered: nobody mentions themselves.
    ASSERT_TRUE(waitUntil([&] { return view->state().mentionMembers().size() == 1; }));
    view->state().handleQuickAction(ChatQuickAction::mentionUser);
    EXPECT_EQ(view->composer()->text(), "@");
    EXPECT_TRUE(view->composer()->isPickerShown());
    view->composer()->chooseMember(0);
    // The space within the name becomes an underscore, so the mention stays one word, and a space
    // after it lets the member go on writing.
    EXPECT_EQ(view->state().messageText(), "@Zora_Zimmer ");
    EXPECT_FALSE(view->composer()->isPickerShown());
}

TEST_F(RoomViewTest, ComposerFieldShowsAWholeLineUnderTheAppStyleWithTheMentionListOpen)
{
    // The style sheet applies to the whole application and changes paddings, hence the reset at
    // the end.
    qApp->setStyleSheet(AppStyle::styleSheet());
    putOwnProfile();
    put("profiles/u2", {{"fullName", QString("Zora Zimmer")}, {"churchId", "c1"}});
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->state().mentionMembers().size() == 1; }));
    view->state().handleQuickAction(ChatQuickAction::mentionUser);
    drainEvents();
    ASSERT_TRUE(view->composer()->isPickerShown());
    auto* field = view->composer()->findChild<QPlainTextEdit*>();
    ASSERT_NE(field, nullptr);
    // The field's viewport must have room for at least one full line, even while the open list
    // takes space above or below it.
    EXPECT_GE(field->viewport()->height(), QFontMetrics(field->font()).lineSpacing());
    EXPECT_FALSE(field->verticalScrollBar()->isVisible());
    qApp->setStyleSheet(QString());
}

// Return starts a new line; Ctrl+Return sends like the button, and only
// what may be sent.
TEST(MentionInputKeys, ControlReturnSendsAndReturnBreaksTheLine)
{
    // Stands alone, without a room or a window around it.
    MentionInputView input(QStringLiteral("Nachricht schreiben..."));
    int sent = 0;
    QObject::connect(&input, &MentionInputView::sendRequested, [&] { ++sent; });
    auto* field = input.findChild<QPlainTextEdit*>();
    ASSERT_TRUE(field);
    // Sends the event straight to the field, so it is handled before the call returns and needs no
    // keyboard focus.
    auto press = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, modifiers);
        QCoreApplication::sendEvent(field, &key);
    };
    press(Qt::ControlModifier);
    EXPECT_EQ(sent, 0) << "an empty field sends nothing";
    field->setPlainText(QStringLiteral("Hallo"));
    // setPlainText leaves the cursor at the start, where Return would put the new line before the
    // word.
    field->moveCursor(QTextCursor::End);
    press(Qt::NoModifier);
    EXPECT_EQ(field->toPlainText(), "Hallo\n");
    EXPECT_EQ(sent, 0);
    press(Qt::ControlModifier);
    EXPECT_EQ(sent, 1);
}

// Begins tinted with transparency reduced, then takes away one after the other: the accent colour,
// the plain surface colour, and last a fill that lets something through.
TEST(RoomGlass, ReduceTransparencyFillsOpaquely)
{
    ChatGlassModifier glass {true, true};
    EXPECT_EQ(glass.fill(), AppTheme::accent());
    glass.tinted = false;
    EXPECT_EQ(glass.fill(), AppTheme::surface());
    glass.reduceTransparency = false;
    EXPECT_LT(glass.fill().alphaF(), 1.0);
}

TEST(RoomPollComposer, SendsOncePollWithFilledAnswers)
{
    int calls = 0;
    std::optional<Poll> created;
    CreatePollView view([&](const Poll& poll) {
        ++calls;
        created = poll;
    });
    EXPECT_FALSE(view.sendEnabled());
    // Written straight into the state, past the input fields, so rebuildOptions has to bring the
    // rows in line with it.
    view.state().question = "Wann?";
    view.state().options[0].text = "Heute";
    view.state().options[1].text = "Morgen";
    view.rebuildOptions();
    EXPECT_TRUE(view.sendEnabled());
    view.createPoll();
    EXPECT_EQ(calls, 1);
    // Set by the callback alone, so this also shows that the poll was handed over before its
    // options are read.
    ASSERT_TRUE(created);
    EXPECT_EQ(created->options.size(), 2);
    EXPECT_EQ(view.result(), QDialog::Accepted);
}

// The answer rows' buttons and fields act on their own row, also after the
// rows were rebuilt for a move.
TEST(RoomPollComposer, RowButtonsAndFieldsActOnTheirOwnRow)
{
    CreatePollView view([](const Poll&) {});
    // The dialog starts with two answers; a third is needed to see both moving and removing.
    view.state().addOption();
    for (int i = 0; i < 3; ++i)
        view.state().options[i].text = QStringLiteral("ABC").mid(i, 1);
    view.rebuildOptions();
    const auto texts = [&] {
        QStringList out;
        for (const PollOption& option : view.state().options)
            out.append(option.text);
        return out;
    };
    // Finds the buttons of one kind by accessible name, in the order of their rows, so the index
    // is the row.
    const auto rowButtons = [&](const QString& name) {
        // Rows replaced by a rebuild are deleted later and remain children until then. Without
        // this step their old buttons would be found as well and the indexes would be off.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QToolButton*> out;
        for (QToolButton* button : view.findChildren<QToolButton*>())
            if (button->accessibleName() == name)
                out.append(button);
        return out;
    };
    ASSERT_EQ(rowButtons(QStringLiteral("Nach unten")).size(), 3);
    // The last row keeps its button, merely disabled, so there are still three to count.
    EXPECT_FALSE(rowButtons(QStringLiteral("Nach unten"))[2]->isEnabled());
    // A goes below B, giving B A C. Then C, now in row 2, goes above A, giving B C A.
    rowButtons(QStringLiteral("Nach unten"))[0]->click();
    EXPECT_EQ(texts(), (QStringList{"B", "A", "C"}));
    rowButtons(QStringLiteral("Nach oben"))[2]->click();
    EXPECT_EQ(texts(), (QStringList{"B", "C", "A"}));

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QLineEdit*> fields = view.findChildren<QLineEdit*>();
    QLineEdit* second = nullptr;
    // The placeholder numbers the rows by position, so after the moves "Option 2" is the field
    // that holds C.
    for (QLineEdit* field : fields)
        if (field->placeholderText() == QStringLiteral("Option 2"))
            second = field;
    ASSERT_TRUE(second);
    second->setFocus();
    // Typed after the move, so the change must reach the row where the answer stands now and not
    // where it was created.
    QTest::keyClicks(second, QStringLiteral("!"));
    EXPECT_EQ(texts(), (QStringList{"B", "C!", "A"}));

    // Removes B and leaves two answers, the least a poll may have.
    rowButtons(QStringLiteral("Option entfernen"))[0]->click();
    EXPECT_EQ(texts(), (QStringList{"C!", "A"}));
    // Two answers are the least: no row moves or goes any more.
    EXPECT_TRUE(rowButtons(QStringLiteral("Option entfernen")).isEmpty());
    EXPECT_TRUE(rowButtons(QStringLiteral("Nach oben")).isEmpty());
}

} // namespace

// A scroll takes a ticket when it is planned and runs only if the ticket is still current. A jump
// makes earlier tickets worthless and stays owed until settle is called.
TEST(RoomScrollIntentTest, AJumpOutdatesEveryScrollPlannedBeforeIt)
{
    RoomScrollIntent intent;
    const quint64 opening = intent.ticket();
    EXPECT_TRUE(intent.isCurrent(opening));
    intent.jumpToMessage("m05");
    EXPECT_FALSE(intent.isCurrent(opening));
    ASSERT_TRUE(intent.owed());
    EXPECT_EQ(intent.owed()->messageId, "m05");
    // The newest jump replaces an owed one.
    intent.jumpToLatest();
    EXPECT_TRUE(intent.owed()->toLatest);
    // A scroll planned while the jump is owed (rows of the first delivery)
    // never runs, not even after the jump was made.
    const quint64 whileOwed = intent.ticket();
    EXPECT_FALSE(intent.isCurrent(whileOwed));
    intent.settle();
    EXPECT_FALSE(intent.isCurrent(whileOwed));
    EXPECT_FALSE(intent.isCurrent(opening));
    // Once the jump is made, scrolls planned from now on are valid again.
    EXPECT_TRUE(intent.isCurrent(intent.ticket()));
}

// The jumps are asked for while the list is empty, so the room has to remember them and carry out
// the last one when the rows arrive, in place of its usual opening at the newest.
TEST_F(RoomViewTest, AJumpMadeBeforeTheRoomSettledIsNotUndoneByItsFirstScroll)
{
    struct Case {
        const char* name;
        QStringList jumps; // "" jumps to the newest
        const char* shown;
        const char* hidden;
    };
    // In the last case the id is not among the sixty messages. The jump must then give way to the
    // usual opening, so m59 is shown.
    const Case cases[] = {
        {"reply target", {"m05"}, "m05", "m59"},
        {"the newest of two jumps wins", {"m05", "m30"}, "m30", "m59"},
        {"to the newest after a search hit", {"m05", ""}, "m59", "m05"},
        {"a message the room does not hold", {"fehlt"}, "m59", "m05"},
    };
    for (const Case& c : cases) {
        // Each case gets a room of its own, so no jump is carried over.
        auto view = openView();
        // Made at once: the list is still empty and the opening scroll is
        // still to come.
        ASSERT_EQ(view->listModel().rowCount(), 0) << c.name;
        // Made one right after the other without running events between them, so a later jump
        // meets one that is still owed.
        for (const QString& jump : c.jumps) {
            if (jump.isEmpty())
                view->jumpToLatest();
            else
                view->jumpToMessage(jump);
        }
        ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 60; })) << c.name;
        drainEvents();
        EXPECT_TRUE(view->visibleIds().contains(c.shown)) << c.name;
        EXPECT_FALSE(view->visibleIds().contains(c.hidden)) << c.name;
    }
}

TEST_F(RoomViewTest, AJumpRightAfterTheMessagesCameWinsOverTheFollowScroll)
{
    auto view = openView();
    // Stops as soon as the rows are in, before the room's queued scrolls run.
    for (int i = 0; i < 100000 && view->listModel().rowCount() < 60; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The loop above is bounded, so rows that do not come lead to a failure here rather than to a
    // hang.
    ASSERT_EQ(view->listModel().rowCount(), 60);
    // Falls between the arrival of the rows and the scrolls already queued for them. Those scrolls
    // run in drainEvents and must not undo it.
    view->jumpToMessage("m10");
    drainEvents();
    EXPECT_TRUE(view->visibleIds().contains("m10"));
    EXPECT_FALSE(view->state().isNearLatestMessage());
}

namespace {

// Storage that keeps every upload waiting.
class WaitingStorage : public StorageBackend {
public:
    std::vector<QByteArray> puts;
    // Keeps the bytes and drops the completion, so an upload begins but does not end; puts shows
    // in which order they began.
    void putData(const QString&, const QByteArray& data, const Metadata&, Progress, PutCompletion) override
    {
        puts.push_back(data);
    }
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        completion("https://files.test/" + path, std::nullopt);
    }
};

// A picker whose files finish loading in the reverse order.
class ScriptedMediaPicker : public MediaPicker {
public:
    QStringList chosen;
    // Stays at -1 until choose is called, so a picker that was not asked can be told from one
    // asked for a limit.
    int askedLimit = -1;
    QList<std::pair<QString, LoadCompletion>> loads;
    // Returns the prepared paths at once, without showing a dialog.
    QStringList choose(QWidget*, int limit) override
    {
        askedLimit = limit;
        return chosen;
    }
    void load(const QString& path, QObject*, LoadCompletion completion) override
    {
        // Holds the completion back; the test calls it when that file is meant to be done.
        loads.append({path, std::move(completion)});
    }
};

// Makes a real JPEG, as the room decodes the bytes to get the tile's picture. The size given is
// what tells the images apart later.
QByteArray jpegOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

// The order chosen has to survive files that load in another order, one that cannot be read, and
// uploads that do not finish.
TEST_F(RoomViewTest, PickedMediaComeThroughThePickerLayerInTheOrderChosen)
{
    auto picker = std::make_shared<ScriptedMediaPicker>();
    picker->chosen = {"/bilder/breit.jpg", "/bilder/kaputt.heic", "/bilder/film.mp4", "/bilder/hoch.jpg"};
    MediaPicker::setShared(picker);
    auto storageBackend = std::make_shared<WaitingStorage>();
    StorageService storage {storageBackend};
    // Declared after the storage and the picker, so it is destroyed before them.
    const auto opened = openView("g1", &storage);
    ChatRoomView& view = *opened;
    view.setPresentsSheets(true); // the pickers come through the room's own presentation
    ASSERT_TRUE(waitUntil([&] { return view.listModel().rowCount() == 60; }));

    view.state().handleQuickAction(ChatQuickAction::photoVideo);
    drainEvents();
    EXPECT_EQ(picker->askedLimit, 10);
    // All four loads begin without waiting for one another, which is what allows them to finish
    // out of order.
    ASSERT_EQ(picker->loads.size(), 4);
    EXPECT_TRUE(view.state().pendingMedia().isEmpty()); // nothing before the last file loaded

    const QByteArray wide = jpegOf({300, 100});
    const QByteArray tall = jpegOf({100, 300});
    // Answered from the last to the first. The second file gives nothing, like one that cannot be
    // read, and must drop out without holding up the rest.
    picker->loads[3].second(PickedMediaData {false, tall});
    picker->loads[2].second(PickedMediaData {true, QByteArray("movie")});
    picker->loads[1].second(std::nullopt);
    EXPECT_TRUE(view.state().pendingMedia().isEmpty());
    // The last answer still open; only with it do the tiles appear, all together.
    picker->loads[0].second(PickedMediaData {false, wide});

    const QList<PendingMediaItem>& tiles = view.state().pendingMedia();
    // Four chosen less the unreadable one. The wide picture is first and the tall one last, as
    // chosen, although the tall one was loaded first.
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_GT(tiles[0].image.width(), tiles[0].image.height());
    EXPECT_LT(tiles[2].image.width(), tiles[2].image.height());
    drainEvents();
    // All three uploads have begun though none has completed, so they do not wait for each other.
    // The bytes must be those the picker gave, not newly encoded ones.
    ASSERT_EQ(storageBackend->puts.size(), 3u);
    EXPECT_EQ(storageBackend->puts[0], wide);
    EXPECT_EQ(storageBackend->puts[1], QByteArray("movie"));
    EXPECT_EQ(storageBackend->puts[2], tall);
    // Takes the picker out again, as it is shared beyond this test.
    MediaPicker::setShared(nullptr);
}

namespace {

// Hands back the prepared paths in place of a file dialog. The files themselves must exist,
// because the room reads them from disk.
class ScriptedDocumentPicker : public DocumentPicker {
public:
    QStringList chosen;
    QStringList chooseSeveral(QWidget*) override { return chosen; }
};

// Storage that records each upload's content type and bytes.
class TypeRecordingStorage : public StorageBackend {
public:
    std::vector<std::pair<QString, QByteArray>> puts;
    // Unlike the storage above this one reports success, without which the next file would not get
    // its turn.
    void putData(const QString&, const QByteArray& data, const Metadata& metadata, Progress,
                 PutCompletion completion) override
    {
        puts.push_back({metadata.contentType, data});
        completion(std::nullopt); // stored: the next file of a pick is read
    }
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        completion("https://files.test/" + path, std::nullopt);
    }
};

} // namespace

// Takes two real files from the choice to the upload and checks the names, the content types and
// the order.
TEST_F(RoomViewTest, PickedFilesComeThroughThePickerLayerSeveralAtOnce)
{
    // Removes the folder with both files when the test ends; the view, declared later, is gone by
    // then.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The upper-case ending is on purpose: it must still be recognised as application/pdf, and the
    // name must be kept as written.
    QFile pdf(folder.filePath("Gemeindebrief.PDF"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4");
    pdf.close();
    // An ending that no type is known for. The upload is then marked application/octet-stream,
    // although the content is plain text.
    QFile notes(folder.filePath("Notizen.xyzunbekannt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Probe am Donnerstag");
    // Closing writes out what is buffered, so the complete file is there when it is read later.
    notes.close();

    auto picker = std::make_shared<ScriptedDocumentPicker>();
    picker->chosen = {pdf.fileName(), notes.fileName()};
    DocumentPicker::setShared(picker);
    auto storageBackend = std::make_shared<TypeRecordingStorage>();
    StorageService storage {storageBackend};
    const auto opened = openView("g1", &storage);
    ChatRoomView& view = *opened;
    view.setPresentsSheets(true); // the pickers come through the room's own presentation
    ASSERT_TRUE(waitUntil([&] { return view.listModel().rowCount() == 60; }));

    view.state().handleQuickAction(ChatQuickAction::document);
    ASSERT_TRUE(waitUntil([&] { return view.state().pendingFiles().size() == 2; })); // read on a worker thread
    EXPECT_EQ(view.state().pendingFiles()[0].name, "Gemeindebrief.PDF");
    // The files are pending before their uploads have begun, so this is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return storageBackend->puts.size() == 2; }));
    EXPECT_EQ(storageBackend->puts[0], std::make_pair(QString("application/pdf"), QByteArray("%PDF-1.4")));
    EXPECT_EQ(storageBackend->puts[1].first, "application/octet-stream");
    DocumentPicker::setShared(nullptr);
}
