/*
 * Runs a whole chat room view on stored test documents and checks what its painted message list
 * does with them: which rows listen, how high they are, what gets painted and what a click or a
 * bubble callback leads to. A test puts messages under groups/g1/messages, opens the view, waits
 * for the list model to reach the expected row count, then drains events so that queued layout and
 * scrolling are done before it reads row geometry. The avatar source, link preview store, link
 * handler, storage address and appearance are shared beyond a single view, so the tests that
 * change them set them back.
 */
#include "views/chat/ChatRoomView.h"

#include "cache/HiddenChatMessagesStore.h"
#include "core/utilities/LinkOpener.h"
#include "viewmodels/components/AvatarImageSource.h"
#include "viewmodels/components/LinkPreviewStore.h"
#include "views/chat/ChatActionSheets.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomSheets.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/chat/ChatSenderProfileSheet.h"
#include "views/chat/MessageBubbleController.h"
#include "views/chat/MessageForwardSheet.h"

#include "../../viewmodels/ViewModelTestSupport.h"

#include "core/theme/AppStyle.h"
#include "core/theme/AppTheme.h"
#include "views/components/PaintedListView.h"

#include <QApplication>
#include <QBackingStore>
#include <QScrollBar>
#include <QTest>

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

// Has no picture for anybody, so no avatar image can arrive late and change a row between two
// measurements or two grabs. A fetch drops its completion without calling it.
class NoAvatars : public AvatarImageSource {
public:
    std::optional<QImage> loadAvatar(const QString&) override { return std::nullopt; }
    void fetchAndCacheAvatar(const QString&, const std::optional<QString>&, ImageCompletion) override { }
    void saveAvatar(const QImage&, const QString&) override { }
    void readDocument(const QString&, const QString&, DocumentCompletion completion) override
    {
        // Answered within the call, so whoever asked for the document is told at once that there
        // is none instead of waiting on.
        completion(std::nullopt);
    }
};

// The message carries no id: the list knows it by the last part of the document path it is put
// under. Tests that hand messages straight to a model set the id themselves.
Message textMessage(const QString& sender, int64_t seconds, const QString& text)
{
    Message m;
    m.senderId = sender;
    m.senderName = sender;
    m.text = text;
    // Whole seconds, no nanoseconds. Mostly the gap between two messages matters: up to 300 s
    // keeps one sender's messages in a run, so steps of 60 s allow runs and steps of 400 s break
    // them.
    m.createdAt = {seconds, 0};
    m.groupId = "g1";
    m.readBy = QStringList {sender};
    return m;
}

// Holds one group, g1, with the members u1 and u2. The tests look through the eyes of u1, so
// messages from u2 are somebody else's.
class RoomBubbleListTest : public EngineFixture {
protected:
    void SetUp() override
    {
        // Set before any view exists. The shared source is a pointer to a member of this fixture,
        // which is why TearDown must take it away again before the fixture goes.
        AvatarImageSource::setShared(&avatars);
        // Starts with nothing hidden for this member and group. The tests wait for exact row
        // counts, and a single hidden message would keep them from being reached.
        HiddenChatMessagesStore::save({}, "u1", "g1");
        ChatGroup g;
        g.id = "g1";
        g.churchId = "c1";
        g.name = "Gruppe";
        g.memberIds = {"u1", "u2"};
        put("groups/g1", g.toDocument());
    }
    void TearDown() override { AvatarImageSource::setShared(nullptr); }

    // Stores a message whose whole content is a to-do notice by u2. The id given here is the one
    // later used to look up the bubble's state.
    void addTodoCard(const QString& id, int64_t seconds)
    {
        Message m = textMessage("u2", seconds, QString());
        // The helper set an empty text; reset makes the text absent, so the card is all the
        // message has.
        m.text.reset();
        TodoListNotification notice;
        notice.title = "Aufgaben";
        notice.createdBy = "u2";
        notice.todoCount = 1;
        m.todoListNotification = notice;
        put("groups/g1/messages/" + id, m.toDocument());
    }

    // The caller owns the view and must let go of it before the fixture ends, because the context
    // points at the fixture's service and database and its uid callback captures the fixture.
    std::unique_ptr<ChatRoomView> openView()
    {
        ChatRoomContext context;
        context.dbService = &service;
        context.db = db.get();
        // Reads uid at the time of the call, so it follows the fixture's value rather than a copy
        // taken here.
        context.currentUid = [this] { return uid; };
        context.profileName = [] { return std::optional<QString>(QStringLiteral("Ich Selbst")); };
        context.preloadAvatars = [](const QStringList&) {};
        // Discards the lists of addresses, so opening a room loads no media. The test about
        // prefetching builds its own context to see them.
        context.prefetch = [](const QList<QUrl>&, const QList<QUrl>&, const QList<QUrl>&) {};
        auto view = std::make_unique<ChatRoomView>("g1", "Gruppe", false, context);
        // Sheets are only requested, not opened, so no dialog gets in the way of a test; requests
        // can be watched through the state's sheetRequested signal.
        view->setPresentsSheets(false);
        // The fixed size decides how many rows fit. Tests that need rows off screen rely on their
        // 40 or more messages not fitting into it.
        view->resize(800, 600);
        view->show();
        return view;
    }

    // A message may have no bubble state at all, for which find gives null. That counts as not
    // listening, the same as a state without a listener.
    bool hasListener(ChatRoomView& view, const QString& id)
    {
        const MessageBubbleState* state = view.bubbleStates().find(id);
        return state && state->todoListener.has_value();
    }

    NoAvatars avatars;
};

// Two cards stand at opposite ends of a list longer than the window. Whichever end is shown,
// exactly one of them may hold a listener, and none once the view is hidden.
TEST_F(RoomBubbleListTest, ToDoCardsListenOnlyWhileTheirRowIsOnScreen)
{
    // Sorted by time this is row 0: it lies at 1000 s, the forty texts run from 2000 to 2000 + 39
    // * 60 = 4340 s, and the other card follows at 9000 s as row 41.
    addTodoCard("a-old", 1000);
    for (int i = 0; i < 40; ++i)
        put(QString("groups/g1/messages/m%1").arg(i, 2, 10, QChar('0')),
            textMessage(i % 2 ? "u1" : "u2", 2000 + i * 60, QString("Nachricht %1").arg(i)).toDocument());
    addTodoCard("z-new", 9000);

    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 42; }));
    // Waited for separately, since the rows being in the model does not yet mean that the last one
    // has been shown and has begun to listen.
    ASSERT_TRUE(waitUntil([&] { return hasListener(*view, "z-new"); }));
    EXPECT_FALSE(hasListener(*view, "a-old"));
    EXPECT_EQ(view->bubbleStates().activeTodoListeners(), 1);

    // Lets the room finish opening at its newest message, so that the jump starts from a settled
    // list.
    drainEvents();
    view->jumpToMessage("a-old");
    drainEvents();
    // Checked first, so that a failing jump is not mistaken for a card that does not listen.
    EXPECT_TRUE(view->shownIds().contains("a-old"));
    EXPECT_TRUE(hasListener(*view, "a-old"));
    EXPECT_FALSE(hasListener(*view, "z-new"));
    EXPECT_EQ(view->bubbleStates().activeTodoListeners(), 1);

    // A hidden view has no row on screen, so the one remaining listener has to end too, though the
    // view itself lives on.
    view->hide();
    drainEvents();
    EXPECT_EQ(view->bubbleStates().activeTodoListeners(), 0);
}

// Follows one click through its whole way: hit on the badge, optimistic reaction in the bubble
// state, stored message, and the optimistic value given up again.
TEST_F(RoomBubbleListTest, ClickOnAReactionBadgeReactsAndTheStoredReactionComesBack)
{
    Message m = textMessage("u2", 1000, "Kommt ihr Sonntag?");
    // u2 has reacted already. When u1 picks the same emoji there are two reactions but still one
    // kind of badge, which is why the row's height is expected to stay.
    m.reactions = QMap<QString, QString> {{"u2", "🙏"}};
    put("groups/g1/messages/m1", m.toDocument());
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 1; }));
    drainEvents();

    PaintedListView* list = view->list();
    const QRect rowRect = list->rowRect(0);
    QPointF origin;
    // The bubble works in its own coordinates; origin is where it lies in the viewport. Hit tests
    // take bubble points, while mouse events need origin added.
    MessageBubble* bubble = view->rowDelegate().bubbleForRow(0, rowRect, &origin);
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(bubble->reactionRowRect());
    const QRectF badges = *bubble->reactionRowRect();
    std::optional<QPointF> badge;
    // Where the badge sits depends on font metrics, so its place is searched: along the middle of
    // the reaction row in steps of 2 pixels, up to the first point that the bubble itself calls a
    // badge.
    for (qreal x = badges.left(); x < badges.right() && !badge; x += 2)
        if (bubble->hitTest(QPointF(x, badges.center().y())).kind == BubbleHit::Kind::Badge)
            badge = QPointF(x, badges.center().y());
    ASSERT_TRUE(badge);

    const int before = rowRect.height();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, (origin + *badge).toPoint());
    // Optimistic at once, then as stored.
    EXPECT_EQ(view->bubbleStates().find("m1")->optimisticReactions->value("u1"), "🙏");
    // Asks the model for the message again at each try, because the stored version replaces the
    // one shown before. The reactions are optional and are tested before the lookup.
    ASSERT_TRUE(waitUntil([&] {
        const Message* shown = view->listModel().messageAt(0);
        return shown->reactions && shown->reactions->value("u1") == "🙏";
    }));
    drainEvents();
    // Once the stored message holds the reaction, the optimistic copy must be gone, or it would go
    // on covering what is stored.
    EXPECT_FALSE(view->bubbleStates().find("m1")->optimisticReactions);
    EXPECT_EQ(list->rowRect(0).height(), before);
}

// Rows that have not been shown have only an estimated height. The test checks that showing them
// brings the real one, and that a change to one message does not throw away the heights of the
// others.
TEST_F(RoomBubbleListTest, MeasuredHeightsReplaceEstimatesAndSurviveAReceipt)
{
    for (int i = 0; i < 120; ++i) {
        QString text = QString("Zeile %1").arg(i);
        // Rows 0, 7, 14 and so on get a text that wraps over several lines, so their heights
        // differ clearly from those of the one-line rows.
        if (i % 7 == 0)
            text += QString(" und ein längerer Text, der in der Blase über mehrere Zeilen umbricht").repeated(3);
        put(QString("groups/g1/messages/m%1").arg(i, 3, 10, QChar('0')),
            textMessage(i % 3 ? "u2" : "u1", 1000 + i * 400, text).toDocument());
    }
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 120; }));
    drainEvents();
    ChatRowDelegate& delegate = view->rowDelegate();
    PaintedListView* list = view->list();
    // The room opens at the end, so row 119 has been laid out for real while row 0, far above the
    // window, has not.
    EXPECT_TRUE(list->isMeasured(119));
    EXPECT_FALSE(list->isMeasured(0));

    view->jumpToMessage("m000");
    drainEvents();
    ASSERT_TRUE(list->isMeasured(0));
    // The three wrapping rows at the top, now within reach after the jump.
    for (int row : {0, 7, 14}) {
        QPointF origin;
        // QRect::bottom() is top + height - 1, so the checks below add 1 to get the row's lower
        // edge. That edge must not cut the bubble and may lie at most 8 pixels below it.
        const QRect rect = list->rowRect(row);
        MessageBubble* bubble = delegate.bubbleForRow(row, rect, &origin);
        ASSERT_NE(bubble, nullptr);
        // The row holds its bubble whole and little more.
        EXPECT_GE(rect.bottom() + 1, origin.y() + bubble->size().height()) << row;
        EXPECT_LE(rect.bottom() + 1, origin.y() + bubble->size().height() + 8) << row;
    }

    // A receipt changes one message: the others keep their measured heights.
    const int heightOf7 = list->rowRect(7).height();
    QStringList changed;
    // Connected only now, so the list holds the ids updated after this point and none from the
    // first load.
    QObject::connect(&view->listModel(), &ChatMessageListModel::messagesUpdated,
                     [&](const QStringList& ids) { changed << ids; });
    // A copy, as the model's own message must not be edited. Putting it back under the same path
    // with one more reader is what a receipt amounts to.
    Message read = *view->listModel().messageAt(14);
    read.readBy = QStringList {"u1", "u2"};
    put("groups/g1/messages/m014", read.toDocument());
    ASSERT_TRUE(waitUntil([&] { return changed.contains("m014"); }));
    EXPECT_EQ(changed, QStringList {"m014"});
    // An equal height alone would not be enough, since an estimate could happen to match; the row
    // must still count as measured.
    EXPECT_TRUE(list->isMeasured(7));
    EXPECT_EQ(list->rowRect(7).height(), heightOf7);
}

// Guards against a repaint being skipped because the row's rectangle did not change.
TEST_F(RoomBubbleListTest, AnEditedMessageOfTheSameSizeIsPaintedAnew)
{
    // The member's own message: no avatar beside it.
    put("groups/g1/messages/m1", textMessage("u1", 1000, "Treffen um acht").toDocument());
    put("groups/g1/messages/m2", textMessage("u2", 1400, "Gut, bis dann").toDocument());
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 2; }));
    drainEvents();
    PaintedListView* list = view->list();
    const QRect row = list->rowRect(0);
    // Takes the row's rectangle anew on each call and renders that part of the viewport into an
    // image.
    auto rowImage = [&] { return list->viewport()->grab(list->rowRect(0)).toImage(); };
    const QImage before = rowImage();
    // Two grabs without a change must be equal. Otherwise the difference found at the end could
    // come from anything and would prove nothing about the edit.
    ASSERT_EQ(rowImage(), before); // painted the same again

    Message edited = *view->listModel().messageAt(0);
    // Only the last word differs and both have four letters, so the bubble keeps its size. The
    // check on the row's rectangle below makes sure of it.
    edited.text = QStringLiteral("Treffen um neun");
    put("groups/g1/messages/m1", edited.toDocument());
    ASSERT_TRUE(waitUntil([&] { return view->listModel().messageAt(0)->text == edited.text; }));
    drainEvents();
    // With position and size unchanged, a differing image can only come from the newly painted
    // content.
    ASSERT_EQ(list->rowRect(0), row);
    EXPECT_NE(rowImage(), before);
}

// What the window shows of the list (its backing store, painted in parts
// as rows change or move) against the list painted afresh.
void expectShownAsPaintedAfresh(PaintedListView* list)
{
    // Pending layout and scrolling come first; the comparison is meant for the state after them.
    drainEvents();
    QWidget* window = list->window();
    // Qt gathers repaints into one posted UpdateRequest for the window. Sending it here brings the
    // backing store up to date before it is read.
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
    // The backing store paints into a QImage on raster platforms. Elsewhere the cast gives null
    // and the check fails here instead of crashing below.
    auto* store = dynamic_cast<QImage*>(window->backingStore()->paintDevice());
    ASSERT_NE(store, nullptr);
    // The store covers the whole window, so the viewport's place is translated into window
    // coordinates. They are used as image pixels, which fits a device pixel ratio of 1.
    const QRect area(list->viewport()->mapTo(window, QPoint(0, 0)), list->viewport()->size());
    // Both images are brought to one format without alpha, so that only visible colours count in
    // the comparison.
    const QImage shown = store->copy(area).convertToFormat(QImage::Format_RGB32);
    const QImage fresh = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == fresh) << "the window shows stale or misplaced rows";
}

// The steps build on each other in a single view: 40 rows, then 41, then 43. Each one moves or
// repaints rows in another way, and after each the window must equal a fresh painting.
TEST_F(RoomBubbleListTest, WhatTheListShowsAfterChangesIsWhatItPaintsAfresh)
{
    for (int i = 0; i < 40; ++i)
        put(QString("groups/g1/messages/m%1").arg(i, 2, 10, QChar('0')),
            textMessage(i % 3 ? "u2" : "u1", 10'000 + i * 400, QString("Nachricht %1").arg(i)).toDocument());
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 40; }));
    PaintedListView* list = view->list();
    drainEvents();
    ASSERT_TRUE(list->isAtEnd());
    // The list must be able to scroll, or the steps that move rows and go to the middle would test
    // nothing.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
    {
        SCOPED_TRACE("opened at the newest message");
        expectShownAsPaintedAfresh(list);
    }
    {
        SCOPED_TRACE("a new message of the same sender joins the last run");
        put("groups/g1/messages/m40", textMessage("u2", 10'000 + 40 * 400, "Bin gleich da").toDocument());
        ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 41; }));
        expectShownAsPaintedAfresh(list);
        // A list that stood at its end goes along with the new message.
        EXPECT_TRUE(list->isAtEnd());
    }
    {
        SCOPED_TRACE("a reaction makes a visible message taller");
        // A few rows above the lower edge, so there are visible rows which have to move when this
        // one grows.
        const int row = list->visibleRows().second - 3;
        Message reacted = *view->listModel().messageAt(row);
        reacted.reactions = QMap<QString, QString> {{"u1", "👍"}};
        const int before = list->rowRect(row).height();
        put("groups/g1/messages/" + *reacted.id, reacted.toDocument());
        ASSERT_TRUE(waitUntil([&] { return view->listModel().messageAt(row)->reactions.has_value(); }));
        drainEvents();
        // Makes sure the row really grew; without that nothing would have been shifted and the
        // comparison would pass for free.
        ASSERT_GT(list->rowRect(row).height(), before);
        expectShownAsPaintedAfresh(list);
    }
    {
        SCOPED_TRACE("messages arrive above the row being read and between visible rows");
        // In the middle there are rows above and below the window, so an insertion above it must
        // be made up for.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        drainEvents();
        const auto [first, last] = list->visibleRows();
        const Message* between = view->listModel().messageAt((first + last) / 2);
        // 5'000 s lies before the first message at 10'000 s, so this one becomes row 0 and shifts
        // the index of every other row. The next is placed one second after a message in the
        // middle of the window.
        put("groups/g1/messages/a-early", textMessage("u1", 5'000, "Ganz früh").toDocument());
        put("groups/g1/messages/b-between",
            textMessage("u1", int(between->createdAt.seconds) + 1, "Dazwischen").toDocument());
        ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 43; }));
        expectShownAsPaintedAfresh(list);
    }
    {
        SCOPED_TRACE("selection mode marks a message");
        // The second visible row, because the first may be cut off by the upper edge.
        view->state().selectMessage(*view->listModel().messageAt(list->visibleRows().first + 1));
        expectShownAsPaintedAfresh(list);
    }
    {
        SCOPED_TRACE("the appearance switches");
        AppTheme::setAppearance(Appearance::Dark);
        // Set after the appearance, since the palette is asked for anew and has to be the one for
        // the appearance just chosen.
        QApplication::setPalette(AppStyle::palette());
        expectShownAsPaintedAfresh(list);
        // Back to light, both as a second switch to compare and to leave the appearance as the
        // other tests expect it.
        AppTheme::setAppearance(Appearance::Light);
        QApplication::setPalette(AppStyle::palette());
        expectShownAsPaintedAfresh(list);
    }
}

// Of three addresses one matches the storage address in host and port, one has another host, and
// one has the same host but port 9200 instead of 9199. Just the first may be handed to prefetch.
TEST_F(RoomBubbleListTest, OnlyMediaOfTheAppsOwnStorageArePrefetched)
{
    setChatStorageAddress(QUrl("http://127.0.0.1:9199"));
    Message m = textMessage("u2", 1000, QString());
    m.text.reset();
    m.mediaUrls = QStringList {"http://127.0.0.1:9199/v0/b/app/o/chats%2Fg1%2Fa.jpg?alt=media",
                               "https://elsewhere.example/b.jpg", "http://127.0.0.1:9200/c.jpg"};
    put("groups/g1/messages/m1", m.toDocument());

    QList<QUrl> prefetched;
    ChatRoomContext context;
    context.dbService = &service;
    context.db = db.get();
    context.currentUid = [this] { return uid; };
    context.profileName = [] { return std::optional<QString>(QStringLiteral("Ich Selbst")); };
    context.preloadAvatars = [](const QStringList&) {};
    // Collects the first of the three lists, the images. The list it writes to is declared before
    // the view and so outlives it.
    context.prefetch = [&](const QList<QUrl>& images, const QList<QUrl>&, const QList<QUrl>&) { prefetched << images; };
    ChatRoomView view("g1", "Gruppe", false, context);
    view.setPresentsSheets(false);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !prefetched.isEmpty(); }));
    EXPECT_EQ(prefetched, QList<QUrl> {QUrl("http://127.0.0.1:9199/v0/b/app/o/chats%2Fg1%2Fa.jpg?alt=media")});
    // An empty address again, so that no later test counts the local port as the app's storage.
    setChatStorageAddress(QUrl());
}

// Calls the bubble controller's callbacks directly, as a bubble would, then builds the requested
// sheet from the registry to see that the right kind is registered.
TEST_F(RoomBubbleListTest, ABubblesForwardAndAvatarOpenTheRegisteredSheets)
{
    registerChatActionSheets([] { return std::optional<UserProfile>(); });
    put("groups/g1/messages/m1", textMessage("u2", 1000, "Bitte weitersagen").toDocument());
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 1; }));
    QList<ChatRoomSheet> requested;
    QObject::connect(&view->state(), &ChatRoomState::sheetRequested,
                     [&](ChatRoomSheet sheet) { requested << sheet; });

    Message message = *view->listModel().messageAt(0);
    view->bubbleController().callbacks.openForward(message);
    ASSERT_EQ(requested, QList<ChatRoomSheet> {ChatRoomSheet::forward});
    EXPECT_EQ(view->state().forwardingMessages().size(), 1);
    // Built without a parent, so the unique_ptr is its sole owner.
    std::unique_ptr<QWidget> forward(ChatRoomSheets::build(ChatRoomSheet::forward, view->state(), nullptr));
    EXPECT_NE(qobject_cast<MessageForwardSheet*>(forward.get()), nullptr);

    // Not for a deleted message, nor for oneself or an id that is no name.
    message.isDeleted = true;
    view->bubbleController().callbacks.openForward(message);
    // u1 is the member looking at the room, and a slash in an id would split a document path.
    // Neither may lead to a profile sheet.
    view->bubbleController().callbacks.openSenderProfile("u1", "Ich", std::nullopt);
    view->bubbleController().callbacks.openSenderProfile("u2/x", "X", std::nullopt);
    // Still the one forward request: all three calls above were turned down without a signal.
    EXPECT_EQ(requested.size(), 1);

    view->bubbleController().callbacks.openSenderProfile("u2", "Ruth", std::nullopt);
    ASSERT_EQ(requested.last(), ChatRoomSheet::senderProfile);
    std::unique_ptr<QWidget> card(ChatRoomSheets::build(ChatRoomSheet::senderProfile, view->state(), nullptr));
    EXPECT_NE(qobject_cast<ChatSenderProfileSheet*>(card.get()), nullptr);
}

// Qt lists share their data until one side writes. The model must keep what it was given while the
// caller goes on changing its own list, and must still notice those changes when given the list
// again.
TEST(RoomMessageListSharing, ShownMessagesStayWhenTheGivenListChangesLater)
{
    ChatMessageListModel model;
    QList<Message> list {textMessage("u1", 1000, "eins"), textMessage("u2", 1100, "zwei")};
    list[0].id = "a";
    list[1].id = "b";
    model.setMessages(list);
    // Writing through the caller's list detaches it from the model's data, so the model goes on
    // showing "eins".
    list[0].text = "geändert";
    list.removeLast();
    EXPECT_EQ(model.messageAt(0)->text, "eins");
    EXPECT_EQ(model.messageAt(1)->text, "zwei");

    QStringList updated;
    QObject::connect(&model, &ChatMessageListModel::messagesUpdated,
                     [&](const QStringList& ids) { updated << ids; });
    // Puts back an equal message under the same id b. Compared with what the model holds, only a
    // has changed, so b must not be reported.
    list.append(textMessage("u2", 1100, "zwei"));
    list[1].id = "b";
    model.setMessages(list);
    EXPECT_EQ(updated, QStringList {"a"});
    EXPECT_EQ(model.messageAt(0)->text, "geändert");
}

} // namespace

TEST_F(RoomBubbleListTest, ALinkPreviewArrivesInTheBackgroundGrowsItsRowOnceAndOpensTheLink)
{
    // One store serves the whole process. It is emptied before and after, since a preview already
    // kept for this address would mean that nothing is fetched.
    LinkPreviewStore& store = LinkPreviewStore::shared();
    store.clear();
    QList<QUrl> asked;
    std::function<void(std::optional<LinkMetadata>)> answer;
    // Keeps the completion instead of calling it, which lets the test look at the row both before
    // and after the answer. The function writes to locals of this test, so it is taken out again
    // at the end.
    store.setMetadataFetch([&](const QUrl& url, QObject*, std::function<void(std::optional<LinkMetadata>)> done) {
        asked << url;
        answer = std::move(done);
    });
    QList<QUrl> opened;
    // Records the address in place of opening it.
    LinkOpener::setHandler([&](const QUrl& url) { opened << url; });

    put("groups/g1/messages/m1", textMessage("u2", 1000, "Erste Nachricht").toDocument());
    put("groups/g1/messages/m2", textMessage("u2", 1100, "Anmeldung: https://gemeinde.example/freizeit").toDocument());
    auto view = openView();
    ASSERT_TRUE(waitUntil([&] { return view->listModel().rowCount() == 2; }));
    const QUrl url("https://gemeinde.example/freizeit");
    // Equality with a one-element list also checks that the address was asked for just once.
    ASSERT_TRUE(waitUntil([&] { return asked == QList<QUrl> {url}; }));
    drainEvents();

    PaintedListView* list = view->list();
    const int before = list->rowRect(1).height();
    const int firstBefore = list->rowRect(0).height();
    LinkMetadata metadata;
    metadata.url = url;
    metadata.title = "Gemeindefreizeit 2026";
    answer(metadata);
    drainEvents();
    const QRect rowRect = list->rowRect(1);
    // The plain link's card stood there already; the page's title takes its
    // place, so the row keeps about its height instead of jumping.
    EXPECT_NEAR(rowRect.height(), before, 24);
    // The row above neither grows nor shrinks when a preview arrives below it.
    EXPECT_EQ(list->rowRect(0).height(), firstBefore);

    QPointF origin;
    MessageBubble* bubble = view->rowDelegate().bubbleForRow(1, rowRect, &origin);
    ASSERT_NE(bubble, nullptr);
    std::optional<QPointF> card;
    const QRectF box = bubble->boxRect();
    // The address is a link twice, in the text and as the card underneath. Searching upwards from
    // the bottom meets the card first, and a hit higher than 40 pixels rules out a line of text.
    for (qreal y = box.bottom(); y > box.top() && !card; y -= 2) {
        const BubbleHit hit = bubble->hitTest(QPointF(box.left() + 30, y));
        if (hit.kind == BubbleHit::Kind::Link && hit.rect.height() > 40)
            card = QPointF(box.left() + 30, y);
    }
    ASSERT_TRUE(card);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, (origin + *card).toPoint());
    EXPECT_EQ(opened, QList<QUrl> {url});

    // Both functions refer to locals of this test and must not outlive it.
    LinkOpener::setHandler({});
    store.setMetadataFetch({});
    store.clear();
}
