// The room's list follows the view model change by change: after each one
// its rows, separators and runs must equal a list built from the whole
// published list, without a reset.
#include "../../services/ServiceTestSupport.h"

#include "cache/HiddenChatMessagesStore.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "views/chat/ChatMessageListModel.h"

#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

// A time in March 2026 in the local zone, since day separators go by the local calendar day.
QDateTime local(int day, int h, int mi, int s = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(h, mi, s), Qt::LocalTime);
}

// Without a text the id serves as one, so each message differs from the others. It is already
// marked as delivered to u1, the member whose view model listens here.
Message sent(const QString& id, const QString& sender, const QDateTime& when, const QString& text = {})
{
    Message m;
    m.id = id;
    m.senderId = sender;
    m.senderName = sender;
    m.text = text.isEmpty() ? id : text;
    m.createdAt = docdb::Timestamp::fromDateTime(when);
    m.recipientIds = QStringList {"u1"};
    m.deliveredTo = QStringList {"u1"};
    m.readBy = QStringList {sender};
    return m;
}

// Stores five messages: a and b from u2 four minutes apart, c from u3, then d and e from u2 on the
// next day. That gives runs of two, one and two rows and two day separators.
class RoomListChanges : public service_test::ServiceTest {
protected:
    void SetUp() override
    {
        HiddenChatMessagesStore::save({}, "u1", "g1");
        put("groups/g1", groupDoc({"u1", "u2", "u3"}));
        for (const Message& m : {sent("a", "u2", local(5, 10, 0)), sent("b", "u2", local(5, 10, 4)),
                                 sent("c", "u3", local(5, 10, 6)), sent("d", "u2", local(6, 9, 0)),
                                 sent("e", "u2", local(6, 9, 3))})
            write(m);
        model.setTodayProvider([] { return QDate(2026, 3, 7); });
        // Connected before any listening starts, so the first delivery also reaches the model by
        // this way. The model is the context object, so the connection ends with it.
        QObject::connect(&viewModel, &ChatViewModel::messagesChanged, &model, [this] { model.applyChanges(viewModel); });
    }

    void write(const Message& m) { put("groups/g1/messages/" + *m.id, m.toDocument()); }

    // Whether the rows equal those of a list built from the published list.
    bool matchesFreshList(std::string* why)
    {
        // Built from nothing with the same fixed today, so its separators can be compared with
        // those of the model under test.
        ChatMessageListModel fresh;
        fresh.setTodayProvider([] { return QDate(2026, 3, 7); });
        fresh.setMessages(viewModel.messages());
        // Checked first, because the loop uses one row index for both models.
        if (fresh.rowCount() != model.rowCount()) {
            *why = "rows " + std::to_string(model.rowCount()) + " / " + std::to_string(fresh.rowCount());
            return false;
        }
        for (int row = 0; row < fresh.rowCount(); ++row) {
            const ChatRowFacts a = model.rowFacts(row);
            const ChatRowFacts b = fresh.rowFacts(row);
            // Compares the message, the separator and both ends of the run, and also looks the id
            // up, so an index left stale by a move shows as well. Revisions are not compared.
            if (*model.messageAt(row) != *fresh.messageAt(row) || a.daySeparator != b.daySeparator
                || a.startsRun != b.startsRun || a.endsRun != b.endsRun
                || model.rowForId(fresh.messageAt(row)->id.value_or("")) != row) {
                *why = "row " + std::to_string(row) + " " + fresh.messageAt(row)->id.value_or("").toStdString();
                return false;
            }
        }
        return true;
    }

    // Must stay before viewModel: members are initialised in this order, and client("u1") adds the
    // entry whose database m_clients.back() then picks.
    DatabaseService& service = client("u1");
    ChatViewModel viewModel {&service, m_clients.back()->db.get(), [] { return QStringLiteral("u1"); }};
    ChatMessageListModel model;
};

TEST_F(RoomListChanges, EachChangeAppliesInPlace)
{
    // A change, and the condition by which to tell that it has reached the model.
    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<bool(const ChatMessageListModel&)> arrived;
    };
    auto listed = [](const QString& id, int row) {
        return [id, row](const ChatMessageListModel& m) { return m.rowForId(id) == row; };
    };
    // The steps depend on their order. From a b c d e, f goes to row 5, x to row 3 and y to row 1,
    // parting a from b. Deleting y joins them again, deleting d leaves e as the first of its day,
    // and a at last moves from the top to the end.
    const std::vector<Step> steps {
        {"joins the last run", [this] { write(sent("f", "u2", local(6, 9, 5))); }, listed("f", 5)},
        {"a new day in the middle", [this] { write(sent("x", "u3", local(5, 23, 0))); }, listed("x", 3)},
        {"splits a run", [this] { write(sent("y", "u3", local(5, 10, 2))); }, listed("y", 1)},
        {"changed in place", [this] { write(sent("b", "u2", local(5, 10, 4), "geändert")); },
         [](const ChatMessageListModel& m) { return m.rowForId("b") >= 0 && m.messageAt(m.rowForId("b"))->text == "geändert"; }},
        {"removed, the run closes again",
         [this] {
             docdb::Mutation m;
             m.kind = docdb::Mutation::Kind::Delete;
             m.path = "groups/g1/messages/y";
             ASSERT_FALSE(m_engine->applyCommitAndWait({m}).error);
         },
         [](const ChatMessageListModel& m) { return m.rowForId("y") < 0; }},
        {"the first message of a day leaves", [this] {
             docdb::Mutation m;
             m.kind = docdb::Mutation::Kind::Delete;
             m.path = "groups/g1/messages/d";
             ASSERT_FALSE(m_engine->applyCommitAndWait({m}).error);
         },
         [](const ChatMessageListModel& m) { return m.rowForId("d") < 0; }},
        {"createdAt moved to the end", [this] { write(sent("a", "u2", local(6, 12, 0))); },
         [](const ChatMessageListModel& m) { return m.rowForId("a") == m.rowCount() - 1; }},
    };

    viewModel.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 5; }));
    // Watched only after the first load, so filling the empty list does not count; from here on no
    // step may reset the model.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &ChatMessageListModel::messagesInserted);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(waitUntil([&] { return step.arrived(model); }));
        // The row in question is there, but the remaining signals of the same change may still be
        // queued.
        drainEvents();
        std::string why;
        EXPECT_TRUE(matchesFreshList(&why)) << why;
    }
    EXPECT_EQ(resets.count(), 0);
    ASSERT_FALSE(inserted.isEmpty());
    // The first report names just the message added by the first step, not the rows around it.
    EXPECT_EQ(inserted.first().first().toStringList(), QStringList {"f"});
}

// A row's revision tells whether it has to be drawn again, so a receipt for c may change that of c
// alone.
TEST_F(RoomListChanges, AReceiptKeepsTheRowsRevisionsApartFromItsOwn)
{
    viewModel.listenToMessages("g1");
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 5; }));
    QList<quint64> before;
    for (int row = 0; row < model.rowCount(); ++row)
        before << model.rowFacts(row).revision;
    QSignalSpy updated(&model, &ChatMessageListModel::messagesUpdated);
    // Builds c just as it was stored at the start, so the added reader is the only difference.
    Message read = sent("c", "u3", local(5, 10, 6));
    read.readBy = QStringList {"u3", "u2"};
    write(read);
    ASSERT_TRUE(waitUntil([&] { return !updated.isEmpty(); }));
    EXPECT_EQ(updated.first().first().toStringList(), QStringList {"c"});
    for (int row = 0; row < model.rowCount(); ++row) {
        // c is the third of a, b, c, d, e.
        if (row == 2) {
            EXPECT_NE(model.rowFacts(row).revision, before[row]);
        } else {
            EXPECT_EQ(model.rowFacts(row).revision, before[row]) << row;
        }
    }
}

} // namespace
