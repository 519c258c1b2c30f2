#include "views/chat/ChatRoomView.h"

#include "core/Settings.h"
#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/ChatViewModel.h"
#include "views/chat/ChatGlass.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomSheets.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/chat/CreatePollView.h"
#include "views/chat/MentionInputView.h"
#include "views/chat/UploadPreviewBar.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"
#include "views/components/QuickActionSheet.h"

#include <QBuffer>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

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

// A photo as JPEG without metadata (re-encoded from its pixels), or the
// video's bytes as they are.
std::optional<PickedMedia> loadMedia(const QString& path)
{
    const QString lower = path.toLower();
    const bool video = lower.endsWith(QLatin1String(".mp4")) || lower.endsWith(QLatin1String(".mov"))
        || lower.endsWith(QLatin1String(".m4v"));
    QFile file(path);
    if (video) {
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return PickedMedia {file.readAll(), true, {}};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 88))
        return std::nullopt;
    return PickedMedia {jpeg, false, image.scaled(240, 240, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)};
}

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Typography::font(TextStyle::Body));
    return button;
}

} // namespace

ChatRoomView::ChatRoomView(const QString& groupId, const QString& groupName, bool isDirect, ChatRoomContext context,
                           QWidget* parent)
    : QWidget(parent)
    , m_state(new ChatRoomState(groupId, groupName, isDirect, std::move(context), this))
    , m_model(new ChatMessageListModel(this))
    , m_delegate(new ChatRowDelegate(m_model, this))
{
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

    m_list = new QListView(chatPage);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setUniformItemSizes(false);
    m_list->setSpacing(0);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->viewport()->installEventFilter(this);
    m_delegate->setWidthSource(m_list->viewport());
    m_list->setAccessibleName(QStringLiteral("Nachrichten"));
    chatColumn->addWidget(m_list, 1);
    connect(m_list, &QListView::customContextMenuRequested, this, &ChatRoomView::showRowMenu);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!m_state->isSelectingMessages()) {
            emit m_state->endEditingRequested();
            return;
        }
        if (const Message* message = m_model->messageAt(index.row()))
            m_state->toggleMessageSelection(*message);
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatRoomView::updateVisibility);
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
        QTimer::singleShot(0, this, [this, follow] {
            if (follow && m_model->rowCount() > 0)
                scrollToLatest(!m_state->reduceMotion());
            updateVisibility();
        });
    };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, countChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, countChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, countChanged);

    connect(m_state, &ChatRoomState::messagesChanged, this, &ChatRoomView::refreshMessages);
    connect(m_state, &ChatRoomState::changed, this, [this] {
        refreshHeader();
        refreshComposer();
    });
    connect(m_state, &ChatRoomState::composerChanged, this, &ChatRoomView::refreshComposer);
    connect(m_state, &ChatRoomState::uploadsChanged, this, &ChatRoomView::refreshUploads);
    connect(m_state, &ChatRoomState::selectionChanged, this, &ChatRoomView::refreshSelection);
    connect(m_state, &ChatRoomState::membersChanged, this, [this] {
        m_composer->setMembers(m_state->mentionMembers());
        m_delegate->setMemberNames(m_state->effectiveMemberNames());
        m_delegate->clearCache();
        m_list->viewport()->update();
    });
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

    m_delegate->setIsDirect(isDirect);
    m_delegate->setCurrentUserId(m_state->uid());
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
        if (focused && m_model->rowCount() > 0)
            QTimer::singleShot(0, this, [this] { scrollToLatest(false); });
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
            m_list->doItemsLayout();
        }
    }
    m_model->setSelectedIds(m_state->selectedMessageIds());
    refreshHeader();
}

void ChatRoomView::refreshMessages()
{
    m_delegate->setCurrentUserId(m_state->uid());
    m_model->setMessages(m_state->viewModel().messages());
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
    QModelIndex index = m_list->indexAt(QPoint(viewport.center().x(), viewport.top() + 1));
    if (!index.isValid())
        index = m_model->index(0);
    for (int row = index.row(); row >= 0 && row < m_model->rowCount(); ++row) {
        const QRect rect = m_list->visualRect(m_model->index(row));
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
}

void ChatRoomView::scrollToLatest(bool animated)
{
    Q_UNUSED(animated);
    if (m_model->rowCount() == 0)
        return;
    m_list->scrollToBottom();
    updateVisibility();
}

void ChatRoomView::jumpToMessage(const QString& messageId)
{
    const int row = m_model->rowForId(messageId);
    if (row < 0)
        return;
    m_list->scrollTo(m_model->index(row), QAbstractItemView::PositionAtCenter);
    m_model->setHighlightedId(messageId);
    QTimer::singleShot(m_state->reduceMotion() ? 600 : 1200, this, [this, messageId] {
        if (m_model)
            m_model->setHighlightedId(QString());
    });
    updateVisibility();
}

void ChatRoomView::showRowMenu(const QPoint& position)
{
    const QModelIndex index = m_list->indexAt(position);
    const Message* message = m_model->messageAt(index.row());
    if (!message || m_state->isSelectingMessages())
        return;
    const Message copy = *message;
    QMenu menu(this);
    if (!m_state->isChatLocked() && copy.id) {
        menu.addAction(Icons::icon(QStringLiteral("arrowshape.turn.up.left"), AppTheme::textDark()),
                       QStringLiteral("Antworten"), this, [this, copy] {
                           m_state->startReply(MessageReply {*copy.id, copy.senderId, copy.senderName,
                                                             copy.actionPreview().left(400)});
                       });
    }
    if (copy.replyTo) {
        const QString target = copy.replyTo->messageId;
        menu.addAction(QStringLiteral("Zur Antwort springen"), this, [this, target] { jumpToMessage(target); });
    }
    menu.addAction(Icons::icon(QStringLiteral("checkmark.circle"), AppTheme::textDark()), QStringLiteral("Auswählen"),
                   this, [this, copy] { m_state->selectMessage(copy); });
    if (copy.id) {
        menu.addAction(Icons::icon(QStringLiteral("trash"), AppTheme::system(SystemColor::Red)),
                       QStringLiteral("Für mich löschen"), this, [this, copy] { m_state->deleteForMe(copy); });
    }
    menu.exec(m_list->viewport()->mapToGlobal(position));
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
    auto* close = new QPushButton(QStringLiteral("Schließen"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

void ChatRoomView::pickMedia()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Fotos und Videos"), QString(),
        QStringLiteral("Fotos und Videos (*.jpg *.jpeg *.png *.heic *.webp *.gif *.mp4 *.mov *.m4v)"));
    QList<PickedMedia> items;
    for (const QString& path : paths.mid(0, 10)) {
        if (std::optional<PickedMedia> media = loadMedia(path))
            items << *media;
    }
    if (!items.isEmpty())
        m_state->startUploadForSelectedMedia(items);
}

void ChatRoomView::pickFiles()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("Dateien"));
    QList<PickedFile> files;
    const QMimeDatabase mimes;
    for (const QString& path : paths) {
        PickedFile file;
        file.name = QFileInfo(path).fileName();
        QFile source(path);
        if (source.open(QIODevice::ReadOnly))
            file.data = source.readAll();
        const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        file.mimeType = type.isDefault() ? QString() : type.name();
        files << file;
    }
    m_state->handleFileImport(files);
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
    QTimer::singleShot(0, this, [this] {
        scrollToLatest(false);
        updateVisibility();
    });
}

void ChatRoomView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_state->disappear();
}

void ChatRoomView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        m_state->setWindowActive(window()->isActiveWindow());
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_delegate->clearCache();
        m_list->viewport()->update();
    }
}

bool ChatRoomView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
        m_delegate->clearCache();
        QTimer::singleShot(0, this, &ChatRoomView::updateVisibility);
    }
    return QWidget::eventFilter(watched, event);
}
