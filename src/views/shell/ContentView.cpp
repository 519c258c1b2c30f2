/*
 * Lays out the main view: a sidebar of destinations beside a stack of their pages. The controller
 * holds the selection, so a click goes to it, and its signals lead back to refreshSelection() and
 * showDestination(). A page is built when first shown and kept in m_pages under the key identity()
 * gives it; m_pageContexts records the user and congregation it was built for, so that a change
 * discards it. Screens come from registered builders, or from a placeholder where there is none.
 * After a sign-out the pages are removed and none is built until a user is present again.
 */
#include "views/shell/ContentView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/components/Controls.h"
#include "views/menu/AppHelpView.h"
#include "views/menu/MenuView.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <map>

// --- Screens of other parts ------------------------------------------------------

namespace {

// A static inside the function is created on first use, so builders can be registered during
// static initialisation in whatever order that runs.
std::map<ShellScreen, ShellScreens::Builder>& builders()
{
    static std::map<ShellScreen, ShellScreens::Builder> map;
    return map;
}

// Holds the index into ContentController::destinations(). Header rows lack it, and that absence is
// how the code tells them apart.
constexpr int destinationRole = Qt::UserRole + 1;
// The count for the pill, filled by refreshBadges(); with 0 or no value no pill is drawn.
constexpr int badgeRole = Qt::UserRole + 2;

} // namespace

// A later builder replaces an earlier one for the same screen. Pages already built are not
// touched.
void ShellScreens::registerBuilder(ShellScreen screen, Builder builder)
{
    builders()[screen] = std::move(builder);
}

void ShellScreens::clearBuilders() { builders().clear(); }

// Without a default case the compiler can warn when a new screen has no title; the empty string is
// left for values outside the enum.
QString ShellScreens::title(ShellScreen screen)
{
    switch (screen) {
    case ShellScreen::Feed: return QStringLiteral("Feed");
    case ShellScreen::Calendar: return QStringLiteral("Kalender");
    case ShellScreen::DirectChats: return QStringLiteral("Chat");
    case ShellScreen::Communities: return QStringLiteral("Gruppen");
    case ShellScreen::Profile: return QStringLiteral("Mein Profil");
    case ShellScreen::Congregations: return QStringLiteral("Gemeinde beitreten");
    case ShellScreen::CongregationManagement: return QStringLiteral("Gemeinde verwalten");
    case ShellScreen::CongregationInfo: return QStringLiteral("Über deine Gemeinde");
    case ShellScreen::Feedback: return QStringLiteral("Feedback");
    case ShellScreen::Onboarding: return QStringLiteral("Willkommen");
    case ShellScreen::SignIn: return QStringLiteral("Anmelden");
    }
    return {};
}

// find() is used because operator[] would insert an entry for a screen nobody registered. An empty
// function counts as not registered. The placeholder has no parent, so the caller has to place it.
QWidget* ShellScreens::build(ShellScreen screen, const ScreenContext& context)
{
    const auto found = builders().find(screen);
    if (found != builders().end() && found->second)
        return found->second(context);
    auto* placeholder = new QWidget;
    placeholder->setWindowTitle(title(screen));
    auto* layout = new QVBoxLayout(placeholder);
    layout->addStretch();
    QLabel* heading = makeLabel(title(screen), Typography::font(TextStyle::Title2, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    QLabel* note = makeLabel(QStringLiteral("Dieser Bereich ist bald verfügbar."), Typography::font(TextStyle::Body),
                             TextRole::Secondary);
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addWidget(note);
    layout->addStretch();
    return placeholder;
}

// --- ContentView -------------------------------------------------------------------

namespace {

// A destination that is the root of a navigation stack of its own: its title
// inline (small) in the bar above it, as when the menu pushes the screen.
QWidget* withNavigationTitle(const QString& title, QWidget* screen)
{
    auto* page = new QWidget;
    page->setWindowTitle(title);
    fillWithThemedBackground(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* bar = makeLabel(title, Typography::font(TextStyle::Headline), TextRole::Primary);
    bar->setObjectName(QStringLiteral("navigationTitle"));
    bar->setAlignment(Qt::AlignCenter);
    bar->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(bar);
    // Adding the screen makes the page its parent, and stretch 1 gives it the height the title
    // leaves.
    layout->addWidget(screen, 1);
    return page;
}

// Draws a sidebar row with its symbol, and the badge pill at its trailing
// edge when the row has a count.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Only the height is set, 30 for a header and 34 for a destination; the width stays that of
    // the base class.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const bool header = !index.data(destinationRole).isValid();
        size.setHeight(header ? 30 : 34);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(8, 1, -8, -1);
        // A header is text alone and leaves early, so this branch needs a restore() of its own.
        if (!index.data(destinationRole).isValid()) {
            painter->setFont(Typography::font(TextStyle::Footnote, QFont::DemiBold));
            painter->setPen(AppTheme::textSecondary());
            painter->drawText(r.adjusted(8, 8, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
            painter->restore();
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(AppTheme::withOpacity(AppTheme::accent(), 0.18));
            painter->drawRoundedRect(r, 8, 8);
        }
        // The decoration role holds the name of a symbol, not an icon, so it is turned into a
        // pixmap by hand. At 18 pixels it is centred by starting 9 above the middle, and it spans
        // 10 to 28 from the left, 10 short of the text at 38.
        const QString symbol = index.data(Qt::DecorationRole).toString();
        painter->drawPixmap(r.left() + 10, r.center().y() - 9,
                            Icons::pixmap(symbol, AppTheme::accent(), 18, painter->device()->devicePixelRatioF()));
        QRect textRect = r.adjusted(38, 0, -8, 0);
        const int badge = index.data(badgeRole).toInt();
        if (badge > 0) {
            const QFont badgeFont = Typography::font(TextStyle::Caption, QFont::DemiBold);
            const QString number = QString::number(badge);
            // The digits get 12 pixels of room, but the pill never falls below 22, close to a
            // circle at its height of 20. Digits 8 wide give 20, raised to 22; digits 24 wide give
            // 36.
            const int width = qMax(22, QFontMetrics(badgeFont).horizontalAdvance(number) + 12);
            const QRect pill(r.right() - 8 - width, r.center().y() - 10, width, 20);
            painter->setPen(Qt::NoPen);
            painter->setBrush(AppTheme::accent());
            painter->drawRoundedRect(pill, 10, 10);
            painter->setFont(badgeFont);
            painter->setPen(Qt::black);
            painter->drawText(pill, Qt::AlignCenter, number);
            // Ends the title 6 pixels before the pill, so that the two do not overlap.
            textRect.setRight(pill.left() - 6);
        }
        painter->setFont(Typography::font(TextStyle::Body, selected ? QFont::DemiBold : QFont::Normal));
        painter->setPen(AppTheme::textDark());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        painter->restore();
    }
};

} // namespace

ContentView::ContentView(ContentController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sidebar(new QListWidget)
    , m_detail(new QStackedWidget)
{
    // The view becomes the controller's owner, so the controller is deleted with it and must not
    // be owned elsewhere.
    controller->setParent(this);
    // Remembered so that starting without a user is not taken for a sign-out.
    m_hadUser = controller->userId().has_value();

    // The sidebar lies on the surface colour, set off from the detail area.
    auto* sidebarPanel = new AppCard;
    sidebarPanel->setCornerRadius(0);
    sidebarPanel->setFill([] { return AppTheme::surface(); });
    sidebarPanel->setMinimumWidth(220);
    sidebarPanel->setMaximumWidth(320);
    auto* sidebarLayout = new QVBoxLayout(sidebarPanel);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    QLabel* title = makeLabel(QStringLiteral("Vantorell"), Typography::font(TextStyle::Title2, QFont::Bold));
    title->setContentsMargins(16, 16, 16, 8);
    sidebarLayout->addWidget(title);

    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setItemDelegate(new SidebarDelegate(m_sidebar));
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    const auto& list = ContentController::destinations();
    for (int i = 0; i < list.size(); ++i) {
        // The headers shift the rows, so a row number is not a destination: destination 0 sits in
        // row 1, and after the second header the row is the index plus 2. That is why the index is
        // stored on the item.
        if (i == 0 || i == ContentController::firstAccountDestination) {
            auto* header = new QListWidgetItem(i == 0 ? QStringLiteral("Gemeindeleben")
                                                      : QStringLiteral("Gemeinde & Konto"));
            // Without flags a header can be neither selected nor reached by keyboard.
            header->setFlags(Qt::NoItemFlags);
            m_sidebar->addItem(header);
        }
        auto* item = new QListWidgetItem(list[i].title);
        item->setData(Qt::DecorationRole, list[i].symbol);
        item->setData(destinationRole, i);
        m_sidebar->addItem(item);
    }
    sidebarLayout->addWidget(m_sidebar, 1);

    // The user's name and the tagline on a card at the foot of the sidebar.
    auto* foot = new AppCard;
    foot->setCornerRadius(12);
    auto* footLayout = new QVBoxLayout(foot);
    footLayout->setContentsMargins(14, 12, 14, 12);
    footLayout->setSpacing(4);
    m_name = makeLabel({}, Typography::font(TextStyle::Headline), TextRole::Primary);
    footLayout->addWidget(m_name);
    QLabel* tagline = makeLabel(QStringLiteral("Deine Gemeinde. Gemeinsam verbunden."),
                                Typography::font(TextStyle::Caption), TextRole::Secondary);
    tagline->setWordWrap(true);
    footLayout->addWidget(tagline);
    auto* footRow = new QVBoxLayout;
    footRow->setContentsMargins(12, 8, 12, 12);
    footRow->addWidget(foot);
    sidebarLayout->addLayout(footRow);

    auto* detailPanel = new QWidget;
    fillWithThemedBackground(detailPanel);
    auto* detailLayout = new QVBoxLayout(detailPanel);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->addWidget(m_detail);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(sidebarPanel);
    splitter->addWidget(detailPanel);
    // The detail side takes the extra width when the window grows; the sidebar keeps its own.
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({250, 950});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_sidebar->selectedItems();
        if (selected.isEmpty()) {
            refreshSelection(); // the selection cannot be cleared
            return;
        }
        // Only passes the choice on; the page is switched by the selectedTabChanged handler.
        m_controller->setSelectedTab(selected.first()->data(destinationRole).toInt());
    });
    connect(controller, &ContentController::selectedTabChanged, this, [this] {
        refreshSelection();
        showDestination();
    });
    connect(controller, &ContentController::badgesChanged, this, &ContentView::refreshBadges);
    // The profile carries the congregation, which is part of the page context, so a new profile
    // can outdate pages as well as the name.
    connect(controller, &ContentController::profileChanged, this, [this] {
        refreshProfile();
        showDestination();
    });
    // A sign-out is a missing user after one was present. If there never was one, m_signedOut
    // stays false and pages are still shown. A user who arrives later clears m_signedOut, and
    // building starts again.
    connect(controller, &ContentController::userIdChanged, this, [this] {
        m_signedOut = m_hadUser && !m_controller->userId();
        m_hadUser = m_hadUser || m_controller->userId().has_value();
        if (m_signedOut) {
            // The member signed out and this root is on its way out: its
            // screens go now, with their listeners, before the account's
            // rights are gone, and none is built again for nobody.
            for (const QString& key : m_pages.keys())
                removePage(key);
            return;
        }
        showDestination();
    });
    // These calls set the initial state, as the handlers above run only on later changes.
    refreshProfile();
    refreshBadges();
    refreshSelection();
    showDestination();
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. appeared() is meant for shows the program causes, and runs again for each of them.
    if (!event->spontaneous())
        m_controller->appeared();
}

// Headers are skipped, as they have no destination to ask the controller about.
void ContentView::refreshBadges()
{
    for (int row = 0; row < m_sidebar->count(); ++row) {
        QListWidgetItem* item = m_sidebar->item(row);
        const QVariant destination = item->data(destinationRole);
        if (destination.isValid())
            item->setData(badgeRole, m_controller->badge(destination.toInt()));
    }
}

// Brings the sidebar in line with the controller. If no row carries the shown destination, the
// selection stays as it was.
void ContentView::refreshSelection()
{
    const int shown = m_controller->shownDestination();
    for (int row = 0; row < m_sidebar->count(); ++row) {
        QListWidgetItem* item = m_sidebar->item(row);
        const QVariant destination = item->data(destinationRole);
        if (destination.isValid() && destination.toInt() == shown && !item->isSelected()) {
            // Without the blocker, itemSelectionChanged would send the choice straight back to the
            // controller.
            const QSignalBlocker block(m_sidebar);
            m_sidebar->setCurrentItem(item);
            item->setSelected(true);
        }
    }
}

// Until the menu page is built the lookup gives null and only the name is set. The cast needs the
// MenuView itself to be the page, so buildDestination() must return it unwrapped.
void ContentView::refreshProfile()
{
    m_name->setText(m_controller->sidebarName());
    if (auto* menu = qobject_cast<MenuView*>(m_pages.value(identity(4))))
        menu->setContext({m_controller->userId().value_or(QString()),
                          m_controller->profile() ? m_controller->profile()->churchId : std::nullopt,
                          m_controller->canEditChurchDetails(), m_controller->canManageMembers()});
}

// Chat and group keys include the user, such as direct-u1 for a user u1, so another user gets
// separate pages. The other keys are the bare number and stay the same across users.
QString ContentView::identity(int destination) const
{
    const QString user = m_controller->userId().value_or(QString());
    switch (destination) {
    case 2: return QStringLiteral("direct-") + user;
    case 3: return QStringLiteral("groups-") + user;
    default: return QString::number(destination);
    }
}

// A missing user or congregation becomes an empty string, so contexts can be compared without
// special cases.
ScreenContext ContentView::screenContext() const
{
    const auto& profile = m_controller->profile();
    return {m_controller->userId().value_or(QString()),
            profile && profile->churchId ? *profile->churchId : QString()};
}

// The number is an index into the destinations; 0 and numbers not listed lead to the feed. The
// result is not stored here: showDestination() keeps it and adds it to the stack.
QWidget* ContentView::buildDestination(int destination)
{
    const ScreenContext context = screenContext();
    switch (destination) {
    case 1: return ShellScreens::build(ShellScreen::Calendar, context);
    case 2: return ShellScreens::build(ShellScreen::DirectChats, context);
    case 3: return ShellScreens::build(ShellScreen::Communities, context);
    case 4: return new MenuView;
    case 5: return desktopContentWidth(ShellScreens::build(ShellScreen::Profile, context), 840);
    case 6: return desktopContentWidth(ShellScreens::build(ShellScreen::Congregations, context), 960);
    case 7: {
        auto* help = new AppHelpView;
        return withNavigationTitle(help->windowTitle(), desktopContentWidth(help, 900));
    }
    default: return desktopContentWidth(ShellScreens::build(ShellScreen::Feed, context), 960);
    }
}

// A key without a page is allowed: take() then gives null and nothing more happens. removeWidget()
// only takes the page out of the stack, and deleteLater() waits for the event loop, as the call
// may stem from a signal of that very page.
void ContentView::removePage(const QString& key)
{
    QWidget* page = m_pages.take(key);
    m_pageContexts.remove(key);
    if (!page)
        return;
    m_detail->removeWidget(page);
    page->deleteLater();
}

// Outdated pages are discarded before the wanted one is looked up; the other way round, a page for
// the former user or congregation could be shown again. Only the shown destination is rebuilt, the
// rest when they are next chosen.
void ContentView::showDestination()
{
    if (m_signedOut)
        return;
    const int destination = m_controller->shownDestination();
    // Screens of other parts are built for one user and congregation: when
    // either changes (the profile arrives after sign-in, another user signs
    // in, the member joins a congregation) they are built afresh.
    const ScreenContext context = screenContext();
    // The directory is the user's alone: joining a congregation keeps its
    // query and list.
    const QString directoryKey = identity(6);
    const ScreenContext userOnly{context.userId, QString()};
    // When user u1 joins congregation c1, the context goes from u1 with an empty string to u1 with
    // c1, and the feed is discarded. The directory is compared by u1 with an empty string before
    // and after, so it stays until the user changes.
    const auto contextOf = [&](const QString& key) { return key == directoryKey ? userOnly : context; };
    // keys() returns a copy, which is needed because removePage() changes the map during the loop.
    for (const QString& key : m_pageContexts.keys()) {
        if (m_pageContexts.value(key) != contextOf(key))
            removePage(key);
    }
    // The help opens with every answer closed each time it is chosen.
    const QString helpKey = identity(7);
    // With neither a current page nor a help page both sides are null, and removePage() finds
    // nothing to remove.
    if (destination != 7 && m_detail->currentWidget() == m_pages.value(helpKey))
        removePage(helpKey);

    const QString key = identity(destination);
    QWidget* page = m_pages.value(key);
    if (!page) {
        page = buildDestination(destination);
        m_pages.insert(key, page);
        // Menu and help get no context, so a new user or congregation does not discard them. The
        // menu receives its data through refreshProfile() instead.
        if (destination != 4 && destination != 7)
            m_pageContexts.insert(key, contextOf(key));
        m_detail->addWidget(page);
        // Must follow the insert above, because refreshProfile() finds the menu through m_pages.
        if (destination == 4)
            refreshProfile();
    }
    m_detail->setCurrentWidget(page);
}

// Null after a sign-out has emptied the stack.
QWidget* ContentView::currentScreen() const
{
    return m_detail->currentWidget();
}
