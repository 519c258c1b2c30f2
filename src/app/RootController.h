#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The services the shell starts and stops as the signed-in user changes: the
// permission listener, the local caches and the chat-media auto-saver.
class SessionHooks {
public:
    virtual ~SessionHooks() = default;
    virtual void startPermissionListener() = 0;
    virtual void stopPermissionListener() = 0;
    virtual void syncAllCaches() = 0;
    virtual void resetAllCaches() = 0;
    virtual void startMediaAutoSaver(const std::optional<QString>& userId) = 0;
};

// The root of the window.
enum class RootBranch { Onboarding, Content, SignIn };

// The root decision and the hooks that tie the signed-in user to the session
// services. Plain state: the window feeds it the onboarding flag, the user id
// and its own appearance, and rebuilds its root on `branchChanged`, which is
// emitted only when the branch itself changes (so an onboarding flow stays on
// screen when a user signs in part-way through it).
class RootController : public QObject {
    Q_OBJECT
public:
    static RootBranch decide(bool hasCompletedOnboarding, bool signedIn);

    explicit RootController(SessionHooks& hooks, bool hasCompletedOnboarding = false,
                            QObject* parent = nullptr);

    RootBranch branch() const { return m_branch; }
    const std::optional<QString>& currentUserId() const { return m_userId; }
    bool hasCompletedOnboarding() const { return m_onboarded; }

    void setHasCompletedOnboarding(bool completed);
    // The uid of the signed-in account, none while signed out. Once the
    // content is shown, a change runs the user-change hook and restarts the
    // auto-saver with the new id.
    void setCurrentUserId(const std::optional<QString>& userId);
    // The window content came on screen for the first time: starts the
    // auto-saver and, for a signed-in user, the permission listener and the
    // cache sync. Later calls do nothing.
    void contentShown();
    // The app became active again: restarts the auto-saver for the current id.
    void sceneActivated();

signals:
    void branchChanged(RootBranch branch);

private:
    void redecide();

    SessionHooks& m_hooks;
    bool m_onboarded;
    std::optional<QString> m_userId;
    bool m_shown = false;
    RootBranch m_branch;
};
