#pragma once

// The frame of the sheets that pick people or a chat from a searchable list
// (a new chat, forwarding, adding members): a header with "Abbrechen", the
// title and a confirming button or room as wide, a search field in its row,
// and the list.

#include <QSize>
#include <QString>

#include <functional>

class QAbstractItemModel;
class QDialog;
class QLineEdit;
class QListView;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace PickerSheet {

// The header's buttons: accent text without a frame.
QString buttonStyle();

struct Frame {
    QVBoxLayout* layout = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr; // null without `confirmText`
};

// Lays out `sheet`: `title` as its window title and in the header, the least
// size, "Abbrechen" on the left (rejects the sheet) and, with `confirmText`,
// a bold confirming button on the right, else room as wide as "Abbrechen";
// both buttons styled `style`. The sheet adds its rows to `layout`.
Frame frame(QDialog* sheet, const QString& title, QSize minimumSize, const QString& style = buttonStyle(),
            const QString& confirmText = {});

// A search field in its own row at the end of `layout`; `edited` hears what
// the member types.
QLineEdit* addSearchField(QDialog* sheet, QVBoxLayout* layout, const QString& placeholder,
                          std::function<void(const QString&)> edited);

// A frameless list over `model` that follows the mouse, for rows that show
// hover; the sheet gives it its delegate.
QListView* list(QWidget* parent, QAbstractItemModel* model);

} // namespace PickerSheet
