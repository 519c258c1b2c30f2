/*
 * Exercises AppDelegate's handling of launch, push tokens, sign-in changes, URLs and chat pushes
 * against a fake platform. The fake logs most calls as strings in one list, so a comparison checks
 * both which calls were made and their order. Callbacks for acknowledgements and delayed work are
 * stored instead of run, which lets a test choose whether the answer or the time limit comes
 * first. Results that arrive through the event loop become visible after drainEvents().
 */
#include "app/AppDelegate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Queries for activity, user and notification handling, as well as schedule(), leave no entry in
// the list. Tests that compare the whole list rely on this, so logging them would break those
// expectations.
class FakePlatform : public PushPlatform {
public:
    QStringList calls;
    std::optional<QString> uid;
    bool authTakesNotification = false;
    bool authTakesUrl = false;
    bool googleTakesUrl = false;
    // Holds the latest completion only; another acknowledgement replaces it.
    std::function<void(const std::optional<AppError>&)> pendingAck;
    // Stays empty until something is scheduled, so testing it as a bool tells whether a time limit
    // was set.
    std::function<void()> scheduled;
    int scheduledMs = 0;
    bool active = true;
    // Both handlers are empty until registration has happened; calling one earlier would throw
    // std::bad_function_call.
    std::function<void(const QString&)> onToken;
    std::function<void(const QVariantMap&)> onPush;

    void configureServices() override { calls << QStringLiteral("configure"); }
    void requestNotificationPermission() override { calls << QStringLiteral("permission"); }
    void registerForRemoteNotifications(std::function<void(const QString&)> token,
                                        std::function<void(const QVariantMap&)> push) override
    {
        calls << QStringLiteral("register");
        onToken = std::move(token);
        onPush = std::move(push);
    }
    bool isAppActive() const override { return active; }
    void subscribeToTopic(const QString& topic) override { calls << QStringLiteral("subscribe:") + topic; }
    void storeToken(const QString& user, const QString& token) override
    {
        calls << QStringLiteral("store:%1:%2").arg(user, token);
    }
    void removeToken(const QString& user, const QString& token, std::function<void()> done) override
    {
        calls << QStringLiteral("remove:%1:%2").arg(user, token);
        // Completes at once, so whatever the delegate does after a removal appears next in the
        // list without draining events.
        done();
    }
    std::optional<QString> signedInUid() const override { return uid; }
    bool authCanHandleNotification(const QVariantMap&) override { return authTakesNotification; }
    bool authCanHandleUrl(const QUrl&) override
    {
        calls << QStringLiteral("authUrl");
        return authTakesUrl;
    }
    bool googleCanHandleUrl(const QUrl&) override
    {
        calls << QStringLiteral("googleUrl");
        return googleTakesUrl;
    }
    void acknowledgeChatPush(const QVariantMap&,
                             std::function<void(const std::optional<AppError>&)> completion) override
    {
        calls << QStringLiteral("ack");
        pendingAck = std::move(completion);
    }
    void schedule(int ms, std::function<void()> work) override
    {
        scheduledMs = ms;
        scheduled = std::move(work);
    }
};

const QVariantMap chatPush{{QStringLiteral("type"), QStringLiteral("chat_message")},
                           {QStringLiteral("groupId"), QStringLiteral("g1")},
                           {QStringLiteral("messageId"), QStringLiteral("m1")}};

// Counts calls apart from the result, so a second delivery shows even if it carries the same
// value. The handler captures this object, which therefore has to outlive the delivery.
struct Fetch {
    int calls = 0;
    std::optional<AppDelegate::FetchResult> result;
    std::function<void(AppDelegate::FetchResult)> handler()
    {
        return [this](AppDelegate::FetchResult r) {
            ++calls;
            result = r;
        };
    }
};

} // namespace

TEST(AppDelegateTest, LaunchConfiguresThenRegistersAndReceivesTokensAndPushes)
{
    FakePlatform platform;
    platform.uid = QStringLiteral("u1");
    AppDelegate delegate(platform);
    EXPECT_TRUE(delegate.didFinishLaunching());
    // The list comparison fixes the order too: services are configured before permission is asked
    // and registration begins.
    EXPECT_EQ(platform.calls, QStringList({"configure", "permission", "register"}));

    platform.calls.clear();
    platform.onToken(QStringLiteral("t1"));
    EXPECT_EQ(platform.calls, QStringList({"subscribe:all_members", "store:u1:t1"}));

    // In front: acknowledged without a time limit; in the background: with one.
    platform.calls.clear();
    platform.onPush(chatPush);
    EXPECT_EQ(platform.calls, QStringList({"ack"}));
    EXPECT_FALSE(platform.scheduled);
    // The activity flag is flipped between two identical pushes, so the time limit can only come
    // from the background state.
    platform.active = false;
    platform.onPush(chatPush);
    EXPECT_EQ(platform.scheduledMs, AppDelegate::backgroundFetchLimitMs);
}

TEST(AppDelegateTest, TokenIsSubscribedAndStoredOnlyForSignedInUser)
{
    FakePlatform platform;
    AppDelegate delegate(platform);
    // An absent token causes neither a subscription nor a store.
    delegate.didReceiveRegistrationToken(std::nullopt);
    EXPECT_TRUE(platform.calls.isEmpty());

    // Without a user the topic is still subscribed, as it belongs to no account; only storing
    // needs one.
    delegate.didReceiveRegistrationToken(QStringLiteral("t1"));
    EXPECT_EQ(platform.calls, QStringList({"subscribe:all_members"}));

    platform.calls.clear();
    // Changing the platform's answer is enough: the user is looked up when the token arrives.
    platform.uid = QStringLiteral("u1");
    delegate.didReceiveRegistrationToken(QStringLiteral("t2"));
    EXPECT_EQ(platform.calls, QStringList({"subscribe:all_members", "store:u1:t2"}));
}

TEST(AppDelegateTest, TokenFollowsTheSignedInUser)
{
    FakePlatform platform;
    AppDelegate delegate(platform);
    delegate.didReceiveRegistrationToken(QStringLiteral("t1")); // before anyone signs in
    platform.calls.clear();

    // The token that came before any sign-in has been kept and is stored for the first user.
    // Switching straight from a to b removes it from a before storing it for b.
    delegate.setSignedInUser(QStringLiteral("a"));
    delegate.setSignedInUser(QStringLiteral("b"));
    delegate.willSignOut();
    // Adds no entry: willSignOut() has already removed the token for b, and a second removal would
    // show at the end of the list.
    delegate.setSignedInUser(std::nullopt); // the sign-out itself
    EXPECT_EQ(platform.calls, QStringList({"store:a:t1", "remove:a:t1", "store:b:t1", "remove:b:t1"}));
}

TEST(AppDelegateTest, UrlGoesToGoogleOnlyWhenAuthDeclines)
{
    FakePlatform platform;
    AppDelegate delegate(platform);
    platform.authTakesUrl = true;
    // The missing googleUrl entry shows that the second handler is not even asked once the first
    // accepts.
    EXPECT_TRUE(delegate.openUrl(QUrl(QStringLiteral("brisvaner://auth"))));
    EXPECT_EQ(platform.calls, QStringList({"authUrl"}));

    platform.calls.clear();
    platform.authTakesUrl = false;
    // With both handlers declining, the call reports the URL as unhandled.
    EXPECT_FALSE(delegate.openUrl(QUrl(QStringLiteral("brisvaner://other"))));
    EXPECT_EQ(platform.calls, QStringList({"authUrl", "googleUrl"}));
}

TEST(AppDelegateTest, ForegroundAcknowledgementErrorIsOnlyPrinted)
{
    FakePlatform platform;
    AppDelegate delegate(platform);
    delegate.willPresentNotification(chatPush);
    EXPECT_EQ(platform.calls, QStringList({"ack"}));
    platform.pendingAck(AppError{QStringLiteral("Chat"), 500, QStringLiteral("kaputt")});
    // A failed acknowledgement in the foreground leaves no delayed work behind.
    EXPECT_FALSE(platform.scheduled);
}

TEST(AppDelegateTest, BackgroundPushEndsWithAcknowledgementResult)
{
    // Fresh objects for both outcomes keep the count and the stored callbacks of one run out of
    // the other.
    for (const bool failing : {false, true}) {
        FakePlatform platform;
        AppDelegate delegate(platform);
        Fetch fetch;
        delegate.didReceiveRemoteNotification(chatPush, fetch.handler());
        EXPECT_EQ(platform.scheduledMs, AppDelegate::backgroundFetchLimitMs);
        // Asserted, not expected, because the next statement calls it and an empty function would
        // throw.
        ASSERT_TRUE(platform.pendingAck);
        platform.pendingAck(failing ? std::optional<AppError>(AppError{QStringLiteral("Chat"), 500, {}})
                                    : std::nullopt);
        EXPECT_EQ(fetch.calls, 0) << "the result is handed on asynchronously";
        testing_support::drainEvents();
        platform.scheduled(); // the 8-second fallback comes later and does nothing
        testing_support::drainEvents();
        // Still one after the late time limit, so the first outcome wins and the handler is not
        // called twice.
        EXPECT_EQ(fetch.calls, 1);
        EXPECT_EQ(fetch.result, failing ? AppDelegate::FetchResult::Failed : AppDelegate::FetchResult::NewData);
    }
}

TEST(AppDelegateTest, BackgroundPushWithoutAnswerEndsWithNoDataAfterEightSeconds)
{
    FakePlatform platform;
    AppDelegate delegate(platform);
    Fetch fetch;
    delegate.didReceiveRemoteNotification(chatPush, fetch.handler());
    // Runs the stored time limit by hand, so the test does not wait for it.
    platform.scheduled();
    testing_support::drainEvents();
    EXPECT_EQ(fetch.result, AppDelegate::FetchResult::NoData);
    platform.pendingAck(std::nullopt); // too late: dropped
    testing_support::drainEvents();
    EXPECT_EQ(fetch.calls, 1);
    EXPECT_EQ(fetch.result, AppDelegate::FetchResult::NoData);
}

TEST(AppDelegateTest, OtherPushesEndAtOnceWithNoData)
{
    // An empty payload, a different type and a type that is a number instead of a string: none may
    // count as a chat message.
    const QVariantMap cases[] = {
        {},
        {{QStringLiteral("type"), QStringLiteral("post")}},
        {{QStringLiteral("type"), 7}},
    };
    for (const QVariantMap& payload : cases) {
        FakePlatform platform;
        AppDelegate delegate(platform);
        Fetch fetch;
        delegate.didReceiveRemoteNotification(payload, fetch.handler());
        // Checked without draining events: here the handler is called directly, unlike after an
        // acknowledgement.
        EXPECT_EQ(fetch.calls, 1);
        EXPECT_EQ(fetch.result, AppDelegate::FetchResult::NoData);
        EXPECT_FALSE(platform.calls.contains(QStringLiteral("ack")));
    }

    FakePlatform platform;
    // Uses a valid chat payload on purpose: a notification claimed by the auth service must end
    // before the chat handling, so no acknowledgement is logged.
    platform.authTakesNotification = true;
    AppDelegate delegate(platform);
    Fetch fetch;
    delegate.didReceiveRemoteNotification(chatPush, fetch.handler());
    EXPECT_EQ(fetch.result, AppDelegate::FetchResult::NoData);
    EXPECT_TRUE(platform.calls.isEmpty());
}
