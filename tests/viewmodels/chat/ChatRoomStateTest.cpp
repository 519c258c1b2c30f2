/*
 * Exercises the state behind an open chat room against an in-process database and a storage whose
 * uploads end on command. The fixture seeds a group with three profiles and builds rooms from
 * callbacks that read its own fields live, so a test can sign out or drop the profile name in
 * mid-run. A typical test writes documents, opens a room, waits for the live data, acts on the
 * room and then checks its state, the stored documents or both. Results come through the event
 * loop, so a check for a result waits on a condition, while a check that nothing happened usually
 * drains the loop first.
 */
#include "viewmodels/chat/ChatRoomState.h"

#include "cache/HiddenChatMessagesStore.h"
#include "platform/storage/StorageTypes.h"
#include "services/StorageService.h"
#include "viewmodels/chat/ChatViewModel.h"

#include "../ViewModelTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

// The id doubles as the name. The default last message time of 10 seconds lies well before the
// stored messages, which start at 100, so a read marker can't match by time unless a test sets the
// time itself.
ChatGroup group(const QString& id, QStringList members = {"u1", "u2", "u3"})
{
    ChatGroup g;
    g.id = id;
    g.churchId = "c1";
    g.name = id;
    g.memberIds = members;
    g.lastMessageAt = {10, 0};
    return g;
}

// Without an avatar the key is left out altogether rather than stored empty, which is how a member
// without a picture looks to the room.
docdb::Map profile(const QString& name, const std::optional<QString>& avatar = std::nullopt)
{
    docdb::Map fields {{"fullName", name}, {"churchId", "c1"}};
    if (avatar)
        fields["avatarUrl"] = *avatar;
    return fields;
}

// The text repeats the id and the sender's name repeats the sender's id, so a message is easy to
// recognise in a failure. No readBy is set, which makes it unread for everyone, and the seconds
// decide its place in the ordered list.
Message message(const QString& id, const QString& sender, int64_t seconds)
{
    Message m;
    m.id = id;
    m.senderId = sender;
    m.senderName = sender;
    m.text = id;
    m.createdAt = {seconds, 0};
    return m;
}

// The write rule for every combination the room meets.
TEST(ChatRoomLock, Table)
{
    // The groups are built by copying, so the order counts: readOnlyAdmin is taken from readOnly
    // after the flag is set, and channelChatReadOnly from channelChat after its channel fields
    // are.
    ChatGroup plain = group("g");
    ChatGroup readOnly = plain;
    readOnly.isReadOnlyForMembers = true;
    ChatGroup readOnlyAdmin = readOnly;
    readOnlyAdmin.adminIds = QStringList {"u1"};
    ChatGroup channelChat = plain;
    channelChat.isChannel = true;
    channelChat.channelId = "ch";
    ChatGroup channelChatReadOnly = channelChat;
    channelChatReadOnly.isReadOnlyForMembers = true;
    Channel own;
    own.createdBy = "u1";
    Channel writer;
    writer.createdBy = "x";
    writer.writerIds = QStringList {"u1"};
    Channel other;
    other.createdBy = "x";

    // One row holds the arguments of isLocked and the expected answer; the name is printed when
    // the row fails.
    struct Case {
        const char* name;
        bool isDirect;
        std::optional<ChatGroup> group;
        std::optional<Channel> channel;
        bool locked;
    };
    // The channel rows show which source decides. A loaded channel is judged by creator and
    // writers: "writer" was created by x but lists u1, so it is open, while "other" lists nobody
    // and is locked. Without a loaded channel the group's read-only flag decides.
    const std::vector<Case> cases {
        {"direct chat, even read-only", true, readOnly, std::nullopt, false},
        {"no group loaded", false, std::nullopt, std::nullopt, false},
        {"open group", false, plain, std::nullopt, false},
        {"read-only group without admins", false, readOnly, std::nullopt, true},
        {"read-only group, user is admin", false, readOnlyAdmin, std::nullopt, false},
        {"channel created by the user, no writers", false, channelChat, own, false},
        {"channel lists the user as writer", false, channelChat, writer, false},
        {"channel of someone else", false, channelChat, other, true},
        {"channel not loaded, group open", false, channelChat, std::nullopt, false},
        {"channel not loaded, group read-only", false, channelChatReadOnly, std::nullopt, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatRoomState::isLocked(c.isDirect, c.group, c.channel, "u1"), c.locked) << c.name;
}

// Storage whose uploads the test finishes one by one, in any order.
class ManualStorage : public StorageBackend {
public:
    // What the room handed over for one upload, together with the completion that is held back
    // until the test calls finish or refuse.
    struct Put {
        QString path;
        QString contentType;
        QByteArray data;
        PutCompletion completion;
        QString localFile = {}; // set for an upload from a file
    };
    // Kept in the order the uploads were started. Its positions are the indexes for finish and
    // refuse, so clearing it makes the next upload index 0 again.
    std::vector<Put> puts;

    // Records the bytes and returns without completing, so the upload stays open. The progress
    // callback is dropped, and the room sees no progress from this backend.
    void putData(const QString& path, const QByteArray& data, const Metadata& metadata, Progress,
                 PutCompletion completion) override
    {
        puts.push_back({path, metadata.contentType, data, completion});
    }
    // Leaves data empty and fills localFile, which lets a test tell an upload from disk apart from
    // one held in memory.
    void putFile(const QString& path, const QString& localFile, const Metadata& metadata, Progress,
                 PutCompletion completion) override
    {
        puts.push_back({path, metadata.contentType, {}, completion, localFile});
    }
    // Answers at once with an address built from the path, so a test can work out the expected
    // address of a sent file from the recorded put.
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        completion("https://files.test/" + path, std::nullopt);
    }
    // Runs the held completion right here, before returning, which is why tests can check the tile
    // states on the next line. The index must belong to an upload that has already started. The
    // text "kaputt" shows up again in the room's error message.
    void finish(size_t index, bool ok)
    {
        if (ok)
            puts[index].completion(std::nullopt);
        else
            puts[index].completion(AppError {"Storage", 500, "kaputt"});
    }
    // Fails the upload with the storage's own domain, code and message, unlike finish, whose
    // made-up error carries the plain domain "Storage".
    void refuse(size_t index, const ::storage::StorageError& error)
    {
        puts[index].completion(AppError {::storage::StorageError::domain(), int(error.code), error.message});
    }
};

// Adds seeded documents, a hand-driven storage and a room factory to the engine fixture, whose
// service, db and uid the rooms are wired to.
class ChatRoomStateTest : public EngineFixture {
protected:
    // The hidden list of u1 is emptied first because it is kept apart from the database documents,
    // and an id left in it would be missing from the room. u2 has no picture, which the avatar
    // checks rely on.
    void SetUp() override
    {
        HiddenChatMessagesStore::save({}, "u1", "g1");
        put("groups/g1", group("g1").toDocument());
        put("profiles/u1", profile("Ich Selbst", "https://a.test/u1.jpg"));
        put("profiles/u2", profile("Zora Zimmer"));
        put("profiles/u3", profile("Änne Adler", "https://a.test/u3.jpg"));
    }

    // Builds a room that is not started yet, so a test can watch signals or check the state before
    // loading. The callbacks capture the fixture and read uid and profileName at the time of the
    // call, so later changes to those fields reach a room that already exists.
    std::unique_ptr<ChatRoomState> makeRoom(const QString& groupId = "g1", bool isDirect = false)
    {
        ChatRoomContext context;
        context.dbService = &service;
        context.db = db.get();
        context.storage = &storage;
        context.currentUid = [this] { return uid; };
        context.preloadAvatars = [](const QStringList&) {};
        context.profileName = [this] { return profileName; };
        // Records the three address lists instead of fetching them. A second call replaces the
        // first.
        context.prefetch = [this](const QList<QUrl>& images, const QList<QUrl>& videos, const QList<QUrl>& docs) {
            prefetched = {images, videos, docs};
        };
        return std::make_unique<ChatRoomState>(groupId, "Gruppe", isDirect, context);
    }

    // A room that shows its loaded messages and group.
    std::unique_ptr<ChatRoomState> openRoom(int expectedMessages)
    {
        // The group must have arrived as well as the messages, because tests go on to use both.
        // With 0 messages expected an empty list already meets the first half, and the wait then
        // hangs on the group.
        auto room = makeRoom();
        room->start();
        room->appear();
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and can't be
        // used in a function that returns a room.
        EXPECT_TRUE(waitUntil([&] {
            return room->viewModel().messages().size() == expectedMessages && room->currentGroup().has_value();
        }));
        return room;
    }

    // Reads the messages from the database instead of from the room, oldest first, so a test sees
    // what was really written. Each document must parse as a message, because the result is
    // dereferenced.
    QList<Message> storedMessages()
    {
        QList<Message> out;
        std::optional<docdb::Error> error;
        auto snapshot = db->collection("groups/g1/messages").orderBy("createdAt");
        bool done = false;
        snapshot.getDocuments([&](const docdb::QuerySnapshot& s, const std::optional<docdb::Error>&) {
            for (const auto& doc : s.documents())
                out << *Message::fromDocument(doc.id(), doc.data());
            done = true;
        });
        // The callback fills local variables by reference, so the function has to wait for it
        // before it returns.
        waitUntil([&] { return done; });
        return out;
    }

    // Resetting this stands for a user whose profile name is not known; a message sent then
    // carries "Unbekannt".
    std::optional<QString> profileName = QString("Ich Selbst");
    // Declared before storage on purpose: members are initialised in declaration order, and
    // storage takes this pointer.
    std::shared_ptr<ManualStorage> storageBackend = std::make_shared<ManualStorage>();
    StorageService storage {storageBackend};
    // Images, videos and documents, in the order of the prefetch callback.
    std::tuple<QList<QUrl>, QList<QUrl>, QList<QUrl>> prefetched;
};

// Adds the callbacks one at a time. currentUid alone is not enough; the constructor stops throwing
// once profileName is there too.
TEST_F(ChatRoomStateTest, ARoomWithoutTheSignedInAccountRefusesToBeMade)
{
    ChatRoomContext context;
    context.dbService = &service;
    context.db = db.get();
    EXPECT_THROW(ChatRoomState("g1", "Gruppe", false, context), std::invalid_argument);
    context.currentUid = [this] { return uid; };
    EXPECT_THROW(ChatRoomState("g1", "Gruppe", false, context), std::invalid_argument);
    context.profileName = [this] { return profileName; };
    context.accountDisplayName = [] { return QStringLiteral("Ich (Konto)"); };
    // Storage, avatar preloading and prefetching are still unset here, so a room can be made
    // without them.
    ChatRoomState room("g1", "Gruppe", false, context);
    EXPECT_EQ(room.currentUserName(), "Ich Selbst");
    EXPECT_EQ(room.accountDisplayName(), "Ich (Konto)");
}

TEST_F(ChatRoomStateTest, MembersLoadFromTheGroupDocumentInOnePublication)
{
    // Two of the five members must drop out: u4, whose name is only white space, and "bad/id",
    // whose slash would split a document path and for which no profile exists. That leaves u1, u2
    // and u3.
    put("groups/g1", group("g1", {"u1", "u2", "u3", "u4", "bad/id"}).toDocument());
    put("profiles/u4", profile("   \n"));
    auto room = makeRoom();
    // The spy has to exist before loading starts, or the first publication could go uncounted.
    QSignalSpy published(room.get(), &ChatRoomState::membersChanged);
    room->loadMemberProfiles(); // no conversations loaded: read groups/g1
    ASSERT_TRUE(waitUntil([&] { return published.count() > 0; }));
    // Gives a second publication the chance to arrive, so that the count of 1 means the profiles
    // came together and not one by one.
    drainEvents();
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(room->memberNameMap(),
              (QMap<QString, QString> {{"u1", "Ich Selbst"}, {"u2", "Zora Zimmer"}, {"u3", "Änne Adler"}}));
    // The map returns its keys sorted. u2 is missing because the profile has no avatarUrl.
    EXPECT_EQ(room->memberAvatars().keys(), (QStringList {"u1", "u3"}));
    ASSERT_EQ(room->mentionMembers().size(), 2);
    // Localized order: "Änne" before "Zora", the user never offered.
    EXPECT_EQ(room->mentionMembers()[0].id, "u3");
    EXPECT_EQ(room->mentionMembers()[0].avatarUrl, QString("https://a.test/u3.jpg"));
    EXPECT_EQ(room->mentionMembers()[1].id, "u2");
    EXPECT_FALSE(room->mentionMembers()[1].avatarUrl);
}

TEST_F(ChatRoomStateTest, MemberSortIgnoresCaseAndKeepsTies)
{
    // In a plain comparison by character code "bert" would come last, since a small b sorts after
    // a capital C. Anna, bert, Carla shows that case is ignored.
    put("groups/g1", group("g1", {"u1", "u2", "u3", "u5"}).toDocument());
    put("profiles/u2", profile("bert"));
    put("profiles/u3", profile("Anna"));
    put("profiles/u5", profile("Carla"));
    auto room = makeRoom();
    room->loadMemberProfiles();
    // Three of the four members, because u1 is the signed-in user and is left out of the mention
    // list.
    ASSERT_TRUE(waitUntil([&] { return room->mentionMembers().size() == 3; }));
    QStringList names;
    for (const auto& m : room->mentionMembers())
        names << m.fullName;
    EXPECT_EQ(names, (QStringList {"Anna", "bert", "Carla"}));
}

TEST_F(ChatRoomStateTest, QuickActionsAndMentionAction)
{
    // A direct chat gets four actions. A group gets two more, mention and poll, which sit behind
    // them at indexes 4 and 5.
    auto direct = makeRoom("g1", true);
    EXPECT_EQ(direct->actionListForCurrentChat().size(), 4);
    auto room = makeRoom();
    const auto actions = room->actionListForCurrentChat();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions[4], ChatQuickAction::mentionUser);
    EXPECT_EQ(actions[5], ChatQuickAction::poll);

    struct Case {
        QString before;
        QString after;
    };
    // An empty field gets a bare "@", and text gets a space before it. Text that already holds an
    // "@" stays as it is, even when the sign sits inside a word as in "a@b".
    for (const Case& c : {Case {"", "@"}, Case {"Hallo", "Hallo @"}, Case {"Hi @Anna", "Hi @Anna"},
                          Case {"a@b", "a@b"}}) {
        room->setMessageText(c.before);
        room->handleQuickAction(ChatQuickAction::mentionUser);
        EXPECT_EQ(room->messageText(), c.after) << c.before.toStdString();
    }
    QSignalSpy sheets(room.get(), &ChatRoomState::sheetRequested);
    room->handleQuickAction(ChatQuickAction::poll);
    // Asks for no sheet in this room, so the single recorded signal must come from the poll
    // action.
    room->handleQuickAction(ChatQuickAction::linkChannel);
    ASSERT_EQ(sheets.count(), 1);
    EXPECT_EQ(sheets[0][0].value<ChatRoomSheet>(), ChatRoomSheet::poll);
}

TEST_F(ChatRoomStateTest, TextSendTrimsMentionsAndConsumesTheReply)
{
    auto room = openRoom(0);
    // The mention is resolved through the member names, so they have to be loaded before the text
    // is sent.
    ASSERT_TRUE(waitUntil([&] { return !room->memberNameMap().isEmpty(); }));
    const MessageReply reply {"m0", "u2", "Zora Zimmer", "Vorher"};
    room->startReply(reply);
    // The underscore stands for the space in "Zora Zimmer", and the mention resolves to u2. The
    // outer white space and line breaks go, while the inner text is sent unchanged.
    room->setMessageText("  \n Danke @Zora_Zimmer \n ");
    room->sendTextMessage();
    // The input and the reply are emptied as soon as the message is sent off, before it shows up
    // in the list.
    EXPECT_EQ(room->messageText(), "");
    EXPECT_FALSE(room->replyTo());
    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 1; }));
    const Message sent = room->viewModel().messages().first();
    EXPECT_EQ(sent.text, QString("Danke @Zora_Zimmer"));
    EXPECT_EQ(sent.mentionedUserIds, QStringList {"u2"});
    EXPECT_EQ(sent.replyTo, reply);
    EXPECT_EQ(sent.senderName, "Ich Selbst");

    // The same room now sends without a profile name, without a mention and without a reply, since
    // the first send used the reply up.
    profileName.reset();
    room->setMessageText("ohne Erwähnung");
    room->sendTextMessage();
    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 2; }));
    const Message second = room->viewModel().messages().last();
    // With nobody mentioned the field is absent, not an empty list.
    EXPECT_FALSE(second.mentionedUserIds.has_value());
    EXPECT_FALSE(second.replyTo.has_value());
    EXPECT_EQ(second.senderName, "Unbekannt");
}

TEST_F(ChatRoomStateTest, TextSendRefusals)
{
    auto room = makeRoom();
    // White space alone counts as no text. The send is refused and the input keeps its exact
    // content, untrimmed.
    room->setMessageText(" \n\t ");
    room->sendTextMessage();
    EXPECT_EQ(room->messageText(), " \n\t ");

    // An empty uid means signed out. The refused send must leave both the text and the reply in
    // place for a later try.
    uid.clear();
    const MessageReply reply {"m0", "u2", "Zora", "x"};
    room->startReply(reply);
    room->setMessageText("Hallo");
    room->sendTextMessage();
    EXPECT_EQ(room->messageText(), "Hallo");
    EXPECT_EQ(room->replyTo(), reply);
    // Lets a write that was started by mistake land before the storage is checked for being empty.
    drainEvents();
    uid = "u1";
    EXPECT_TRUE(storedMessages().isEmpty());
}

TEST_F(ChatRoomStateTest, FailedSendShowsTheErrorAndGivesTheTextBack)
{
    // No document exists for this group, so the send fails after it was started.
    auto room = makeRoom("missing");
    const MessageReply reply {"m0", "u2", "Zora", "x"};
    room->startReply(reply);
    room->setMessageText("Hallo");
    room->sendTextMessage();
    // The input is emptied before the outcome is known. When the error comes back, the text and
    // the reply are restored, so the user can try again.
    EXPECT_EQ(room->messageText(), "");
    ASSERT_TRUE(waitUntil([&] { return !room->errorMessage().isEmpty(); }));
    EXPECT_TRUE(room->errorMessage().startsWith("Fehler beim Senden: "));
    EXPECT_EQ(room->messageText(), "Hallo");
    EXPECT_EQ(room->replyTo(), reply);
    room->clearError();
    EXPECT_EQ(room->errorMessage(), "");
}

TEST_F(ChatRoomStateTest, PollSendKeepsTheReply)
{
    auto room = openRoom(0);
    const MessageReply reply {"m0", "u2", "Zora", "x"};
    room->startReply(reply);
    Poll poll;
    poll.question = "Wann?";
    poll.options = {{"a", "Morgen", {}}, {"b", "Übermorgen", {}}};
    // A poll is sent without the pending reply and does not use it up: the message has no replyTo,
    // while the room keeps its reply for the next text.
    room->sendPoll(poll);
    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 1; }));
    EXPECT_EQ(room->viewModel().messages().first().poll, poll);
    EXPECT_FALSE(room->viewModel().messages().first().replyTo);
    EXPECT_EQ(room->replyTo(), reply);
}

TEST_F(ChatRoomStateTest, VoteOnAnEndedPollShowsTheTransactionText)
{
    Message m = message("p1", "u2", 100);
    Poll poll;
    poll.question = "Wann?";
    poll.options = {{"a", "Morgen", {}}, {"b", "Später", {}}};
    // 1000 seconds after the epoch, so the poll ended long ago by any real clock.
    poll.endsAt = docdb::Timestamp {1000, 0};
    m.poll = poll;
    put("groups/g1/messages/p1", m.toDocument());
    auto room = openRoom(1);
    room->voteInPoll(room->viewModel().messages().first(), "a");
    ASSERT_TRUE(waitUntil([&] { return !room->errorMessage().isEmpty(); }));
    EXPECT_EQ(room->errorMessage(),
              "Deine Stimme konnte nicht gespeichert werden: Diese Umfrage ist bereits beendet.");
    // The vote must not merely show an error but also leave the stored option without voters.
    EXPECT_TRUE(storedMessages().first().poll->options[0].voterIds.isEmpty());
}

// Each message stands for one case: a and d are unread from others, b is the user's own, c is
// already read, and e is unread but not on screen.
TEST_F(ChatRoomStateTest, ReceiptsOnlyForVisibleUnreadIncomingMessages)
{
    put("groups/g1/messages/a", message("a", "u2", 100).toDocument());
    put("groups/g1/messages/b", message("b", "u1", 101).toDocument());
    Message read = message("c", "u3", 102);
    read.readBy = QStringList {"u1"};
    put("groups/g1/messages/c", read.toDocument());
    put("groups/g1/messages/d", message("d", "u3", 103).toDocument());
    put("groups/g1/messages/e", message("e", "u2", 104).toDocument());
    ChatGroup g = group("g1");
    // Names d as the group's last message, so reading d must also put u1 into the group's
    // lastMessageReadBy.
    g.lastMessageId = "d";
    put("groups/g1", g.toDocument());

    auto room = openRoom(5);
    // Gates: a background window and the files tab write nothing.
    room->setWindowActive(false);
    room->setVisibleMessageIds({"a", "b", "c", "d"});
    // The tab changes before the window becomes active again, so there is no moment at which both
    // gates are open.
    room->setSelectedRoomTab(ChatRoomTab::files);
    room->setWindowActive(true);
    // Asks for receipts directly as well; the files tab must hold this call back too.
    room->markIncoming();
    drainEvents();
    for (const Message& m : storedMessages()) {
        if (m.id == "a" || m.id == "d") {
            EXPECT_FALSE(m.readBy.value_or(QStringList()).contains("u1")) << m.id->toStdString();
        }
    }

    room->setSelectedRoomTab(ChatRoomTab::chat); // marks a and d; not b (own), c (read), e (not visible)
    // Waits for the marker on the group and takes it as the sign that the receipts are written;
    // the messages are read from the database after that.
    ASSERT_TRUE(waitUntil([&] {
        const auto doc = stored("groups/g1");
        auto it = doc.fields.find("lastMessageReadBy");
        return it != doc.fields.end() && it->second.asStringList().value_or(QStringList()).contains("u1");
    }));
    QMap<QString, bool> readByMe;
    for (const Message& m : storedMessages())
        readByMe[*m.id] = m.readBy.value_or(QStringList()).contains("u1");
    EXPECT_TRUE(readByMe["a"]);
    EXPECT_TRUE(readByMe["d"]);
    EXPECT_FALSE(readByMe["e"]);

    // Leaving the room forgets what was seen.
    room->disappear();
    EXPECT_TRUE(room->visibleMessageIds().isEmpty());
}

TEST_F(ChatRoomStateTest, MarkerFallsBackToTheExactLastMessageTime)
{
    put("groups/g1/messages/a", message("a", "u2", 100).toDocument());
    ChatGroup g = group("g1");
    // The group names no last message id here, so the time has to decide. It equals the 100
    // seconds of message a exactly, and reading a therefore marks the group as read.
    g.lastMessageAt = {100, 0};
    put("groups/g1", g.toDocument());
    auto room = openRoom(1);
    room->setVisibleMessageIds({"a"});
    ASSERT_TRUE(waitUntil([&] {
        const auto doc = stored("groups/g1");
        auto it = doc.fields.find("lastMessageReadBy");
        return it != doc.fields.end() && it->second.asStringList().value_or(QStringList()).contains("u1");
    }));
}

TEST_F(ChatRoomStateTest, FailedReceiptsShowTheirPrefix)
{
    put("groups/g1/messages/a", message("a", "u2", 100).toDocument());
    auto room = openRoom(1);
    // From here the service acts for another account while the room still believes in u1. The
    // receipt is refused, and the room has to show why.
    service.setCurrentUserIdProvider([] { return QString("someone-else"); });
    room->setVisibleMessageIds({"a"});
    ASSERT_TRUE(waitUntil([&] { return !room->errorMessage().isEmpty(); }));
    EXPECT_TRUE(room->errorMessage().startsWith("Lesebestätigung: "));
}

// Two members on one engine: A writes, B's open room reads it, and A sees it read.
TEST_F(ChatRoomStateTest, TwoClientsReadEachOther)
{
    // A second client with its own database object on the shared engine, so whatever A and B learn
    // of each other has passed through the engine.
    auto dbB = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                                 docdb::Database::Options {});
    dbB->setAuthUid("u2");
    DatabaseService serviceB {dbB.get()};
    serviceB.setCurrentUserIdProvider([] { return QString("u2"); });
    HiddenChatMessagesStore::save({}, "u2", "g1");
    ChatRoomContext contextB;
    contextB.dbService = &serviceB;
    contextB.db = dbB.get();
    contextB.currentUid = [] { return QString("u2"); };
    contextB.profileName = [] { return std::optional<QString>(QStringLiteral("Zora Zimmer")); };
    contextB.preloadAvatars = [](const QStringList&) {};
    contextB.prefetch = [](const QList<QUrl>&, const QList<QUrl>&, const QList<QUrl>&) {};
    // Declared after its service and database, so it is destroyed before them.
    ChatRoomState roomB("g1", "Gruppe", false, contextB);
    roomB.start();
    roomB.appear();

    auto roomA = openRoom(0);
    roomA->setMessageText("Hallo B");
    roomA->sendTextMessage();
    ASSERT_TRUE(waitUntil([&] { return roomB.viewModel().messages().size() == 1 && roomB.currentGroup(); }));
    const QString id = *roomB.viewModel().messages().first().id;
    // Reporting the message as visible is what triggers the receipt; simply loading it does not
    // mark it as read.
    roomB.setVisibleMessageIds({id});
    ASSERT_TRUE(waitUntil([&] {
        const auto messages = roomA->viewModel().messages();
        return messages.size() == 1 && messages.first().readBy.value_or(QStringList()).contains("u2");
    }));
    // The receipt on the message and the marker on the group live in different documents and can
    // arrive separately, hence the second wait.
    ASSERT_TRUE(waitUntil([&] {
        const auto g = roomA->currentGroup();
        return g && g->lastMessageReadBy.value_or(QStringList()).contains("u2");
    }));
}

TEST_F(ChatRoomStateTest, SelectionLimitAllPruningAndForward)
{
    for (int i = 0; i < 120; ++i)
        put(QString("groups/g1/messages/m%1").arg(i, 3, 10, QChar('0')),
            message(QString("m%1").arg(i, 3, 10, QChar('0')), "u2", 100 + i).toDocument());
    auto room = openRoom(120);
    const QList<Message> messages = room->viewModel().messages();
    room->selectMessage(messages[5]);
    EXPECT_TRUE(room->isSelectingMessages());
    EXPECT_EQ(room->selectedMessageIds(), QSet<QString> {"m005"});
    // selectMessage starts a new selection instead of adding to the old one, so m005 is gone.
    room->selectMessage(messages[7]);
    EXPECT_EQ(room->selectedMessageIds(), QSet<QString> {"m007"});

    // Takes the first 100 in list order, m000 to m099. m007 was selected before and lies within
    // them, so it doesn't add to the count.
    room->selectAll();
    EXPECT_EQ(room->selectedMessageIds().size(), 100);
    EXPECT_TRUE(room->selectedMessageIds().contains("m099"));
    EXPECT_FALSE(room->selectedMessageIds().contains("m100"));
    // A second call changes nothing; it does not switch the selection off.
    room->selectAll();
    EXPECT_EQ(room->selectedMessageIds().size(), 100);
    EXPECT_EQ(room->selectionTitle(), "100 ausgewählt");

    // m110 is outside the selection, and adding it would make 101, so it is refused with a
    // message. Taking m000 out still works at the limit and leaves 99.
    room->toggleMessageSelection(messages[110]);
    EXPECT_EQ(room->selectedMessageIds().size(), 100);
    EXPECT_EQ(room->errorMessage(), "Du kannst bis zu 100 Nachrichten gleichzeitig auswählen.");
    room->toggleMessageSelection(messages[0]);
    EXPECT_EQ(room->selectedMessageIds().size(), 99);

    // Hidden elsewhere: the id leaves the selection.
    room->viewModel().deleteMessagesForMe({"m001"});
    EXPECT_FALSE(room->selectedMessageIds().contains("m001"));

    // A deleted message blocks forwarding, not hiding.
    Message deleted = message("m002", "u2", 102);
    // The new document replaces m002 under the same id and time, so it keeps its place in the list
    // and in the selection.
    deleted.isDeleted = true;
    put("groups/g1/messages/m002", deleted.toDocument());
    ASSERT_TRUE(waitUntil([&] { return !room->canForwardSelection(); }));
    EXPECT_TRUE(room->canDeleteSelection());

    room->requestDeleteForMe();
    EXPECT_EQ(room->deleteForMeMessage(), "Diese Nachrichten verschwinden nur für dich. Bei den anderen bleiben sie erhalten.");
    room->cancelDeleteForMe();
    EXPECT_TRUE(room->isSelectingMessages());
    // The 100 from selectAll less m000, which was toggled off, and m001, which was hidden. m002 is
    // still selected although it is deleted, and cancelling the request leaves the selection
    // alone.
    EXPECT_EQ(room->selectedMessageIds().size(), 98);
    room->cancelSelection();
    EXPECT_EQ(room->selectionTitle(), "0 ausgewählt");
    EXPECT_FALSE(room->canDeleteSelection());
    EXPECT_FALSE(room->canForwardSelection());
}

TEST_F(ChatRoomStateTest, PendingMessagesAreNeitherToggledNorPickedByAll)
{
    auto room = makeRoom();
    Message pending = message("x", "u1", 1);
    // A message whose write is not confirmed yet can't be selected, and neither can one without an
    // id, as the selection is kept by id.
    pending.pendingWrites = true;
    room->toggleMessageSelection(pending);
    EXPECT_TRUE(room->selectedMessageIds().isEmpty());
    Message noId = message("y", "u1", 1);
    noId.id.reset();
    room->toggleMessageSelection(noId);
    EXPECT_TRUE(room->selectedMessageIds().isEmpty());
}

TEST_F(ChatRoomStateTest, MediaPickSendsOneMessageInFinishOrder)
{
    auto room = openRoom(0);
    QImage photo(10, 10, QImage::Format_RGB32);
    // An entry holds the bytes, whether it is a video, and a preview. The three uploads start
    // together, not one after the other.
    room->startUploadForSelectedMedia({{"jpeg-1", false, photo}, {"video-2", true, {}}, {"jpeg-3", false, photo}});
    EXPECT_TRUE(room->isUploadingAny());
    ASSERT_EQ(room->pendingMedia().size(), 3);
    ASSERT_EQ(storageBackend->puts.size(), 3u);
    EXPECT_TRUE(storageBackend->puts[0].path.startsWith("chats/g1/"));
    EXPECT_TRUE(storageBackend->puts[0].path.endsWith(".jpg"));
    EXPECT_TRUE(storageBackend->puts[1].path.endsWith(".mp4"));
    EXPECT_EQ(storageBackend->puts[1].contentType, "video/mp4");
    EXPECT_EQ(storageBackend->puts[0].contentType, "image/jpeg");

    // The video ends first, then the second photo fails, and the first photo ends last. The
    // message therefore lists the video before the photo, while the tiles stay in the order of the
    // pick.
    storageBackend->finish(1, true);
    storageBackend->finish(2, false);
    EXPECT_EQ(room->pendingMedia()[1].state, PendingUploadState::done);
    EXPECT_EQ(room->pendingMedia()[2].state, PendingUploadState::failed);
    // Upload 0 is still open, so the pick isn't finished even though the other two have ended.
    EXPECT_TRUE(room->isUploadingAny());
    storageBackend->finish(0, true);
    EXPECT_FALSE(room->isUploadingAny());

    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 1; }));
    const Message sent = room->viewModel().messages().first();
    ASSERT_EQ(sent.mediaUrls->size(), 2);
    EXPECT_EQ(sent.mediaUrls->at(0), "https://files.test/" + storageBackend->puts[1].path);
    EXPECT_EQ(sent.mediaUrls->at(1), "https://files.test/" + storageBackend->puts[0].path);
    // A message made of media alone has no text at all, not an empty one.
    EXPECT_FALSE(sent.text);
    ASSERT_TRUE(waitUntil([&] { return room->pendingMedia().isEmpty(); }));
}

TEST_F(ChatRoomStateTest, PickedVideosAreSentFromTheirFiles)
{
    QTemporaryDir dir;
    const QString video = dir.filePath("Taufe.mp4");
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 90 MiB is large but below the 100 MiB that the error texts name as the limit.
    ASSERT_TRUE(file.resize(90LL * 1024 * 1024)); // sparse: takes no space
    file.close();
    auto room = openRoom(0);
    QImage photo(10, 10, QImage::Format_RGB32);
    // The first video comes as a path without bytes, the photo as bytes without a path, and the
    // last entry has neither.
    room->startUploadForSelectedMedia({{{}, true, {}, video}, {"jpeg", false, photo}, {{}, true, {}, {}}});
    // The video without bytes or file is left out.
    ASSERT_EQ(room->pendingMedia().size(), 2);
    ASSERT_EQ(storageBackend->puts.size(), 2u);
    EXPECT_EQ(storageBackend->puts[0].localFile, video);
    EXPECT_TRUE(storageBackend->puts[0].data.isEmpty());
    EXPECT_EQ(storageBackend->puts[0].contentType, "video/mp4");
    EXPECT_TRUE(storageBackend->puts[0].path.endsWith(".mp4"));
    EXPECT_TRUE(storageBackend->puts[1].localFile.isEmpty());
    EXPECT_EQ(storageBackend->puts[1].data, "jpeg");
    storageBackend->finish(0, true);
    storageBackend->finish(1, true);
    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 1; }));
    EXPECT_EQ(room->viewModel().messages().first().mediaUrls->size(), 2);
}

TEST_F(ChatRoomStateTest, AllUploadsFailedSendsNothing)
{
    auto room = openRoom(0);
    // The second file has no bytes and no path. It gets a row marked as failed but never reaches
    // the storage, so just one put is recorded.
    room->handleFileImport({{"Brief an Ämter.pdf", QByteArray("pdf"), "application/pdf"},
                            {"unlesbar.txt", std::nullopt, {}}});
    ASSERT_EQ(storageBackend->puts.size(), 1u);
    // The file's own name ends the path after an underscore; spaces and umlauts are kept.
    EXPECT_TRUE(storageBackend->puts[0].path.endsWith("_Brief an Ämter.pdf"));
    storageBackend->finish(0, false);
    ASSERT_TRUE(waitUntil([&] { return !room->isUploadingAny(); }));
    drainEvents();
    ASSERT_EQ(room->pendingFiles().size(), 2);
    EXPECT_EQ(room->pendingFiles()[0].state, PendingUploadState::failed);
    EXPECT_EQ(room->pendingFiles()[1].state, PendingUploadState::failed);
    EXPECT_TRUE(storedMessages().isEmpty());
    EXPECT_EQ(room->errorMessage(), "Upload fehlgeschlagen: kaputt");
}

// A file past the storage's limit is refused before a byte is sent, with the
// limit named; an upload the storage refuses (a host with a smaller limit,
// a full quota) says why in German, and its entry is marked failed.
TEST_F(ChatRoomStateTest, RefusedUploadsSayWhy)
{
    QTemporaryDir dir;
    QFile big(dir.filePath("Mitschnitt.wav"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that has to be refused.
    ASSERT_TRUE(big.resize(::storage::kMaxUploadBytes + 1)); // sparse: takes no space
    big.close();
    auto room = openRoom(0);
    room->handleFileImport({{"Mitschnitt.wav", std::nullopt, {}, big.fileName()}});
    ASSERT_TRUE(waitUntil([&] { return !room->isUploadingAny(); }));
    // The size is checked before the upload begins, so the storage sees nothing.
    EXPECT_TRUE(storageBackend->puts.empty());
    EXPECT_EQ(room->errorMessage(), "Die Datei „Mitschnitt.wav“ ist zu groß. Erlaubt sind höchstens 100 MiB.");
    ASSERT_EQ(room->pendingFiles().size(), 1);
    EXPECT_EQ(room->pendingFiles()[0].state, PendingUploadState::failed);

    struct Case {
        const char* name;
        bool media;
        ::storage::StorageError error;
        const char* expected;
    };
    const Case cases[] = {
        {"file too large", false, ::storage::StorageError::tooLarge(),
         "Upload fehlgeschlagen: Die Datei ist zu groß. Erlaubt sind höchstens 100 MiB."},
        {"photo, quota full", true,
         {::storage::StorageError::Code::QuotaExceeded, "Der Speicherplatz der Gemeinde ist voll."},
         "Upload fehlgeschlagen: Der Speicherplatz der Gemeinde ist voll."},
        {"file, no connection", false, ::storage::StorageError::of(::storage::StorageError::Code::RetryLimitExceeded),
         "Upload fehlgeschlagen: Keine Verbindung zum Speicher. Bitte prüfe deine Internetverbindung."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes this case's upload index 0 again.
        storageBackend->puts.clear();
        // Clears the text of the case before, so the message compared below must come from this
        // one.
        room->viewModel().setErrorMessage({});
        if (c.media) {
            QImage photo(10, 10, QImage::Format_RGB32);
            room->startUploadForSelectedMedia({{"jpeg", false, photo}});
        } else {
            room->handleFileImport({{"Plan.pdf", QByteArray("pdf"), "application/pdf"}});
        }
        ASSERT_EQ(storageBackend->puts.size(), 1u);
        storageBackend->refuse(0, c.error);
        ASSERT_TRUE(waitUntil([&] { return !room->isUploadingAny(); }));
        EXPECT_EQ(room->errorMessage(), c.expected);
        // A pick whose single upload was refused must not leave an empty message behind.
        EXPECT_TRUE(storedMessages().isEmpty());
    }
}

TEST_F(ChatRoomStateTest, OverlappingPicksKeepTheirOwnTiles)
{
    auto room = openRoom(0);
    room->handleFileImport({{"eins.txt", QByteArray("1"), "text/plain"}});
    // Picked while the first upload is still running. The list of rows now shows this pick alone,
    // which is why it has 2 entries and not 3. In the last name the slash, the backslash and the
    // control character each become an underscore, giving "a_b_c_.txt".
    room->handleFileImport({{"zwei.txt", QByteArray("2"), {}}, {"a/b\\c\x01.txt", QByteArray("3"), {}}});
    ASSERT_EQ(storageBackend->puts.size(), 3u);
    // No type was given for this file, and its .txt ending alone doesn't produce one.
    EXPECT_EQ(storageBackend->puts[1].contentType, "application/octet-stream");
    EXPECT_TRUE(storageBackend->puts[2].path.endsWith("_a_b_c_.txt"));
    ASSERT_EQ(room->pendingFiles().size(), 2);
    // The first pick ends: the second pick's rows stay as they are.
    storageBackend->finish(0, true);
    EXPECT_EQ(room->pendingFiles()[0].state, PendingUploadState::uploading);
    EXPECT_EQ(room->pendingFiles()[1].state, PendingUploadState::uploading);
    EXPECT_TRUE(room->isUploadingAny());
    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 1; }));
    // The first pick has been sent, but its clean-up must not remove rows that belong to the
    // second.
    EXPECT_EQ(room->pendingFiles().size(), 2);
    storageBackend->finish(1, true);
    storageBackend->finish(2, true);
    EXPECT_FALSE(room->isUploadingAny());
    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 2; }));
    // Each pick becomes a message of its own, with one attachment in the first and two in the
    // second.
    EXPECT_EQ(room->viewModel().messages()[0].attachmentUrls->size(), 1);
    EXPECT_EQ(room->viewModel().messages()[1].attachmentUrls->size(), 2);
    ASSERT_TRUE(waitUntil([&] { return room->pendingFiles().isEmpty(); }));
}

TEST_F(ChatRoomStateTest, SignedOutPicksDoNothing)
{
    auto room = makeRoom();
    // Both kinds of pick must stop before they create a row or start an upload.
    uid.clear();
    room->startUploadForSelectedMedia({{"x", false, {}}});
    room->handleFileImport({{"a.txt", QByteArray("a"), {}}});
    EXPECT_FALSE(room->isUploadingAny());
    EXPECT_TRUE(room->pendingMedia().isEmpty());
    EXPECT_TRUE(storageBackend->puts.empty());
}

TEST_F(ChatRoomStateTest, SignOutDuringUploadsSendsNothing)
{
    auto room = openRoom(0);
    room->handleFileImport({{"a.txt", QByteArray("a"), {}}});
    uid.clear();
    // The upload itself succeeds, so its row is marked as done. The sending step finds no user and
    // ends with an error instead of a message.
    storageBackend->finish(0, true);
    EXPECT_FALSE(room->isUploadingAny());
    EXPECT_EQ(room->errorMessage(), "Fehler beim Senden: Du bist nicht mehr angemeldet.");
    ASSERT_EQ(room->pendingFiles().size(), 1);
    EXPECT_EQ(room->pendingFiles()[0].state, PendingUploadState::done);
    // The user is back before the events are drained, so a send that had merely been put off would
    // show up in the storage.
    uid = "u1";
    drainEvents();
    EXPECT_TRUE(storedMessages().isEmpty());
}

TEST_F(ChatRoomStateTest, FilesPickedByPathAreReadOneAtATime)
{
    // Each file is read when the one before it is stored: a pick of large
    // files never sits in memory all at once.
    QTemporaryDir dir;
    // The file is flushed and closed when the local QFile is destroyed, so the content is complete
    // by the time the returned path is used.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Eight blocks of 4 + 184 = 188 bytes, 1504 in all. Each opens with 0x47, so the sync byte of
    // an MPEG transport stream repeats at its regular distance and the content can be recognised.
    QByteArray stream;
    for (int i = 0; i < 8; ++i)
        stream += QByteArray::fromHex("47400010") + QByteArray(184, char(0xFF));
    const QString first = write("Liste.txt", "Probe");
    const QString second = write("Gottesdienst.ts", stream);
    const QString third = write("weg.txt", "gleich fort");
    auto room = openRoom(0);
    room->handleFileImport({{"Liste.txt", std::nullopt, {}, first},
                            {"Gottesdienst.ts", std::nullopt, {}, second},
                            {"weg.txt", std::nullopt, {}, third}});
    // All three rows are there at once, although the files are worked through one by one.
    EXPECT_EQ(room->pendingFiles().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return storageBackend->puts.size() == 1; }));
    // The second upload would start during this drain if it didn't wait for the first to be
    // stored.
    drainEvents();
    EXPECT_EQ(storageBackend->puts.size(), 1u);
    // Sent from the file itself, not from a copy in memory.
    EXPECT_EQ(storageBackend->puts[0].localFile, first);
    EXPECT_TRUE(storageBackend->puts[0].data.isEmpty());
    QFile::remove(third); // gone before its turn
    storageBackend->finish(0, true);
    ASSERT_TRUE(waitUntil([&] { return storageBackend->puts.size() == 2; }));
    EXPECT_EQ(storageBackend->puts[1].contentType, "video/mp2t"); // by content, not as a translation file
    storageBackend->finish(1, true);
    // The third file fails when its turn comes, without a put. Its error is shown, yet the two
    // stored files are still sent as one message.
    ASSERT_TRUE(waitUntil([&] { return !room->isUploadingAny(); }));
    EXPECT_EQ(storageBackend->puts.size(), 2u);
    EXPECT_EQ(room->errorMessage(), "Die Datei „weg.txt“ konnte nicht gelesen werden.");
    ASSERT_TRUE(waitUntil([&] { return room->viewModel().messages().size() == 1; }));
    EXPECT_EQ(room->viewModel().messages()[0].attachmentUrls->size(), 2);
}

TEST_F(ChatRoomStateTest, PrefetchSortsAndDeduplicatesOwnAddresses)
{
    Message a = message("a", "u2", 100);
    // The ending decides regardless of case, so x.MOV is a video, and so is the address under
    // video/ that has no ending. The text that is no address and the file: address must be left
    // out.
    a.mediaUrls = QStringList {"https://files.test/x.MOV", "https://files.test/video/1", "https://files.test/p.jpg",
                               "kein url", "file:///etc/passwd"};
    a.attachmentUrls = QStringList {"https://files.test/doc.pdf"};
    Message b = message("b", "u2", 101);
    // Repeats the photo from message a; the image list must hold it once.
    b.mediaUrls = QStringList {"https://files.test/p.jpg"};
    put("groups/g1/messages/a", a.toDocument());
    put("groups/g1/messages/b", b.toDocument());
    auto room = openRoom(2);
    room->prefetchMediaForCurrentMessages();
    // Bound by reference to what the prefetch callback recorded, so the lists have to be read
    // after the call above.
    const auto& [images, videos, docs] = prefetched;
    EXPECT_EQ(images, QList<QUrl> {QUrl("https://files.test/p.jpg")});
    EXPECT_EQ(videos, (QList<QUrl> {QUrl("https://files.test/x.MOV"), QUrl("https://files.test/video/1")}));
    EXPECT_EQ(docs, QList<QUrl> {QUrl("https://files.test/doc.pdf")});
}

TEST_F(ChatRoomStateTest, HeaderFacts)
{
    // Two shapes of direct chat: d1 has u2 as the other person, while solo holds just the user, so
    // there is nobody whose picture could be shown.
    put("groups/d1", group("d1", {"u1", "u2"}).toDocument());
    put("groups/solo", group("solo", {"u1"}).toDocument());
    ChatGroup channelChat = group("k1");
    channelChat.isChannel = true;
    put("groups/k1", channelChat.toDocument());

    auto direct = makeRoom("d1", true);
    direct->start();
    ASSERT_TRUE(waitUntil([&] { return direct->currentGroup().has_value(); }));
    EXPECT_EQ(direct->headerAvatarUserId(), QString("u2"));
    EXPECT_EQ(direct->headerPlaceholderSymbol(), "person.fill");
    EXPECT_EQ(direct->headerSubtitle(), "Kontakt und Chatdetails");
    EXPECT_FALSE(direct->showsMembersButton());

    auto solo = makeRoom("solo", true);
    solo->start();
    ASSERT_TRUE(waitUntil([&] { return solo->currentGroup().has_value(); }));
    // With no other member the header falls back to the group symbol, even though the room was
    // opened as a direct chat.
    EXPECT_FALSE(solo->headerAvatarUserId());
    EXPECT_EQ(solo->headerPlaceholderSymbol(), "person.3.fill");

    auto channel = makeRoom("k1");
    // Not started yet, so the room doesn't know that this is a channel. The header is disabled and
    // its texts are those of an ordinary group until the document arrives.
    EXPECT_FALSE(channel->headerEnabled());
    EXPECT_TRUE(channel->showsMembersButton()); // group not loaded yet
    EXPECT_EQ(channel->headerSubtitle(), "Gruppendetails und Einstellungen");
    channel->start();
    ASSERT_TRUE(waitUntil([&] { return channel->currentGroup().has_value(); }));
    EXPECT_TRUE(channel->headerEnabled());
    EXPECT_EQ(channel->headerPlaceholderSymbol(), "megaphone.fill");
    EXPECT_EQ(channel->headerSubtitle(), "Kanaldetails und Einstellungen");
    EXPECT_FALSE(channel->showsMembersButton());
    // Uses the title the room was made with, "Gruppe", and not the loaded group's name, "k1".
    EXPECT_EQ(channel->headerAccessibleName(), "Details zu Gruppe öffnen");
}

TEST_F(ChatRoomStateTest, LockedRoomOffersNoReply)
{
    ChatGroup g = group("g1");
    // The group has no admins, so for u1 the flag alone locks the room.
    g.isReadOnlyForMembers = true;
    put("groups/g1", g.toDocument());
    auto room = openRoom(0);
    // The cached conversations may come first; the live ones lock the room.
    ASSERT_TRUE(waitUntil([&] { return room->isChatLocked(); }));
    // The call is ignored without an error; in a locked room no reply may be left waiting for a
    // text that can't be sent.
    room->startReply({"m", "u2", "Zora", "x"});
    EXPECT_FALSE(room->replyTo());
}

} // namespace
