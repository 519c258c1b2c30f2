#pragma once

#include "viewmodels/shell/ContentController.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QStackedWidget;

// The screens the shell places but other parts of the app build. Until a
// builder is registered for one, a plain placeholder stands in for it.
enum class ShellScreen {
    Feed, Calendar, DirectChats, Communities, Profile, Congregations, CongregationManagement, CongregationInfo,
    Feedback, Onboarding, SignIn,
};

// What a screen is built for: the signed-in user and the congregation.
struct ScreenContext {
    QString userId;
    QString churchId;
    bool operator==(const ScreenContext&) const = default;
};

namespace ShellScreens {
using Builder = std::function<QWidget*(const ScreenContext&)>;
void registerBuilder(ShellScreen screen, Builder builder);
// Forgets every registered builder: the screens go back to placeholders.
void clearBuilders();
// The registered screen, or the placeholder titled with the screen's name.
QWidget* build(ShellScreen screen, const ScreenContext& context);
QString title(ShellScreen screen);
} // namespace ShellScreens

// The content of the window while a user is signed in: a sidebar of eight
// destinations in two sections, with unread badges and the user's name at
// its foot, and the selected destination's screen beside it.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(ContentController* controller, QWidget* parent = nullptr);

    ContentController& controller() { return *m_controller; }
    QListWidget* sidebar() const { return m_sidebar; }
    // The screen shown for the current destination.
    QWidget* currentScreen() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshBadges();
    void refreshSelection();
    void refreshProfile();
    void showDestination();
    QString identity(int destination) const;
    ScreenContext screenContext() const;
    QWidget* buildDestination(int destination);
    void removePage(const QString& key);

    ContentController* m_controller;
    QListWidget* m_sidebar;
    QLabel* m_name;
    QStackedWidget* m_detail;
    QHash<QString, QWidget*> m_pages;
    // The context each page of another part was built for.
    QHash<QString, ScreenContext> m_pageContexts;
    bool m_hadUser = false;
    // The member signed out: the root goes, nothing is built for nobody.
    bool m_signedOut = false;
};
