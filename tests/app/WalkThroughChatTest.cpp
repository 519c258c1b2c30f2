// A member of the demo congregation on the embedded services walks the
// chat paths that cross from one part of the app into another: a room
// opened from the notifications and from a contact card, the to-do list and
// a shared file from the room, an event card into the desktop calendar, and
// a new group; each step is checked by what is stored or what shows.
#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "core/Settings.h"
#include "platform/docdb/Client.h"
#include "platform/host/AdminCommands.h"
#include "platform/os/SystemCalendar.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/ChatFilesView.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomView.h"
#include "views/chat/ChatSenderProfileSheet.h"
#include "views/chat/MessageBubbleController.h"
#include "views/chat/SharedTodoListView.h"
#include "views/conversations/MacConversationsView.h"
#include "views/feed/FeedView.h"
#include "views/feed/MediaViewer.h"
#include "views/feed/NotificationsSheet.h"
#include "views/groups/CreateGroupView.h"
#include "views/shell/ContentView.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "WalkSupport.h"

#include <gtest/gtest.h>

using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

const QString password = QStringLiteral("Demo-Passwort-2026");

// Searches the whole tree below root by the visible label, so the caller needs no object name.
// Root must not be null.
QPushButton* buttonNamed(QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        // A button that exists but is not shown does not count, so callers can poll this until the
        // button really appears.
        if (button->text() == text && button->isVisible())
            return button;
    }
    // Null means not there yet or not shown; callers poll or assert on it before they click.
    return nullptr;
}

// The sender name stored with the member's message `text` in the chat.
std::optional<QString> storedSenderName(const QString& groupId, const QString& text)
{
    // Stays empty both when no message has this text and when the message has no sender name, so a
    // value proves that both are stored.
    std::optional<QString> name;
    bool answered = false;
    DatabaseService::shared()
        .db()
        .collection(QStringLiteral("groups/") + groupId + QStringLiteral("/messages"))
        .whereEqualTo(QStringLiteral("text"), text)
        .getDocuments([&](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>&) {
            // With several messages of the same text the last one read wins; the walk therefore
            // sends a different text each time.
            for (const auto& doc : snapshot.documents()) {
                const auto found = doc.data().find(QStringLiteral("senderName"));
                if (found != doc.data().end())
                    name = found->second.asString();
            }
            // Set on an error as well, since the error argument is ignored: a failed query ends
            // the wait and reads as "no name".
            answered = true;
        });
    // Turns the asynchronous query into a plain call by running the wait until the callback has
    // answered, for at most 15 seconds.
    waitUntil([&] { return answered; }, 15000);
    return name;
}

// Sends `text` from the room and waits until it is stored.
std::optional<QString> sendAndReadBack(ChatRoomView& room, const QString& text)
{
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
    // room must know its group before a message is sent into it.
    EXPECT_TRUE(waitUntil([&] { return room.state().currentGroup().has_value(); }, 15000));
    room.state().setMessageText(text);
    room.state().sendTextMessage();
    std::optional<QString> name;
    // Each poll runs a new query, since the message may not be stored at the first one. If it
    // never turns up, name stays empty and the caller's comparison with the expected name fails.
    waitUntil([&] { return (name = storedSenderName(room.state().groupId(), text)).has_value(); }, 15000);
    return name;
}

// The dialog that holds a view, or null when the view is null or its window is not a dialog.
QDialog* windowOf(QWidget* widget)
{
    return widget ? qobject_cast<QDialog*>(widget->window()) : nullptr;
}

// One assembled app for the whole walk: the member stays signed in.
class ChatWalk : public ::testing::Test {
protected:
    // Runs once before the first test: starts the services, loads the demo data, signs in and
    // keeps the content view. A failure on the way returns early and leaves content null, which
    // SetUp then reports for each test.
    static void SetUpTestSuite()
    {
        dir = new testing_support::TempDir;
        Settings::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
        AppSession::Options options;
        options.host.dataFolder = dir->filePath(QStringLiteral("hosted"));
        options.showSplash = false;
        session = new AppSession(options);
        QString error;
        // The demo data is loaded through the host of the running session, so the start has to
        // succeed first.
        if (!session->start(&error))
            return;
        demo = host::loadDemoData(session->host(), password);
        if (demo.error)
            return;
        session->window().show();
        // Daniel Hoffmann, a member of the group "Lobpreisteam".
        bool signedIn = false;
        session->authService().signIn(demo.accounts.value(3), password,
                                      [&](const std::optional<AppError>& e) { signedIn = !e; });
        // Two separate steps: the sign-in callback reports success, and the root switches to the
        // content branch. Only after the second can the root widget be taken as a ContentView.
        if (!waitUntil([&] { return signedIn; }, 15000)
            || !waitUntil([&] { return session->root().branch() == RootBranch::Content; }, 15000))
            return;
        content = qobject_cast<ContentView*>(session->window().rootWidget());
        // The result is not checked here; SetUp asserts on the profile.
        if (content)
            waitUntil([&] { return content->controller().profile().has_value(); }, 15000);
    }

    static void TearDownTestSuite()
    {
        // Open sheets are closed while the session behind them still exists, and the events
        // drained after that let pending deletions run.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(top))
                top->close();
        }
        drainEvents();
        // The content view belongs to the session's window, so its pointer is cleared together
        // with the session. The folder is deleted last because the session keeps its data inside
        // it.
        delete session;
        session = nullptr;
        content = nullptr;
        drainEvents();
        delete dir;
        dir = nullptr;
        Settings::shared().remove(QStringLiteral("hasCompletedOnboarding"));
    }

    void SetUp() override
    {
        // Runs before each test and stops it here if the shared sign-in failed, so that no test
        // body dereferences a null content.
        ASSERT_TRUE(content) << "the member could not sign in";
        ASSERT_TRUE(content->controller().profile().has_value());
    }

    void TearDown() override
    {
        // The calendar test installs a calendar that lives on its own stack; resetting the shared
        // pointer keeps it from reaching the next test.
        SystemCalendar::setShared(nullptr);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // The sheet that holds the shared room stays open, because roomFromNotifications hands
            // the same room to later tests. Other visible dialogs are closed so that no test finds
            // the widgets of an earlier one.
            const bool holdsRoom = worshipRoom && worshipRoom->window() == top;
            if (qobject_cast<QDialog*>(top) && top->isVisible() && !holdsRoom)
                top->close();
        }
        drainEvents();
    }

    // The group "Lobpreisteam" as the notifications sheet opens it.
    ChatRoomView* roomFromNotifications()
    {
        // Once opened, the room stays in its sheet for the rest of the walk
        // (the member's own message takes it off the unread list).
        if (worshipRoom)
            return worshipRoom;
        // The notifications are opened from the feed, which is the screen of tab 0.
        content->controller().setSelectedTab(0);
        auto* feed = walk::screen<FeedView>(content->currentScreen());
        EXPECT_TRUE(feed);
        if (!feed)
            return nullptr;
        // The feed has to know the member's congregation before its notifications are opened.
        EXPECT_TRUE(waitUntil([&] { return feed->state().session().churchId.has_value(); }, 15000));
        auto* sheet = qobject_cast<NotificationsSheet*>(feed->openNotifications());
        EXPECT_TRUE(sheet);
        if (!sheet)
            return nullptr;
        const FeedChatNotificationItem* worship = nullptr;
        // The list of chats fills after the sheet has opened, so it is searched anew on each poll.
        // The pointer found is used right after the wait, without running events in between.
        waitUntil([&] {
            for (const FeedChatNotificationItem& item : sheet->state().chatItems()) {
                if (item.chatGroup.name == QStringLiteral("Lobpreisteam"))
                    worship = &item;
            }
            return worship != nullptr;
        }, 15000);
        EXPECT_TRUE(worship);
        // Null when the group was not found or the sheet opened something else; the callers assert
        // on the returned room.
        worshipRoom = worship ? qobject_cast<ChatRoomView*>(sheet->openChat(*worship)) : nullptr;
        return worshipRoom;
    }

    // Static because the whole suite shares them, while GoogleTest builds a new fixture object for
    // each test.
    static inline testing_support::TempDir* dir = nullptr;
    static inline AppSession* session = nullptr;
    static inline host::AdminOutcome demo;
    static inline ContentView* content = nullptr;
    // A QPointer turns null by itself when the room is destroyed, so a closed sheet leads to a
    // fresh opening and not to a dangling room.
    static inline QPointer<ChatRoomView> worshipRoom;
};

} // namespace

// Makes a group through the composer's form and expects the detail side to show a room with
// exactly the new group's id.
TEST_F(ChatWalk, ANewGroupIsOpened)
{
    content->controller().setSelectedTab(3);
    auto* communities = walk::screen<MacConversationsView>(content->currentScreen());
    ASSERT_TRUE(communities);
    communities->state().setComposer(MacConversationsState::Composer::group);
    auto* form = qobject_cast<CreateGroupView*>(communities->sheet());
    ASSERT_TRUE(form);
    CreateGroupState& group = form->state();
    group.loadCommunityMembers();
    // Both conditions are needed: an empty list that is not loading has no first member to pick
    // two lines below.
    ASSERT_TRUE(waitUntil([&] { return !group.isLoading() && !group.members().isEmpty(); }, 15000));
    group.setGroupName(QStringLiteral("Hauskreis Nord"));
    group.toggle(group.members().first());
    // The sheet closes once the group is made, and its state goes with it:
    // the id is taken when it says so.
    QString createdId;
    QObject::connect(&group, &CreateGroupState::finished, [&] { createdId = group.createdId(); });
    group.createGroup();
    ASSERT_TRUE(waitUntil([&] { return !createdId.isEmpty(); }, 15000));
    ChatRoomView* opened = nullptr;
    // The detail may hold another widget or an older room for a while; the cast and the comparison
    // of ids wait until the new room has taken its place.
    EXPECT_TRUE(waitUntil([&] {
        opened = qobject_cast<ChatRoomView*>(communities->detail());
        return opened && opened->state().groupId() == createdId;
    }, 15000));
}

// Covers two ways into a chat. From each room a message is sent and read back from the database,
// to prove that it was stored under the member's own name.
TEST_F(ChatWalk, RoomsFromTheNotificationsAndAContactCardWriteAsTheMember)
{
    ChatRoomView* room = roomFromNotifications();
    ASSERT_TRUE(room);
    EXPECT_EQ(sendAndReadBack(*room, QStringLiteral("Aus den Benachrichtigungen")), QStringLiteral("Daniel Hoffmann"));

    // Miriam's contact card, "Nachricht schreiben", the direct chat.
    QString miriam;
    ASSERT_TRUE(waitUntil([&] {
        // The map leads from user id to name, so the id is found by looking through the values. It
        // is polled because the names may arrive after the room.
        for (auto it = room->state().memberNameMap().cbegin(); it != room->state().memberNameMap().cend(); ++it)
            if (it.value() == QStringLiteral("Miriam Schulz"))
                miriam = it.key();
        return !miriam.isEmpty();
    }, 15000));
    room->state().openSenderProfile(miriam, QStringLiteral("Miriam Schulz"), std::nullopt);
    auto* card = room->findChild<ChatSenderProfileSheet*>();
    ASSERT_TRUE(card);
    QPushButton* write = nullptr;
    // The button is looked up again on each poll and must also be enabled before the click, as
    // clicking a disabled button does nothing.
    ASSERT_TRUE(waitUntil([&] {
        write = buttonNamed(card, QStringLiteral("Nachricht schreiben"));
        return write && write->isEnabled();
    }, 15000));
    write->click();
    ChatRoomView* direct = nullptr;
    // The direct chat opens as a child of the card, so searching below the card cannot pick up the
    // group's room by mistake.
    ASSERT_TRUE(waitUntil([&] { return (direct = card->findChild<ChatRoomView*>()) != nullptr; }, 15000));
    EXPECT_TRUE(direct->state().isDirect());
    EXPECT_EQ(sendAndReadBack(*direct, QStringLiteral("Vom Kontakt aus")), QStringLiteral("Daniel Hoffmann"));
}

// Opens two sheets from the same room and checks that each one goes away when its view says it is
// done.
TEST_F(ChatWalk, TheToDoListAndASharedFileCloseOnFertig)
{
    ChatRoomView* room = roomFromNotifications();
    ASSERT_TRUE(room);
    ASSERT_TRUE(waitUntil([&] { return room->state().currentGroup().has_value(); }, 15000));

    room->state().openSheet(ChatRoomSheet::todoList);
    auto* todo = room->findChild<SharedTodoListView*>();
    ASSERT_TRUE(todo);
    // The dialog may be deleted when it closes. The QPointer lets the wait below accept both
    // outcomes, hidden or gone, without touching a dead object.
    QPointer<QDialog> todoSheet = windowOf(todo);
    ASSERT_TRUE(todoSheet);
    QPushButton* done = buttonNamed(todo, QStringLiteral("Fertig"));
    ASSERT_TRUE(done);
    done->click();
    EXPECT_TRUE(waitUntil([&] { return !todoSheet || !todoSheet->isVisible(); }));

    room->state().setSelectedRoomTab(ChatRoomTab::files);
    ChatFilesView* files = nullptr;
    // The files view is looked for only after the switch of tab, and the lookup is repeated until
    // the view exists.
    ASSERT_TRUE(waitUntil([&] { return (files = room->findChild<ChatFilesView*>()) != nullptr; }, 15000));
    const SharedFileItem* plan = nullptr;
    // With several PDFs the last in the list is taken; the file must be listed before it can be
    // opened.
    ASSERT_TRUE(waitUntil([&] {
        for (const SharedFileItem& item : files->state().items())
            if (item.name.endsWith(QStringLiteral(".pdf")))
                plan = &item;
        return plan != nullptr;
    }, 15000));
    files->state().openFile(*plan);
    MediaViewer* viewer = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (viewer = files->findChild<MediaViewer*>()) != nullptr; }));
    QPointer<QDialog> fileSheet = windowOf(viewer);
    ASSERT_TRUE(fileSheet);
    // The demo's file name holds a space: its address loads all the same.
    EXPECT_TRUE(waitUntil([&] { return viewer->state().localPath().has_value(); }, 15000))
        << viewer->state().downloadError().value_or(QString()).toStdString();
    // Emits the viewer's own signal in place of a click, so what is checked is the sheet's
    // reaction to it.
    emit viewer->doneRequested();
    EXPECT_TRUE(waitUntil([&] { return !fileSheet || !fileSheet->isVisible(); }));
}

// Follows an event from its card in the room through the export to a calendar file, then checks
// the file's contents, the message to the member and the details sheet.
TEST_F(ChatWalk, AnEventCardReachesTheDesktopCalendar)
{
    // Only the operating system's edge is replaced: the program found for
    // "text/calendar" and the opening of the file.
    QStringList opened;
    QByteArray exported;
    // The opener notes the path and reads the file at the moment it is handed over; returning true
    // tells the calendar that the opening worked.
    DesktopSystemCalendar desktop(dir->filePath(QStringLiteral("calendar")),
                                  [&](const QString& path) {
                                      opened << path;
                                      QFile file(path);
                                      if (file.open(QIODevice::ReadOnly))
                                          exported = file.readAll();
                                      return true;
                                  },
                                  [] { return QStringLiteral("org.gnome.Calendar.desktop"); });
    SystemCalendar::setShared(&desktop);

    ChatRoomView* room = roomFromNotifications();
    ASSERT_TRUE(room);
    std::optional<Message> card;
    ASSERT_TRUE(waitUntil([&] {
        // Takes a copy of the message and not a pointer into the model, so later changes to the
        // list cannot invalidate it. The loop does not stop at a match: the event in the highest
        // row wins.
        for (int row = 0; row < room->listModel().rowCount(); ++row)
            if (const Message* m = room->listModel().messageAt(row); m && m->chatEvent)
                card = *m;
        return card.has_value();
    }, 15000));
    ASSERT_TRUE(room->bubbleController().callbacks.addToCalendar);
    // Calls what the card's button is wired to, with the same details the sheet further down is
    // built from.
    room->bubbleController().callbacks.addToCalendar(ChatEventRules::detailInfo(*card));
    // The count must be exactly one; the two checks on the exported text rely on the opener having
    // read the file by then.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 15000));
    EXPECT_TRUE(exported.contains("SUMMARY:Adventssingen"));
    EXPECT_TRUE(exported.contains("LOCATION:Gemeindesaal"));
    QMessageBox* success = nullptr;
    // The box is recognised by its title, so a box that reports a failure under another title does
    // not pass.
    EXPECT_TRUE(waitUntil([&] {
        for (QMessageBox* box : room->findChildren<QMessageBox*>())
            if (box->windowTitle() == QStringLiteral("Erfolg"))
                success = box;
        return success != nullptr;
    }));
    // The details sheet carries the same place and the calendar's button.
    ChatEventDetailSheet details(ChatEventRules::detailInfo(*card));
    // Looked up by object name, so renaming the label in the sheet breaks this check even if the
    // text stays right.
    auto* place = details.findChild<QLabel*>(QStringLiteral("eventLocation"));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->text(), QStringLiteral("Gemeindesaal"));
    EXPECT_TRUE(details.findChild<QWidget*>(QStringLiteral("addToCalendar")));
}
