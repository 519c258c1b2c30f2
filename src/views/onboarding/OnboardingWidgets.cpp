/*
 * Draws the small building blocks of the onboarding pages by hand with QPainter: the symbol disc,
 * the page capsules, the congregation row and the round picture, plus a helper that stacks a title
 * over a subtitle. Setters such as setCurrent() and setImage() store a value and schedule a
 * repaint, and the paint code asks for theme colours, fonts and the pixel ratio anew on each pass.
 * Clicks leave as signals, so the owner has to feed a new page or picture back in.
 */
#include "views/onboarding/OnboardingWidgets.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/auth/AuthControls.h"
#include "views/components/Motion.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace OnboardingUi {

// --- Emblem ------------------------------------------------------------------------

Emblem::Emblem(const QString& symbol, int diameter, int symbolSize, qreal shadowOpacity, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_symbolSize(symbolSize)
{
    setFixedSize(diameter, diameter);
    // The opacity from 0 to 1 becomes an alpha from 0 to 255, so 0.2 gives 51. Half the diameter
    // is the radius of the disc.
    MotionEffect::of(this)->setShadow(QColor(0, 0, 0, qRound(255 * shadowOpacity)), 8, 3, diameter / 2.0);
}

void Emblem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::surface());
    p.drawEllipse(QRectF(rect()));
    const int s = m_symbolSize;
    // Centres the symbol in the disc: 40 px in a disc of 88 px starts at 24. The pixel ratio is
    // passed along so the icon stays sharp on dense screens.
    p.drawPixmap((width() - s) / 2, (height() - s) / 2,
                 Icons::pixmap(m_symbol, AppTheme::accent(), s, devicePixelRatioF()));
}

// --- Page dots ---------------------------------------------------------------------

namespace {
// Painting, sizeHint() and the click areas all derive from these sizes, so a change here keeps
// them in step.
constexpr int kDot = 6;
constexpr int kWideDot = 18;
constexpr int kDotGap = 8;
} // namespace

PageDots::PageDots(int count, QWidget* parent)
    : QWidget(parent)
    , m_count(count)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Seitenanzeige"));
}

// Moves the highlight without emitting pageClicked, so the owner can call it from its own
// page-change handler without a loop.
void PageDots::setCurrent(int index)
{
    m_current = index;
    update();
}

// One capsule is wide whichever page is current, so the width stays the same while paging: seven
// pages need 6 * (6 + 8) + 18 = 102 px.
QSize PageDots::sizeHint() const
{
    // Taller than the dots, so they are easy to click.
    return {(m_count - 1) * (kDot + kDotGap) + kWideDot, 12};
}

// Adds up the capsules before the index, because the wide one pushes those behind it 12 px
// further. With page 2 current, capsules 0 to 3 start at 0, 14, 28 and 54.
QRect PageDots::dotRect(int index) const
{
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += (i == m_current ? kWideDot : kDot) + kDotGap;
    return {x, (height() - kDot) / 2, index == m_current ? kWideDot : kDot, kDot};
}

void PageDots::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < m_count; ++i) {
        p.setBrush(i == m_current ? AppTheme::accent() : AppTheme::withOpacity(AppTheme::separator(), 0.6));
        p.drawRoundedRect(QRectF(dotRect(i)), kDot / 2.0, kDot / 2.0);
    }
}

void PageDots::mouseReleaseEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_count; ++i) {
        // Widens the capsule by half the gap on both sides, so neighbours meet without
        // overlapping: with page 2 current, capsule 0 takes x from -4 to 9 and capsule 1 from 10
        // to 23. Growing it by the whole height makes the vertical position irrelevant.
        if (dotRect(i).adjusted(-kDotGap / 2, -height(), kDotGap / 2, height()).contains(event->position().toPoint())) {
            // The highlight stays where it is until the owner answers with setCurrent().
            emit pageClicked(i);
            return;
        }
    }
}

// --- Congregation row -------------------------------------------------------------

namespace {
constexpr int kRowPadding = 14;
constexpr int kMark = 20;
} // namespace

// The selection is set once here and has no setter, so a changed choice needs a new row.
ChurchRow::ChurchRow(const QString& name, const QString& address, bool selected, QWidget* parent)
    : QAbstractButton(parent)
    , m_name(name)
    , m_address(address)
    , m_selected(selected)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(name);
    setCheckable(false);
}

// Must use the same fonts and the same 4 px gap as paintEvent(), or the lines no longer fit the
// row. The height is at least 2 * 14 + 20 = 48 px, which leaves room for the mark even beside
// small text.
QSize ChurchRow::sizeHint() const
{
    const QFontMetrics name(Typography::systemFont(15, QFont::DemiBold));
    const QFontMetrics address(Typography::systemFont(12));
    const int text = name.height() + (m_address.isEmpty() ? 0 : 4 + address.height());
    return {240, 2 * kRowPadding + qMax(text, kMark)};
}

void ChurchRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the 1 px outline on pixel centres and keeps it inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(AppTheme::elevatedSurface());
    p.setPen(QPen(m_selected ? AppTheme::withOpacity(AppTheme::accent(), 0.5)
                             : AppTheme::withOpacity(AppTheme::separator(), 0.3),
                  1));
    p.drawRoundedRect(r, 14, 14);

    const QFont nameFont = Typography::systemFont(15, QFont::DemiBold);
    const QFont addressFont = Typography::systemFont(12);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics addressMetrics(addressFont);
    // Keeps 14 px free before the mark: in a row of 240 px the text gets 178 px and ends at 192,
    // while the mark starts at 206. Longer text is elided to this width.
    const int textWidth = width() - 2 * kRowPadding - 14 - kMark;
    const int textHeight = nameMetrics.height() + (m_address.isEmpty() ? 0 : 4 + addressMetrics.height());
    int y = (height() - textHeight) / 2;
    p.setFont(nameFont);
    p.setPen(AppTheme::textDark());
    p.drawText(QRect(kRowPadding, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(m_name, Qt::ElideRight, textWidth));
    if (!m_address.isEmpty()) {
        y += nameMetrics.height() + 4;
        p.setFont(addressFont);
        p.setPen(AppTheme::textSecondary());
        p.drawText(QRect(kRowPadding, y, textWidth, addressMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   addressMetrics.elidedText(m_address, Qt::ElideRight, textWidth));
    }

    const QRectF mark(width() - kRowPadding - kMark, (height() - kMark) / 2.0, kMark, kMark);
    if (m_selected) {
        p.drawPixmap(mark.topLeft(), Icons::pixmap(QStringLiteral("checkmark.circle.fill"),
                                                   AppTheme::system(SystemColor::Green), kMark, devicePixelRatioF()));
    }
    else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(AppTheme::separator(), 1));
        p.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// --- Avatar preview ------------------------------------------------------------

namespace {
constexpr int kAvatar = 120;
} // namespace

AvatarPreview::AvatarPreview(QWidget* parent)
    : QAbstractButton(parent)
    , m_spinner(new AuthUi::ProgressSpinner(Qt::white, this))
{
    setFixedSize(kAvatar, kAvatar);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Profilbild auswählen"));
    // The spinner is drawn 1.4 times its size.
    m_spinner->setFixedSize(28, 28);
    // Placed by hand, as the preview has no layout: (120 - 28) / 2 puts it at 46, 46.
    m_spinner->move((kAvatar - m_spinner->width()) / 2, (kAvatar - m_spinner->height()) / 2);
    m_spinner->hide();
    MotionEffect::of(this)->setShadow(QColor(0, 0, 0, 10), 8, 3, kAvatar / 2.0);
}

void AvatarPreview::setImage(const QImage& image)
{
    m_image = image;
    update();
}

// The spinner's visibility doubles as the busy flag that paintEvent() reads. The update() is
// needed because the veil is drawn by this widget and not by the spinner.
void AvatarPreview::setBusy(bool busy)
{
    m_spinner->setVisible(busy);
    update();
}

void AvatarPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(rect());
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_image.isNull()) {
        // Scaled to fill the circle, centred.
        const QSizeF size = QSizeF(m_image.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        p.setClipPath(clip);
        // A picture of 400 x 200 is scaled to 240 x 120 and drawn from x = -60, so the clip cuts
        // both sides and the middle remains.
        p.drawImage(QRectF(circle.center() - QPointF(size.width() / 2, size.height() / 2), size), m_image);
    }
    else {
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::surface());
        p.drawEllipse(circle);
        const int s = 40;
        p.drawPixmap((width() - s) / 2, (height() - s) / 2,
                     Icons::pixmap(QStringLiteral("camera.fill"), AppTheme::accent(), s, devicePixelRatioF()));
    }
    if (m_spinner->isVisible()) {
        // Set here as well because the camera branch leaves no clip, and the veil would then fill
        // the square corners. Child widgets paint after their parent, so the spinner lies above
        // the veil.
        p.setClipPath(clip);
        p.fillRect(circle, QColor(0, 0, 0, 128));
    }
}

// --- Texts and fields --------------------------------------------------------------

QWidget* heading(const QString& title, int titleSize, const QString& subtitle, int subtitleSize, int spacing,
                 QLabel** subtitleLabel)
{
    // Has no parent yet, so the caller owns the box until a layout or parent widget takes it.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    QFont titleFont = Typography::systemFont(titleSize, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    QLabel* titleLabel = makeLabel(title, titleFont, TextRole::Primary);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    QLabel* line = makeLabel(subtitle, Typography::systemFont(subtitleSize), TextRole::Secondary);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setContentsMargins(16, 0, 16, 0);
    column->addWidget(titleLabel);
    column->addWidget(line);
    // Lets the caller change the subtitle later; the label belongs to the box and is deleted with
    // it.
    if (subtitleLabel)
        *subtitleLabel = line;
    return box;
}

} // namespace OnboardingUi
