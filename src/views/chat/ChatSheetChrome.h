#pragma once

// The frame of the chat's full-window sheets: the app's background under a
// column that runs edge to edge, a title bar, and a scrolling column for the
// content.

#include <QMargins>

class QVBoxLayout;
class QWidget;

namespace ChatSheetChrome {

// Gives `sheet` the app's background and returns its column, edge to edge.
QVBoxLayout* column(QWidget* sheet);

// Adds a title bar to `column`: `leading` on the left, `title` centred and
// `trailing` on the right. Without `trailing`, an empty room as wide as
// `leading` keeps the title in the middle.
void addTitleBar(QVBoxLayout* column, QWidget* leading, QWidget* title, QWidget* trailing = nullptr);

// Adds a frameless scroll area under what `column` holds and returns the
// column inside it, laid out with `margins` and `spacing`.
QVBoxLayout* addScrollColumn(QVBoxLayout* column, const QMargins& margins, int spacing);

} // namespace ChatSheetChrome
