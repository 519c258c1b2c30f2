#pragma once

// Building blocks shared by the room and booking sheets: a dialog that will
// not close while it saves (with its frame, lock and failure alert), titled
// form sections on cards, fields, German date pickers and the sheet's bar of
// cancel and confirm buttons.

#include "core/theme/Typography.h"
#include "viewmodels/rooms/SheetState.h"
#include "views/components/Controls.h"

#include <QDateTime>
#include <QDialog>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QBoxLayout;
class QLabel;

namespace RoomSheets {

// The title bar of a sheet: cancel on the left, the title in the middle,
// the confirm button (or busy indicator) on the right.
struct SheetBar {
    QWidget* widget = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr;
    QLabel* busy = nullptr;
};

// A modal sheet that refuses every way of closing (Escape, the window's
// close button, reject()) while `busy` answers true.
class GuardedSheet : public QDialog {
    Q_OBJECT
public:
    explicit GuardedSheet(QWidget* parent = nullptr);
    void setBusyCheck(std::function<bool()> busy) { m_busy = std::move(busy); }
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The sheet's title bar and scroll column; returns the column.
    QVBoxLayout* buildFrame(const QString& title, const QString& confirmText);
    // Locks the content and the bar while saving; enables confirm by its rule.
    void showSaving(bool saving, bool canConfirm);
    // Shows the failure `error` answers in an alert with `title`, one at a
    // time; `closed` runs when it is dismissed (it clears the failure).
    void alertError(std::function<std::optional<QString>()> error, const QString& title, std::function<void()> closed);

    SheetBar m_bar;
    QWidget* m_content = nullptr;

private:
    std::function<bool()> m_busy;
    bool m_alertOpen = false;
};

// A section: a footnote header above a card whose layout is returned.
QVBoxLayout* addSection(QBoxLayout* column, const QString& header);
// A one-line field with a placeholder, as the app draws its fields.
QLineEdit* lineField(const QString& placeholder);
// A multi-line field with a placeholder, between `minLines` and `maxLines` high.
QPlainTextEdit* textArea(const QString& placeholder, int minLines, int maxLines);
// A date-and-time picker in German, hours and minutes, without range limits.
QDateTimeEdit* dateTimePicker(const QDateTime& value);
// A labelled picker row.
QWidget* pickerRow(const QString& label, QDateTimeEdit* picker);
// A footnote text in red (hidden while empty).
QLabel* redHint(const QString& text = {});
// A row of a title on the left and a spinning-dots busy text on the right.
QLabel* busyIndicator();

SheetBar sheetBar(const QString& title, const QString& cancelText, const QString& confirmText);

// Keeps a text field and a state string in step.
void bindLineEdit(QLineEdit* edit, QObject* context, std::function<void(const QString&)> set);
void bindTextArea(QPlainTextEdit* edit, QObject* context, std::function<void(const QString&)> set);

// The sheet's scroll column on the themed background; returns its layout.
QVBoxLayout* scrollColumn(QWidget* sheet, QVBoxLayout* outer);

} // namespace RoomSheets
