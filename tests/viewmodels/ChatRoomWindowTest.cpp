// An open room listens to its newest messages and loads older ones page by
// page; a jump to an older message loads the history back to the page
// around it. Loaded pages stay live.
#include "viewmodels/chat/ChatViewModel.h"

#include "cache/HiddenChatMessagesStore.h"

#include "ViewModelTestSupport.h"

namespace {

using testing_support::waitUntil;

constexpr int seeded = 600;

QString messageId(int i)
{
    return QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
}

Message seededMessage(int i)
{
    Message m;
    m.id = messageId(i);
    m.senderId = "u2";
    m.senderName = "Zweite";
    m.text = QStringLiteral("Nachricht %1").arg(i);
    m.createdAt = {1000 + 10 * i, 0};
    m.recipientIds = QStringList {"u1"};
    m.deliveredTo = QStringList {"u1"};
    m.readBy = QStringList {"u2"};
    return m;
}

class ChatRoomWindow : public EngineFixture {
protected:
    void SetUp() override
    {
        HiddenChatMessagesStore::save({}, "u1", "g1");
        ChatGroup group;
        group.id = "g1";
        group.churchId = "c1";
        group.name = "Chor";
        group.memberIds = {"u1", "u2"};
        put("groups/g1", group.toDocument());
        std::vector<docdb::Mutation> writes;
        for (int i = 0; i < seeded; ++i) {
            docdb::Mutation m;
            m.path = "groups/g1/messages/" + messageId(i);
            m.fields = seededMessage(i).toDocument();
            writes.push_back(m);
            if (writes.size() == 300) {
                ASSERT_FALSE(engine->applyCommitAndWait(writes).error);
                writes.clear();
            }
        }
    }

    // The ids of the published messages, oldest first.
    QString range() const
    {
        const QList<Message>& shown = model.messages();
        if (shown.isEmpty())
            return {};
        return shown.first().id.value_or("?") + ".." + shown.last().id.value_or("?");
    }

    bool idle() const { return !model.isLoadingOlderMessages(); }

    ChatViewModel model {&service, db.get(), [this] { return uid; }};
};

TEST_F(ChatRoomWindow, PagesOlderMessagesUpToTheFirst)
{
    model.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return !model.messages().isEmpty() && idle(); }));
    EXPECT_EQ(range(), "m400..m599");
    EXPECT_EQ(model.messages().size(), ChatViewModel::firstWindow);
    EXPECT_TRUE(model.hasOlderMessages());

    model.loadOlderMessages();
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == 300 && idle(); }));
    EXPECT_EQ(range(), "m300..m599");
    // The change names the page's messages alone: the rows on screen stay.
    EXPECT_FALSE(model.lastMessageChange().reset);
    EXPECT_EQ(model.lastMessageChange().inserted.size(), ChatViewModel::pageSize);

    for (int page = 0; page < 3; ++page) {
        model.loadOlderMessages();
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == seeded; }));
    EXPECT_EQ(range(), "m000..m599");
    // The last page was full: only the next one finds the start.
    model.loadOlderMessages();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_FALSE(model.hasOlderMessages());
    EXPECT_EQ(model.messages().size(), seeded);

    // A new message still arrives at the end; a loaded old one stays live.
    Message edited = seededMessage(5);
    edited.text = "Bearbeitet";
    put("groups/g1/messages/m005", edited.toDocument());
    put("groups/g1/messages/m600", seededMessage(600).toDocument());
    ASSERT_TRUE(waitUntil([&] {
        const Message* old = model.messageById("m005");
        return old && old->text == "Bearbeitet" && model.messageById("m600");
    }));
    EXPECT_EQ(model.messages().size(), seeded + 1);
}

TEST_F(ChatRoomWindow, AJumpLoadsThePageAroundAnOlderMessage)
{
    model.listenToMessages("g1");
    // Asked for before the newest messages arrived: made once they did.
    model.loadMessagesAround("m120");
    ASSERT_TRUE(waitUntil([&] { return model.messageById("m120") && idle(); }));
    // Back to half a page before it; nothing older.
    EXPECT_EQ(range(), "m070..m599");
    EXPECT_GE(model.indexOfMessage("m120"), ChatViewModel::pageSize / 2);
    EXPECT_TRUE(model.hasOlderMessages());

    // A loaded message needs nothing more.
    model.loadMessagesAround("m300");
    EXPECT_TRUE(idle());

    Message reacted = seededMessage(120);
    reacted.reactions = QMap<QString, QString> {{"u2", "👍"}};
    put("groups/g1/messages/m120", reacted.toDocument());
    ASSERT_TRUE(waitUntil([&] {
        const Message* target = model.messageById("m120");
        return target && target->reactions && target->reactions->value("u2") == "👍";
    }));

    model.loadOlderMessages();
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == seeded && idle(); }));
    EXPECT_FALSE(model.hasOlderMessages());
}

} // namespace
