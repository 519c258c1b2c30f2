#pragma once

// The composer's glass look: a translucent pane in a shape, clear or tinted
// with the accent; with Reduce Transparency an opaque fill (accent when
// tinted, the surface otherwise).

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <functional>

struct ChatGlassModifier {
    bool tinted = false;
    bool reduceTransparency = false;

    // The fill the shape gets.
    QColor fill() const;
    void paint(QPainter& painter, const QPainterPath& shape) const;
};

// A widget whose background is the glass in a rounded rectangle (a capsule
// or circle when the radius is half the height).
class ChatGlassFrame : public QWidget {
    Q_OBJECT
public:
    ChatGlassFrame(qreal radius, bool tinted, QWidget* parent = nullptr);
    void setTinted(bool tinted);
    void setReduceTransparency(bool on);
    void setRadius(qreal radius);
    // A radius of -1 draws a capsule.
    static constexpr qreal capsule = -1;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    ChatGlassModifier m_glass;
};

// The group the room's input bar sits in: its glass pieces side by side,
// 8 points apart.
class ChatComposerGlassContainer : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposerGlassContainer(QWidget* content, QWidget* parent = nullptr);
};
