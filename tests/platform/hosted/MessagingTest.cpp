#include "HostedTestSupport.h"

#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/messaging/MessagingClient.h"

#include <gtest/gtest.h>

using namespace messaging;

namespace {

class RecordingPresenter : public NotificationPresenter {
public:
    explicit RecordingPresenter(std::vector<std::pair<QString, QString>>* shown) : m_shown(shown) { }
    void show(const QString& title, const QString& body) override { m_shown->emplace_back(title, body); }

private:
    std::vector<std::pair<QString, QString>>* m_shown;
};

// One member's device: a messaging client with its own token, the pushes it
// received and the notifications it showed.
struct Device {
    Device(const std::shared_ptr<MessagingEngine>& engine, const QString& tokenPath = {})
    {
        MessagingClient::Options options;
        options.tokenPath = tokenPath;
        options.presenter = std::make_unique<RecordingPresenter>(&shown);
        client = std::make_unique<MessagingClient>(engine, std::move(options));
        QObject::connect(client.get(), &MessagingClient::pushReceived,
                         [this](const QVariantMap& userInfo) { pushes.push_back(userInfo); });
    }
    std::unique_ptr<MessagingClient> client;
    std::vector<QVariantMap> pushes;
    std::vector<std::pair<QString, QString>> shown;
};

class MessagingTest : public ::testing::Test {
protected:
    void write(const QString& path, const docdb::Map& fields, docdb::Mutation::Kind kind = docdb::Mutation::Kind::Set)
    {
        docdb::Mutation mutation;
        mutation.kind = kind;
        mutation.path = path;
        mutation.fields = fields;
        ASSERT_FALSE(fixture.host().documents()->applyCommitAndWait({mutation}).error);
    }
    const std::shared_ptr<MessagingEngine>& engine() { return fixture.host().messages(); }

    hosted_test::HostFixture fixture;
};

TEST_F(MessagingTest, ChatMessagePushReachesOnlyItsRecipients)
{
    Device anna(engine()), ben(engine()), clara(engine());
    write(QStringLiteral("users/anna"), {{QStringLiteral("fcmToken"), anna.client->fcmToken()}});
    write(QStringLiteral("users/ben"), {{QStringLiteral("fcmToken"), ben.client->fcmToken()}});
    write(QStringLiteral("users/clara"), {{QStringLiteral("fcmToken"), clara.client->fcmToken()}});
    write(QStringLiteral("groups/g1"), {{QStringLiteral("memberIds"), QStringList{"anna", "ben", "clara"}}});

    write(QStringLiteral("groups/g1/messages/m1"), {{QStringLiteral("senderId"), "anna"},
                                                    {QStringLiteral("senderName"), "Anna"},
                                                    {QStringLiteral("text"), "<b>Hallo</b> Ben"},
                                                    {QStringLiteral("recipientIds"), QStringList{"ben"}}});
    ASSERT_TRUE(testing_support::waitUntil([&] { return !ben.pushes.empty(); }));
    testing_support::drainEvents();
    const QVariantMap expected{{QStringLiteral("type"), QStringLiteral("chat_message")},
                               {QStringLiteral("groupId"), QStringLiteral("g1")},
                               {QStringLiteral("messageId"), QStringLiteral("m1")}};
    EXPECT_EQ(ben.pushes, std::vector<QVariantMap>{expected});
    EXPECT_EQ(ben.shown, (std::vector<std::pair<QString, QString>>{{"Anna", "<b>Hallo</b> Ben"}}));
    EXPECT_TRUE(anna.pushes.empty());
    EXPECT_TRUE(clara.pushes.empty());

    // Changing a message pushes nothing; a message without recipient list
    // goes to the group's members except the sender.
    write(QStringLiteral("groups/g1/messages/m1"), {{QStringLiteral("readBy"), QStringList{"ben"}}},
          docdb::Mutation::Kind::Merge);
    write(QStringLiteral("groups/g1/messages/m2"), {{QStringLiteral("senderId"), "ben"}});
    ASSERT_TRUE(testing_support::waitUntil([&] { return !clara.pushes.empty() && anna.pushes.size() == 1; }));
    testing_support::drainEvents();
    EXPECT_EQ(ben.pushes.size(), 1u);
    EXPECT_EQ(clara.pushes.at(0).value(QStringLiteral("messageId")), QStringLiteral("m2"));
    EXPECT_EQ(clara.shown.at(0), std::make_pair(QStringLiteral("Neue Nachricht"), QStringLiteral("Neue Nachricht")));
}

TEST_F(MessagingTest, TopicsAndTokensPersist)
{
    const QString tokenPath = fixture.dataPath(QStringLiteral("test-token"));
    QString token;
    {
        Device device(engine(), tokenPath);
        token = device.client->fcmToken();
        QString reported;
        QObject::connect(device.client.get(), &MessagingClient::tokenReceived, [&](const QString& t) { reported = t; });
        ASSERT_TRUE(testing_support::waitUntil([&] { return !reported.isEmpty(); }));
        EXPECT_EQ(reported, token);
        const QString subscribed = hosted_test::waitFor<QString>(
            [&](auto done) { device.client->subscribe(QStringLiteral("all_members"), done); });
        EXPECT_TRUE(subscribed.isEmpty());
        const QString refused = hosted_test::waitFor<QString>(
            [&](auto done) { device.client->subscribe(QStringLiteral("kein thema"), done); });
        EXPECT_FALSE(refused.isEmpty());
    }
    // A restart keeps token and subscriptions.
    auto reopened = MessagingEngine::open(fixture.dataPath(QString()));
    Device again(reopened, tokenPath);
    EXPECT_EQ(again.client->fcmToken(), token);
    EXPECT_EQ(reopened->topicsOf(token), QStringList{QStringLiteral("all_members")});
    Device other(reopened);
    EXPECT_EQ(reopened->sendToTopic(QStringLiteral("all_members"), Push{{{"type", "news"}}, {}, {}}), 1);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !again.pushes.empty(); }));
    EXPECT_TRUE(again.shown.empty()); // a push without texts shows nothing
    EXPECT_TRUE(other.pushes.empty());
}

} // namespace
