/*
 * Drives the root controller with hooks that only write down their calls, and checks which branch
 * it picks and which hooks run in what order. No window or services are needed. The user, the
 * onboarding flag, the appearance of the content and scene activation are fed in by hand. Tests
 * often clear the recorded list between steps, so that an expectation covers only the step before
 * it.
 */
#include "app/RootController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Records every call in order.
class RecordingHooks : public SessionHooks {
public:
    // The entries are labels and not the method names: startPermissionListener() appears as
    // "startListening", for example.
    QStringList calls;
    void startPermissionListener() override { calls << QStringLiteral("startListening"); }
    void stopPermissionListener() override { calls << QStringLiteral("stopListening"); }
    void syncAllCaches() override { calls << QStringLiteral("syncAll"); }
    void resetAllCaches() override { calls << QStringLiteral("resetAllCaches"); }
    // A call without a user is recorded as "autoSaver:none", which keeps it distinct from no call
    // at all.
    void startMediaAutoSaver(const std::optional<QString>& userId) override
    {
        calls << QStringLiteral("autoSaver:") + userId.value_or(QStringLiteral("none"));
    }
};

const std::optional<QString> none = std::nullopt;
const std::optional<QString> userA = QStringLiteral("userA");
const std::optional<QString> userB = QStringLiteral("userB");

} // namespace

TEST(RootControllerTest, DecisionTable)
{
    struct Case {
        bool onboarded;
        bool signedIn;
        RootBranch expected;
    };
    // Unfinished onboarding decides alone, even for a signed-in user. Only after it does the
    // sign-in choose between the content and the sign-in screen.
    const Case cases[] = {
        {false, true, RootBranch::Onboarding},
        {false, false, RootBranch::Onboarding},
        {true, true, RootBranch::Content},
        {true, false, RootBranch::SignIn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RootController::decide(c.onboarded, c.signedIn), c.expected) << c.onboarded << c.signedIn;
}

TEST(RootControllerTest, UserChangesRunHooksInOrder)
{
    struct Case {
        const char* name;
        std::optional<QString> from;
        std::optional<QString> to;
        QStringList expected;
    };
    // When a user leaves, listening stops and the caches are reset before anything starts for the
    // next one, so userB does not begin with the caches of userA. The auto saver comes last in
    // each change, and setting the same user again runs nothing.
    const Case cases[] = {
        {"sign-in", none, userA, {"startListening", "syncAll", "autoSaver:userA"}},
        {"switch", userA, userB,
         {"stopListening", "resetAllCaches", "startListening", "syncAll", "autoSaver:userB"}},
        {"sign-out", userA, none, {"stopListening", "resetAllCaches", "autoSaver:none"}},
        {"same user", userA, userA, {}},
    };
    for (const Case& c : cases) {
        // Declared before the controller that uses it, so it is destroyed after it.
        RecordingHooks hooks;
        RootController root(hooks, true);
        root.setCurrentUserId(c.from);
        root.contentShown();
        // The starting user and the first appearance record calls of their own. Clearing them
        // leaves only the change from one user to the other.
        hooks.calls.clear();
        root.setCurrentUserId(c.to);
        EXPECT_EQ(hooks.calls, c.expected) << c.name;
    }
}

TEST(RootControllerTest, AppearanceStartsSessionOnceWhetherUserCameBeforeOrAfter)
{
    RecordingHooks early;
    RootController before(early, true);
    before.setCurrentUserId(userA); // known before the window shows: no id-change hook yet
    EXPECT_TRUE(early.calls.isEmpty());
    before.contentShown();
    // The second appearance adds nothing: the list below holds each call once.
    before.contentShown();
    EXPECT_EQ(early.calls, QStringList({"autoSaver:userA", "startListening", "syncAll"}));

    RecordingHooks late;
    RootController after(late, true);
    // Without a user, the first appearance only calls the auto saver with none. Listening and
    // syncing follow when userA arrives, and the auto saver is then called again with the id. When
    // the user is known beforehand, the auto saver comes first instead.
    after.contentShown();
    after.setCurrentUserId(userA);
    EXPECT_EQ(late.calls, QStringList({"autoSaver:none", "startListening", "syncAll", "autoSaver:userA"}));
}

TEST(RootControllerTest, SceneActivationRestartsAutoSaverForCurrentUser)
{
    RecordingHooks hooks;
    RootController root(hooks, true);
    root.contentShown();
    hooks.calls.clear();
    root.sceneActivated();
    root.setCurrentUserId(userA);
    // Drops what the activation without a user and the sign-in recorded. The next activation must
    // then call the auto saver alone, with no new listening or syncing.
    hooks.calls.clear();
    root.sceneActivated();
    EXPECT_EQ(hooks.calls, QStringList({"autoSaver:userA"}));
}

TEST(RootControllerTest, BranchChangesOnlyWhenTheDecisionChanges)
{
    RecordingHooks hooks;
    RootController root(hooks, false);
    QSignalSpy spy(&root, &RootController::branchChanged);
    EXPECT_EQ(root.branch(), RootBranch::Onboarding);

    // Signing in part-way through the onboarding keeps the flow on screen.
    root.setCurrentUserId(userA);
    // Onboarding is unfinished, so the decision is the same with and without a user, and no signal
    // is sent.
    EXPECT_EQ(spy.count(), 0);

    root.setHasCompletedOnboarding(true);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.last().first().value<RootBranch>(), RootBranch::Content);

    // A user switch keeps the signed-in root.
    root.setCurrentUserId(userB);
    // Going from userA to userB leaves both inputs of the decision as they were, onboarded and
    // signed in, so the count stays at 1.
    EXPECT_EQ(spy.count(), 1);

    root.setCurrentUserId(none);
    EXPECT_EQ(root.branch(), RootBranch::SignIn);

    // Registration stores the flag false and signs in: onboarding again.
    root.setHasCompletedOnboarding(false);
    root.setCurrentUserId(userA);
    EXPECT_EQ(root.branch(), RootBranch::Onboarding);
    // The three signals are for Content, SignIn and Onboarding. Clearing the flag already leads
    // back to onboarding, so the sign-in after it adds none.
    EXPECT_EQ(spy.count(), 3);
}
