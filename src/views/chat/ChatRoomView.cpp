/*
 * Connects one chat room's state with its widgets: header, tabs, message list, composer and
 * selection bar. Input goes to the state, whose signals call the refresh methods; the list model's
 * row signals then drive scrolling and the per-message bubble state. Scrolling after a change
 * waits for the next event loop turn and carries a ticket from m_scroll, so it is dropped when
 * that ticket is no longer current. A jump that is still owed goes before any scroll to the newest
 * message.
 */
#include "views/chat/ChatRoomView.h"

#include "core/Settings.h"
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "views/chat/ChatGlass.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomSheets.h"
#include "views/chat/ChatRoomViewParts.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/chat/MentionInputView.h"
#include "views/chat/MessageBubbleController.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"
#include "views/components/PaintedListView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcChatRoomView, "brisvaner.chat.room")

using ChatRoomViewParts::Fill;

namespace {

const QString reduceTransparencyKey = QStringLiteral("reduceTransparency");

// Message media load by themselves only from the app's own storage.
ChatRoomContext withStorageAddress(ChatRoomContext context)
{
    // Only an unset check is filled in; a context that brings its own rule keeps it.
    if (!context.isStorageAddress)
        context.isStorageAddress = [](const QUrl& url) {
            return MessageBubbleRules::mayLoadMedia(url.toString(), MessageBubbleRules::storageBaseUrl());
        };
    return context;
}

} // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// m_model and m_bubbleStates therefore have to be declared before m_delegate, and m_bubbleStates
// before m_bubbleController, because their values are passed on.
ChatRoomView::ChatRoomView(const QString& groupId, const QString& groupName, bool isDirect, ChatRoomContext context,
                           QWidget* parent)
    : QWidget(parent)
    , m_state(new ChatRoomState(groupId, groupName, isDirect, withStorageAddress(std::move(context)), this))
    , m_model(new ChatMessageListModel(this))
    , m_bubbleStates(new MessageBubbleStates(this))
    , m_bubbleController(new MessageBubbleController(m_bubbleStates, this))
    , m_delegate(new ChatRowDelegate(m_model, m_bubbleStates, this))
{
    wireBubbleController();
    // Both settings reach the state before the state's signals are connected below, so the initial
    // values trigger none of those handlers. Later changes come through Settings::changed.
    m_state->setReduceMotion(Motion::reduceMotion());
    m_state->setReduceTransparency(Settings::shared().value(reduceTransparencyKey, false).toBool());

    auto* background = new QVBoxLayout(this);
    background->setContentsMargins(0, 0, 0, 0);
    auto* canvas = new Fill([] { return AppTheme::background(); }, this);
    background->addWidget(canvas);
    auto* column = new QVBoxLayout(canvas);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildHeader(canvas);
    column->addWidget(m_headerRow);
    auto* divider = new Fill([] { return AppTheme::separator(); }, canvas);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_tabRow = new QWidget(canvas);
    auto* tabLayout = new QHBoxLayout(m_tabRow);
    tabLayout->setContentsMargins(16, 8, 16, 8);
    m_tabs = new AnimatedSegmentedPicker({chatRoomTabTitle(ChatRoomTab::chat), chatRoomTabTitle(ChatRoomTab::files)}, 0,
                                         m_tabRow);
    m_tabs->setMaximumWidth(460);
    tabLayout->addWidget(m_tabs);
    column->addWidget(m_tabRow);
    m_tabRow->setVisible(!isDirect);
    // Index 1 is the files tab because its title is second in the list given to the picker; any
    // other index means chat. Reordering the titles needs a change here too.
    connect(m_tabs, &AnimatedSegmentedPicker::selectionChanged, this, [this](int index) {
        m_state->setSelectedRoomTab(index == 1 ? ChatRoomTab::files : ChatRoomTab::chat);
        refreshTab();
    });

    m_pages = new QStackedWidget(canvas);
    auto* chatPage = new QWidget(m_pages);
    auto* chatColumn = new QVBoxLayout(chatPage);
    chatColumn->setContentsMargins(0, 0, 0, 0);
    chatColumn->setSpacing(0);

    m_list = new PaintedListView(chatPage);
    // The newest message sits next to the composer and stays there while
    // the member reads the end; rows that arrive or grow above the row being
    // read leave it where it is.
    m_list->setFollowsEnd(true);
    m_list->setBottomAligned(true);
    m_list->setMouseTracking(true);
    m_list->setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    // Opaque in the page's colour: a new message or a scroll moves the rows
    // on screen and paints only what is new.
    m_list->setBackground([] { return AppTheme::background(); });
    // The filter sees the viewport's events before the list does, which lets eventFilter() take
    // input away from it.
    m_list->viewport()->installEventFilter(this);
    m_list->setRows(m_delegate);
    m_list->setModel(m_model);
    m_delegate->setWidthSource(m_list->viewport());
    m_list->setAccessibleName(QStringLiteral("Nachrichten"));
    chatColumn->addWidget(m_list, 1);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatRoomView::updateVisibility);
    // The top of the loaded history asks for the page before it.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The row test keeps an empty list, whose bar also rests at its minimum, from asking for
        // older pages.
        if (value == m_list->verticalScrollBar()->minimum() && m_model->rowCount() > 0)
            m_state->loadOlderMessages();
    });
    // The range can change while the value stays, for example from 0..0 to 0..40 with the value
    // still 0. valueChanged is silent then, so visibility has to be worked out from this signal as
    // well.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatRoomView::updateVisibility);

    m_composerArea = buildComposerArea();
    m_selectionBar = buildSelectionBar();
    chatColumn->addWidget(m_composerArea);
    chatColumn->addWidget(m_selectionBar);
    // Added first, so the chat page has index 0; refreshTab() relies on this and on the files page
    // being index 1.
    m_pages->addWidget(desktopContentWidth(chatPage, ChatRowDelegate::columnWidth));
    column->addWidget(m_pages, 1);

    // Rows that come or go: receipts, prefetch, and following the newest message.
    auto countChanged = [this] {
        m_state->prefetchMediaForCurrentMessages();
        // Whether to follow, and the ticket, are settled at the moment of the change. The scroll
        // itself waits a turn, so that the other slots of the same row signal have finished.
        const bool follow = m_state->shouldFollowNewMessages();
        const quint64 ticket = m_scroll.ticket();
        QTimer::singleShot(0, this, [this, follow, ticket] {
            // makeOwedJump() stands first so that it runs even when following is off; if it
            // returns true, the scroll to the newest message is skipped.
            if (!makeOwedJump() && follow && m_model->rowCount() > 0 && m_scroll.isCurrent(ticket))
                scrollToLatest(!m_state->reduceMotion());
            updateVisibility();
        });
    };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, countChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, countChanged);
    // A reset emits neither rowsInserted nor rowsRemoved, so it needs its own connection.
    connect(m_model, &QAbstractItemModel::modelReset, this, countChanged);
    // An id that is no longer listed gives row -1, for which messageAt() returns nullptr, and is
    // passed over.
    connect(m_model, &ChatMessageListModel::messagesUpdated, this, [this](const QStringList& ids) {
        for (const QString& id : ids)
            if (const Message* message = m_model->messageAt(m_model->rowForId(id)))
                m_bubbleStates->messageDelivered(*message);
    });
    // Dropping both entries means that a message returning later under the same id starts without
    // its old state.
    connect(m_model, &ChatMessageListModel::messagesRemoved, this, [this](const QStringList& ids) {
        for (const QString& id : ids) {
            m_bubbleStates->remove(id);
            m_shownIds.remove(id);
        }
    });

    connect(m_state, &ChatRoomState::messagesChanged, this, &ChatRoomView::refreshMessages);
    // The tab needs no refresh while chat is selected and no files page exists, as the stack then
    // holds only the chat page. Once a files page exists, refreshTab() must run for the chat tab
    // too, or the state could not switch back.
    connect(m_state, &ChatRoomState::changed, this, [this] {
        refreshHeader();
        refreshComposer();
        // The tab follows the state, whoever chose it.
        if (m_state->selectedRoomTab() == ChatRoomTab::files || m_filesPage)
            refreshTab();
    });
    connect(m_state, &ChatRoomState::composerChanged, this, &ChatRoomView::refreshComposer);
    connect(m_state, &ChatRoomState::uploadsChanged, this, &ChatRoomView::refreshUploads);
    connect(m_state, &ChatRoomState::selectionChanged, this, &ChatRoomView::refreshSelection);
    connect(m_state, &ChatRoomState::membersChanged, this, [this] {
        m_composer->setMembers(m_state->mentionMembers());
        refreshBubbleFacts();
    });
    connect(m_state, &ChatRoomState::changed, this, &ChatRoomView::refreshBubbleFacts);
    connect(m_state, &ChatRoomState::errorChanged, this, &ChatRoomView::showError);
    connect(m_state, &ChatRoomState::sheetRequested, this, &ChatRoomView::presentSheet);
    connect(m_state, &ChatRoomState::focusRequested, this, [this] { m_composer->requestFocus(); });
    connect(m_state, &ChatRoomState::endEditingRequested, this, [this] {
        if (QWidget* focused = focusWidget())
            focused->clearFocus();
    });
    // The settings object is shared, so the context argument matters: Qt drops the connection when
    // this view is destroyed.
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key == reduceTransparencyKey) {
            m_state->setReduceTransparency(Settings::shared().value(reduceTransparencyKey, false).toBool());
            const bool on = m_state->reduceTransparency();
            // Searches all depths, but finds only the frames that exist at this moment.
            for (ChatGlassFrame* frame : findChildren<ChatGlassFrame*>())
                frame->setReduceTransparency(on);
            m_composer->setReduceTransparency(on);
        } else if (key == Motion::reduceMotionKey) {
            m_state->setReduceMotion(Motion::reduceMotion());
        }
    });
    for (ChatGlassFrame* frame : findChildren<ChatGlassFrame*>())
        frame->setReduceTransparency(m_state->reduceTransparency());

    refreshBubbleFacts();
    refreshHeader();
    refreshComposer();
    refreshUploads();
    refreshSelection();
    refreshMessages();
    // Comes last, because whatever the state emits while starting has to find the handlers
    // connected and the widgets built.
    m_state->start();
}

// QObject deletes children in the order they were added, and m_state was added before any widget.
// Left to the base class, the state would be gone while the widgets still live.
ChatRoomView::~ChatRoomView()
{
    // The widgets go first: their last signals (focus leaving the composer)
    // still reach the room's state.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Builds the files page on its first use and keeps it afterwards. If the group is unknown at that
// time, a blank page marked "empty" takes its place and is exchanged on a later call, once the
// group is there.
void ChatRoomView::refreshTab()
{
    const bool files = m_state->selectedRoomTab() == ChatRoomTab::files;
    if (files && !m_filesPage) {
        if (m_state->currentGroup()) {
            m_filesPage = ChatRoomSheets::build(ChatRoomSheet::filesTab, *m_state, m_pages);
            m_pages->addWidget(m_filesPage);
        } else {
            m_filesPage = new QWidget(m_pages); // nothing while the group is unknown
            m_pages->addWidget(m_filesPage);
            m_filesPage->setProperty("empty", true);
        }
    }
    // A page without the property reads as false and is kept. The blank page leaves the stack
    // before the new one is added, so the new one gets index 1 again; added first, it would land
    // at index 2.
    if (files && m_filesPage->property("empty").toBool() && m_state->currentGroup()) {
        m_pages->removeWidget(m_filesPage);
        m_filesPage->deleteLater();
        m_filesPage = ChatRoomSheets::build(ChatRoomSheet::filesTab, *m_state, m_pages);
        m_pages->addWidget(m_filesPage);
    }
    m_pages->setCurrentIndex(files ? 1 : 0);
}

// --- Lifecycle -------------------------------------------------------------------------------------

void ChatRoomView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The offscreen platform counts as active whatever isActiveWindow() says. This is set before
    // appear(), so that the state already knows it there.
    m_state->setWindowActive(window()->isActiveWindow() || QGuiApplication::platformName() == QLatin1String("offscreen"));
    m_state->appear();
    // Taken now and checked when the timer fires, so an outdated request leaves the position
    // alone.
    const quint64 ticket = m_scroll.ticket();
    QTimer::singleShot(0, this, [this, ticket] {
        autoScrollToLatest(ticket);
        updateVisibility();
    });
}

// Moves without animation, unlike the scroll that follows new rows, which animates unless motion
// is reduced.
void ChatRoomView::autoScrollToLatest(quint64 ticket)
{
    if (!makeOwedJump() && m_scroll.isCurrent(ticket))
        scrollToLatest(false);
}

void ChatRoomView::hideEvent(QHideEvent* event)
{
    // Hide and show events also come when the window is minimised and restored, so disappear() and
    // appear() can run many times in the life of one view.
    QWidget::hideEvent(event);
    m_state->disappear();
    updateShownRows(false);
}

void ChatRoomView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        m_state->setWindowActive(window()->isActiveWindow());
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The cache is emptied before the list is invalidated, so that rows are not redrawn from
        // entries made under the old palette or style.
        m_delegate->clearCache();
        m_list->invalidateAll();
    }
}

bool ChatRoomView::eventFilter(QObject* watched, QEvent* event)
{
    // A resize arrives here before the list has handled it, so visibility is worked out a turn
    // later, and the event is still passed on. For other events, true from handleListInput() keeps
    // them from the viewport.
    if (watched == m_list->viewport()) {
        if (event->type() == QEvent::Resize)
            QTimer::singleShot(0, this, &ChatRoomView::updateVisibility);
        else if (handleListInput(event))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
