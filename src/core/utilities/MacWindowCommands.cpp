/*
 * Builds the navigation menu and prepares windows and their backgrounds. The constructor creates
 * the actions in destination order, install puts them into a menu, and setSelection supplies the
 * function they call. Actions look that function up when triggered, so it can be replaced without
 * rebuilding the menu.
 */
#include "core/utilities/MacWindowCommands.h"

#include "core/theme/ActionText.h"
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

MacNavigationCommands::MacNavigationCommands(QObject* parent)
    : QObject(parent)
{
    static const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5};
    // The index serves as both destination and position in `digits`, so the two lists must keep
    // the same length.
    for (int i = 0; i < destinations.size(); ++i)
        addCommand(destinations[i], i)->setShortcut(QKeySequence(Qt::CTRL | digits[i]));
    // The order of these calls must follow the destination constants: action() and install() use a
    // command's position in m_actions as its destination.
    addCommand(QStringLiteral("Mein Profil"), profileDestination)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addCommand(QStringLiteral("Gemeinde beitreten"), joinDestination);
    addCommand(QStringLiteral("Hilfe & Support"), helpDestination);
    setSelection({});
}

QAction* MacNavigationCommands::addCommand(const QString& title, int destination)
{
    auto* action = new QAction(ActionText::escaped(title), this);
    connect(action, &QAction::triggered, this, [this, destination] {
        if (m_selection)
            m_selection(destination);
    });
    m_actions.append(action);
    return action;
}

QMenu* MacNavigationCommands::install(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("Gemeinde"));
    for (int i = 0; i < m_actions.size(); ++i) {
        if (i == profileDestination)
            menu->addSeparator();
        menu->addAction(m_actions[i]);
    }
    return menu;
}

void MacNavigationCommands::setSelection(Selection selection)
{
    m_selection = std::move(selection);
    for (QAction* action : std::as_const(m_actions))
        action->setEnabled(bool(m_selection));
}

void configureMacWindow(QWidget* window)
{
    window->setMinimumSize(900, 640);
    window->setWindowTitle(QStringLiteral("Vantorell"));
}

QWidget* desktopWelcomeLayout(QWidget* content)
{
    QWidget* wrapper = desktopContentWidth(content, 560);
    fillWithThemedBackground(wrapper);
    return wrapper;
}

void fillWithThemedBackground(QWidget* widget)
{
    widget->setAutoFillBackground(true);
    const auto apply = [widget] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, AppTheme::background());
        widget->setPalette(palette);
    };
    // Sets the current colour at once, as the signal only reports later changes. With the widget
    // as context, the connection ends when the widget is destroyed.
    apply();
    QObject::connect(&AppTheme::shared(), &AppTheme::appearanceChanged, widget, apply);
}
