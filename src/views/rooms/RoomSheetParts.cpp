/*
 * Builds the frame and the small widgets from which modal sheets are put together. A sheet calls
 * buildFrame(), which lays a button bar over a scrolling column, and fills that column through
 * addSection() and the field helpers. Two separate guards act during a save: the busy check
 * refuses closing, and showSaving() locks the content and swaps the confirm button for the busy
 * text. Failures go through alertError(), which keeps to one message box at a time. The helpers
 * return widgets without a parent, so the caller has to place them in a layout.
 */
#include "views/rooms/RoomSheetParts.h"

#include "core/theme/AppStyle.h"
#include "core/theme/AppTheme.h"
#include "core/utilities/MacWindowCommands.h"

#include "core/AppError.h"

#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace RoomSheets {

GuardedSheet::GuardedSheet(QWidget* parent)
    : QDialog(parent)
{
    setModal(true);
}

// Escape and the cancel button both arrive at this override. An unset m_busy counts as not busy,
// since calling an empty std::function would throw.
void GuardedSheet::reject()
{
    if (m_busy && m_busy())
        return;
    QDialog::reject();
}

void GuardedSheet::closeEvent(QCloseEvent* event)
{
    if (m_busy && m_busy()) {
        // A close event starts out accepted, so returning without ignore() would let the window
        // close.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Has to run before showSaving(), which uses m_content and m_bar.confirm without a null check. For
// the same reason confirmText must not be empty in a sheet that saves: sheetBar() then leaves
// confirm null.
QVBoxLayout* GuardedSheet::buildFrame(const QString& title, const QString& confirmText)
{
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = sheetBar(title, QStringLiteral("Abbrechen"), confirmText);
    outer->addWidget(m_bar.widget);
    QVBoxLayout* column = scrollColumn(this, outer);
    // This is the widget inside the scroll area, so disabling it locks the fields but leaves
    // scrolling possible.
    m_content = column->parentWidget();
    connect(m_bar.cancel, &QPushButton::clicked, this, &GuardedSheet::reject);
    return column;
}

void GuardedSheet::showSaving(bool saving, bool canConfirm)
{
    m_content->setEnabled(!saving);
    m_bar.cancel->setEnabled(!saving);
    m_bar.confirm->setVisible(!saving);
    m_bar.busy->setVisible(saving);
    m_bar.confirm->setEnabled(canConfirm);
}

// The failure is asked for twice: now, to avoid a needless timer, and again when the timer fires,
// as it may have been cleared by then. Two calls in one turn of the event loop both pass the first
// check; the second timer then finds m_alertOpen set and gives up.
void GuardedSheet::alertError(std::function<std::optional<QString>()> error, const QString& title,
                              std::function<void()> closed)
{
    if (!error() || m_alertOpen)
        return;
    // Later, so that the alert does not open inside the state's signal.
    QTimer::singleShot(0, this, [this, error, title, closed] {
        const std::optional<QString> text = error();
        if (!text || m_alertOpen)
            return;
        m_alertOpen = true;
        auto* box = new QMessageBox(QMessageBox::Warning, title, *text, QMessageBox::NoButton, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        connect(box, &QMessageBox::finished, this, [this, closed] {
            // Reset before closed() runs, so that a new failure raised from there can open an
            // alert of its own.
            m_alertOpen = false;
            closed();
        });
        // open() does not block, so the answer is handled in the finished handler and the box
        // deletes itself on closing.
        box->open();
    });
}

// An empty header adds the card alone. The header's left inset equals the card's inner margin, so
// both texts line up.
QVBoxLayout* addSection(QBoxLayout* column, const QString& header)
{
    if (!header.isEmpty()) {
        QLabel* title = makeLabel(header.toUpper(), Typography::font(TextStyle::Footnote), TextRole::Secondary);
        title->setContentsMargins(16, 0, 0, 0);
        column->addWidget(title);
    }
    auto* card = new AppCard;
    card->setCornerRadius(12);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    column->addWidget(card);
    return layout;
}

QLineEdit* lineField(const QString& placeholder)
{
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setMinimumHeight(34);
    return edit;
}

// Both limits are whole lines of the field's font plus a fixed 16 pixels: with a line spacing of
// 20, 3 to 6 lines give 76 to 136 pixels.
QPlainTextEdit* textArea(const QString& placeholder, int minLines, int maxLines)
{
    auto* edit = new QPlainTextEdit;
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    // Tab moves on to the next field instead of typing a tab character.
    edit->setTabChangesFocus(true);
    const int line = QFontMetrics(edit->font()).lineSpacing();
    edit->setMinimumHeight(minLines * line + 16);
    edit->setMaximumHeight(maxLines * line + 16);
    return edit;
}

QDateTimeEdit* dateTimePicker(const QDateTime& value)
{
    auto* picker = new QDateTimeEdit(value);
    picker->setLocale(QLocale(QStringLiteral("de_DE")));
    picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    picker->setCalendarPopup(true);
    // Year 100 is the earliest QDateTimeEdit accepts; without this call its default minimum in
    // 1752 would apply.
    picker->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0)));
    picker->setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59)));
    return picker;
}

QWidget* pickerRow(const QString& label, QDateTimeEdit* picker)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeLabel(label, Typography::font(TextStyle::Body)));
    layout->addStretch();
    // The visible label is a separate widget, so the picker needs the text as its own accessible
    // name.
    picker->setAccessibleName(label);
    layout->addWidget(picker);
    return row;
}

// A hint created empty stays hidden when its text is set later, so whoever sets the text must also
// show it.
QLabel* redHint(const QString& text)
{
    QLabel* label = makeLabel(text, Typography::font(TextStyle::Footnote));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::system(SystemColor::Red).name()));
    // Only hidden here: showing a widget without a parent would open it as a window.
    if (text.isEmpty())
        label->hide();
    return label;
}

QLabel* busyIndicator()
{
    QLabel* label = makeLabel(QStringLiteral("Wird gespeichert …"), Typography::font(TextStyle::Subheadline),
                              TextRole::Secondary);
    // Hidden explicitly, so that it does not appear together with its parent.
    label->setVisible(false);
    return label;
}

// The two stretches share the spare width, so the title is centred between its neighbours, not
// exactly in the window.
SheetBar sheetBar(const QString& title, const QString& cancelText, const QString& confirmText)
{
    SheetBar bar;
    bar.widget = new QWidget;
    auto* layout = new QHBoxLayout(bar.widget);
    layout->setContentsMargins(16, 12, 16, 8);
    bar.cancel = new QPushButton(cancelText);
    bar.cancel->setFlat(true);
    bar.cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; font-size: 16px; border: none; }"
                                             "QPushButton:disabled { color: %2; }")
                                  .arg(AppTheme::accent().name(), AppTheme::textSecondary().name()));
    layout->addWidget(bar.cancel);
    layout->addStretch();
    layout->addWidget(makeLabel(title, Typography::font(TextStyle::Headline)));
    layout->addStretch();
    bar.busy = busyIndicator();
    layout->addWidget(bar.busy);
    if (!confirmText.isEmpty()) {
        bar.confirm = new QPushButton(confirmText);
        bar.confirm->setFlat(true);
        // Return pressed in a line field triggers this button.
        bar.confirm->setDefault(true);
        bar.confirm->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; font-size: 16px; "
                                                  "font-weight: 600; border: none; } QPushButton:disabled { color: %2; }")
                                       .arg(AppTheme::accent().name(), AppTheme::textSecondary().name()));
        layout->addWidget(bar.confirm);
    }
    return bar;
}

// Works in one direction, from the field to set; the starting text is up to the caller.
// textChanged also fires for setText(), so set runs on changes made by code too. The connection
// ends with edit or context.
void bindLineEdit(QLineEdit* edit, QObject* context, std::function<void(const QString&)> set)
{
    QObject::connect(edit, &QLineEdit::textChanged, context, [set](const QString& text) { set(text); });
}

void bindTextArea(QPlainTextEdit* edit, QObject* context, std::function<void(const QString&)> set)
{
    // This signal carries no text, so it is read from the field. The captured pointer lasts as
    // long as the connection, which ends with its sender.
    QObject::connect(edit, &QPlainTextEdit::textChanged, context, [edit, set] { set(edit->toPlainText()); });
}

QVBoxLayout* scrollColumn(QWidget* sheet, QVBoxLayout* outer)
{
    fillWithThemedBackground(sheet);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(8);
    // The layout must be installed on content before this call, as QScrollArea requires.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return column;
}

} // namespace RoomSheets
