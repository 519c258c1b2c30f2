#include "viewmodels/shell/UnreadViewModel.h"

#include "core/Settings.h"

#include "ViewModelTestSupport.h"

namespace {

using testing_support::waitUntil;

docdb::DocumentSnapshot message(const QString& id, docdb::Map fields, bool pending = false)
{
    return docdb::DocumentSnapshot("groups/g/messages/" + id, true, std::move(fields), {pending, false});
}

TEST(UnreadTally, Table)
{
    const docdb::Array me {docdb::Value("u1")};
    const std::vector<docdb::DocumentSnapshot> docs = {
        message("own", {{"senderId", "u1"}}),
        message("new", {{"senderId", "u2"}}),
        message("read", {{"senderId", "u2"}, {"readBy", me}}),
        message("done", {{"senderId", "u2"}, {"readBy", me}, {"deliveredTo", me}}),
        message("anonymous", {{"deliveredTo", me}}),
        message("numeric-sender", {{"senderId", 7}, {"readBy", "u1"}, {"deliveredTo", me}}),
        message("pending", {{"senderId", "u2"}}, true),
    };
    const auto tally = UnreadViewModel::tally(docs, "u1");
    EXPECT_EQ(tally.unread, 4); // new, anonymous, numeric-sender, pending
    EXPECT_EQ(tally.undelivered, (QStringList {"new", "read"}));
    EXPECT_TRUE(UnreadViewModel::tally({docs[0], docs[3]}, "u1").undelivered.isEmpty());
}

TEST(UnreadTally, NewPosts)
{
    const QDateTime seen = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    auto post = [](docdb::Value created) {
        return docdb::DocumentSnapshot("posts/p", true, {{"createdAt", created}}, {});
    };
    const std::vector<docdb::DocumentSnapshot> posts = {post(docdb::Timestamp {999, 0}), post(docdb::Timestamp {1000, 0}),
                                                        post(docdb::Timestamp {1000, 1}), post("gestern")};
    EXPECT_EQ(UnreadViewModel::countNewPosts(posts, seen), 1);
    EXPECT_EQ(UnreadViewModel::countNewPosts(posts, std::nullopt), 3);

    // The member's own post is nothing new to them; others' posts are.
    auto by = [](docdb::Value author) {
        return docdb::DocumentSnapshot("posts/p", true, {{"createdAt", docdb::Timestamp {1001, 0}}, {"authorId", author}},
                                       {});
    };
    const std::vector<docdb::DocumentSnapshot> authored = {by("u1"), by("u2"), by(7)};
    EXPECT_EQ(UnreadViewModel::countNewPosts(authored, seen, "u1"), 2);
    EXPECT_EQ(UnreadViewModel::countNewPosts(authored, seen), 3);
}

class UnreadViewModelTest : public EngineFixture {
protected:
    void SetUp() override { Settings::shared().remove(UnreadViewModel::feedLastSeenKey); }

    QDateTime now = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    UnreadViewModel model {&service, db.get(), [this] { return uid; }, [this] { return now; }};

    void group(const QString& id, bool direct, QStringList members = {"u1", "u2"})
    {
        put("groups/" + id, {{"churchId", "c1"}, {"name", id}, {"memberIds", members}, {"isDirect", direct},
                             {"lastMessageAt", docdb::Timestamp {1, 0}}});
    }
    void incoming(const QString& groupId, const QString& id)
    {
        put("groups/" + groupId + "/messages/" + id, {{"senderId", "u2"}, {"senderName", "Zweite"}});
    }
    void post(const QString& id, const QDateTime& created, const QString& author = "u2")
    {
        put("posts/" + id,
            {{"churchId", "c1"}, {"authorId", author}, {"createdAt", docdb::Timestamp::fromDateTime(created)}});
    }
};

TEST_F(UnreadViewModelTest, CountsPerKindAndAcknowledgesDelivery)
{
    group("direct", true);
    group("team", false);
    incoming("direct", "d1");
    incoming("team", "t1");
    incoming("team", "t2");
    model.startListening("c1");
    ASSERT_TRUE(waitUntil([&] { return model.chatCount() == 1 && model.groupCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] {
        const auto doc = stored("groups/team/messages/t2");
        return doc.fields.count("deliveredTo") && doc.fields.at("deliveredTo") == docdb::Value(QStringList {"u1"});
    }));

    // A conversation that turns direct moves its count in one step: whichever
    // change observers hear of, both counters are already new.
    {
        QObject receiver;
        QList<int> totals;
        const auto record = [&] { totals << model.chatCount() + model.groupCount(); };
        QObject::connect(&model, &UnreadViewModel::chatCountChanged, &receiver, record);
        QObject::connect(&model, &UnreadViewModel::groupCountChanged, &receiver, record);
        group("team", true);
        ASSERT_TRUE(waitUntil([&] { return model.chatCount() == 3 && model.groupCount() == 0; }));
        EXPECT_EQ(totals, (QList<int> {3, 3}));
    }

    // Leaving a conversation drops its count.
    group("team", true, {"u2"});
    ASSERT_TRUE(waitUntil([&] { return model.chatCount() == 1; }));
    EXPECT_EQ(model.groupCount(), 0);
}

TEST_F(UnreadViewModelTest, OpeningTheFeedCountsFromThen)
{
    putOwnProfile();
    post("old", now.addSecs(-60));
    model.startListening("c1");
    ASSERT_TRUE(waitUntil([&] { return model.feedCount() == 1; })); // nothing stored: every post counts

    model.markTabAsRead(2, "c1");
    EXPECT_EQ(model.feedCount(), 1);
    model.markTabAsRead(0, "c1");
    EXPECT_EQ(model.feedCount(), 0);
    EXPECT_EQ(Settings::shared().value(UnreadViewModel::feedLastSeenKey).toDateTime(), now);
    post("mine", now.addSecs(3), uid);
    post("new", now.addSecs(5));
    ASSERT_TRUE(waitUntil([&] { return model.feedCount() == 1; }));
    testing_support::drainEvents();
    EXPECT_EQ(model.feedCount(), 1); // the member's own post does not count
}

// A later start listens only from the mark the first one settled, and counts
// what a listener on the whole conversation counts.
TEST_F(UnreadViewModelTest, LaterStartCountsFromTheSettledMark)
{
    const QString mark = UnreadViewModel::settledKey("u1", "team");
    Settings::shared().remove(mark);
    group("team", false);
    auto sent = [&](const QString& id, int64_t at, bool read) {
        docdb::Map fields{{"senderId", "u2"}, {"senderName", "Zweite"}, {"sentAt", docdb::Timestamp{at, 0}}};
        if (read) {
            fields["readBy"] = QStringList{"u1"};
            fields["deliveredTo"] = QStringList{"u1"};
        }
        put("groups/team/messages/" + id, fields);
    };
    sent("old1", 100, true);
    sent("old2", 200, true);
    sent("open", 300, false);
    sent("read", 400, true);
    model.startListening("c1");
    ASSERT_TRUE(waitUntil([&] { return model.groupCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return Settings::shared().value(mark).toStringList() == QStringList{"300", "0"}; }));
    model.stopGroupsListening();

    sent("late", 500, false);
    UnreadViewModel later{&service, db.get(), [this] { return uid; }, [this] { return now; }};
    later.startListening("c1");
    ASSERT_TRUE(waitUntil([&] { return later.groupCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] {
        const auto doc = stored("groups/team/messages/late");
        return doc.fields.count("deliveredTo") && doc.fields.at("deliveredTo") == docdb::Value(QStringList{"u1"});
    }));
    Settings::shared().remove(mark);
}

TEST_F(UnreadViewModelTest, SignedOutDoesNothing)
{
    uid.clear();
    group("direct", true);
    incoming("direct", "d1");
    model.startListening("c1");
    testing_support::drainEvents();
    EXPECT_EQ(model.chatCount(), 0);
    EXPECT_EQ(model.feedCount(), 0);
}

} // namespace
