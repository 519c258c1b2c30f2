/*
 * Animates widgets through one graphics effect that holds opacity, vertical offset, scale and
 * shadow. MotionEffect::of() finds or installs the effect, and animate() drives its Qt properties,
 * whose setters ask for a repaint that ends in draw(). The two apply() functions create small
 * helper objects that start these animations, one on the widget's first show, the other on a
 * button's press and release. The helpers are children of the widget they serve and go with it.
 */
#include "views/components/Motion.h"

#include "core/Settings.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

namespace Motion {

bool reduceMotion()
{
    // The setting is read at each call, so a change takes effect with the next animation.
    return Settings::shared().value(reduceMotionKey, false).toBool();
}

int duration(int ms)
{
    return reduceMotion() ? 10 : ms;
}

} // namespace Motion

MotionEffect::MotionEffect(QObject* parent)
    : QGraphicsEffect(parent)
{
}

MotionEffect* MotionEffect::of(QWidget* widget)
{
    // A widget has room for a single graphics effect, and setGraphicsEffect() deletes the previous
    // one. Reusing ours keeps its shadow and opacity; an effect of another class would be replaced
    // here.
    if (auto* existing = qobject_cast<MotionEffect*>(widget->graphicsEffect()))
        return existing;
    auto* effect = new MotionEffect(widget);
    widget->setGraphicsEffect(effect);
    return effect;
}

void MotionEffect::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

void MotionEffect::setOffsetY(qreal offset)
{
    m_offsetY = offset;
    // The offset changes the area the effect covers, so Qt must be told before the repaint;
    // otherwise the shifted part could be cut off.
    updateBoundingRect();
    update();
}

void MotionEffect::setScale(qreal scale)
{
    m_scale = scale;
    update();
}

void MotionEffect::setShadow(const QColor& color, qreal blurRadius, qreal offsetY, qreal cornerRadius)
{
    m_shadowColor = color;
    m_shadowBlur = blurRadius;
    m_shadowOffset = offsetY;
    m_shadowCorner = cornerRadius;
    updateBoundingRect();
    update();
}

QRectF MotionEffect::boundingRectFor(const QRectF& rect) const
{
    // Covers the widget's place both with and without the shift: a rect from 0 to 100 with an
    // offset of 12 gives 0 to 112. A visible shadow extends this by its blur on each side.
    QRectF bounds = rect.united(rect.translated(0, m_offsetY));
    if (m_shadowColor.isValid() && m_shadowColor.alpha() > 0)
        bounds = bounds.united(rect.translated(0, m_shadowOffset).adjusted(-m_shadowBlur, -m_shadowBlur,
                                                                            m_shadowBlur, m_shadowBlur));
    return bounds;
}

void MotionEffect::draw(QPainter* painter)
{
    // Leaves before the widget is rendered into a pixmap, which a fully transparent widget does
    // not need.
    if (m_opacity <= 0.0)
        return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->translate(0, m_offsetY);
    // Moving the centre to the origin and back makes the scaling work around the centre instead of
    // the top left corner.
    if (!qFuzzyCompare(m_scale, 1.0)) {
        const QPointF centre = source.center();
        painter->translate(centre);
        painter->scale(m_scale, m_scale);
        painter->translate(-centre);
    }
    if (m_shadowColor.isValid() && m_shadowColor.alpha() > 0 && m_shadowBlur > 0) {
        // A soft shadow from stacked, growing rounded rectangles.
        painter->setPen(Qt::NoPen);
        const int steps = 6;
        QColor layer = m_shadowColor;
        // Each of the six layers gets a fraction of the shadow's alpha, since they add up where
        // they overlap: an alpha of 0.3 becomes 0.3 / 6 * 1.6 = 0.08 per layer.
        layer.setAlphaF(float(m_shadowColor.alphaF() / steps * 1.6));
        painter->setBrush(layer);
        for (int i = steps; i >= 1; --i) {
            // With a blur of 12, grow runs 12, 10, ... 2. The sides extend by half of it, the top
            // by only a sixth (6 - 4 = 2 for the first layer), which weights the shadow downwards.
            // All layers overlap in the middle, so the shadow thins out towards its edge.
            const qreal grow = m_shadowBlur * i / steps;
            const QRectF r = source.translated(0, m_shadowOffset).adjusted(-grow / 2, -grow / 2 + grow / 3, grow / 2, grow / 2);
            painter->drawRoundedRect(r, m_shadowCorner + grow / 2, m_shadowCorner + grow / 2);
        }
    }
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

namespace {

// The spring of the screens, approximated by an overshooting ease.
void animate(QObject* target, const QByteArray& property, const QVariant& to, int ms, int delayMs = 0,
             QEasingCurve curve = QEasingCurve::OutBack)
{
    // No start value is set, so the animation begins at the property's current value; a release
    // during the press animation continues from where the button is. Its parent is the target, so
    // it cannot outlive it.
    auto* animation = new QPropertyAnimation(target, property, target);
    animation->setEndValue(to);
    animation->setDuration(Motion::duration(ms));
    curve.setOvershoot(0.9);
    animation->setEasingCurve(Motion::reduceMotion() ? QEasingCurve(QEasingCurve::Linear) : curve);
    // The animation is also the timer's context: if the target is destroyed during the delay, the
    // callback is dropped.
    if (delayMs > 0 && !Motion::reduceMotion())
        QTimer::singleShot(delayMs, animation, [animation] { animation->start(QAbstractAnimation::DeleteWhenStopped); });
    else
        animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Makes the widget transparent at once and waits for its next Show event to fade it in. It should
// therefore be applied before the widget is shown, since a visible one would vanish until it is
// shown again.
class FadeSlideInFilter : public QObject {
public:
    FadeSlideInFilter(QWidget* widget, double delay)
        : QObject(widget)
        , m_delayMs(int(delay * 1000))
    {
        MotionEffect* effect = MotionEffect::of(widget);
        effect->setOpacity(0.0);
        effect->setOffsetY(Motion::reduceMotion() ? 0.0 : 12.0);
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // m_appeared limits the entrance to the first show; hiding and showing the widget later
        // does not replay it.
        if (event->type() == QEvent::Show && !m_appeared) {
            m_appeared = true;
            auto* effect = MotionEffect::of(static_cast<QWidget*>(watched));
            const bool reduce = Motion::reduceMotion();
            // Reduced motion may have been switched on since the constructor set the offset, in
            // which case the widget goes straight to its place.
            effect->setOffsetY(reduce ? 0.0 : effect->offsetY());
            animate(effect, "opacity", 1.0, 450, m_delayMs, QEasingCurve::OutCubic);
            if (!reduce)
                animate(effect, "offsetY", 0.0, 450, m_delayMs, QEasingCurve::OutCubic);
        }
        // False passes the event on to the widget.
        return false;
    }

private:
    int m_delayMs;
    bool m_appeared = false;
};

class BouncyFilter : public QObject {
public:
    explicit BouncyFilter(QAbstractButton* button)
        : QObject(button)
    {
        connect(button, &QAbstractButton::pressed, this, [button] { setPressed(button, true); });
        connect(button, &QAbstractButton::released, this, [button] { setPressed(button, false); });
    }

    static void setPressed(QAbstractButton* button, bool pressed)
    {
        MotionEffect* effect = MotionEffect::of(button);
        const int ms = 240;
        animate(effect, "opacity", pressed ? 0.86 : 1.0, ms, 0, QEasingCurve::OutCubic);
        // The scale uses the default OutBack curve, which overshoots slightly and gives the
        // spring; the opacity uses OutCubic, which does not.
        if (!Motion::reduceMotion())
            animate(effect, "scale", pressed ? 0.97 : 1.0, ms);
    }
};

} // namespace

namespace FadeSlideInModifier {
void apply(QWidget* widget, double delay)
{
    new FadeSlideInFilter(widget, delay);
}
} // namespace FadeSlideInModifier

namespace BouncyButtonStyle {
void apply(QAbstractButton* button)
{
    new BouncyFilter(button);
}
} // namespace BouncyButtonStyle
