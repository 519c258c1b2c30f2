/*
 * Tests the list model alone, without a view or a database: the texts of day separators, the
 * grouping of messages into runs, and how a new list is turned into single row changes. Messages
 * go in through setMessages, and the results are read from rowFacts, rowForId and the model's
 * signals. Today is fixed through a provider, so that "Heute" and "Gestern" do not depend on the
 * day of the run.
 */
#include "views/chat/ChatMessageListModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Uses the id as the text too, as the tests here tell messages apart by id, sender and time.
Message at(const QString& id, const QString& sender, const QDateTime& when)
{
    Message m;
    m.id = id;
    m.senderId = sender;
    m.senderName = sender;
    m.text = id;
    m.createdAt = docdb::Timestamp::fromDateTime(when);
    return m;
}

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

TEST(RoomSeparators, Texts)
{
    const QDate today(2026, 12, 16);
    EXPECT_EQ(ChatMessageListModel::formatChatSeparatorDate(local(2026, 12, 16, 0, 1), today), "Heute");
    // Calendar days count, not hours: a single minute before midnight is already "Gestern".
    EXPECT_EQ(ChatMessageListModel::formatChatSeparatorDate(local(2026, 12, 15, 23, 59), today), "Gestern");
    EXPECT_EQ(ChatMessageListModel::formatChatSeparatorDate(local(2026, 3, 5, 12, 0), today), "5. März 2026");
}

class RoomListModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.setTodayProvider([] { return QDate(2026, 12, 16); });
    }
    ChatMessageListModel model;
};

// A run holds neighbouring messages of one sender, on one day, no more than 300 s apart. Here b
// follows a after exactly 300 s and stays in, c comes 301 s after b and starts anew, and e is just
// 60 s after d but on the next day.
TEST_F(RoomListModel, RunsAndSeparators)
{
    model.setMessages({
        at("a", "u1", local(2026, 3, 5, 10, 0, 0)),
        at("b", "u1", local(2026, 3, 5, 10, 5, 0)),  // exactly 300 s: same run
        at("c", "u1", local(2026, 3, 5, 10, 10, 1)), // 301 s: new run
        at("d", "u1", local(2026, 3, 5, 23, 59, 30)),
        at("e", "u1", local(2026, 3, 6, 0, 0, 30)), // across midnight
        at("f", "u2", local(2026, 12, 15, 8, 0)),
        at("g", "u1", local(2026, 12, 16, 8, 0)),
    });
    struct Expect {
        QString separator;
        bool starts;
        bool ends;
    };
    // One entry for each message above. A separator text stands only on the first row of its day,
    // so b, c and d have none.
    const std::vector<Expect> expected {
        {"5. März 2026", true, false}, {"", false, true}, {"", true, true},  {"", true, true},
        {"6. März 2026", true, true},  {"Gestern", true, true}, {"Heute", true, true},
    };
    ASSERT_EQ(model.rowCount(), int(expected.size()));
    for (int i = 0; i < model.rowCount(); ++i) {
        const ChatRowFacts facts = model.rowFacts(i);
        EXPECT_EQ(facts.daySeparator, expected[size_t(i)].separator) << i;
        EXPECT_EQ(facts.startsRun, expected[size_t(i)].starts) << i;
        EXPECT_EQ(facts.endsRun, expected[size_t(i)].ends) << i;
    }
}

// The second message is five minutes older than the first. A gap of -300 s is not above the limit,
// so the two stay together.
TEST_F(RoomListModel, NegativeGapKeepsTheRun)
{
    model.setMessages({at("a", "u1", local(2026, 3, 5, 10, 5)), at("b", "u1", local(2026, 3, 5, 10, 0))});
    EXPECT_FALSE(model.rowFacts(0).endsRun);
    EXPECT_FALSE(model.rowFacts(1).startsRun);
}

TEST_F(RoomListModel, ChangesApplyByIdWithoutReset)
{
    QList<Message> list {at("a", "u1", local(2026, 12, 16, 8, 0)), at("b", "u2", local(2026, 12, 16, 8, 1)),
                         at("c", "u1", local(2026, 12, 16, 8, 2))};
    model.setMessages(list);
    // The spies begin after the first filling, so they count just the changes made below.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy appeared(&model, &ChatMessageListModel::messagesInserted);

    // A receipt on "b": one row changes, its revision moves, the others keep theirs.
    const quint64 revA = model.rowFacts(0).revision;
    const quint64 revB = model.rowFacts(1).revision;
    list[1].readBy = QStringList {"u1"};
    model.setMessages(list);
    ASSERT_EQ(changes.count(), 1);
    // The first and last row of the changed range; both are 1, so no neighbour is announced along
    // with it.
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changes[0][1].toModelIndex().row(), 1);
    EXPECT_NE(model.rowFacts(1).revision, revB);
    EXPECT_EQ(model.rowFacts(0).revision, revA);

    // One arrives at the end, one leaves in the middle.
    list.removeAt(1);
    list << at("d", "u1", local(2026, 12, 16, 8, 3));
    model.setMessages(list);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(removes.count(), 1);
    // rowsRemoved and rowsInserted carry parent, first and last, so index 1 is the first row
    // concerned.
    EXPECT_EQ(removes[0][1].toInt(), 1);
    ASSERT_EQ(inserts.count(), 1);
    // Counted after the removal: a and c are left at rows 0 and 1, so d comes in at 2.
    EXPECT_EQ(inserts[0][1].toInt(), 2);
    ASSERT_EQ(appeared.count(), 1);
    EXPECT_EQ(appeared[0][0].toStringList(), QStringList {"d"});
    EXPECT_EQ(model.rowForId("d"), 2);
    EXPECT_EQ(model.rowForId("b"), -1);
    // "a" and "c" are now neighbours of one sender within 300 s.
    EXPECT_FALSE(model.rowFacts(0).endsRun);
    EXPECT_FALSE(model.rowFacts(1).startsRun);
}

// Selection and highlight are kept by id and set apart from the messages; each must show on its
// own row and no other.
TEST_F(RoomListModel, SelectionAndHighlightReachTheFacts)
{
    model.setMessages({at("a", "u1", local(2026, 12, 16, 8, 0)), at("b", "u2", local(2026, 12, 16, 8, 1))});
    model.setSelectedIds({"b"});
    model.setHighlightedId("a");
    EXPECT_FALSE(model.rowFacts(0).isSelected);
    EXPECT_TRUE(model.rowFacts(1).isSelected);
    EXPECT_TRUE(model.rowFacts(0).isHighlighted);
    EXPECT_EQ(model.messageAt(1)->id, QString("b"));
    // One past the last row gives null, not an invalid access.
    EXPECT_EQ(model.messageAt(2), nullptr);
}

} // namespace
