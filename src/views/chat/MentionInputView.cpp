/*
 * Runs the message composer around one text field. Typing goes through textChanged(), which
 * updates the mention state, then the member list, the height and the send button, and last tells
 * the owner. setText() takes the same steps without the signal, and chooseMember() builds on it
 * and sends the signal itself. m_offered holds the members in the list's row order, so a clicked
 * row is an index into it. Focus, resize and key presses of the field arrive through
 * eventFilter().
 */
#include "views/chat/MentionInputView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/Mentions.h"
#include "views/chat/ChatGlass.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

MentionInputView::MentionInputView(QString placeholder, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_pickerFrame = new ChatGlassFrame(16, false, this);
    auto* pickerLayout = new QVBoxLayout(m_pickerFrame);
    pickerLayout->setContentsMargins(0, 4, 0, 4);
    m_picker = new QListView(m_pickerFrame);
    m_pickerModel = new QStandardItemModel(m_picker);
    m_picker->setModel(m_pickerModel);
    m_picker->setFrameShape(QFrame::NoFrame);
    m_picker->setFont(Typography::font(TextStyle::Subheadline));
    m_picker->setIconSize(QSize(28, 28));
    m_picker->setSpacing(2);
    m_picker->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_picker->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Choosing a member must not take the focus from the field (which closes the list).
    m_picker->setFocusPolicy(Qt::NoFocus);
    pickerLayout->addWidget(m_picker);
    m_pickerFrame->setMaximumHeight(160);
    m_pickerFrame->hide();
    column->addWidget(m_pickerFrame);
    column->addSpacing(0);
    connect(m_picker, &QListView::clicked, this, [this](const QModelIndex& index) { chooseMember(index.row()); });

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignBottom);
    m_fieldFrame = new ChatGlassFrame(22, false, this);
    auto* fieldLayout = new QHBoxLayout(m_fieldFrame);
    fieldLayout->setContentsMargins(14, 8, 14, 8);
    m_field = new QPlainTextEdit(m_fieldFrame);
    m_field->setPlaceholderText(placeholder);
    m_field->setFont(Typography::systemFont(15));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The glass capsule is the field's outline: no frame or padding of the
    // app's text fields inside it, which would take height from the text.
    m_field->setStyleSheet(QStringLiteral(
        "QPlainTextEdit, QPlainTextEdit:focus { background: transparent; border: none; padding: 0px; }"));
    m_field->document()->setDocumentMargin(0);
    // The filter sees the field's events before the field does, which is what lets Ctrl+Return
    // send instead of being handled as text input.
    m_field->installEventFilter(this);
    m_field->setAccessibleName(placeholder);
    fieldLayout->addWidget(m_field);
    row->addWidget(m_fieldFrame, 1, Qt::AlignBottom);

    m_sendFrame = new ChatGlassFrame(ChatGlassFrame::capsule, false, this);
    m_sendFrame->setFixedSize(44, 44);
    auto* sendLayout = new QHBoxLayout(m_sendFrame);
    sendLayout->setContentsMargins(0, 0, 0, 0);
    m_send = new QToolButton(m_sendFrame);
    m_send->setAutoRaise(true);
    m_send->setFixedSize(44, 44);
    m_send->setIconSize(QSize(16, 16));
    m_send->setAccessibleName(QStringLiteral("Nachricht senden"));
    m_send->setToolTip(QStringLiteral("Senden (Strg+Eingabe)"));
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    sendLayout->addWidget(m_send);
    row->addWidget(m_sendFrame, 0, Qt::AlignBottom);
    column->addLayout(row);

    connect(m_field, &QPlainTextEdit::textChanged, this, &MentionInputView::textChanged);
    connect(m_send, &QToolButton::clicked, this, [this] {
        if (!canSend())
            return;
        emit sendRequested();
        requestFocus();
    });
    refreshHeight();
    refreshSendButton();
}

QStringList MentionInputView::extractMentionedUserIds(const QString& text, const QMap<QString, QString>& memberNames)
{
    // The leading :: picks the free function; without it the method would call itself.
    return ::extractMentionedUserIds(text, memberNames);
}

QString MentionInputView::text() const
{
    return m_field->toPlainText();
}

void MentionInputView::setText(const QString& text)
{
    // An owner that hands the reported text straight back ends here; setPlainText() would reset
    // the cursor and the undo history.
    if (text == m_field->toPlainText())
        return;
    // setPlainText() emits textChanged at once; the flag keeps that from reporting the caller's
    // own text back to it. The refreshes that textChanged() then skips follow by hand below.
    m_settingText = true;
    m_field->setPlainText(text);
    m_field->moveCursor(QTextCursor::End);
    m_settingText = false;
    m_state.updateMentionState(text, m_members);
    refreshPicker();
    refreshHeight();
    refreshSendButton();
}

void MentionInputView::setMembers(const QList<MentionMember>& members)
{
    m_members = members;
    refreshPicker();
}

void MentionInputView::setReduceTransparency(bool on)
{
    m_fieldFrame->setReduceTransparency(on);
    m_sendFrame->setReduceTransparency(on);
    static_cast<ChatGlassFrame*>(m_pickerFrame)->setReduceTransparency(on);
}

void MentionInputView::requestFocus()
{
    m_field->setFocus(Qt::OtherFocusReason);
}

bool MentionInputView::isPickerShown() const
{
    // m_offered keeps its members when the focus is lost, so the mention state has to agree as
    // well.
    return m_state.showMentionPicker() && !m_offered.isEmpty();
}

bool MentionInputView::canSend() const
{
    return MentionComposerState::canSend(text());
}

void MentionInputView::chooseMember(int row)
{
    if (row < 0 || row >= m_offered.size())
        return;
    // The member is read before setText(), whose refreshPicker() replaces m_offered.
    const QString next = m_state.choose(text(), m_offered[row]);
    setText(next);
    // The update of the new text runs as well; it normally leaves the list closed.
    emit textEdited(next);
    requestFocus();
}

void MentionInputView::textChanged()
{
    if (m_settingText)
        return;
    const QString current = text();
    // refreshPicker() reads the mention state, so the update comes first. The signal goes last, so
    // an owner that answers with setText() finds the composer up to date.
    m_state.updateMentionState(current, m_members);
    refreshPicker();
    refreshHeight();
    refreshSendButton();
    emit textEdited(current);
}

void MentionInputView::refreshPicker()
{
    m_offered = m_state.showMentionPicker() ? m_state.filteredMembers(m_members) : QList<MentionMember>();
    m_pickerModel->clear();
    for (const MentionMember& member : m_offered) {
        auto* item = new QStandardItem(member.fullName);
        item->setForeground(AppTheme::textDark());
        item->setSizeHint(QSize(0, 40));
        m_pickerModel->appendRow(item);
    }
    const bool show = !m_offered.isEmpty();
    if (show) {
        const int rows = int(m_offered.size());
        // 44 per row and 8 for the frame's margins: two members give 96, four would need 184 and
        // are held at 160, where the list scrolls.
        m_pickerFrame->setFixedHeight(std::min(160, rows * 44 + 8));
    }
    m_pickerFrame->setVisible(show);
}

// Estimates the wrapped lines of every paragraph from the font metrics and sizes field and frame
// to them. With a line spacing of 20 and no field margins, one line gives 24 and the frame stays
// at its least height of 44; two lines give 44 and a frame of 60, 16 being the frame's inner
// margins. From the sixth line on the field keeps its height and scrolls.
void MentionInputView::refreshHeight()
{
    const QFontMetrics metrics(m_field->font());
    int lines = 0;
    const int width = std::max(40, m_field->viewport()->width());
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next()) {
        const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 10'000), Qt::TextWordWrap,
                                                  block.text().isEmpty() ? QStringLiteral(" ") : block.text());
        // An empty paragraph is measured as a space and a low bounding box could divide to 0, so
        // each paragraph counts for at least one line.
        lines += std::max(1, bounds.height() / metrics.lineSpacing());
    }
    lines = std::clamp(lines, 1, 5);
    const QMargins margins = m_field->contentsMargins();
    const int fieldHeight = lines * metrics.lineSpacing() + 4 + margins.top() + margins.bottom();
    m_field->setFixedHeight(fieldHeight);
    m_fieldFrame->setFixedHeight(std::max(44, fieldHeight + 16));
}

void MentionInputView::refreshSendButton()
{
    const bool possible = canSend();
    m_send->setEnabled(possible);
    m_sendFrame->setTinted(possible);
    // The colour is part of the icon, so the icon is made anew when the button's state changes.
    m_send->setIcon(Icons::icon(QStringLiteral("paperplane.fill"),
                                possible ? AppTheme::onAccent() : AppTheme::textSecondary()));
}

bool MentionInputView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            emit focusChanged(true);
        } else if (event->type() == QEvent::FocusOut) {
            // Leaving the field ends the mention. Clicks on the list do not get here, since it
            // takes no focus.
            m_state.focusLost();
            m_pickerFrame->hide();
            emit focusChanged(false);
        } else if (event->type() == QEvent::Resize) {
            refreshHeight();
        } else if (event->type() == QEvent::KeyPress) {
            // Return starts a new line; Ctrl+Return sends, as the send button does.
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && (key->modifiers() & Qt::ControlModifier)) {
                // click() does nothing while the button is disabled, so the shortcut obeys the
                // same rule as the mouse; the key is swallowed either way and adds no line.
                m_send->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
