/*
 * Builds the shared frame of a sheet in steps: column() makes the outer layout, which
 * addTitleBar() and addScrollColumn() then fill from top to bottom in the order they are called.
 */
#include "views/chat/ChatSheetChrome.h"

#include "core/theme/AppTheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ChatSheetChrome {

QVBoxLayout* column(QWidget* sheet)
{
    // A child widget does not paint its palette's window colour unless it is told to fill its
    // background.
    sheet->setAutoFillBackground(true);
    QPalette pal = sheet->palette();
    pal.setColor(QPalette::Window, AppTheme::background());
    sheet->setPalette(pal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

void addTitleBar(QVBoxLayout* column, QWidget* leading, QWidget* title, QWidget* trailing)
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 6);
    bar->addWidget(leading);
    bar->addStretch();
    bar->addWidget(title);
    bar->addStretch();
    // sizeHint() is asked because the bar has not been laid out yet and leading has no final
    // width.
    if (trailing)
        bar->addWidget(trailing);
    else
        bar->addSpacing(leading->sizeHint().width());
    column->addLayout(bar);
}

QVBoxLayout* addScrollColumn(QVBoxLayout* column, const QMargins& margins, int spacing)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    scroll->setWidget(content);
    column->addWidget(scroll);
    return layout;
}

} // namespace ChatSheetChrome
