// The open chat is kept current from the listener's changes alone: after
// every kind of delivery the published list must equal what a fresh read of
// the whole chat gives, and the chat cache must hold the same newest rows.
#include "viewmodels/chat/ChatViewModel.h"

#include "cache/ChatCacheStore.h"
#include "cache/HiddenChatMessagesStore.h"
#include "cache/LocalModelCodec.h"

#include "ViewModelTestSupport.h"

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

constexpr int seeded = 203; // a few more than the cache keeps

// A message from u2 to u1, not yet marked as delivered. The empty deliveredTo makes the view model
// write a receipt for u1 when the message arrives in the open chat; code that wants no receipt
// puts u1 in there first.
Message incoming(const QString& id, qint64 seconds, const QString& text = QStringLiteral("Hallo"))
{
    Message m;
    m.id = id;
    m.senderId = "u2";
    m.senderName = "Zweite";
    m.text = text;
    m.createdAt = {seconds, 0};
    m.recipientIds = QStringList {"u1"};
    m.deliveredTo = QStringList {};
    m.readBy = QStringList {"u2"};
    return m;
}

// The number is padded to three digits, so ids sort as text in the order of their numbers: s020
// comes before s100.
QString seededId(int i)
{
    return QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Messages as the cache file keeps them: without the local write state, and
// with times in the file's precision.
QList<Message> asCached(QList<Message> messages)
{
    for (Message& m : messages)
        m.pendingWrites.reset();
    // Writing and reading back puts the expected list through the same loss as the cached one, so
    // the two can be compared for equality.
    return LocalModelCodec::decode<Message>(LocalModelCodec::encode(messages));
}

QStringList ids(const QList<Message>& messages)
{
    QStringList out;
    for (const Message& m : messages)
        out << m.id.value_or("?");
    return out;
}

class ChatViewModelDeliveries : public EngineFixture {
protected:
    void SetUp() override
    {
        // s010 is among the seeded messages and h1 is not written yet, so the hidden set covers
        // both a change and an arrival. The device's store and the member's document must agree
        // here, since a missing document would clear the store.
        HiddenChatMessagesStore::save({"s010", "h1"}, "u1", "g1");
        put("profiles/u1/hiddenChats/g1", {{"messageIds", QStringList {"s010", "h1"}}});
        put("profiles/u1", {{"fullName", "Erste"}, {"churchId", "c1"}}); // the name u1's messages carry
        ChatGroup group;
        group.id = "g1";
        group.churchId = "c1";
        group.name = "Chor";
        group.memberIds = {"u1", "u2"};
        put("groups/g1", group.toDocument());
        std::vector<docdb::Mutation> writes;
        for (int i = 0; i < seeded; ++i) {
            docdb::Mutation m;
            m.path = "groups/g1/messages/" + seededId(i);
            // Ten seconds apart: s020 is at 1200, s100 at 2000 and the last, s202, at 3020. The
            // deliveries below pick their times to land between or behind these.
            Message seededMessage = incoming(seededId(i), 1000 + 10 * i);
            seededMessage.deliveredTo = QStringList {"u1"}; // received before: no receipts at the start
            m.fields = seededMessage.toDocument();
            writes.push_back(m);
        }
        ASSERT_FALSE(engine->applyCommitAndWait(writes).error);
    }

    void write(const Message& message) { put("groups/g1/messages/" + *message.id, message.toDocument()); }

    void remove(const QString& id)
    {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Delete;
        m.path = "groups/g1/messages/" + id;
        ASSERT_FALSE(engine->applyCommitAndWait({m}).error);
    }

    // The whole chat decoded afresh by a new listener of the same client.
    QList<Message> freshRead()
    {
        // Stays empty until the first delivery, which tells a chat still being read from one
        // without messages.
        std::optional<QList<Message>> all;
        auto registration = service.listenToMessages(
            "g1", std::function<void(const MessageChanges&)>([&all](const MessageChanges& changes) {
                if (changes.initial)
                    all = changes.messages;
            }));
        waitUntil([&] { return all.has_value(); });
        // The callback writes to `all` by reference, so the listener must end before this method
        // returns. After a timeout the result is an empty list.
        registration.remove();
        return all.value_or(QList<Message>());
    }

    // Whether the published list and the cache agree with a fresh read.
    bool matchesFreshRead(QString* why)
    {
        const QList<Message> all = freshRead();
        const QList<Message> visible = HiddenChatMessagesStore::visible(all, model.hiddenMessageIds());
        if (model.messages() != visible) {
            *why = "list: " + ids(model.messages()).join(',').right(200) + " / fresh: " + ids(visible).join(',').right(200);
            return false;
        }
        // The cache keeps the newest 200 with hidden ones included, so the comparison takes the
        // unfiltered list: of 203 messages it holds s003 to s202, s010 among them.
        const QList<Message> newest = all.size() > 200 ? all.sliced(all.size() - 200) : all;
        const QList<Message> cached = ChatCacheStore::shared().loadMessages("g1");
        if (cached != asCached(newest)) {
            *why = "cache: " + ids(cached).join(',').right(200) + " / fresh: " + ids(newest).join(',').right(200);
            return false;
        }
        return true;
    }

    ChatViewModel model {&service, db.get(), [this] { return uid; }};
};

// One step of the table below: `act` causes the delivery, `arrived` is polled until the model
// shows it, and `name` marks a failure in the trace.
struct Delivery {
    const char* name;
    std::function<void()> act;
    // Holds once the delivery reached the view model.
    std::function<bool(const ChatViewModel&)> arrived;
};

TEST_F(ChatViewModelDeliveries, EveryDeliveryLeavesTheListAndTheCacheAsAFreshRead)
{
    // Builds the check that a message is in the published list. The id is copied into the inner
    // function, which runs after `shown` has returned.
    auto shown = [](const QString& id) {
        return [id](const ChatViewModel& m) { return m.messageById(id) != nullptr; };
    };
    // The rows run in order on one chat, and each starts from what the earlier ones left. n2 at
    // 1505 falls between s050 (1500) and s051 (1510); 51 messages precede it, less the hidden
    // s010, which gives index 50. s020a shares the 1200 of s020 and follows it by id. s100, moved
    // to 4000, lies behind s202 at 3020 and before n1 at 5000, the last but one.
    const std::vector<Delivery> deliveries {
        {"first list and the page before it",
         [this] {
             // The room listens to its newest messages first.
             ASSERT_TRUE(waitUntil([this] { return model.messages().size() == ChatViewModel::firstWindow - 1; }));
             // The first window holds the newest 200, s003 to s202, and shows 199 because s010 is
             // hidden. The page before it brings s000 to s002, so 202 are shown and the start is
             // reached.
             model.loadOlderMessages();
         },
         [](const ChatViewModel& m) { return m.messages().size() == seeded - 1 && !m.hasOlderMessages(); }},
        {"added at the end", [this] { write(incoming("n1", 5000)); }, shown("n1")},
        {"added in the middle by createdAt", [this] { write(incoming("n2", 1505)); },
         [](const ChatViewModel& m) { return m.indexOfMessage("n2") == 50; }},
        {"added with the createdAt of another (ordered by id)", [this] { write(incoming("s020a", 1200)); },
         [](const ChatViewModel& m) { return m.indexOfMessage("s020a") == m.indexOfMessage("s020") + 1; }},
        {"changed in place",
         [this] {
             Message m = incoming("s150", 1000 + 1500, "Bearbeitet");
             m.reactions = QMap<QString, QString> {{"u1", "👍"}};
             write(m);
         },
         [](const ChatViewModel& m) {
             const Message* found = m.messageById("s150");
             return found && found->text == "Bearbeitet";
         }},
        {"createdAt moved", [this] { write(incoming("s100", 4000)); },
         [](const ChatViewModel& m) { return m.indexOfMessage("s100") == m.messages().size() - 2; }},
        {"removed from the newest rows", [this] { remove("s201"); },
         [](const ChatViewModel& m) { return !m.messageById("s201"); }},
        {"removed from the oldest rows", [this] { remove("s000"); },
         [](const ChatViewModel& m) { return !m.messageById("s000"); }},
        {"a hidden message arrives", [this] { write(incoming("h1", 6000)); },
         [](const ChatViewModel&) { return true; }},
        {"a hidden message changes", [this] { write(incoming("s010", 1100, "Neu")); },
         [](const ChatViewModel&) { return true; }},
        {"hidden by the member", [this] { model.deleteMessagesForMe({"s050"}); },
         [](const ChatViewModel& m) { return !m.messageById("s050"); }},
        {"own write while pending",
         [this] {
             // The hold lasts beyond this row: the message stays pending until the next row
             // releases it.
             db->setHoldAcknowledgements(true);
             model.sendMessage("g1", "u1", "Erste", "Bin unterwegs", std::nullopt, std::nullopt, std::nullopt);
         },
         [](const ChatViewModel& m) {
             return !m.messages().isEmpty() && m.messages().last().text == "Bin unterwegs"
                 && m.messages().last().pendingWrites == true;
         }},
        {"own write settled", [this] { db->setHoldAcknowledgements(false); },
         [](const ChatViewModel& m) {
             return m.messages().last().text == "Bin unterwegs" && m.messages().last().pendingWrites == false;
         }},
    };

    model.listenToMessages("g1");
    for (const Delivery& delivery : deliveries) {
        SCOPED_TRACE(delivery.name);
        delivery.act();
        ASSERT_TRUE(waitUntil([&] { return delivery.arrived(model); }));
        drainEvents();
        QString why;
        // Receipts written for new messages come back as further deliveries.
        EXPECT_TRUE(waitUntil([&] { return matchesFreshRead(&why); })) << why.toStdString();
    }
    // Receipts went out for the messages that arrived after the first list.
    for (const QString id : {"n1", "n2", "s020a"}) {
        // Read from the engine and not from the model, so this shows that the receipts were really
        // written.
        const docdb::Map fields = stored("groups/g1/messages/" + id).fields;
        const auto delivered = fields.find(QStringLiteral("deliveredTo"));
        ASSERT_TRUE(delivered != fields.end()) << id.toStdString();
        EXPECT_TRUE(delivered->second.asStringList().value_or(QStringList()).contains("u1")) << id.toStdString();
    }
}

TEST_F(ChatViewModelDeliveries, AChangeReportsOnlyWhatItChanged)
{
    model.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == ChatViewModel::firstWindow - 1; }));
    EXPECT_TRUE(model.lastMessageChange().reset);
    model.loadOlderMessages();
    ASSERT_TRUE(waitUntil([&] { return model.messages().size() == seeded - 1; }));

    QList<MessageListChange> changes;
    QObject::connect(&model, &ChatViewModel::messagesChanged, [&] { changes << model.lastMessageChange(); });
    // Already delivered to the reader: no receipt comes back as a change.
    auto delivered = [](Message m) {
        m.deliveredTo = QStringList {"u1"};
        return m;
    };
    write(delivered(incoming("n1", 5000)));
    ASSERT_TRUE(waitUntil([&] { return model.messageById("n1"); }));
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_FALSE(changes.first().reset);
    EXPECT_EQ(changes.first().inserted, QStringList {"n1"});
    EXPECT_TRUE(changes.first().updated.isEmpty());
    EXPECT_TRUE(changes.first().removed.isEmpty());

    changes.clear();
    // The first change after a write is the one examined, so late ones from n1 are worked off and
    // dropped before the next write.
    drainEvents();
    changes.clear();
    // 1050 is the seeded time of s005, which makes this an update in place and not a move.
    Message edited = delivered(incoming("s005", 1050, "Anders"));
    write(edited);
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(changes.first().updated, QStringList {"s005"});
    EXPECT_TRUE(changes.first().inserted.isEmpty());

    // A change of a hidden message publishes nothing.
    changes.clear();
    write(delivered(incoming("s010", 1100, "Unsichtbar")));
    // Written after the hidden change: once n3 shows, the changes recorded so far are searched for
    // s010.
    write(delivered(incoming("n3", 7000)));
    ASSERT_TRUE(waitUntil([&] { return model.messageById("n3"); }));
    for (const MessageListChange& change : changes) {
        EXPECT_FALSE(change.inserted.contains("s010"));
        EXPECT_FALSE(change.updated.contains("s010"));
    }
}

TEST(MessageChangesApply, KeepsTheListenerOrder)
{
    auto message = [](const QString& id, qint64 seconds) {
        Message m = incoming(id, seconds);
        return m;
    };
    QList<Message> list;
    // The four parts are whether this is the first list, the whole list, the added or changed
    // messages, and the removed ids.
    DatabaseService::applyMessageChanges(list, {true, {message("a", 1), message("b", 2), message("d", 4)}, {}, {}});
    // The messages come unsorted and are merged by time, then id: a2 shares second 1 with a and
    // goes behind it.
    DatabaseService::applyMessageChanges(list, {false, {}, {message("c", 3), message("e", 5), message("a2", 1)}, {}});
    EXPECT_EQ(ids(list), (QStringList {"a", "a2", "b", "c", "d", "e"}));
    Message moved = message("b", 9);
    // b moves from second 2 to 9 and so to the end, d goes, and an id that is not in the list is
    // ignored.
    DatabaseService::applyMessageChanges(list, {false, {}, {moved}, {"d", "unknown"}});
    EXPECT_EQ(ids(list), (QStringList {"a", "a2", "c", "e", "b"}));
    Message edited = message("c", 3);
    edited.text = "neu";
    DatabaseService::applyMessageChanges(list, {false, {}, {edited}, {}});
    EXPECT_EQ(list[2].text, "neu");
    EXPECT_EQ(list.size(), 5);
}

} // namespace
