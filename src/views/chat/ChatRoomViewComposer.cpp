/*
 * Builds the two bars that can stand below the message list, the composer and the selection bar,
 * and brings them in line with the room state. Input goes one way, from the widgets' signals into
 * ChatRoomState; the refresh methods go the other way and copy the state into the widgets. The
 * build methods create the widgets that the refresh methods use without checking, so they have to
 * run first. Selection mode swaps one bar for the other, and a locked room swaps the input field
 * for a notice.
 */
#include "views/chat/ChatRoomView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/chat/ChatGlass.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomViewParts.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/chat/MentionInputView.h"
#include "views/chat/UploadPreviewBar.h"
#include "views/components/Controls.h"
#include "views/components/Motion.h"
#include "views/components/PaintedListView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using ChatRoomViewParts::Fill;

// --- Composer area ------------------------------------------------------------------------------

QWidget* ChatRoomView::buildComposerArea()
{
    // Stacks reply preview, upload bar and input row in one column without spacing, so each part
    // brings its own margins and takes them along when hidden.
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
    // Limits the preview to two lines plus 2 pixels of slack: a line spacing of 15 gives 32.
    // Longer text is cut off there, so a long message cannot push the input bar up.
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
    // The button only changes the state; the preview disappears when refreshComposer finds no
    // reply.
    connect(cancelReply, &QToolButton::clicked, m_state, &ChatRoomState::cancelReply);
    // Remembers the wrapper for refreshComposer, which hides it instead of the glass frame. Hiding
    // just the frame would leave the wrapper's top margin of 8 pixels as a gap.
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
    // Bottom alignment keeps the button at the lower edge when the text field beside it is taller
    // than 44 pixels.
    input->addWidget(m_plusFrame, 0, Qt::AlignBottom);
    m_composer = new MentionInputView(QStringLiteral("Nachricht schreiben..."), m_inputRow);
    input->addWidget(m_composer, 1, Qt::AlignBottom);
    // Shares the row with the plus button and the text field; refreshComposer shows either this
    // notice or those two.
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

    // Editing ends before the sheet opens, so the text field does not keep the focus behind it.
    connect(plus, &QToolButton::clicked, this, [this] {
        emit m_state->endEditingRequested();
        m_state->openSheet(ChatRoomSheet::quickActions);
    });
    // Typed text goes into the state, and refreshComposer writes the state's text back, which is
    // how a change made elsewhere reaches the field.
    connect(m_composer, &MentionInputView::textEdited, m_state, &ChatRoomState::setMessageText);
    connect(m_composer, &MentionInputView::sendRequested, m_state, &ChatRoomState::sendTextMessage);
    // The scroll waits for the next turn of the event loop, so work already under way for the
    // focus change finishes first. The ticket is taken now, not in the timer, so a jump made in
    // between is noticed and the scroll is dropped. An empty list has nothing to scroll to.
    connect(m_composer, &MentionInputView::focusChanged, this, [this](bool focused) {
        m_state->setComposerFocused(focused);
        if (focused && m_model->rowCount() > 0) {
            const quint64 ticket = m_scroll.ticket();
            QTimer::singleShot(0, this, [this, ticket] { autoScrollToLatest(ticket); });
        }
    });
    return area;
}

// Builds the bar for selection mode. Both buttons only send a request to the state, and
// refreshSelection decides when they are enabled.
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
    // The first rule alone would keep the label red in the disabled state too, so the second one
    // gives that state its own colour.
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
    // Runs on each refresh, even while the field is hidden by a lock, so a draft is in place when
    // the room becomes writable.
    m_composer->setText(m_state->messageText());
    const std::optional<MessageReply>& reply = m_state->replyTo();
    auto* replyWrap = qobject_cast<QWidget*>(m_replyPreview->property("wrap").value<QObject*>());
    if (replyWrap)
        replyWrap->setVisible(reply.has_value());
    // Without a reply the labels keep their old text, which does not show because the wrapper is
    // hidden.
    if (reply) {
        m_replyTitle->setText(QStringLiteral("Antwort an ") + reply->senderName);
        m_replyText->setText(reply->preview);
    }
}

void ChatRoomView::refreshUploads()
{
    // The items are set even while the bar is hidden, so it holds no outdated tiles when it next
    // appears.
    m_uploadBar->setVisible(m_state->showsUploadPreview());
    m_uploadBar->setItems(m_state->pendingMedia(), m_state->pendingFiles());
}

void ChatRoomView::refreshSelection()
{
    // Swaps the two bars and updates the list and header to match. It can be called for each
    // change of the selection, because the costly redraw of the whole list is kept for a change of
    // mode.
    const bool selecting = m_state->isSelectingMessages();
    m_composerArea->setVisible(!selecting);
    m_selectionBar->setVisible(selecting);
    m_selectionTitle->setText(m_state->selectionTitle());
    m_deleteButton->setEnabled(m_state->canDeleteSelection());
    m_forwardButton->setEnabled(m_state->canForwardSelection());
    if (m_delegate) {
        // The last mode applied is kept as a property on the list. Before the first change it is
        // unset and reads as false, so a refresh outside selection mode invalidates nothing.
        const bool wasSelecting = m_list->property("selecting").toBool();
        if (wasSelecting != selecting) {
            m_delegate->setSelecting(selecting);
            m_list->setProperty("selecting", selecting);
            m_list->invalidateAll();
        }
    }
    // Passed on each time, since the selected ids can change while the mode stays the same.
    m_model->setSelectedIds(m_state->selectedMessageIds());
    refreshHeader();
}
