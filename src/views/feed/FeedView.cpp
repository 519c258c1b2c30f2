/*
 * Shows the congregation's feed: a title bar with bell and compose buttons above a stack of
 * loading, post list and two empty pages. FeedViewState holds the data; its changed signal runs
 * refresh(), which pushes posts, footer, badge and page choice into the widgets. Scrolling and row
 * changes go the other way, through checkVisibleTail(), which reports the last post once it is on
 * screen. With an AuthService, loading starts on first show and again when the user or
 * congregation changes. One header widget moves between the column and the list, depending on the
 * page shown.
 */
#include "views/feed/FeedView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "views/auth/AuthControls.h"
#include "views/components/AppEmptyState.h"
#include "views/components/Controls.h"
#include "views/feed/FeedPostList.h"
#include "views/feed/ChurchFeedExtras.h"
#include "views/feed/FeedRoutes.h"
#include "views/feed/NotificationsSheet.h"
#include "views/feed/ShareSheet.h"

#include <QHBoxLayout>
#include <QListView>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// --- Bell

FeedBellButton::FeedBellButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Benachrichtigungen"));
    setFocusPolicy(Qt::TabFocus);
}

void FeedBellButton::setCount(int count)
{
    // refresh() passes the count on every state change, so an equal value must not cost a repaint.
    if (m_count == count)
        return;
    m_count = count;
    setAccessibleDescription(badgeText());
    update();
}

void FeedBellButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect bellRect(width() / 2 - 11, height() / 2 - 11, 22, 22);
    p.drawPixmap(bellRect, Icons::pixmap(QStringLiteral("bell"), AppTheme::textDark(), 22, devicePixelRatioF()));
    if (m_count <= 0)
        return;
    // The badge sits 7 points right and 7 up of the bell's top-right corner:
    // a 16-point circle, drawn out to a capsule around the text when the
    // text ("9+") is wider than the circle holds.
    const QFont font = Typography::systemFont(9, QFont::Bold);
    // The text gets 3 px of padding on each side, with 16 px as the floor: a text 8 px wide keeps
    // the circle, one 14 px wide gives a 20 px capsule.
    const qreal width = std::max<qreal>(16, QFontMetricsF(font).horizontalAdvance(badgeText()) + 6);
    // The offsets add up to +3, so the badge's centre stays 3 px right of bellRect.right()
    // whatever its width, and a wider capsule grows equally to both sides. Its top is 3 px above
    // the bell.
    const QRectF badge(bellRect.right() - 8 + 7 - 8 + 4 + 8 - width / 2, bellRect.top() - 7 + 4, width, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    // The shadow is the badge moved down 1 px and grown by half a pixel on each side, hence 17 px
    // high with a radius of 8.5.
    p.drawRoundedRect(badge.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5), 8.5, 8.5);
    p.setBrush(AppTheme::accent());
    p.drawRoundedRect(badge, 8, 8);
    p.setPen(QPen(QColor(0, 0, 0, 64), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(badge, 8, 8);
    p.setPen(Qt::black);
    p.setFont(font);
    p.drawText(badge, Qt::AlignCenter, badgeText());
}

// --- Screen

namespace {

// Lays its one widget out in a card's slot of the list: as wide as a card's
// row (FeedPostListView::cardRect), centred. The extras' own 16 px side
// margin then matches the inset of a card's face within that slot.
class CardSlotLayout : public QLayout {
public:
    explicit CardSlotLayout(QWidget* parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~CardSlotLayout() override { delete m_item; }
    void addItem(QLayoutItem* item) override
    {
        // The layout owns its item and holds just one, so a second add deletes the first item.
        delete m_item;
        m_item = item;
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem* takeAt(int index) override
    {
        if (index != 0)
            return nullptr;
        // Ownership passes to the caller; clearing m_item keeps the destructor from deleting the
        // item as well.
        return std::exchange(m_item, nullptr);
    }
    QSize sizeHint() const override { return m_item ? m_item->sizeHint() : QSize(); }
    // The minimum width is reported as 0 so that the content cannot stop the window or list from
    // getting narrower; only the height is binding.
    QSize minimumSize() const override { return m_item ? QSize(0, m_item->minimumSize().height()) : QSize(); }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return m_item && m_item->hasHeightForWidth(); }
    // The item is asked for its height at the slot's width, not the row's. In a wide row the full
    // width would give too small a height for wrapping content.
    int heightForWidth(int width) const override { return m_item ? m_item->heightForWidth(slotWidth(width)) : -1; }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        if (!m_item)
            return;
        const int width = slotWidth(rect.width());
        // Half of the leftover width goes to the left: a slot 680 px wide in a row of 1000 px
        // starts 160 px in.
        m_item->setGeometry(QRect(rect.left() + (rect.width() - width) / 2, rect.top(), width, rect.height()));
    }

private:
    // Asks the list itself for the card width, so the header stays aligned if the card rule
    // changes. The height of 1 is a dummy, as only the width is read.
    static int slotWidth(int rowWidth) { return FeedPostListView::cardRect(QRect(0, 0, rowWidth, 1)).width(); }
    QLayoutItem* m_item = nullptr;
};

class ComposeButton : public QAbstractButton {
public:
    explicit ComposeButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Beitrag erstellen"));
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::surface());
        p.drawEllipse(rect());
        // An 18 px icon with 7 px on each side fills the fixed 32 px button.
        p.drawPixmap(QRect(7, 7, 18, 18),
                     Icons::pixmap(QStringLiteral("plus"), AppTheme::textDark(), 18, devicePixelRatioF()));
    }
};

QWidget* messagePage(const QString& text)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* label = makeLabel(text, Typography::font(TextStyle::Body));
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}

} // namespace

FeedView::FeedView(AuthService& auth, PermissionManager& permissions, int pageSize, QWidget* parent)
    : QWidget(parent)
    , m_service(nullptr)
    , m_auth(&auth)
    , m_permissions(&permissions)
{
    AuthService* a = &auth;
    // The session is read from the AuthService at each call instead of being copied once, so the
    // state sees a later sign-in or profile. A missing profile or user leaves the matching field
    // unset.
    m_state = new FeedViewState(
        [a] {
            FeedSession s;
            if (a->userProfile())
                s.churchId = a->userProfile()->churchId;
            if (a->currentUser())
                s.uid = a->uid();
            return s;
        },
        pageSize, nullptr, nullptr, {}, {}, this);
    PermissionManager* p = &permissions;
    // Must be set before build(), whose closing refresh() already asks it.
    m_canPostNews = [p] { return p->canPostNews(); };
    build();
    connect(p, &PermissionManager::canPostNewsChanged, this, &FeedView::refresh);
    // Both auth signals end here. The feed restarts only if it was started and the user or
    // congregation differs from the one being loaded; otherwise just the header is brought up to
    // date.
    const auto follow = [this] {
        if (m_started && taskKey() != m_taskKey)
            startTask();
        else
            placeHeader();
    };
    connect(a, &AuthService::currentUserChanged, this, follow);
    connect(a, &AuthService::userProfileChanged, this, follow);
}

// Takes a ready-made state, which must not be null and becomes a child of this view. An empty
// canPostNews counts as not allowed to post.
FeedView::FeedView(FeedViewState* state, std::function<bool()> canPostNews, DatabaseService* service,
                   QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_canPostNews(std::move(canPostNews))
    , m_service(service)
{
    m_state->setParent(this);
    build();
}

// The state is a child object and is deleted only after this body has run, so it can still be
// stopped here.
FeedView::~FeedView() { m_state->stop(); }

// Identifies the session a feed run belongs to, for example "u1_c1". Missing parts become empty,
// so with neither the key is "_".
QString FeedView::taskKey() const
{
    const FeedSession s = m_state->session();
    return s.uid.value_or(QString()) + QLatin1Char('_') + s.churchId.value_or(QString());
}

void FeedView::paintEvent(QPaintEvent* event)
{
    // Filled in bands: one fill of a whole screen is split over the painting
    // threads, and waking them costs more than the fill.
    constexpr int kBand = 64;
    QPainter painter(this);
    const QBrush background = palette().brush(backgroundRole());
    for (const QRect& rect : event->region()) {
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. A rectangle 100 px
        // high from 0 gives bands of 64 and 36 px. The bands must cover the whole region, because
        // an opaque widget is not erased beforehand.
        for (int y = rect.top(); y <= rect.bottom(); y += kBand)
            painter.fillRect(QRect(rect.left(), y, rect.width(), std::min(kBand, rect.bottom() + 1 - y)), background);
    }
}

void FeedView::build()
{
    setObjectName(QStringLiteral("feedView"));
    // The background is painted here (paintEvent), under the transparent list.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(20, 16, 20, 8);
    bar->addWidget(makeLabel(QStringLiteral("Gemeinde-Feed"), Typography::font(TextStyle::LargeTitle)));
    bar->addStretch();
    m_bell = new FeedBellButton(this);
    bar->addWidget(m_bell);
    bar->addSpacing(16);
    m_compose = new ComposeButton(this);
    bar->addWidget(m_compose);
    m_column->addLayout(bar);

    // The pages are added in the order of the values FeedViewState::body() returns, since
    // refresh() casts that value to the page index: 0 loading, 1 posts, 2 empty with posting, 3
    // empty read only. Page 1 is also tested by number in placeHeader() and checkVisibleTail().
    m_body = new QStackedWidget(this);
    // Loading.
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    auto* spinner = new AuthUi::ProgressSpinner(AppTheme::accent(), loading);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    loading->setMinimumHeight(220);
    m_body->addWidget(loading);
    // Posts.
    m_list = new FeedPostListView(m_service);
    m_list->verticalScrollBar()->setSingleStep(24);
    m_list->setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    m_body->addWidget(m_list);
    // Empty, may post.
    auto* emptyPost = new QWidget;
    auto* emptyPostLayout = new QVBoxLayout(emptyPost);
    emptyPostLayout->setContentsMargins(24, 24, 24, 24);
    emptyPostLayout->addWidget(new AppEmptyState(
                                   QStringLiteral("newspaper"), QStringLiteral("Noch keine Beiträge"),
                                   QStringLiteral("Teile Neuigkeiten, Bilder oder eine wichtige Information mit deiner Gemeinde."),
                                   QStringLiteral("Beitrag erstellen"), [this] { openCreatePost(); }),
                               0, Qt::AlignHCenter);
    emptyPostLayout->addStretch();
    m_body->addWidget(emptyPost);
    // Empty, read only.
    auto* emptyRead = new QWidget;
    auto* emptyReadLayout = new QVBoxLayout(emptyRead);
    emptyReadLayout->setContentsMargins(24, 24, 24, 24);
    emptyReadLayout->setSpacing(12);
    auto* symbol = new QLabel;
    symbol->setPixmap(Icons::pixmap(QStringLiteral("newspaper"), AppTheme::textSecondary(), 40, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignHCenter);
    emptyReadLayout->addWidget(symbol);
    auto* title = makeLabel(QStringLiteral("Noch keine Beiträge"), Typography::font(TextStyle::Headline));
    title->setAlignment(Qt::AlignHCenter);
    emptyReadLayout->addWidget(title);
    auto* message = makeLabel(QStringLiteral("Es wurden noch keine Beiträge in diesem Feed veröffentlicht."),
                              Typography::font(TextStyle::Subheadline), TextRole::Secondary);
    message->setAlignment(Qt::AlignHCenter);
    message->setWordWrap(true);
    emptyReadLayout->addWidget(message);
    emptyReadLayout->addStretch();
    emptyRead->setMinimumHeight(240);
    m_body->addWidget(emptyRead);
    // The stretch gives the pages all height left by the bar and by a header placed between them.
    m_column->addWidget(m_body, 1);

    connect(m_bell, &QAbstractButton::clicked, this, [this] { openNotifications(); });
    connect(m_compose, &QAbstractButton::clicked, this, [this] { openCreatePost(); });
    connect(m_state, &FeedViewState::changed, this, &FeedView::refresh);
    connect(m_state, &FeedViewState::badgeChanged, m_bell, &FeedBellButton::setCount);
    // The tail can come into view by scrolling or by rows changing without a scroll, so both
    // signals are followed.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &FeedView::checkVisibleTail);
    connect(m_list, &PaintedListView::visibleRowsChanged, this, &FeedView::checkVisibleTail);
    // Fills the widgets from the state as it is now, without waiting for its first signal.
    refresh();
}

int FeedView::shownBody() const { return m_body->currentIndex(); }

FeedPostListModel& FeedView::listModel() { return m_list->listModel(); }

void FeedView::refresh()
{
    const bool canPost = m_canPostNews && m_canPostNews();
    m_compose->setVisible(canPost);
    m_bell->setCount(m_state->notificationsUnreadCount());
    // The order matters from here on: the rows are set before their page is shown, and
    // placeHeader() and checkVisibleTail() both read the current page, so they come last.
    m_list->setPosts(m_state->posts(), m_state->footer());
    m_body->setCurrentIndex(int(m_state->body(canPost)));
    placeHeader();
    checkVisibleTail();
}

// Creates the header at the first session with a congregation, then keeps that widget and only
// moves it. Without a congregation it is hidden where it is. Repeated calls are harmless, since
// each move is made only if the header is not yet in its place.
void FeedView::placeHeader()
{
    const FeedSession s = m_state->session();
    if (!s.churchId) {
        if (m_header)
            m_header->hide();
        return;
    }
    if (!m_header) {
        // The tiles line up with the cards below them.
        m_extras = new ChurchFeedExtras(*s.churchId, new ChurchFeedExtrasStore(m_state->database()));
        m_header = new QWidget(this);
        auto* slot = new CardSlotLayout(m_header);
        slot->addWidget(m_extras);
    }
    m_extras->setChurchId(*s.churchId);
    // Above the posts the tiles are the list's first row and scroll with
    // the posts; above the loading or empty state they head the column.
    const bool inList = m_body->currentIndex() == 1;
    if (inList && m_list->header() != m_header) {
        // The column has to let go of the widget before the list takes it over, or two owners
        // would set its geometry.
        m_column->removeWidget(m_header);
        m_list->setHeader(m_header);
    } else if (!inList && m_column->indexOf(m_header) < 0) {
        if (m_list->header() == m_header)
            m_list->setHeader(nullptr);
        // The list hands the header back without a parent; inserting it gives it this view as
        // parent again. Index 1 is the place between the bar and the pages.
        m_column->insertWidget(1, m_header);
    }
    m_header->show();
}

// Tells the state that the last post is on screen, even if only partly. Does nothing without posts
// or while another page is shown.
void FeedView::checkVisibleTail()
{
    const int count = int(m_state->posts().size());
    if (count == 0 || m_body->currentIndex() != 1)
        return;
    // postRow() allows for the header row: with 10 posts the last one is row 9, or row 10 below a
    // header.
    const QRect last = m_list->rowRect(m_list->listModel().postRow(count - 1));
    // Any overlap with the viewport counts: at a viewport height of 800, a top of 799 is visible
    // and one of 800 is not.
    if (last.isValid() && last.top() < m_list->viewport()->height() && last.bottom() >= 0)
        m_state->postAppeared(count - 1);
}

void FeedView::startTask()
{
    m_started = true;
    // The key is stored before anything is started, so an auth signal arriving during the calls
    // below compares against this session and does not start it a second time.
    m_taskKey = taskKey();
    if (m_permissions)
        m_permissions->startListening();
    m_state->startFeedFlow();
    m_state->checkForUnreadNotifications();
}

void FeedView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loading waits for the first show; m_started keeps later shows from starting it again.
    if (!m_started && m_auth)
        startTask();
    // Rows may have been set while the view was hidden, so the tail is checked again on every
    // show.
    checkVisibleTail();
}

void FeedView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

QWidget* FeedView::openCreatePost()
{
    const FeedSession s = m_state->session();
    // The composer needs both ids; if either is unset, a message page takes its place in the same
    // sheet.
    QWidget* content = s.churchId && s.uid ? FeedRoutes::buildCreatePost(*s.churchId, *s.uid, nullptr)
                                           : messagePage(QStringLiteral("Fehler beim Laden des Profils."));
    presentSheet(this, content, QStringLiteral("Neuer Beitrag"), {600, 680});
    return content;
}

QWidget* FeedView::openNotifications()
{
    const FeedSession s = m_state->session();
    QWidget* content = nullptr;
    if (s.churchId) {
        // The congregation is fixed when the sheet is opened, while the uid is looked up through
        // this view at each call.
        content = new NotificationsSheet(new NotificationsSheetState(
            *s.churchId, [this] { return m_state->session().uid.value_or(QString()); }, m_state->database(), m_state->service()));
    } else {
        content = messagePage(QStringLiteral("Keine Gemeinde zugeordnet."));
    }
    presentSheet(this, content, QStringLiteral("Benachrichtigungen"), {560, 720});
    // The tap is reported to the state in either case, also when only the message page was shown.
    m_state->bellTapped();
    return content;
}
