#include "views/chat/ChatRoomView.h"

#include "core/Settings.h"
#include "core/utilities/LinkOpener.h"
#include "core/utilities/TextDetection.h"
#include "views/chat/AttachmentOpener.h"
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/ChatViewModel.h"
#include "views/chat/ChatGlass.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomSheets.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/CreatePollView.h"
#include "views/chat/MentionInputView.h"
#include "views/chat/MessageBubbleController.h"
#include "views/chat/MessageSheets.h"
#include "views/chat/PollVotesDetailView.h"
#include "views/chat/ReactionPickerView.h"
#include "platform/os/DocumentPicker.h"
#include "platform/os/MediaPicker.h"
#include "services/DatabaseService.h"
#include "views/chat/UploadPreviewBar.h"
#include "cache/FeedMediaCacheStore.h"
#include "views/components/AddToCalendarButton.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/Controls.h"
#include "views/components/LinkPreviewCards.h"
#include "views/components/PaintedListView.h"
#include "views/components/Motion.h"
#include "views/components/QuickActionSheet.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMouseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcChatRoomView, "brisvaner.chat.room")

namespace {

const QString reduceTransparencyKey = QStringLiteral("reduceTransparency");

QuickActionType toSheetAction(ChatQuickAction action)
{
    switch (action) {
    case ChatQuickAction::photoVideo: return QuickActionType::PhotoVideo;
    case ChatQuickAction::document: return QuickActionType::Document;
    case ChatQuickAction::mentionUser: return QuickActionType::MentionUser;
    case ChatQuickAction::linkChannel: return QuickActionType::LinkChannel;
    case ChatQuickAction::poll: return QuickActionType::Poll;
    case ChatQuickAction::event: return QuickActionType::Event;
    case ChatQuickAction::location: return QuickActionType::Location;
    case ChatQuickAction::todo: return QuickActionType::Todo;
    }
    return QuickActionType::PhotoVideo;
}

ChatQuickAction fromSheetAction(QuickActionType action)
{
    switch (action) {
    case QuickActionType::PhotoVideo: return ChatQuickAction::photoVideo;
    case QuickActionType::Document: return ChatQuickAction::document;
    case QuickActionType::MentionUser: return ChatQuickAction::mentionUser;
    case QuickActionType::LinkChannel: return ChatQuickAction::linkChannel;
    case QuickActionType::Poll: return ChatQuickAction::poll;
    case QuickActionType::Event: return ChatQuickAction::event;
    case QuickActionType::Location: return ChatQuickAction::location;
    case QuickActionType::Todo: return ChatQuickAction::todo;
    }
    return ChatQuickAction::linkChannel;
}

// A background of one colour of the palette.
class Fill : public QWidget {
public:
    Fill(std::function<QColor()> color, QWidget* parent)
        : QWidget(parent)
        , m_color(std::move(color))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_color());
    }

private:
    std::function<QColor()> m_color;
};

// The upload tile's picture of a picked photo, decoded at tile size.
QImage previewOf(const QByteArray& jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid())
        reader.setScaledSize(size.scaled(240, 240, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

// At most this many photos and videos go into one pick.
constexpr int kChatMediaLimit = 10;

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Typography::font(TextStyle::Body));
    return button;
}

// Message media load by themselves only from the app's own storage.
ChatRoomContext withStorageAddress(ChatRoomContext context)
{
    if (!context.isStorageAddress)
        context.isStorageAddress = [](const QUrl& url) {
            return MessageBubbleRules::mayLoadMedia(url.toString(), MessageBubbleRules::storageBaseUrl());
        };
    return context;
}

} // namespace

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
    m_list->viewport()->installEventFilter(this);
    m_list->setRows(m_delegate);
    m_list->setModel(m_model);
    m_delegate->setWidthSource(m_list->viewport());
    m_list->setAccessibleName(QStringLiteral("Nachrichten"));
    chatColumn->addWidget(m_list, 1);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatRoomView::updateVisibility);
    // The top of the loaded history asks for the page before it.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == m_list->verticalScrollBar()->minimum() && m_model->rowCount() > 0)
            m_state->loadOlderMessages();
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatRoomView::updateVisibility);

    m_composerArea = buildComposerArea();
    m_selectionBar = buildSelectionBar();
    chatColumn->addWidget(m_composerArea);
    chatColumn->addWidget(m_selectionBar);
    m_pages->addWidget(desktopContentWidth(chatPage, ChatRowDelegate::columnWidth));
    column->addWidget(m_pages, 1);

    // Rows that come or go: receipts, prefetch, and following the newest message.
    auto countChanged = [this] {
        m_state->prefetchMediaForCurrentMessages();
        const bool follow = m_state->shouldFollowNewMessages();
        const quint64 ticket = m_scroll.ticket();
        QTimer::singleShot(0, this, [this, follow, ticket] {
            if (!makeOwedJump() && follow && m_model->rowCount() > 0 && m_scroll.isCurrent(ticket))
                scrollToLatest(!m_state->reduceMotion());
            updateVisibility();
        });
    };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, countChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, countChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, countChanged);
    connect(m_model, &ChatMessageListModel::messagesUpdated, this, [this](const QStringList& ids) {
        for (const QString& id : ids)
            if (const Message* message = m_model->messageAt(m_model->rowForId(id)))
                m_bubbleStates->messageDelivered(*message);
    });
    connect(m_model, &ChatMessageListModel::messagesRemoved, this, [this](const QStringList& ids) {
        for (const QString& id : ids) {
            m_bubbleStates->remove(id);
            m_shownIds.remove(id);
        }
    });

    connect(m_state, &ChatRoomState::messagesChanged, this, &ChatRoomView::refreshMessages);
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
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key == reduceTransparencyKey) {
            m_state->setReduceTransparency(Settings::shared().value(reduceTransparencyKey, false).toBool());
            const bool on = m_state->reduceTransparency();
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
    m_state->start();
}

ChatRoomView::~ChatRoomView()
{
    // The widgets go first: their last signals (focus leaving the composer)
    // still reach the room's state.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// --- Header ---------------------------------------------------------------------------------

void ChatRoomView::buildHeader(QWidget* host)
{
    m_headerRow = new Fill([] { return AppTheme::surface(); }, host);
    auto* row = new QHBoxLayout(m_headerRow);
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(16);

    m_headerButton = new QPushButton(m_headerRow);
    m_headerButton->setFlat(true);
    m_headerButton->setCursor(Qt::PointingHandCursor);
    m_headerButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    auto* inner = new QHBoxLayout(m_headerButton);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    m_headerAvatarSlot = new QWidget(m_headerButton);
    m_headerAvatarSlot->setFixedSize(40, 40);
    new QHBoxLayout(m_headerAvatarSlot);
    m_headerAvatarSlot->layout()->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_headerAvatarSlot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_headerTitle = makeLabel(m_state->groupName(), Typography::font(TextStyle::Headline), TextRole::Primary,
                              m_headerButton);
    m_headerSubtitle = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary, m_headerButton);
    m_headerTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_headerSubtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_headerTitle);
    texts->addWidget(m_headerSubtitle);
    inner->addLayout(texts);
    auto* chevron = new QLabel(m_headerButton);
    chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::textSecondary(), 12, devicePixelRatioF()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(chevron, 0, Qt::AlignVCenter);
    m_headerButton->setMinimumHeight(44);
    row->addWidget(m_headerButton);
    row->addStretch(1);
    connect(m_headerButton, &QPushButton::clicked, this, [this] { m_state->openSheet(ChatRoomSheet::details); });

    m_membersButton = textButton(QStringLiteral("Mitglieder"), m_headerRow);
    m_membersButton->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    row->addWidget(m_membersButton);
    connect(m_membersButton, &QPushButton::clicked, this, [this] { m_state->openSheet(ChatRoomSheet::addMembers); });

    m_selectionToolbar = new QWidget(m_headerRow);
    auto* selection = new QHBoxLayout(m_selectionToolbar);
    selection->setContentsMargins(0, 0, 0, 0);
    auto* cancel = textButton(QStringLiteral("Abbrechen"), m_selectionToolbar);
    m_selectionTitle = makeLabel(QString(), Typography::font(TextStyle::Headline), TextRole::Primary, m_selectionToolbar);
    m_selectionTitle->setAlignment(Qt::AlignCenter);
    auto* all = textButton(QStringLiteral("Alle"), m_selectionToolbar);
    all->setAccessibleDescription(QStringLiteral("Bis zu 100 Nachrichten auswählen"));
    all->setAccessibleName(QStringLiteral("Bis zu 100 Nachrichten auswählen"));
    selection->addWidget(cancel);
    selection->addWidget(m_selectionTitle, 1);
    selection->addWidget(all);
    row->insertWidget(0, m_selectionToolbar, 1);
    connect(cancel, &QPushButton::clicked, m_state, &ChatRoomState::cancelSelection);
    connect(all, &QPushButton::clicked, m_state, &ChatRoomState::selectAll);
}

void ChatRoomView::refreshHeader()
{
    const bool selecting = m_state->isSelectingMessages();
    m_headerButton->setVisible(!selecting);
    m_selectionToolbar->setVisible(selecting);
    // The spacer after the header button gives way to the selection toolbar.
    static_cast<QHBoxLayout*>(m_headerRow->layout())->setStretch(2, selecting ? 0 : 1);
    m_membersButton->setVisible(!selecting && m_state->showsMembersButton());
    m_headerButton->setEnabled(m_state->headerEnabled());
    m_headerButton->setAccessibleName(m_state->headerAccessibleName());
    m_headerTitle->setText(m_state->groupName());
    m_headerSubtitle->setText(m_state->headerSubtitle());
    // A button does not size itself by the layout it holds.
    m_headerButton->setMinimumSize(m_headerButton->layout()->sizeHint());

    const std::optional<QString> member = m_state->headerAvatarUserId();
    const QString key = member ? QStringLiteral("p:") + *member : QStringLiteral("g:") + m_state->headerPlaceholderSymbol();
    if (key != m_headerAvatarKey) {
        m_headerAvatarKey = key;
        delete m_headerAvatar;
        if (member)
            m_headerAvatar = new CachedProfileAvatar(*member, QStringLiteral("person.fill"), 40, m_headerAvatarSlot);
        else
            m_headerAvatar = new CachedGroupAvatar(m_state->groupId(), m_state->headerPlaceholderSymbol(), 40,
                                                   m_headerAvatarSlot);
        m_headerAvatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_headerAvatarSlot->layout()->addWidget(m_headerAvatar);
    }
}

// --- Composer area ------------------------------------------------------------------------------

QWidget* ChatRoomView::buildComposerArea()
{
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Reply preview.
    auto* replyWrap = new QWidget(area);
    auto* replyMargins = new QHBoxLayout(replyWrap);
    replyMargins->setContentsMargins(16, 8, 16, 0);
    m_replyPreview = new ChatGlassFrame(14, false, replyWrap);
    auto* reply = new QHBoxLayout(m_replyPreview);
    reply->setContentsMargins(12, 12, 12, 12);
    reply->setSpacing(10);
    auto* capsule = new Fill([] { return AppTheme::accent(); }, m_replyPreview);
    capsule->setFixedWidth(3);
    reply->addWidget(capsule);
    auto* replyTexts = new QVBoxLayout;
    replyTexts->setSpacing(3);
    m_replyTitle = makeLabel(QString(), Typography::font(TextStyle::Caption, QFont::DemiBold), TextRole::Accent,
                             m_replyPreview);
    m_replyText = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary, m_replyPreview);
    m_replyText->setWordWrap(true);
    m_replyText->setMaximumHeight(QFontMetrics(m_replyText->font()).lineSpacing() * 2 + 2);
    replyTexts->addWidget(m_replyTitle);
    replyTexts->addWidget(m_replyText);
    reply->addLayout(replyTexts, 1);
    auto* cancelReply = new QToolButton(m_replyPreview);
    cancelReply->setAutoRaise(true);
    cancelReply->setFixedSize(36, 36);
    cancelReply->setIcon(Icons::icon(QStringLiteral("xmark"), AppTheme::textSecondary()));
    cancelReply->setAccessibleName(QStringLiteral("Antwort abbrechen"));
    reply->addWidget(cancelReply);
    replyMargins->addWidget(m_replyPreview);
    column->addWidget(replyWrap);
    connect(cancelReply, &QToolButton::clicked, m_state, &ChatRoomState::cancelReply);
    m_replyPreview->setProperty("wrap", QVariant::fromValue<QObject*>(replyWrap));

    m_uploadBar = new UploadPreviewBar(area);
    column->addWidget(m_uploadBar);

    // Input bar.
    m_inputRow = new QWidget(area);
    auto* input = new QHBoxLayout(m_inputRow);
    input->setContentsMargins(16, 8, 16, 8);
    input->setSpacing(8);
    m_plusFrame = new ChatGlassFrame(ChatGlassFrame::capsule, true, m_inputRow);
    m_plusFrame->setFixedSize(44, 44);
    auto* plusLayout = new QHBoxLayout(m_plusFrame);
    plusLayout->setContentsMargins(0, 0, 0, 0);
    auto* plus = new QToolButton(m_plusFrame);
    plus->setAutoRaise(true);
    plus->setFixedSize(44, 44);
    plus->setIconSize(QSize(18, 18));
    plus->setIcon(Icons::icon(QStringLiteral("plus"), AppTheme::onAccent()));
    plus->setAccessibleName(QStringLiteral("Anhang oder Aktion hinzufügen"));
    plus->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    plus->setCursor(Qt::PointingHandCursor);
    BouncyButtonStyle::apply(plus);
    plusLayout->addWidget(plus);
    input->addWidget(m_plusFrame, 0, Qt::AlignBottom);
    m_composer = new MentionInputView(QStringLiteral("Nachricht schreiben..."), m_inputRow);
    input->addWidget(m_composer, 1, Qt::AlignBottom);
    m_lockedNotice = new ChatGlassFrame(ChatGlassFrame::capsule, false, m_inputRow);
    auto* noticeLayout = new QHBoxLayout(m_lockedNotice);
    noticeLayout->setContentsMargins(16, 10, 16, 10);
    auto* notice = makeLabel(ChatRoomState::lockedNotice, Typography::font(TextStyle::Subheadline), TextRole::Secondary,
                             m_lockedNotice);
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    noticeLayout->addWidget(notice);
    input->addWidget(m_lockedNotice, 1);
    column->addWidget(new ChatComposerGlassContainer(m_inputRow, area));

    connect(plus, &QToolButton::clicked, this, [this] {
        emit m_state->endEditingRequested();
        m_state->openSheet(ChatRoomSheet::quickActions);
    });
    connect(m_composer, &MentionInputView::textEdited, m_state, &ChatRoomState::setMessageText);
    connect(m_composer, &MentionInputView::sendRequested, m_state, &ChatRoomState::sendTextMessage);
    connect(m_composer, &MentionInputView::focusChanged, this, [this](bool focused) {
        m_state->setComposerFocused(focused);
        if (focused && m_model->rowCount() > 0) {
            const quint64 ticket = m_scroll.ticket();
            QTimer::singleShot(0, this, [this, ticket] { autoScrollToLatest(ticket); });
        }
    });
    return area;
}

QWidget* ChatRoomView::buildSelectionBar()
{
    auto* wrap = new QWidget(this);
    auto* margins = new QHBoxLayout(wrap);
    margins->setContentsMargins(12, 8, 12, 8);
    m_selectionGlass = new ChatGlassFrame(20, false, wrap);
    auto* row = new QHBoxLayout(m_selectionGlass);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(20);
    m_deleteButton = new QPushButton(Icons::icon(QStringLiteral("trash"), AppTheme::system(SystemColor::Red)),
                                     QStringLiteral("Für mich löschen"), m_selectionGlass);
    m_deleteButton->setFlat(true);
    m_deleteButton->setFont(Typography::font(TextStyle::Subheadline, QFont::DemiBold));
    m_deleteButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; } QPushButton:disabled { color: %2; }")
                                      .arg(AppTheme::system(SystemColor::Red).name(), AppTheme::textSecondary().name()));
    m_forwardButton = new QPushButton(Icons::icon(QStringLiteral("arrowshape.turn.up.right"), AppTheme::accent()),
                                      QStringLiteral("Weiterleiten"), m_selectionGlass);
    m_forwardButton->setFlat(true);
    m_forwardButton->setFont(Typography::font(TextStyle::Subheadline, QFont::DemiBold));
    row->addWidget(m_deleteButton);
    row->addStretch(1);
    row->addWidget(m_forwardButton);
    margins->addWidget(m_selectionGlass);
    connect(m_deleteButton, &QPushButton::clicked, m_state, &ChatRoomState::requestDeleteForMe);
    connect(m_forwardButton, &QPushButton::clicked, m_state, &ChatRoomState::requestForward);
    return wrap;
}

void ChatRoomView::refreshComposer()
{
    const bool locked = m_state->isChatLocked();
    m_plusFrame->setVisible(!locked);
    m_composer->setVisible(!locked);
    m_lockedNotice->setVisible(locked);
    m_composer->setText(m_state->messageText());
    const std::optional<MessageReply>& reply = m_state->replyTo();
    auto* replyWrap = qobject_cast<QWidget*>(m_replyPreview->property("wrap").value<QObject*>());
    if (replyWrap)
        replyWrap->setVisible(reply.has_value());
    if (reply) {
        m_replyTitle->setText(QStringLiteral("Antwort an ") + reply->senderName);
        m_replyText->setText(reply->preview);
    }
}

void ChatRoomView::refreshUploads()
{
    m_uploadBar->setVisible(m_state->showsUploadPreview());
    m_uploadBar->setItems(m_state->pendingMedia(), m_state->pendingFiles());
}

void ChatRoomView::refreshSelection()
{
    const bool selecting = m_state->isSelectingMessages();
    m_composerArea->setVisible(!selecting);
    m_selectionBar->setVisible(selecting);
    m_selectionTitle->setText(m_state->selectionTitle());
    m_deleteButton->setEnabled(m_state->canDeleteSelection());
    m_forwardButton->setEnabled(m_state->canForwardSelection());
    if (m_delegate) {
        const bool wasSelecting = m_list->property("selecting").toBool();
        if (wasSelecting != selecting) {
            m_delegate->setSelecting(selecting);
            m_list->setProperty("selecting", selecting);
            m_list->invalidateAll();
        }
    }
    m_model->setSelectedIds(m_state->selectedMessageIds());
    refreshHeader();
}

void ChatRoomView::refreshMessages()
{
    refreshBubbleFacts();
    const int before = m_model->rowCount();
    m_model->applyChanges(m_state->viewModel());
    // A jump made before these rows came is made now. Otherwise straight to
    // the newest before anything is painted: the rows above it then keep
    // their estimated heights until they are scrolled to.
    const bool jumped = makeOwedJump();
    if (!jumped && m_model->rowCount() != before && m_model->rowCount() > 0 && m_state->shouldFollowNewMessages()
             && m_list->isVisible())
        scrollToLatest(false);
    m_forwardButton->setEnabled(m_state->canForwardSelection());
    m_deleteButton->setEnabled(m_state->canDeleteSelection());
}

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
    if (files && m_filesPage->property("empty").toBool() && m_state->currentGroup()) {
        m_pages->removeWidget(m_filesPage);
        m_filesPage->deleteLater();
        m_filesPage = ChatRoomSheets::build(ChatRoomSheet::filesTab, *m_state, m_pages);
        m_pages->addWidget(m_filesPage);
    }
    m_pages->setCurrentIndex(files ? 1 : 0);
}

// --- List ----------------------------------------------------------------------------------------

QSet<QString> ChatRoomView::visibleIds() const
{
    QSet<QString> ids;
    if (!m_list->isVisible())
        return ids;
    const QRect viewport = m_list->viewport()->rect();
    int first = m_list->rowAt(QPoint(viewport.center().x(), viewport.top() + 1));
    if (first < 0)
        first = 0;
    for (int row = first; row < m_model->rowCount(); ++row) {
        const QRect rect = m_list->rowRect(row);
        if (rect.top() > viewport.bottom())
            break;
        const QRect shown = rect.intersected(viewport);
        if (rect.height() > 0 && shown.height() * 2 >= rect.height()) {
            if (const Message* message = m_model->messageAt(row); message && message->id)
                ids.insert(*message->id);
        }
    }
    return ids;
}

void ChatRoomView::updateVisibility()
{
    QScrollBar* bar = m_list->verticalScrollBar();
    m_state->setNearLatestMessage(bar->maximum() - bar->value() < 100);
    if (m_state->roomIsVisible())
        m_state->setVisibleMessageIds(visibleIds());
    updateShownRows();
}

void ChatRoomView::updateShownRows(bool onScreen)
{
    QSet<QString> shown;
    QHash<QString, int> rows;
    if (onScreen && m_list->isVisible() && m_model->rowCount() > 0) {
        const QRect viewport = m_list->viewport()->rect();
        int first = m_list->rowAt(QPoint(viewport.center().x(), viewport.top()));
        if (first < 0)
            first = 0;
        for (int row = first; row < m_model->rowCount(); ++row) {
            const QRect rect = m_list->rowRect(row);
            if (rect.top() > viewport.bottom())
                break;
            if (!rect.intersects(viewport))
                continue;
            if (const Message* message = m_model->messageAt(row); message && message->id) {
                shown.insert(*message->id);
                rows.insert(*message->id, row);
            }
        }
    }
    for (const QString& id : std::as_const(m_shownIds))
        if (!shown.contains(id))
            m_bubbleStates->rowLeftView(id);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (m_shownIds.contains(it.key()))
            continue;
        const Message& message = *m_model->messageAt(it.value());
        m_bubbleStates->rowBecameVisible(message, m_delegate->factsForRow(it.value()));
        loadPictures(message);
        loadLinkPreviews(message);
    }
    m_shownIds = shown;
}

void ChatRoomView::loadPictures(const Message& message)
{
    // Bubbles paint only pictures already in the cache; the rows on screen
    // fetch theirs (from our own storage only) and paint again when they come.
    QList<QUrl> urls;
    for (const QString& text : message.mediaUrls.value_or(QStringList()))
        if (!FeedMediaCacheStore::isVideoURL(text))
            urls << QUrl(text);
    if (message.chatEvent && message.chatEvent->imageUrl)
        urls << QUrl(*message.chatEvent->imageUrl);
    for (const QUrl& url : std::as_const(urls)) {
        if (m_loadingPictures.contains(url) || !MessageBubbleRules::mayLoadMedia(url.toString(),
                                                                                 MessageBubbleRules::storageBaseUrl()))
            continue;
        if (RemoteImageSource::shared().cachedImage(url))
            continue;
        m_loadingPictures.insert(url);
        RemoteImageSource::shared().download(url, this, [this, url](const RemoteImageSource::Download& result) {
            m_loadingPictures.remove(url);
            if (!result.image)
                return;
            RemoteImageSource::shared().saveImage(*result.image, url);
            m_list->viewport()->update();
        });
    }
}

void ChatRoomView::loadLinkPreviews(const Message& message)
{
    // Only messages that show their text get cards; the store fetches in the
    // background and says when a preview came (linkPreviewChanged).
    if (!message.text || message.text->isEmpty()
        || MessageBubbleRules::contentKind(message) != BubbleContentKind::Regular)
        return;
    for (const QUrl& url : TextDetection::previewUrls(*message.text))
        LinkPreviewStore::shared().request(url);
}

void ChatRoomView::linkPreviewChanged(const QUrl& url)
{
    // The rows that show a card for `url` get a new layout: once taller when
    // the card appears, repainted when its picture comes.
    const QString host = url.host();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const Message* message = m_model->messageAt(row);
        if (!message || !message->id || !message->text || !message->text->contains(host, Qt::CaseInsensitive))
            continue;
        if (TextDetection::previewUrls(*message->text).contains(url))
            m_bubbleStates->invalidate(*message->id);
    }
}

void ChatRoomView::scrollToLatest(bool animated)
{
    Q_UNUSED(animated);
    if (m_model->rowCount() == 0)
        return;
    m_list->scrollToEnd();
    updateVisibility();
}

void ChatRoomView::jumpToMessage(const QString& messageId)
{
    m_state->loadMessagesAround(messageId);
    m_scroll.jumpToMessage(messageId);
    makeOwedJump();
}

void ChatRoomView::jumpToLatest()
{
    m_scroll.jumpToLatest();
    makeOwedJump();
}

bool ChatRoomView::makeOwedJump()
{
    const std::optional<RoomScrollIntent::Jump> jump = m_scroll.owed();
    if (!jump)
        return false;
    // A hidden list has no height to scroll in: the jump waits for the show.
    if (!m_list->isVisible())
        return true;
    if (jump->toLatest) {
        if (m_model->rowCount() == 0)
            return true;
        m_scroll.settle();
        scrollToLatest(false);
        return true;
    }
    const QString messageId = jump->messageId;
    const int row = m_model->rowForId(messageId);
    if (row < 0 && m_model->rowCount() == 0)
        return true;
    m_scroll.settle();
    if (row < 0) {
        // The room's messages are there without this one: nothing to show.
        qCInfo(lcChatRoomView) << "jump to a message the room does not hold:" << messageId;
        return false;
    }
    // Heights around the target measured first, so it lands where it is shown.
    m_list->measureRows(row - 20, row + 20);
    m_list->scrollToRow(row, PaintedListView::ScrollHint::PositionAtCenter);
    m_model->setHighlightedId(messageId);
    QTimer::singleShot(m_state->reduceMotion() ? 600 : 1200, this, [this, messageId] {
        if (m_model)
            m_model->setHighlightedId(QString());
    });
    updateVisibility();
    return true;
}

void ChatRoomView::showRowMenu(const QPoint& position)
{
    QPointF local;
    const int row = bubbleRowAt(position, &local);
    const Message* message = m_model->messageAt(row);
    if (!message || m_state->isSelectingMessages())
        return;
    QPointF origin;
    MessageBubble* bubble = m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin);
    if (!bubble || bubble->hitTest(local).kind == BubbleHit::Kind::None)
        return;
    QMenu* menu = m_bubbleController->buildMenu(*message, m_delegate->factsForRow(row), this);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

// --- Bubbles ------------------------------------------------------------------------------------

void ChatRoomView::refreshBubbleFacts()
{
    MessageBubbleFacts facts;
    facts.chatGroupId = m_state->groupId();
    facts.isDirect = m_state->isDirect();
    facts.currentUserId = m_state->uid();
    facts.memberNames = m_state->effectiveMemberNames();
    facts.memberAvatars = m_state->effectiveMemberAvatars();
    if (const std::optional<ChatGroup> group = m_state->currentGroup())
        facts.receiptMemberIds = group->memberIds;
    // A room the member cannot write to offers no reply (menu or drag).
    MessageBubbleCallbacks& callbacks = m_bubbleController->callbacks;
    if (m_state->isChatLocked())
        callbacks.onReply = nullptr;
    else if (!callbacks.onReply)
        callbacks.onReply = [this](const MessageReply& reply) { m_state->startReply(reply); };
    facts = m_bubbleController->withCallbacks(facts);
    if (facts == m_delegate->roomFacts())
        return;
    m_delegate->setRoomFacts(facts);
    m_list->invalidateAll();
}

void ChatRoomView::wireBubbleController()
{
    DatabaseService& service = m_state->databaseService();
    m_bubbleStates->setWriter([&service](const QString& groupId, const QString& messageId,
                                         const std::optional<QString>& text, bool deleting,
                                         const std::optional<QString>& reaction, bool forceReaction,
                                         std::function<void(const std::optional<AppError>&)> completion) {
        service.changeMessage(groupId, messageId, text, deleting, reaction, forceReaction, std::move(completion));
    });
    m_bubbleStates->setTodoListenerStart(
        [&service](const QString& groupId, std::function<void(const QList<TodoItem>&)> onItems) {
            return service.listenToTodos(groupId, std::move(onItems));
        });
    m_bubbleStates->setTodoWriters(
        [&service](const QString& groupId, const QString& todoId, const QString& userId, bool done,
                   std::function<void(const std::optional<AppError>&)> completion) {
            if (done)
                service.completeTodo(groupId, todoId, userId, std::move(completion));
            else
                service.uncompleteTodo(groupId, todoId, std::move(completion));
        },
        [&service](const QString& groupId, const QString& todoId, const QString& userId, bool volunteering,
                   std::function<void(const std::optional<AppError>&)> completion) {
            service.setTodoVolunteer(groupId, todoId, userId, volunteering, std::move(completion));
        });

    MessageBubbleCallbacks& c = m_bubbleController->callbacks;
    c.onJumpToMessage = [this](const QString& id) { jumpToMessage(id); };
    c.onSelectMessage = [this](const Message& message) { m_state->selectMessage(message); };
    c.onDeleteForMe = [this](const Message& message) { m_state->deleteForMe(message); };
    c.onVoteInPoll = [this](const Message& message, const QString& option) { m_state->voteInPoll(message, option); };
    c.onOpenEventDetail = [this](const ChatEventDetailInfo& info) {
        auto* sheet = new ChatEventDetailSheet(info);
        presentDialog(sheet, QStringLiteral("Ereignis"), 520, 620);
    };
    c.addToCalendar = [this](const ChatEventDetailInfo& info) {
        if (const auto entry = ChatEventRules::calendarEntry(info))
            ::addToCalendar(*entry, this);
    };
    c.onOpenTodoDetail = [this](const QString&) { m_state->openSheet(ChatRoomSheet::todoList); };
    c.openGallery = [this](const QList<QUrl>& photos, int start) {
        auto* gallery = new ChatImageGalleryView(photos, start);
        presentDialog(gallery, QStringLiteral("Fotos"), 900, 700);
    };
    c.openMedia = [this](const QUrl& url, ChatMediaKind kind) {
        if (m_presentsSheets)
            openChatAttachment(this, url, QString(), kind);
    };
    c.openAttachment = [this](const ChatAttachmentItem& item) {
        if (m_presentsSheets)
            openChatAttachment(this, QUrl(item.urlString), item.fileName, ChatMediaKind::File);
    };
    c.openForward = [this](const Message& message) { m_state->forwardMessage(message); };
    c.openSenderProfile = [this](const QString& userId, const QString& name, const std::optional<QString>& avatar) {
        m_state->openSenderProfile(userId, name, avatar);
    };
    c.openLink = [](const QUrl& url) { LinkOpener::open(url); };

    connect(&LinkPreviewStore::shared(), &LinkPreviewStore::previewChanged, this, &ChatRoomView::linkPreviewChanged);
    connect(m_bubbleStates, &MessageBubbleStates::stateChanged, this, [this](const QString& id) {
        const int row = m_model->rowForId(id);
        if (row >= 0)
            m_list->rowChanged(row);
        showActionError(id);
    });
    connect(m_bubbleController, &MessageBubbleController::messageInfoRequested, this, [this](const Message& message) {
        const int row = message.id ? m_model->rowForId(*message.id) : -1;
        auto* sheet = new MessageInfoSheet(message, row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts());
        presentDialog(sheet, QStringLiteral("Nachrichteninfo"), 520, 620);
    });
    connect(m_bubbleController, &MessageBubbleController::editRequested, this, &ChatRoomView::openEditSheet);
    connect(m_bubbleController, &MessageBubbleController::deleteConfirmationRequested, this,
            &ChatRoomView::confirmDelete);
    connect(m_bubbleController, &MessageBubbleController::reactionPickerRequested, this, [this](const Message& message) {
        const int row = message.id ? m_model->rowForId(*message.id) : -1;
        const MessageBubbleFacts facts = row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts();
        QPointer<ChatRoomView> self(this);
        auto* picker = new ReactionPickerView(facts.currentUserId, [self, message, facts](const QString& emoji) {
            if (self)
                self->m_bubbleController->react(message, facts, emoji);
        });
        presentDialog(picker, QStringLiteral("Reaktion"), 520, 720);
    });
    connect(m_bubbleController, &MessageBubbleController::pollVotesRequested, this,
            [this](const QString& groupId, const QString& messageId, const std::optional<Poll>& poll,
                   const std::optional<QMap<QString, QString>>& names) {
                // The room's own group, whatever the message names.
                Q_UNUSED(groupId);
                auto* votes = new PollVotesDetailView(m_state->groupId(), messageId, poll, names);
                presentDialog(votes, QStringLiteral("Stimmen"), 520, 640);
            });
}

int ChatRoomView::bubbleRowAt(const QPoint& position, QPointF* local) const
{
    const int row = m_list->rowAt(position);
    if (row < 0)
        return -1;
    QPointF origin;
    if (!m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin))
        return -1;
    if (local)
        *local = QPointF(position) - origin;
    return row;
}

bool ChatRoomView::handleListInput(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ContextMenu: {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        showRowMenu(menuEvent->pos());
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_pressRow = bubbleRowAt(mouse->position().toPoint(), nullptr);
        m_pressPos = mouse->position().toPoint();
        m_dragging = false;
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressRow < 0 || !(mouse->buttons() & Qt::LeftButton) || m_state->isSelectingMessages())
            return false;
        const QPoint d = mouse->position().toPoint() - m_pressPos;
        if (!m_dragging && std::hypot(d.x(), d.y()) >= MessageBubbleRules::replyDragMinimumDistance)
            m_dragging = true;
        if (m_dragging) {
            if (const Message* message = m_model->messageAt(m_pressRow))
                m_bubbleController->dragChanged(*message, m_delegate->factsForRow(m_pressRow), d.x(), d.y());
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int row = m_pressRow;
        m_pressRow = -1;
        if (mouse->button() != Qt::LeftButton || row < 0)
            return false;
        const Message* message = m_model->messageAt(row);
        if (!message)
            return false;
        if (m_dragging) {
            m_dragging = false;
            const QPoint d = mouse->position().toPoint() - m_pressPos;
            m_bubbleController->dragEnded(*message, m_delegate->factsForRow(row), d.x(), d.y());
            return true;
        }
        if (m_state->isSelectingMessages()) {
            m_state->toggleMessageSelection(*message);
            return true;
        }
        QPointF local;
        if (bubbleRowAt(mouse->position().toPoint(), &local) != row)
            return false;
        QPointF origin;
        MessageBubble* bubble = m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin);
        const BubbleHit hit = bubble ? bubble->hitTest(local) : BubbleHit {};
        if (hit.kind == BubbleHit::Kind::None || hit.kind == BubbleHit::Kind::Bubble)
            emit m_state->endEditingRequested();
        if (bubble)
            m_bubbleController->click(*bubble, hit);
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_state->isSelectingMessages())
            return true;
        QPointF local;
        const int row = bubbleRowAt(mouse->position().toPoint(), &local);
        if (row < 0)
            return false;
        QPointF origin;
        if (MessageBubble* bubble = m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin))
            m_bubbleController->doubleClick(*bubble, bubble->hitTest(local));
        return true;
    }
    default:
        return false;
    }
}

void ChatRoomView::showActionError(const QString& messageId)
{
    const MessageBubbleState* state = m_bubbleStates->find(messageId);
    if (!state || !state->actionError || state->showMessageEdit || m_errorShownFor.contains(messageId)
        || !m_presentsSheets)
        return;
    m_errorShownFor.insert(messageId);
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Aktion nicht möglich"), *state->actionError,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, messageId] {
        m_errorShownFor.remove(messageId);
        m_bubbleStates->clearActionError(messageId);
    });
    box->open();
}

void ChatRoomView::presentDialog(QWidget* content, const QString& title, int width, int height)
{
    if (!m_presentsSheets) {
        delete content;
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    applyDesktopSheetSize(dialog, width, height);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(dialog);
    layout->addWidget(content, 1);
    endsSheet(content, dialog);
    dialog->open();
}

void ChatRoomView::endsSheet(QWidget* content, QDialog* dialog)
{
    // The sheets end themselves through one of these.
    if (content->metaObject()->indexOfSignal("done()") >= 0)
        connect(content, SIGNAL(done()), dialog, SLOT(accept()));
    if (content->metaObject()->indexOfSignal("closeRequested()") >= 0)
        connect(content, SIGNAL(closeRequested()), dialog, SLOT(accept()));
}

void ChatRoomView::openEditSheet(const Message& message)
{
    if (!message.id)
        return;
    const int row = m_model->rowForId(*message.id);
    const MessageBubbleFacts facts = row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts();
    auto* sheet = new MessageEditSheet(message.text.value_or(QString()));
    const QString id = *message.id;
    QPointer<MessageEditSheet> guard(sheet);
    connect(sheet, &MessageEditSheet::saveRequested, this, [this, message, facts](const QString& text) {
        m_bubbleController->saveEdit(message, facts, text);
    });
    connect(m_bubbleStates, &MessageBubbleStates::stateChanged, sheet, [this, guard, id](const QString& changed) {
        if (changed != id || !guard)
            return;
        const MessageBubbleState* state = m_bubbleStates->find(id);
        if (!state)
            return;
        guard->setBusy(state->actionInProgress);
        guard->setError(state->actionError);
        if (!state->showMessageEdit && !state->actionInProgress && guard->window())
            guard->window()->close();
    });
    connect(sheet, &MessageEditSheet::cancelRequested, sheet, [this, guard, id] {
        if (MessageBubbleState* state = const_cast<MessageBubbleState*>(m_bubbleStates->find(id)))
            state->showMessageEdit = false;
        if (guard && guard->window())
            guard->window()->close();
    });
    presentDialog(sheet, QStringLiteral("Nachricht bearbeiten"), 520, 360);
    // The text field takes the typing (its proxy), not "Abbrechen".
    if (guard)
        guard->setFocus(Qt::OtherFocusReason);
}

void ChatRoomView::confirmDelete(const Message& message)
{
    if (!m_presentsSheets || !message.id)
        return;
    const int row = m_model->rowForId(*message.id);
    const MessageBubbleFacts facts = row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Nachricht löschen"),
                                MessageBubbleController::deleteQuestion(facts), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& choice : m_bubbleController->deleteChoices(message, facts)) {
        const bool cancel = choice == QStringLiteral("Abbrechen");
        QPushButton* button = box->addButton(choice, cancel ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
        if (cancel)
            box->setDefaultButton(button);
        else
            connect(button, &QPushButton::clicked, this,
                    [this, message, facts, choice] { m_bubbleController->chooseDelete(message, facts, choice); });
    }
    box->open();
}

// --- Sheets and errors ----------------------------------------------------------------------------

void ChatRoomView::presentSheet(ChatRoomSheet sheet)
{
    if (!m_presentsSheets)
        return;
    switch (sheet) {
    case ChatRoomSheet::quickActions: {
        QList<QuickActionType> actions;
        for (ChatQuickAction action : m_state->actionListForCurrentChat())
            actions << toSheetAction(action);
        auto* dialog = new QuickActionSheet(
            actions, [this](QuickActionType type) { m_state->handleQuickAction(fromSheetAction(type)); }, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    case ChatRoomSheet::poll: {
        auto* dialog = new CreatePollView([this](const Poll& poll) { m_state->sendPoll(poll); }, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    case ChatRoomSheet::photoPicker:
        pickMedia();
        return;
    case ChatRoomSheet::filePicker:
        pickFiles();
        return;
    case ChatRoomSheet::deleteForMe: {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Für mich löschen?"),
                                    m_state->deleteForMeMessage(), QMessageBox::NoButton, this);
        QPushButton* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        QPushButton* confirm = box->addButton(QStringLiteral("Für mich löschen"), QMessageBox::DestructiveRole);
        box->setDefaultButton(cancel);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* button) {
            if (button == confirm)
                m_state->confirmDeleteForMe();
            else
                m_state->cancelDeleteForMe();
        });
        connect(box, &QMessageBox::rejected, m_state, &ChatRoomState::cancelDeleteForMe);
        box->open();
        return;
    }
    case ChatRoomSheet::details:
    case ChatRoomSheet::todoList:
        if (!m_state->currentGroup())
            return;
        break;
    case ChatRoomSheet::eventCard:
        if (!m_state->currentGroup())
            return;
        break;
    default:
        break;
    }
    QWidget* content = ChatRoomSheets::build(sheet, *m_state, this);
    if (auto* dialog = qobject_cast<QDialog*>(content)) {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(ChatRoomSheets::title(sheet));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    applyDesktopSheetSize(dialog, 720, 720);
    auto* layout = new QVBoxLayout(dialog);
    content->setParent(dialog);
    layout->addWidget(content, 1);
    endsSheet(content, dialog);
    auto* close = new QPushButton(QStringLiteral("Schließen"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

void ChatRoomView::pickMedia()
{
    // The desktop's photo and video picker: photos come back as JPEG without
    // their metadata, videos as they are, loaded off the main thread. The
    // pick is handed on once every file has loaded, in the order chosen.
    const QStringList paths = MediaPicker::shared().choose(this, kChatMediaLimit);
    if (paths.isEmpty())
        return;
    struct Pick {
        QList<std::optional<PickedMedia>> items;
        int open = 0;
    };
    auto pick = std::make_shared<Pick>();
    pick->items.resize(paths.size());
    pick->open = int(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        MediaPicker::shared().load(path, this, [this, pick, i, path](std::optional<PickedMediaData> loaded) {
            if (loaded)
                pick->items[i] = PickedMedia {loaded->data, loaded->isMovie,
                                              loaded->isMovie ? QImage() : previewOf(loaded->data)};
            else
                qCWarning(lcChatRoomView) << "picked file is no usable photo or video:" << QFileInfo(path).fileName();
            if (--pick->open > 0)
                return;
            QList<PickedMedia> items;
            for (const auto& item : std::as_const(pick->items))
                if (item)
                    items << *item;
            if (!items.isEmpty())
                m_state->startUploadForSelectedMedia(items);
        });
    }
}

void ChatRoomView::pickFiles()
{
    const QStringList paths = DocumentPicker::shared().chooseSeveral(this);
    if (paths.isEmpty())
        return;
    // Read on a worker thread; files larger than the storage takes are
    // refused before they are read.
    DocumentPicker::read(paths, this, [this](const QList<DocumentPicker::ReadResult>& results) {
        QList<PickedFile> files;
        QStringList refused;
        for (const DocumentPicker::ReadResult& result : results) {
            if (!result.data)
                refused << result.error;
            files << PickedFile{result.name, result.data, DocumentPicker::mimeTypeForFileName(result.name)};
        }
        if (!refused.isEmpty() && m_presentsSheets) {
            auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Chat"), refused.join(QLatin1Char('\n')),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        m_state->handleFileImport(files);
    });
}

void ChatRoomView::showError()
{
    const QString text = m_state->errorMessage();
    if (text.isEmpty() || m_errorShown || !m_presentsSheets)
        return;
    m_errorShown = true;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Chat"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] {
        m_errorShown = false;
        m_state->clearError();
    });
    box->open();
}

// --- Lifecycle -------------------------------------------------------------------------------------

void ChatRoomView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->setWindowActive(window()->isActiveWindow() || QGuiApplication::platformName() == QLatin1String("offscreen"));
    m_state->appear();
    const quint64 ticket = m_scroll.ticket();
    QTimer::singleShot(0, this, [this, ticket] {
        autoScrollToLatest(ticket);
        updateVisibility();
    });
}

void ChatRoomView::autoScrollToLatest(quint64 ticket)
{
    if (!makeOwedJump() && m_scroll.isCurrent(ticket))
        scrollToLatest(false);
}

void ChatRoomView::hideEvent(QHideEvent* event)
{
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
        m_delegate->clearCache();
        m_list->invalidateAll();
    }
}

bool ChatRoomView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport()) {
        if (event->type() == QEvent::Resize)
            QTimer::singleShot(0, this, &ChatRoomView::updateVisibility);
        else if (handleListInput(event))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
