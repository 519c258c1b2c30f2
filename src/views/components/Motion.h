#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QString>

class QAbstractButton;
class QWidget;

// The shared motion of the screens: entrance fades, pressed buttons, and the
// user's wish for less motion (the "reduceMotion" setting): slides and
// scalings are dropped and animations shrink to nothing, fades stay.
namespace Motion {

inline const QString reduceMotionKey = QStringLiteral("reduceMotion");
bool reduceMotion();
// An animation length in milliseconds: `ms`, or 10 under reduced motion.
int duration(int ms);

} // namespace Motion

// Draws a widget faded, shifted down, scaled about its centre and, when set,
// over a soft rounded shadow. One effect per widget carries all of these, so
// the entrance, the pressed state and the shadow combine.
class MotionEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY)
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    explicit MotionEffect(QObject* parent = nullptr);

    // The effect of `widget`, created on first use.
    static MotionEffect* of(QWidget* widget);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);
    qreal offsetY() const { return m_offsetY; }
    void setOffsetY(qreal offset);
    qreal scale() const { return m_scale; }
    void setScale(qreal scale);
    // A shadow under a rounded rectangle of the widget's size.
    void setShadow(const QColor& color, qreal blurRadius, qreal offsetY, qreal cornerRadius);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    qreal m_opacity = 1.0;
    qreal m_offsetY = 0.0;
    qreal m_scale = 1.0;
    QColor m_shadowColor;
    qreal m_shadowBlur = 0;
    qreal m_shadowOffset = 0;
    qreal m_shadowCorner = 0;
};

// Fades a widget in while it rises 12 points, `delay` seconds after it is
// first shown; under reduced motion it fades in at once in place.
namespace FadeSlideInModifier {
void apply(QWidget* widget, double delay);
}

// Pressed buttons shrink to 0.97 and dim to 0.86 with a short spring; under
// reduced motion they only dim.
namespace BouncyButtonStyle {
void apply(QAbstractButton* button);
}
