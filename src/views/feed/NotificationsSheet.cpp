/*
 * Builds the notifications sheet once and then only refills it. The state object holds the data:
 * showing the sheet starts a fetch, each changed signal runs refresh(), and that hands the new
 * lists to the models, whose delegates paint the rows. Taps go the other way: a row click pushes a
 * page onto an inner stack, and a pill tap travels from the delegate through the request model
 * back to the state. The status rows are plain widgets, thrown away and built again on each
 * refresh. Hiding or destroying the sheet calls the state's disappear().
 */
#include "views/feed/NotificationsSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "platform/auth/AuthClient.h"
#include "services/DatabaseService.h"
#include "views/auth/AuthControls.h"
#include "views/chat/ChatActionSheets.h"
#include "views/components/Controls.h"
#include "views/feed/InlinePostCard.h"
#include "views/feed/NotificationsSheetLists.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QColor groupedBackground() { return AppTheme::isDark() ? QColor(0, 0, 0) : QColor(0xF2, 0xF2, 0xF7); }
QColor secondaryGrouped() { return AppTheme::system(SystemColor::SecondaryGroupedBackground); }

// Empties a layout whose items are widgets. takeAt() deletes neither the item nor its widget, so
// both are dropped here, the widget by deleteLater() so that pending events still find it alive.
// Widgets inside a nested layout would stay behind, so fillStatus() must keep wrapping each row in
// one widget.
void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// A rounded fill behind its children.
class Card : public QWidget {
public:
    Card(std::function<QColor()> fill, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_fill(std::move(fill))
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(path, m_fill());
    }

private:
    std::function<QColor()> m_fill;
    qreal m_radius;
};

QLabel* emptyText(const QString& text)
{
    auto* label = makeLabel(text, Typography::systemFont(14), TextRole::Secondary);
    label->setContentsMargins(8, 8, 8, 8);
    label->setWordWrap(true);
    return label;
}

} // namespace

// --- Sheet

NotificationsSheet::NotificationsSheet(const QString& churchId, QWidget* parent)
    : QWidget(parent)
    , m_state(new NotificationsSheetState(
          churchId, [] { return DatabaseService::shared().currentUserId(); }, nullptr, nullptr, {}, this))
{
    build();
}

NotificationsSheet::NotificationsSheet(NotificationsSheetState* state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    // The sheet takes over a state made outside and deletes it as its child, so the caller must
    // not use it beyond the sheet's life.
    m_state->setParent(this);
    build();
}

// The state is a child and is deleted later by the QObject base, so it is still alive here. A
// sheet hidden before it is destroyed gets here after hideEvent(), so disappear() must bear a
// second call.
NotificationsSheet::~NotificationsSheet() { m_state->disappear(); }

void NotificationsSheet::build()
{
    setObjectName(QStringLiteral("notificationsSheet"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, groupedBackground());
    setPalette(pal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    m_back = new QPushButton(QStringLiteral("‹ Zurück"));
    m_back->setFlat(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none; font-size: 15px;").arg(AppTheme::accent().name()));
    m_back->hide();
    m_title = makeLabel(QStringLiteral("Benachrichtigungen"), Typography::font(TextStyle::Headline));
    m_title->setAlignment(Qt::AlignCenter);
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    done->setCursor(Qt::PointingHandCursor);
    done->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; border: none; font-size: 15px; font-weight: 600;").arg(AppTheme::accent().name()));
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    bar->addWidget(done);
    outer->addLayout(bar);
    connect(m_back, &QPushButton::clicked, this, &NotificationsSheet::goBack);
    connect(done, &QPushButton::clicked, this, [this] {
        emit doneRequested();
        // A sheet that is its own window is not closed here; then only the signal goes out and its
        // receiver has to act.
        if (QWidget* w = window(); w != this)
            w->close();
    });

    // Two stacks lie inside each other: m_pages holds the main page and whatever push() puts over
    // it, while m_main switches between spinner and sections. A change of the loading state thus
    // leaves an opened post or chat in place.
    m_pages = new QStackedWidget;
    m_main = new QStackedWidget;
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new AuthUi::ProgressSpinner(AppTheme::accent()), 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    // The spinner has to be added first: refresh() and isShowingSpinner() rely on index 0 for it,
    // and refresh() on index 1 for the sections.
    m_main->addWidget(loading);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("notificationsPage"));
    // The selector names this one widget, because a bare background rule would also apply to the
    // widgets inside the page.
    page->setStyleSheet(QStringLiteral("#notificationsPage { background: %1; }").arg(groupedBackground().name()));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 36);
    column->setSpacing(20);

    m_pictures = new NotificationPictures(this);
    NotificationsSheetState* state = m_state;
    // The delegates get a clock instead of a fixed time, so each paint compares dates with the
    // state's present now().
    const auto now = [state] { return state->now(); };

    m_activityModel = new FeedActivityListModel(this);
    m_activityDelegate = new FeedActivityDelegate(m_pictures, now, m_state->database(), this);
    // This list stays 300 high however many rows it has; the request and chat lists below shrink
    // to their rows and scroll beyond 280 and 260.
    m_activityList = new NotificationRowList(300, true);
    m_activityList->setObjectName(QStringLiteral("activityList"));
    m_activityList->setModel(m_activityModel);
    m_activityList->setItemDelegate(m_activityDelegate);
    m_activityList->setLinkTest([](const QModelIndex& index, const QPoint&) { return index.data(FeedActivityListModel::IsPostRole).toBool(); });
    // The view also reports clicks on rows without a post, so the post is checked here; the link
    // test above only chooses the cursor.
    connect(m_activityList, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && m_activityModel->item(index.row()).post)
            openPost(*m_activityModel->item(index.row()).post);
    });
    // The row id that the signal carries is dropped, as update() without arguments repaints the
    // whole viewport.
    connect(m_activityDelegate, &FeedActivityDelegate::rowChanged, m_activityList->viewport(), qOverload<>(&QWidget::update));
    column->addWidget(section(QStringLiteral("Aktivitäten & Neuigkeiten"),
                              listCard(m_activityList, &m_activityEmpty,
                                       QStringLiteral("Keine neuen Aktivitäten in den letzten 7 Tagen."))));

    // The model calls this from decide() once the request is marked as processing. A failure comes
    // back through decisionFailed, connected below, which frees the row again.
    m_requestModel = new ChannelJoinRequestListModel(
        [state](const ChannelJoinRequest& request, bool accept) {
            if (accept)
                state->handleAccept(request);
            else
                state->handleReject(request);
        },
        this);
    m_requestList = new NotificationRowList(280, false);
    m_requestList->setObjectName(QStringLiteral("joinRequestList"));
    m_requestList->setModel(m_requestModel);
    // setItemDelegate() does not take ownership, so the delegate gets the list as its parent.
    m_requestList->setItemDelegate(new ChannelJoinRequestDelegate(now, m_requestList));
    // Only the pills of a row take taps.
    NotificationRowList* requests = m_requestList;
    m_requestList->setLinkTest([requests](const QModelIndex& index, const QPoint& at) {
        // visualRect() includes the gap under the row; pillRect() takes it off again, so the test
        // covers the same pixels the delegate paints.
        const QRect row = requests->visualRect(index);
        return ChannelJoinRequestDelegate::pillRect(index, row, ChannelJoinRequestDelegate::Button::Accept).contains(at)
            || ChannelJoinRequestDelegate::pillRect(index, row, ChannelJoinRequestDelegate::Button::Reject).contains(at);
    });
    column->addWidget(section(QStringLiteral("Kanal-Beitrittsanfragen"),
                              listCard(m_requestList, &m_requestEmpty, QStringLiteral("Keine offenen Anfragen."))));
    m_decisionMessage = makeLabel(QString(), Typography::systemFont(13), TextRole::Primary);
    m_decisionMessage->setStyleSheet(QStringLiteral("color: #FF3B30;"));
    m_decisionMessage->setWordWrap(true);
    m_decisionMessage->hide();
    column->addWidget(m_decisionMessage);

    m_chatModel = new FeedChatNotificationListModel(this);
    m_chatList = new NotificationRowList(260, false);
    m_chatList->setObjectName(QStringLiteral("chatList"));
    m_chatList->setModel(m_chatModel);
    m_chatList->setItemDelegate(new FeedChatNotificationDelegate(now, m_chatList));
    m_chatList->setLinkTest([](const QModelIndex& index, const QPoint&) { return index.data(FeedChatNotificationListModel::OpensRole).toBool(); });
    connect(m_chatList, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        const FeedChatNotificationItem& chat = m_chatModel->chat(index.row());
        // openChat() does not check the room id itself and would build a room for an empty one.
        if (FeedChatNotificationListModel::opensRoom(chat))
            openChat(chat);
    });
    column->addWidget(section(QStringLiteral("Chats und Gruppen"),
                              listCard(m_chatList, &m_chatEmpty, QStringLiteral("Keine neuen Nachrichten."))));

    for (NotificationRowList* list : {m_activityList, m_chatList})
        connect(m_pictures, &NotificationPictures::arrived, list->viewport(), qOverload<>(&QWidget::update));

    auto* statusCard = new Card(secondaryGrouped, 16);
    m_status = new QVBoxLayout(statusCard);
    m_status->setContentsMargins(16, 16, 16, 16);
    m_status->setSpacing(8);
    column->addWidget(section(QStringLiteral("Dein Status & Berechtigungen"), statusCard));
    column->addStretch();
    scroll->setWidget(page);
    m_main->addWidget(scroll);
    m_pages->addWidget(m_main);
    outer->addWidget(m_pages, 1);

    connect(m_state, &NotificationsSheetState::changed, this, &NotificationsSheet::refresh);
    // After a failed decision finishProcessing() takes the row's mark away, so its pills turn
    // opaque and accept a tap once more.
    connect(m_state, &NotificationsSheetState::decisionFailed, this,
            [this](const QString& requestId, const QString& message) {
                m_decisionMessage->setText(message);
                m_decisionMessage->show();
                m_requestModel->finishProcessing(requestId);
            });
    // A prepared state may already hold rows, and its earlier changed signals had no receiver
    // here, so the first fill is done by hand. All widgets and models must exist by now, as
    // refresh() uses them without null checks.
    refresh();
}

QWidget* NotificationsSheet::section(const QString& heading, QWidget* card)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* label = makeLabel(heading, Typography::systemFont(14, QFont::DemiBold), TextRole::Secondary);
    label->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(label);
    layout->addWidget(card);
    return box;
}

bool NotificationsSheet::isShowingSpinner() const { return m_main->currentIndex() == 0; }

// Runs on every changed signal, also while loading: the sections are then filled behind the
// spinner. The models ignore a list they find unchanged, while the status rows are rebuilt each
// time.
void NotificationsSheet::refresh()
{
    m_main->setCurrentIndex(m_state->isLoading() ? 0 : 1);
    fillActivities();
    fillJoinRequests();
    fillChats();
    fillStatus();
}

QWidget* NotificationsSheet::listCard(NotificationRowList* list, QLabel** empty, const QString& text)
{
    auto* card = new Card(secondaryGrouped, 16);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    *empty = emptyText(text);
    layout->addWidget(*empty);
    layout->addWidget(list);
    list->hide();
    return card;
}

namespace {

// Shows either the rows or the empty text, not both. refit() is needed because new rows in the
// model do not by themselves change the fixed height of the list.
void showRows(NotificationRowList* list, QLabel* empty, bool hasRows)
{
    empty->setVisible(!hasRows);
    list->setVisible(hasRows);
    if (hasRows)
        list->refit();
}

} // namespace

void NotificationsSheet::fillActivities()
{
    // setItems() returns true only when the ids or their order changed; otherwise no preview state
    // can have become unused.
    if (m_activityModel->setItems(m_state->activities()))
        m_activityDelegate->retain(m_state->activities());
    showRows(m_activityList, m_activityEmpty, !m_state->activities().isEmpty());
}

void NotificationsSheet::fillJoinRequests()
{
    m_requestModel->setRequests(m_state->joinRequests());
    showRows(m_requestList, m_requestEmpty, !m_state->joinRequests().isEmpty());
}

void NotificationsSheet::fillChats()
{
    m_chatModel->setChats(m_state->chatItems());
    showRows(m_chatList, m_chatEmpty, !m_state->chatItems().isEmpty());
}

// Old rows leave the layout at once but are deleted later, so for a moment old and new rows are
// both children of the card. sectionTexts() therefore walks the layout and not the card's
// children.
void NotificationsSheet::fillStatus()
{
    clearLayout(m_status);
    auto* roleRow = new QWidget;
    auto* roleLayout = new QHBoxLayout(roleRow);
    roleLayout->setContentsMargins(0, 0, 0, 0);
    roleLayout->setSpacing(8);
    auto* shield = new QLabel;
    shield->setPixmap(Icons::pixmap(QStringLiteral("shield.fill"), AppTheme::accent(), 16, devicePixelRatioF()));
    roleLayout->addWidget(shield);
    // The role is a member's text: shown in bold, never read as markup.
    auto* prefix = makeLabel(QStringLiteral("Aktuelle Rolle: "), Typography::systemFont(15));
    auto* role = makeLabel(NotificationsSheetState::roleText(m_state->userRole()), Typography::systemFont(15, QFont::Bold));
    role->setObjectName(QStringLiteral("roleText"));
    roleLayout->addWidget(prefix);
    roleLayout->addWidget(role);
    roleLayout->addStretch();
    m_status->addWidget(roleRow);
    if (m_state->permissionsValidUntil()) {
        auto* validRow = new QWidget;
        auto* validLayout = new QHBoxLayout(validRow);
        validLayout->setContentsMargins(0, 0, 0, 0);
        validLayout->setSpacing(8);
        auto* clock = new QLabel;
        clock->setPixmap(Icons::pixmap(QStringLiteral("clock.badge.checkmark"), AppTheme::textSecondary(), 14,
                                       devicePixelRatioF()));
        validLayout->addWidget(clock);
        validLayout->addWidget(makeLabel(m_state->validityText(), Typography::systemFont(13), TextRole::Secondary));
        validLayout->addStretch();
        m_status->addWidget(validRow);
    }
}

// Works on a sheet that is not on screen: isHidden() tells whether a widget itself was hidden,
// where isVisible() would be false for everything in it. A row's text is split at line breaks, so
// a post with a subject gives at least two entries. Icon labels have no text and are left out.
QStringList NotificationsSheet::sectionTexts() const
{
    QStringList out;
    const auto list = [&out](const QListView* view, const QLabel* empty) {
        if (!empty->isHidden())
            out << empty->text();
        if (view->isHidden())
            return;
        for (int row = 0, rows = view->model()->rowCount(); row < rows; ++row)
            out << view->model()->index(row, 0).data().toString().split(QLatin1Char('\n'));
    };
    list(m_activityList, m_activityEmpty);
    list(m_requestList, m_requestEmpty);
    list(m_chatList, m_chatEmpty);
    for (int i = 0; i < m_status->count(); ++i) {
        if (QWidget* w = m_status->itemAt(i)->widget()) {
            for (auto* l : w->findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    out << l->text();
        }
    }
    return out;
}

QListView* NotificationsSheet::activityList() const { return m_activityList; }
QListView* NotificationsSheet::joinRequestList() const { return m_requestList; }
QListView* NotificationsSheet::chatList() const { return m_chatList; }

QString NotificationsSheet::decisionMessage() const
{
    return m_decisionMessage->isHidden() ? QString() : m_decisionMessage->text();
}

// The stack takes ownership of the page and keeps it until goBack() removes it.
void NotificationsSheet::push(QWidget* page, const QString& title)
{
    m_pages->addWidget(page);
    m_pages->setCurrentWidget(page);
    m_title->setText(title);
    m_back->show();
}

QWidget* NotificationsSheet::openPost(const FeedPost& post)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(new InlinePostCard(post));
    layout->addStretch();
    scroll->setWidget(holder);
    scroll->setProperty("pageTitle", QStringLiteral("Beitrag"));
    push(scroll, QStringLiteral("Beitrag"));
    return scroll;
}

QWidget* NotificationsSheet::openChat(const FeedChatNotificationItem& chat)
{
    QWidget* room = buildChatRoom(chat.chatGroup.id.value_or(QString()), chat.chatGroup.name, chat.chatGroup.isDirect);
    push(room, chat.chatGroup.name);
    return room;
}

QWidget* NotificationsSheet::currentPage() const { return m_pages->currentWidget(); }

// Does nothing on the main page, so m_main itself cannot be removed. removeWidget() only takes a
// page out of the stack without deleting it, so that is done here, deferred so that its pending
// events can finish.
void NotificationsSheet::goBack()
{
    if (m_pages->currentWidget() == m_main)
        return;
    QWidget* page = m_pages->currentWidget();
    m_pages->removeWidget(page);
    page->deleteLater();
    m_pages->setCurrentWidget(m_main);
    m_title->setText(QStringLiteral("Benachrichtigungen"));
    m_back->hide();
}

// Fetches on each showing, not only the first, as the counterpart of disappear() in hideEvent().
// Pages pushed inside the sheet do not hide the sheet itself, so opening a post or chat triggers
// neither.
void NotificationsSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->fetchNotificationsData();
}

void NotificationsSheet::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_state->disappear();
}
