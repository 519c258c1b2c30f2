#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The menu "Gemeinde" of the main window: one command per sidebar
// destination, with keyboard shortcuts. The signed-in root hands its
// selection over as a write function (the "focused destination"); while none
// is set (onboarding, sign-in) every command is disabled and its shortcut
// does nothing.
class MacNavigationCommands : public QObject {
    Q_OBJECT
public:
    // Titles of the destinations 0 to 4, each with Ctrl+<position + 1>.
    static inline const QStringList destinations = {
        QStringLiteral("Feed"), QStringLiteral("Kalender"), QStringLiteral("Chat"),
        QStringLiteral("Gruppen"), QStringLiteral("Menü"),
    };
    // Destinations behind the separator.
    static constexpr int profileDestination = 5;
    static constexpr int joinDestination = 6;
    static constexpr int helpDestination = 7;

    using Selection = std::function<void(int destination)>;

    explicit MacNavigationCommands(QObject* parent = nullptr);

    // Adds the menu "Gemeinde" with every command to `bar`.
    QMenu* install(QMenuBar* bar);

    // The focused root's selection; an empty function clears it.
    void setSelection(Selection selection);
    bool hasSelection() const { return bool(m_selection); }

    // The command that selects `destination` (0 to 7).
    QAction* action(int destination) const { return m_actions.value(destination); }

private:
    QAction* addCommand(const QString& title, int destination);

    QList<QAction*> m_actions;
    Selection m_selection;
};

// Gives a window its minimum size (900 × 640) and the product's title.
void configureMacWindow(QWidget* window);

// The welcome column of the onboarding flow and the sign-in screen: `content`
// at most 560 points wide, centred in the window on the themed background.
// Returns the wrapper, which owns `content`.
QWidget* desktopWelcomeLayout(QWidget* content);

// Fills `widget` with AppTheme.background, following appearance changes.
void fillWithThemedBackground(QWidget* widget);
