/*
 * Builds the shared parts of the profile screens: page, divider, text button, bar, form section
 * and badge. The builder functions return widgets without a parent, so the caller has to put them
 * into a layout or give them one. Colours are taken from the theme at paint time or set again on
 * appearanceChanged, which lets these parts follow a switch of appearance.
 */
#include "views/profile/ProfileWidgets.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/components/Controls.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>

namespace ProfileUi {

QScrollArea* scrollPage(QWidget* content)
{
    auto* scroll = new QScrollArea;
    // The content follows the width of the viewport; as the horizontal bar is off, anything with a
    // larger minimum width is cut off at the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fillWithThemedBackground(scroll->viewport());
    fillWithThemedBackground(content);
    // The scroll area takes ownership of the content here.
    scroll->setWidget(content);
    return scroll;
}

namespace {

class Line : public QWidget {
public:
    explicit Line(qreal opacity)
        : m_opacity(opacity)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), AppTheme::withOpacity(AppTheme::textSecondary(), m_opacity));
    }

private:
    qreal m_opacity;
};

} // namespace

QWidget* divider(qreal opacity)
{
    return new Line(opacity);
}

QPushButton* textButton(const QString& text, const QFont& font, std::function<QColor()> color)
{
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    // Return in a field of a sheet never presses a bar button.
    button->setAutoDefault(false);
    // Captures copies because it runs again long after this function has returned. The button is
    // also the context of the connection below, so Qt drops the connection when the button is
    // destroyed.
    const auto apply = [button, color] {
        // HexArgb keeps the alpha, which the plain name() would lose: an alpha of 153 is written
        // as "#99" before the colour digits.
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }"
                                             "QPushButton:disabled { color: %2; }")
                                  .arg(color().name(QColor::HexArgb),
                                       AppTheme::withOpacity(AppTheme::textSecondary(), 0.6).name(QColor::HexArgb)));
    };
    apply();
    QObject::connect(&AppTheme::shared(), &AppTheme::appearanceChanged, button, apply);
    return button;
}

QWidget* navigationBar(const QString& title, QWidget* leading, QWidget* trailing)
{
    auto* bar = new QWidget;
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(16, 10, 16, 8);
    auto* label = makeLabel(title, Typography::font(TextStyle::Headline), TextRole::Primary);
    label->setAlignment(Qt::AlignCenter);
    // The title spans all three columns and so is centred on the bar itself. With a 90-point
    // button on the left and a 40-point one on the right it still sits in the middle.
    grid->addWidget(label, 0, 0, 1, 3, Qt::AlignCenter);
    if (leading)
        grid->addWidget(leading, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    if (trailing)
        grid->addWidget(trailing, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
    return bar;
}

QWidget* formSection(const QString& header, QVBoxLayout** body)
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        auto* label = makeLabel(header.toUpper(), Typography::font(TextStyle::Caption), TextRole::Secondary);
        label->setContentsMargins(4, 0, 4, 0);
        column->addWidget(label);
    }
    auto* card = new AppCard;
    card->setCornerRadius(12);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    column->addWidget(card);
    *body = layout;
    return section;
}

// At full opacity the effect is removed, not set to 1, which spares the widget the detour through
// an offscreen image.
void setOpacity(QWidget* widget, qreal opacity)
{
    if (opacity >= 1) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    // The cast gives null both for no effect and for one of another kind; the latter is deleted
    // when the new effect is set.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

Badge::Badge(const QString& text, const QFont& font, int padX, int padY, qreal radius, QWidget* parent)
    : QLabel(text, parent)
    , m_padX(padX)
    , m_padY(padY)
    , m_radius(radius)
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Keeps a layout from stretching the badge beyond its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::setColors(std::function<QColor()> text, std::function<QColor()> fill)
{
    m_text = std::move(text);
    m_fill = std::move(fill);
    update();
}

QSize Badge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Text 50 wide in a font 14 high, with padding 9 and 6, gives 50 + 18 = 68 by 14 + 12 = 26.
    return {metrics.horizontalAdvance(text()) + 2 * m_padX, metrics.height() + 2 * m_padY};
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Never more than half the height: a radius of 100 on a badge 26 high becomes 13, which makes
    // the ends half circles.
    const qreal radius = std::min(m_radius, height() / 2.0);
    path.addRoundedRect(QRectF(rect()), radius, radius);
    // Until setColors() has supplied functions, theme defaults are used for fill and text.
    painter.fillPath(path, m_fill ? m_fill() : AppTheme::surface());
    painter.setPen(m_text ? m_text() : AppTheme::textDark());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace ProfileUi
