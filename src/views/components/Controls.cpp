/*
 * Provides the shared building blocks of the views: a card, buttons, a symbol on a tinted circle,
 * a segmented picker and a label factory. The widgets paint themselves and look up their colours
 * during painting, partly through functions given by the caller, so a repaint is enough to pick up
 * other colours. In the picker, clicks and arrow keys go through choose(), which stores the index
 * and moves the highlight, and then emit selectionChanged. setSelection() uses choose() too, but
 * without the slide and the signal.
 */
#include "views/components/Controls.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "views/components/Motion.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <cmath>

namespace {

// A stroke of `width` points drawn at one device pixel: thinner strokes show
// as a fainter one-pixel line.
QPen hairline(QColor color, qreal width)
{
    // The missing width is taken from the alpha: a colour with alpha 0.3 and a width of 0.5 gives
    // a one-pixel line with alpha 0.15.
    if (width < 1.0)
        color.setAlphaF(float(color.alphaF() * width));
    return QPen(color, qMax<qreal>(width, 1.0));
}

} // namespace

AppCard::AppCard(QWidget* parent)
    : QFrame(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void AppCard::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void AppCard::setFill(std::function<QColor()> fill)
{
    m_fill = std::move(fill);
    update();
}

void AppCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on the outline, so the half-pixel inset keeps the one-pixel border inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(hairline(AppTheme::withOpacity(AppTheme::separator(), 0.3), 0.5));
    // Without a fill function the card takes the elevated surface colour.
    p.setBrush(m_fill ? m_fill() : AppTheme::elevatedSurface());
    p.drawRoundedRect(r, m_radius, m_radius);
}

AppButton::AppButton(const QString& text, bool isPrimary, QWidget* parent)
    : QPushButton(text, parent)
    , m_primary(isPrimary)
{
    setFont(Typography::systemFont(16, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    MotionEffect::of(this)->setShadow(isPrimary ? AppTheme::withOpacity(AppTheme::accent(), 0.16)
                                                : QColor(0, 0, 0, 10),
                                      8, 4, 14);
}

void AppButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    // sizeHint() includes symbolWidth(), so the layout has to ask for the size again.
    updateGeometry();
    update();
}

int AppButton::textWidth() const
{
    // Rounded up, so that a fraction of a pixel does not count as too little room: 41.2 becomes
    // 42.
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
}

QSize AppButton::sizeHint() const
{
    // The 40 are 20 of padding on each side: a caption of 100 with a symbol width of 26 asks for
    // 166.
    return {textWidth() + symbolWidth() + 40, 50};
}

// The caption is never cut: a layout may not make the button narrower than
// its content.
QSize AppButton::minimumSizeHint() const
{
    return sizeHint();
}

void AppButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(m_primary ? AppTheme::accent() : AppTheme::surface());
    p.setPen(m_primary ? QPen(Qt::NoPen) : hairline(AppTheme::withOpacity(AppTheme::separator(), 0.45), 0.5));
    p.drawRoundedRect(r, 14, 14);
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.6), 2));
        // The ring lies one pixel further in, and its radius is one smaller than the button's 14,
        // so the curves run parallel.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 13, 13);
    }

    const QColor foreground = m_primary ? AppTheme::onAccent() : AppTheme::textDark();
    const int iconWidth = symbolWidth();
    // Elided only when a fixed size leaves less room than the caption needs.
    const int available = qMax(width() - 40 - iconWidth, 0);
    // Symbol and caption are centred as one block. With a width of 200, a symbol width of 26 and a
    // caption of 100, 134 are available, x starts at (200 - 100 - 26) / 2 = 37 and the caption at
    // 63.
    const int captionWidth = qMin(textWidth(), available);
    int x = (width() - captionWidth - iconWidth) / 2;
    if (iconWidth > 0) {
        p.drawPixmap(x, (height() - 18) / 2, Icons::pixmap(m_symbol, foreground, 18, devicePixelRatioF()));
        x += iconWidth;
    }
    const QString caption = textWidth() <= available
        ? text()
        : QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, available);
    p.setPen(foreground);
    p.setFont(font());
    p.drawText(QRect(x, 0, captionWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, caption);
}

PillButton::PillButton(const QString& text, std::function<QColor()> foreground, std::function<QColor()> background,
                       QWidget* parent)
    : QPushButton(text, parent)
    , m_foreground(std::move(foreground))
    , m_background(std::move(background))
{
    setFont(Typography::font(TextStyle::Caption, QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Adds 14 on the left and right and 6 above and below the caption.
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 28, int(std::ceil(metrics.height())) + 12};
}

void PillButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background());
    // Capped at half the height: a pill 20 high gets a radius of 10 and fully round ends.
    const qreal radius = qMin<qreal>(14, height() / 2.0);
    p.drawRoundedRect(QRectF(rect()), radius, radius);
    p.setPen(m_foreground());
    p.drawText(rect(), Qt::AlignCenter, text());
}

SymbolCircle::SymbolCircle(const QString& symbol, std::function<QColor()> color, qreal fillOpacity, int diameter,
                           int symbolSize, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_color(std::move(color))
    , m_fillOpacity(fillOpacity)
    , m_diameter(diameter)
    , m_symbolSize(symbolSize)
{
    setFixedSize(diameter, diameter);
}

void SymbolCircle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Asked once per paint, so the tinted circle and the symbol share the same colour.
    const QColor color = m_color();
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withOpacity(color, m_fillOpacity));
    p.drawEllipse(QRectF(rect()));
    const int s = m_symbolSize;
    p.drawPixmap((width() - s) / 2, (height() - s) / 2, Icons::pixmap(m_symbol, color, s, devicePixelRatioF()));
}

// The range check reads m_options because options has already been moved from. Members are
// initialised in the order of their declaration, so m_options has to stay declared before
// m_selection.
AnimatedSegmentedPicker::AnimatedSegmentedPicker(QStringList options, int selection, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_selection(selection >= 0 && selection < m_options.size() ? selection : -1)
{
    // Reached by Tab (and then drawn with its ring); a click only switches
    // the segment and leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Typography::systemFont(14, QFont::Medium));
}

QSize AnimatedSegmentedPicker::sizeHint() const
{
    // Measured in bold, since the selected segment is painted bold and a change of selection must
    // not need more room.
    const QFontMetrics bold(Typography::systemFont(14, QFont::Bold));
    int widest = 0;
    for (const QString& option : m_options)
        widest = qMax(widest, bold.horizontalAdvance(option));
    // Every segment gets the width of the widest option: three options with a widest text of 60
    // give 3 * 92 + 8 = 284. The 8 are the track's margin of 4 on both sides.
    return {int(m_options.size()) * (widest + 32) + 8, bold.height() + 20 + 8};
}

QSize AnimatedSegmentedPicker::minimumSizeHint() const
{
    // Segments may shrink to 48 each; paintEvent then elides their texts.
    return {int(m_options.size()) * 48 + 8, sizeHint().height()};
}

// Splits the track evenly: at a width of 308 with three options, each segment is 100 wide and
// index 1 starts at x = 104. An index out of range gives a null rectangle, which paintEvent takes
// as no highlight, and the check also prevents a division by zero options.
QRectF AnimatedSegmentedPicker::segmentRect(int index) const
{
    if (index < 0 || index >= m_options.size())
        return {};
    const QRectF track = QRectF(rect()).adjusted(4, 4, -4, -4);
    const qreal width = track.width() / m_options.size();
    return {track.x() + index * width, track.y(), width, track.height()};
}

void AnimatedSegmentedPicker::setHighlight(const QRectF& rect)
{
    m_highlight = rect;
    update();
}

// An index out of range clears the selection. No signal is emitted, so a caller can set the state
// without hearing its own change.
void AnimatedSegmentedPicker::setSelection(int index)
{
    choose(index >= 0 && index < m_options.size() ? index : -1, false);
}

// Stores the index before anything moves, so the texts change their weight and colour at once
// while the highlight is still sliding. Emitting the signal is left to the input handlers.
void AnimatedSegmentedPicker::choose(int index, bool animated)
{
    const int previous = std::exchange(m_selection, index);
    // A slide still under way would otherwise carry the highlight off again.
    for (auto* running : findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly))
        running->stop();
    // A slide needs a segment to start from and one to end at; otherwise, or with reduced motion,
    // the highlight jumps.
    if (!animated || previous < 0 || index < 0 || Motion::reduceMotion()) {
        setHighlight(segmentRect(index));
        return;
    }
    // No start value is set, so the slide begins at the highlight's current place, even when an
    // earlier slide was stopped halfway.
    auto* animation = new QPropertyAnimation(this, "highlight", this);
    animation->setEndValue(segmentRect(index));
    animation->setDuration(350);
    // OutBack runs slightly past the target and settles back; 0.8 is less than Qt's default
    // overshoot.
    QEasingCurve curve(QEasingCurve::OutBack);
    curve.setOvershoot(0.8);
    animation->setEasingCurve(curve);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AnimatedSegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::system(SystemColor::Gray6));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    if (m_selection >= 0 && !m_highlight.isNull()) {
        p.setBrush(AppTheme::accent());
        p.drawRoundedRect(m_highlight, 10, 10);
    }
    const QFont bold = Typography::systemFont(14, QFont::Bold);
    for (int i = 0; i < m_options.size(); ++i) {
        const bool selected = i == m_selection;
        p.setFont(selected ? bold : font());
        p.setPen(selected ? AppTheme::onAccent() : AppTheme::textSecondary());
        const QRectF r = segmentRect(i);
        // Measured with the painter's font, which is bold for the selected segment, and elided
        // with 8 pixels to spare.
        p.drawText(r, Qt::AlignCenter, QFontMetrics(p.font()).elidedText(m_options.at(i), Qt::ElideRight, int(r.width()) - 8));
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.5), 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    }
}

// The segment under the release decides, and the margin around the track does nothing. A click on
// the selected segment emits its index again, so receivers have to accept repeats.
void AnimatedSegmentedPicker::mouseReleaseEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_options.size(); ++i) {
        if (segmentRect(i).contains(event->position())) {
            choose(i, true);
            emit selectionChanged(i);
            return;
        }
    }
}

void AnimatedSegmentedPicker::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    // Unused keys go to the base class, which ignores them so that a parent can handle them.
    if (step == 0 || m_options.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Without a selection either arrow picks the first segment. The ends do not wrap: with three
    // options, Right on index 2 gives 3, is bound to 2 and emits 2 again.
    const int next = qBound(0, (m_selection < 0 ? 0 : m_selection + step), int(m_options.size()) - 1);
    choose(next, true);
    emit selectionChanged(next);
}

// The constructor stores only the index, so the first resize is what places the highlight of the
// initial selection.
void AnimatedSegmentedPicker::resizeEvent(QResizeEvent*)
{
    setHighlight(segmentRect(m_selection));
}

QLabel* makeLabel(const QString& text, const QFont& font, TextRole role, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Set before the text, as QLabel would otherwise guess the format and could render markup in
    // it.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    switch (role) {
    case TextRole::Primary:
        break;
    case TextRole::Secondary:
        // The colours are palette roles and not fixed values, so the label follows a change of its
        // palette.
        label->setForegroundRole(QPalette::PlaceholderText);
        break;
    case TextRole::Accent:
        label->setForegroundRole(QPalette::Link);
        break;
    }
    return label;
}
