/*
 * Draws a launch cover as a function of elapsed time: a clock reading becomes a Frame of scales,
 * offsets and opacities, and painting only places cached artwork accordingly. The first show event
 * fixes the time origin and starts the looping animation, whose value changes call tick(). That
 * method recomputes the frame, requests the smallest sufficient repaint and, at the end, stops the
 * animation and emits the signal once. hold() and release() steer this solely by moving the moment
 * at which the fade begins.
 */
#include "views/shell/LaunchSplashView.h"

#include "core/Settings.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QPaintEvent>
#include <QVariantAnimation>

#include <cmath>
#include <limits>

namespace {

constexpr qreal logoSize = 148;
constexpr qreal logoRadius = 30;
constexpr qreal stackSpacing = 16;
constexpr qreal nameSpacing = 5;

// A spring from 0 to 1 (response and damping fraction as the design gives
// them), which may overshoot 1 a little before it settles.
qreal spring(qreal t, qreal response, qreal damping)
{
    // Starts at rest for zero or negative time. The formula needs a damping below 1, since at 1
    // the damped frequency is zero and becomes a divisor. With response 0.48 and damping 0.72 the
    // curve peaks near 1.038 after about 0.35 s.
    if (t <= 0)
        return 0;
    const qreal omega = 2 * M_PI / response;
    const qreal damped = omega * std::sqrt(1 - damping * damping);
    const qreal decay = std::exp(-damping * omega * t);
    return 1 - decay * (std::cos(damped * t) + damping * omega / damped * std::sin(damped * t));
}

// An ease-out curve of `duration` seconds starting after `delay`.
qreal easeOut(qreal t, qreal delay, qreal duration)
{
    // The clamp keeps the result at 0 before the delay and at 1 after the end; the duration must
    // not be zero. With delay 0.13 and duration 0.28, t = 0.27 gives u = 0.5 and a result of
    // 0.875.
    const qreal u = std::clamp((t - delay) / duration, 0.0, 1.0);
    return 1 - std::pow(1 - u, 3);
}

} // namespace

// Outside any namespace: the resource initialiser is a global symbol.
static void initLaunchSplashResources()
{
    Q_INIT_RESOURCE(LaunchSplashView);
}

// Depends on its arguments alone, so the same times give the same frame. Reduce Motion puts logo
// and name at their final values from the start.
LaunchSplashView::Frame LaunchSplashView::frameAt(qint64 elapsedMs, bool reduceMotion, qint64 fadeFromMs)
{
    Frame f;
    const qreal t = elapsedMs / 1000.0;
    const qreal logo = reduceMotion ? 1 : spring(t, 0.48, 0.72);
    const qreal name = reduceMotion ? 1 : easeOut(t, 0.13, 0.28);
    f.logoScale = 0.72 + 0.28 * logo;
    // The overshoot is wanted in the scale, which reaches about 1.011, but an opacity has to stay
    // within 0 and 1.
    f.logoOpacity = std::clamp(logo, 0.0, 1.0);
    f.nameOpacity = name;
    f.nameOffset = 8 * (1 - name);
    // The cover's own fade-out is animated whatever Reduce Motion says.
    const qreal fade = easeOut(t, fadeFromMs / 1000.0, fadeOutMs / 1000.0);
    f.coverOpacity = 1 - fade;
    // Compared in whole milliseconds, so the default cover ends exactly at 850 + 250 = 1100 and no
    // rounding in the fade curve can delay it.
    f.dismissed = elapsedMs >= fadeFromMs + fadeOutMs;
    return f;
}

QPixmap LaunchSplashView::launchLogo(int size, qreal devicePixelRatio)
{
    initLaunchSplashResources();
    // The pixmap is allocated in device pixels: size 148 at ratio 2 gives 296 by 296. The ratio is
    // set after painting, so the SVG fills the whole pixel area instead of being scaled twice.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(QStringLiteral(":/LaunchLogo.svg")).render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

LaunchSplashView::LaunchSplashView(QWidget* parent, Clock clock, std::optional<bool> reduceMotion)
    : QWidget(parent)
    , m_clock(std::move(clock))
    , m_reduceMotion(reduceMotion.value_or(Settings::shared().value(QStringLiteral("reduceMotion"), false).toBool()))
    , m_animation(new QVariantAnimation(this))
{
    // The lambda shares ownership of the timer, so it lives as long as any copy of the clock.
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    // Opaque while the cover hides everything below it; see tick().
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // The animation only paces the frames; the clock decides what they show.
    // It runs until the clock says the cover is gone.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(int(dismissDelayMs + fadeOutMs));
    // Loops without end because a held cover can outlast one 1100 ms pass; tick() stops it.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, &LaunchSplashView::tick);
    // Computed here so that the state is right before the first show, also under Reduce Motion,
    // where the scale starts at 1 and not at 0.72.
    m_frame = frameAt(0, m_reduceMotion);
}

bool LaunchSplashView::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void LaunchSplashView::hold()
{
    if (m_frame.dismissed)
        return;
    m_held = true;
    // Far enough away that the fade never begins, yet halved so that adding fadeOutMs in frameAt()
    // cannot overflow.
    m_fadeFromMs = std::numeric_limits<qint64>::max() / 2;
}

void LaunchSplashView::release()
{
    if (!m_held)
        return;
    m_held = false;
    const qint64 now = m_shownAt ? m_clock() - *m_shownAt : 0;
    // Released 300 ms after showing, the fade still waits for 850; released at 2000, it starts at
    // 2000 and ends at 2250. Before the first show the elapsed time counts as 0.
    m_fadeFromMs = std::max(dismissDelayMs, now);
    tick();
}

void LaunchSplashView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later show events, such as after hiding the window, must not restart the sequence. The
    // origin is set before the animation starts, as tick() does nothing without it.
    if (!m_shownAt) {
        m_shownAt = m_clock();
        m_animation->start();
        tick();
    }
}

void LaunchSplashView::tick()
{
    if (!m_shownAt || m_frame.dismissed)
        return;
    const Frame previous = m_frame;
    m_frame = frameAt(m_clock() - *m_shownAt, m_reduceMotion, m_fadeFromMs);
    const bool covering = m_frame.coverOpacity >= 1;
    // Once the cover is translucent, Qt has to paint what lies below it again, so the opaque
    // promise is withdrawn before the update is requested.
    if (testAttribute(Qt::WA_OpaquePaintEvent) != covering)
        setAttribute(Qt::WA_OpaquePaintEvent, covering);
    // A fade changes all the pixels, so the whole widget is repainted; while opaque, only the area
    // around logo and texts is, and nothing at all once they have come to rest.
    if (!covering)
        update();
    else if (m_frame.logoScale != previous.logoScale || m_frame.logoOpacity != previous.logoOpacity
             || m_frame.nameOpacity != previous.nameOpacity || m_frame.nameOffset != previous.nameOffset)
        update(movingRect());
    // The frame is already marked as dismissed here, so a slot that calls tick() or hold() returns
    // early and the signal is not repeated.
    if (m_frame.dismissed) {
        m_animation->stop();
        emit dismissed();
    }
}

namespace {

// Room around the logo for its glow and for the spring's overshoot.
constexpr int glowRoom = 30;

QFont nameFont()
{
    return Typography::systemFont(27, QFont::Bold);
}

} // namespace

void LaunchSplashView::prepareArtwork()
{
    const qreal ratio = devicePixelRatioF();
    // Rebuilt when the pixel ratio changes, for instance on moving to another display, as the
    // cached pixmaps would otherwise look blurred.
    if (m_artworkRatio == ratio && !m_logo.isNull())
        return;
    m_artworkRatio = ratio;
    const QColor accent = AppTheme::accent();

    // Logo with its accent glow.
    const int side = int(logoSize) + 2 * glowRoom;
    m_logo = QPixmap(QSize(side, side) * ratio);
    m_logo.setDevicePixelRatio(ratio);
    m_logo.fill(Qt::transparent);
    {
        QPainter p(&m_logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(side / 2.0, side / 2.0);
        const QRectF logoRect(-logoSize / 2, -logoSize / 2, logoSize, logoSize);
        // Six stacked rounded rectangles imitate a blur: each has opacity 0.04, so they add up
        // towards the logo. The largest grows by 18 and sits 9 lower, reaching 27 below the logo,
        // which fits in the 30 of glowRoom.
        for (int i = 6; i >= 1; --i) {
            QPainterPath glow;
            const qreal grow = i * 3.0;
            glow.addRoundedRect(logoRect.adjusted(-grow, -grow + 9, grow, grow + 9), logoRadius + grow,
                                logoRadius + grow);
            p.fillPath(glow, AppTheme::withOpacity(accent, 0.24 / 6));
        }
        QPainterPath clip;
        clip.addRoundedRect(logoRect, logoRadius, logoRadius);
        // Set after the glow is painted, because this clip would cut the glow away.
        p.setClipPath(clip);
        p.drawPixmap(logoRect.toRect(), launchLogo(int(logoSize), ratio));
    }

    // Name and subtitle.
    const QFont subtitleFont = Typography::font(TextStyle::Subheadline);
    const QFontMetricsF nameMetrics(nameFont());
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const QString name = QStringLiteral("Vantorell");
    const QString subtitle = QStringLiteral("Gemeinsam verbunden");
    const qreal width = std::ceil(qMax(nameMetrics.horizontalAdvance(name), subtitleMetrics.horizontalAdvance(subtitle))) + 8;
    const qreal height = std::ceil(nameMetrics.height() + nameSpacing + subtitleMetrics.height());
    m_texts = QPixmap(QSizeF(width * ratio, height * ratio).toSize());
    m_texts.setDevicePixelRatio(ratio);
    m_texts.fill(Qt::transparent);
    {
        QPainter p(&m_texts);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(nameFont());
        p.setPen(accent);
        p.drawText(QRectF(0, 0, width, nameMetrics.height()), Qt::AlignCenter, name);
        p.setFont(subtitleFont);
        p.setPen(AppTheme::withOpacity(accent, 0.75));
        p.drawText(QRectF(0, nameMetrics.height() + nameSpacing, width, subtitleMetrics.height()), Qt::AlignCenter,
                   subtitle);
    }
}

QRect LaunchSplashView::movingRect() const
{
    // Must follow the same layout as paintEvent(), or moving parts would leave stale pixels
    // behind.
    const qreal textsHeight = QFontMetricsF(nameFont()).height() + nameSpacing
        + QFontMetricsF(Typography::font(TextStyle::Subheadline)).height();
    const qreal total = logoSize + stackSpacing + textsHeight;
    const qreal top = (height() - total) / 2;
    // 74 + 30 + 20 = 124 from the centre, more than the 104 of the glow pixmap's half side even at
    // the spring's peak scale.
    const qreal half = logoSize / 2 + glowRoom + 20;
    // Until the artwork exists the text width is unknown, so the full widget width is taken.
    const qreal textsHalf = m_texts.isNull() ? width() / 2.0 : m_texts.deviceIndependentSize().width() / 2 + 4;
    const qreal left = width() / 2.0 - qMax(half, textsHalf);
    return QRectF(left, top - glowRoom - 20, 2 * (width() / 2.0 - left), total + 2 * glowRoom + 40)
        .toAlignedRect()
        .intersected(rect());
}

void LaunchSplashView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(m_frame.coverOpacity);
    p.fillRect(event->rect(), palette().color(QPalette::Window));
    // The first frames show the logo and the texts fully transparent: they
    // are drawn (and their artwork made, which is the costly part of the
    // cover) only once they can be seen, so the window's first frame is
    // just its background.
    if (m_frame.coverOpacity * m_frame.logoOpacity <= 0 && m_frame.coverOpacity * m_frame.nameOpacity <= 0)
        return;
    prepareArtwork();

    const QSizeF texts = m_texts.deviceIndependentSize();
    const qreal total = logoSize + stackSpacing + texts.height();
    const qreal top = (height() - total) / 2;
    const QPointF centre(width() / 2.0, top + logoSize / 2);

    // Logo with its glow, scaled about its centre.
    p.save();
    // setOpacity() replaces the former value instead of multiplying it, so the cover's fade has to
    // be included again here and for the texts.
    p.setOpacity(m_frame.coverOpacity * m_frame.logoOpacity);
    p.translate(centre);
    p.scale(m_frame.logoScale, m_frame.logoScale);
    const QSizeF logo = m_logo.deviceIndependentSize();
    p.drawPixmap(QPointF(-logo.width() / 2, -logo.height() / 2), m_logo);
    p.restore();

    // Name and subtitle.
    const qreal textsTop = top + logoSize + stackSpacing + m_frame.nameOffset;
    p.setOpacity(m_frame.coverOpacity * m_frame.nameOpacity);
    p.drawPixmap(QPointF((width() - texts.width()) / 2, textsTop), m_texts);
}
