#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

// Small pieces the profile and congregation screens share.
namespace ProfileUi {

// A vertical scroll area on the screen background holding `content`.
QScrollArea* scrollPage(QWidget* content);
// A one-point line in the secondary text colour at `opacity`.
QWidget* divider(qreal opacity = 0.3);
// A flat text button in `color` (re-read when the appearance changes).
QPushButton* textButton(const QString& text, const QFont& font, std::function<QColor()> color);
// The bar of a screen or sheet: `leading`, the centred title, `trailing`;
// either side may be null.
QWidget* navigationBar(const QString& title, QWidget* leading, QWidget* trailing);

// A form section: the header in small capitals over a rounded card whose
// rows go into *body. The whole section is returned (for dimming).
QWidget* formSection(const QString& header, QVBoxLayout** body);
// Draws a section's card behind a list (rounded, surface-coloured).
void setOpacity(QWidget* widget, qreal opacity);

// A label with its own text and background colours and rounded corners, as
// the badges "Aktiv", "Gründer" and the role badge.
class Badge : public QLabel {
    Q_OBJECT
public:
    Badge(const QString& text, const QFont& font, int padX, int padY, qreal radius, QWidget* parent = nullptr);
    // Colours are functions so that they follow the appearance.
    void setColors(std::function<QColor()> text, std::function<QColor()> fill);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_padX;
    int m_padY;
    qreal m_radius;
    std::function<QColor()> m_text;
    std::function<QColor()> m_fill;
};

} // namespace ProfileUi
