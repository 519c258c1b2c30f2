#pragma once

// Pieces the group and channel sheets share: the title bar with its cancel
// and confirm buttons, the top of a sheet that loads first, section captions
// and a non-blocking alert.

#include <QSize>
#include <QString>

#include <functional>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace GroupSheetParts {
struct TitleBar {
    QWidget* bar = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr; // null when the bar has none
};
// A bar with "cancelText" leading, the title centred and an optional
// confirming button trailing (bold, accent).
TitleBar titleBar(const QString& title, const QString& cancelText, const QString& confirmText, QWidget* parent);
struct LoadingSheet {
    TitleBar bar;
    QStackedWidget* stack = nullptr;
};
// Lays out a sheet that loads before it shows: `title` as window title and in
// the title bar (its cancel button rejects the sheet), the least size, and
// under the bar a stack filling the rest whose first page is a running bar.
// The sheet adds its other pages.
LoadingSheet loadingSheet(QDialog* sheet, const QString& title, QSize minimumSize, const QString& cancelText,
                          const QString& confirmText = QString());
// A grouped-list section header.
QLabel* sectionHeader(const QString& text);
// A rounded card for the rows of a section.
QWidget* sectionCard(QBoxLayout** layout);
// Shows a message box without blocking; `done` runs when it closes.
void showAlert(QWidget* parent, const QString& title, const QString& message, std::function<void()> done = {});
} // namespace GroupSheetParts
