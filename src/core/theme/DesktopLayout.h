#pragma once

#include <QLayout>
#include <QSize>

class QWidget;

// A layout of one item that keeps it in a centred column: at most
// `maximumWidth` wide where more width is offered, the whole width where less
// is. Heights are passed through.
class CenteredColumnLayout : public QLayout {
public:
    explicit CenteredColumnLayout(qreal maximumWidth, QWidget* parent = nullptr);
    ~CenteredColumnLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override { return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int columnWidth(int available) const;

    qreal m_maximumWidth;
    QLayoutItem* m_item = nullptr;
};

// Wraps `content` in a centred column of at most `maximumWidth` points and
// returns the wrapper (which takes ownership of `content`).
QWidget* desktopContentWidth(QWidget* content, qreal maximumWidth);

// The size of a sheet: ideal `width` × `height`, at least
// min(520, width) × min(560, height).
struct SheetSize {
    QSize ideal;
    QSize minimum;
};
SheetSize desktopSheetSize(int width, int height);
// Applies desktopSheetSize to a dialog or window.
void applyDesktopSheetSize(QWidget* sheet, int width, int height);
