/*
 * Centres one widget in a column of limited width, and sizes sheets. desktopContentWidth puts the
 * content into the layout of a new wrapper; Qt then queries that layout and calls setGeometry. The
 * height query and the placement both go through columnWidth, so they agree on the width. The
 * sheet functions do not use the layout.
 */
#include "core/theme/DesktopLayout.h"

#include <QWidget>

CenteredColumnLayout::CenteredColumnLayout(qreal maximumWidth, QWidget* parent)
    : QLayout(parent)
    , m_maximumWidth(maximumWidth)
{
    setContentsMargins(0, 0, 0, 0);
}

CenteredColumnLayout::~CenteredColumnLayout()
{
    delete m_item;
}

void CenteredColumnLayout::addItem(QLayoutItem* item)
{
    // There is one slot, so a second item replaces the first. Deleting a widget's layout item
    // leaves the widget itself alive.
    delete m_item;
    m_item = item;
}

QLayoutItem* CenteredColumnLayout::takeAt(int index)
{
    if (index != 0)
        return nullptr;
    // Ownership passes to the caller; emptying the slot keeps the destructor from deleting the
    // item again.
    return std::exchange(m_item, nullptr);
}

int CenteredColumnLayout::columnWidth(int available) const
{
    return qMin(available, int(m_maximumWidth));
}

QSize CenteredColumnLayout::sizeHint() const
{
    if (!m_item)
        return {};
    const QSize hint = m_item->sizeHint();
    return {qMin(hint.width(), int(m_maximumWidth)), hint.height()};
}

QSize CenteredColumnLayout::minimumSize() const
{
    return m_item ? m_item->minimumSize() : QSize();
}

Qt::Orientations CenteredColumnLayout::expandingDirections() const
{
    return Qt::Horizontal | (m_item ? m_item->expandingDirections() & Qt::Vertical : Qt::Orientations());
}

bool CenteredColumnLayout::hasHeightForWidth() const
{
    return m_item && m_item->hasHeightForWidth();
}

int CenteredColumnLayout::heightForWidth(int width) const
{
    return m_item ? m_item->heightForWidth(columnWidth(width)) : -1;
}

void CenteredColumnLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    if (!m_item)
        return;
    const int width = columnWidth(rect.width());
    // With 1000 offered and a maximum of 600, the column starts 200 from the left edge.
    m_item->setGeometry(QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height()));
}

QWidget* desktopContentWidth(QWidget* content, qreal maximumWidth)
{
    auto* wrapper = new QWidget;
    auto* layout = new CenteredColumnLayout(maximumWidth, wrapper);
    layout->addWidget(content);
    return wrapper;
}

SheetSize desktopSheetSize(int width, int height)
{
    // A 400 × 900 sheet gets the minimum 400 × 560, so the minimum never exceeds the ideal.
    return {QSize(width, height), QSize(qMin(520, width), qMin(560, height))};
}

void applyDesktopSheetSize(QWidget* sheet, int width, int height)
{
    const SheetSize size = desktopSheetSize(width, height);
    sheet->setMinimumSize(size.minimum);
    sheet->resize(size.ideal);
}
