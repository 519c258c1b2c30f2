#pragma once

// Pieces the group and channel sheets share: the title bar with its cancel
// and confirm buttons, section captions and a non-blocking alert.

#include <QString>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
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
// A grouped-list section header.
QLabel* sectionHeader(const QString& text);
// A rounded card for the rows of a section.
QWidget* sectionCard(QBoxLayout** layout);
// Shows a message box without blocking; `done` runs when it closes.
void showAlert(QWidget* parent, const QString& title, const QString& message, std::function<void()> done = {});
} // namespace GroupSheetParts
