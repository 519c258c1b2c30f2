/*
 * Paints a rounded pane with a fill and a thin rim as a widget's background: the frame's setters
 * store a value and ask for a repaint, and the paint event builds the shape and hands it to the
 * modifier.
 */
#include "views/chat/ChatGlass.h"

#include "core/theme/AppTheme.h"

#include <QPainter>
#include <QVBoxLayout>

QColor ChatGlassModifier::fill() const
{
    if (reduceTransparency)
        return tinted ? AppTheme::accent() : AppTheme::surface();
    return tinted ? AppTheme::withOpacity(AppTheme::accent(), 0.92) : AppTheme::withOpacity(AppTheme::surface(), 0.82);
}

void ChatGlassModifier::paint(QPainter& painter, const QPainterPath& shape) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill());
    // The opaque look goes without a rim; the fill alone marks the shape.
    if (!reduceTransparency) {
        QPen rim(AppTheme::withOpacity(tinted ? QColor(Qt::white) : AppTheme::separator(), tinted ? 0.35 : 0.9));
        rim.setWidthF(1);
        painter.setPen(rim);
        painter.drawPath(shape);
    }
    painter.restore();
}

ChatGlassFrame::ChatGlassFrame(qreal radius, bool tinted, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
    m_glass.tinted = tinted;
}

void ChatGlassFrame::setTinted(bool tinted)
{
    m_glass.tinted = tinted;
    update();
}

void ChatGlassFrame::setReduceTransparency(bool on)
{
    m_glass.reduceTransparency = on;
    update();
}

void ChatGlassFrame::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void ChatGlassFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Half a pixel in on each side, so the 1-wide rim, which is centred on the path, stays inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Capped at half the height: a frame 41 high has a box 40 high, so -1 and 30 both give 20.
    const qreal radius = m_radius < 0 ? box.height() / 2 : std::min(m_radius, box.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    m_glass.paint(painter, shape);
}

ChatComposerGlassContainer::ChatComposerGlassContainer(QWidget* content, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(content);
}
