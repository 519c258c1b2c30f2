/*
 * Derives the window's root from the onboarding flag and the user id, and drives the session hooks
 * when the id changes. The permission listener and the caches are left alone until `contentShown`
 * has run, which then catches up for a user set earlier.
 */
#include "app/RootController.h"

RootBranch RootController::decide(bool hasCompletedOnboarding, bool signedIn)
{
    if (!hasCompletedOnboarding)
        return RootBranch::Onboarding;
    return signedIn ? RootBranch::Content : RootBranch::SignIn;
}

RootController::RootController(SessionHooks& hooks, bool hasCompletedOnboarding, QObject* parent)
    : QObject(parent)
    , m_hooks(hooks)
    , m_onboarded(hasCompletedOnboarding)
    , m_branch(decide(hasCompletedOnboarding, false))
{
}

void RootController::setHasCompletedOnboarding(bool completed)
{
    if (completed == m_onboarded)
        return;
    m_onboarded = completed;
    redecide();
}

void RootController::setCurrentUserId(const std::optional<QString>& userId)
{
    if (userId == m_userId)
        return;
    const std::optional<QString> old = std::exchange(m_userId, userId);
    // From user A to user B this stops and resets for A, starts and syncs for B, then hands B to
    // the auto-saver. Signing out does only the first half and passes on an empty id.
    if (m_shown) {
        if (old) {
            m_hooks.stopPermissionListener();
            m_hooks.resetAllCaches();
        }
        if (m_userId) {
            m_hooks.startPermissionListener();
            m_hooks.syncAllCaches();
        }
        m_hooks.startMediaAutoSaver(m_userId);
    }
    redecide();
}

void RootController::contentShown()
{
    if (m_shown)
        return;
    m_shown = true;
    m_hooks.startMediaAutoSaver(m_userId);
    if (m_userId) {
        m_hooks.startPermissionListener();
        m_hooks.syncAllCaches();
    }
}

void RootController::sceneActivated()
{
    m_hooks.startMediaAutoSaver(m_userId);
}

void RootController::redecide()
{
    const RootBranch branch = decide(m_onboarded, m_userId.has_value());
    if (branch == m_branch)
        return;
    // Stored before the signal, since `MainWindow::buildRoot`, which the signal runs, leads to
    // another read of `branch()`.
    m_branch = branch;
    emit branchChanged(branch);
}
