#include "views/LaunchSplashView.h"

#include "core/Settings.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimer>

#include <cmath>

namespace {

constexpr qreal logoSize = 148;
constexpr qreal logoRadius = 30;
constexpr qreal stackSpacing = 16;
constexpr qreal nameSpacing = 5;

// A spring from 0 to 1 (response and damping fraction as the design gives
// them), which may overshoot 1 a little before it settles.
qreal spring(qreal t, qreal response, qreal damping)
{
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
    const qreal u = std::clamp((t - delay) / duration, 0.0, 1.0);
    return 1 - std::pow(1 - u, 3);
}

} // namespace

// Outside any namespace: the resource initialiser is a global symbol.
static void initLaunchSplashResources()
{
    Q_INIT_RESOURCE(LaunchSplashView);
}

LaunchSplashView::Frame LaunchSplashView::frameAt(qint64 elapsedMs, bool reduceMotion)
{
    Frame f;
    const qreal t = elapsedMs / 1000.0;
    const qreal logo = reduceMotion ? 1 : spring(t, 0.48, 0.72);
    const qreal name = reduceMotion ? 1 : easeOut(t, 0.13, 0.28);
    f.logoScale = 0.72 + 0.28 * logo;
    f.logoOpacity = std::clamp(logo, 0.0, 1.0);
    f.nameOpacity = name;
    f.nameOffset = 8 * (1 - name);
    // The cover's own fade-out is animated whatever Reduce Motion says.
    const qreal fade = easeOut(t, dismissDelayMs / 1000.0, fadeOutMs / 1000.0);
    f.coverOpacity = 1 - fade;
    f.dismissed = elapsedMs >= dismissDelayMs + fadeOutMs;
    return f;
}

QPixmap LaunchSplashView::launchLogo(int size, qreal devicePixelRatio)
{
    initLaunchSplashResources();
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
    , m_frameTimer(new QTimer(this))
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_frameTimer->setInterval(16);
    connect(m_frameTimer, &QTimer::timeout, this, &LaunchSplashView::tick);
    m_frame = frameAt(0, m_reduceMotion);
}

void LaunchSplashView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shownAt) {
        m_shownAt = m_clock();
        m_frameTimer->start();
        tick();
    }
}

void LaunchSplashView::tick()
{
    if (!m_shownAt || m_frame.dismissed)
        return;
    m_frame = frameAt(m_clock() - *m_shownAt, m_reduceMotion);
    update();
    if (m_frame.dismissed) {
        m_frameTimer->stop();
        emit dismissed();
    }
}

void LaunchSplashView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_frame.coverOpacity);
    p.fillRect(rect(), palette().color(QPalette::Window));

    const QColor accent = AppTheme::accent();
    const QFont nameFont = Typography::systemFont(27, QFont::Bold);
    const QFont subtitleFont = Typography::font(TextStyle::Subheadline);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const qreal blockHeight = nameMetrics.height() + nameSpacing + subtitleMetrics.height();
    const qreal total = logoSize + stackSpacing + blockHeight;
    const qreal top = (height() - total) / 2;
    const QPointF centre(width() / 2.0, top + logoSize / 2);

    // Logo with its accent glow, scaled about its centre.
    p.save();
    p.setOpacity(m_frame.coverOpacity * m_frame.logoOpacity);
    p.translate(centre);
    p.scale(m_frame.logoScale, m_frame.logoScale);
    const QRectF logoRect(-logoSize / 2, -logoSize / 2, logoSize, logoSize);
    for (int i = 6; i >= 1; --i) {
        QPainterPath glow;
        const qreal grow = i * 3.0;
        glow.addRoundedRect(logoRect.adjusted(-grow, -grow + 9, grow, grow + 9), logoRadius + grow, logoRadius + grow);
        p.fillPath(glow, AppTheme::withOpacity(accent, 0.24 / 6));
    }
    QPainterPath clip;
    clip.addRoundedRect(logoRect, logoRadius, logoRadius);
    p.setClipPath(clip);
    if (m_logo.devicePixelRatio() != devicePixelRatioF() || m_logo.isNull())
        m_logo = launchLogo(int(logoSize), devicePixelRatioF());
    p.drawPixmap(logoRect.toRect(), m_logo);
    p.restore();

    // Name and subtitle.
    const qreal nameTop = top + logoSize + stackSpacing + m_frame.nameOffset;
    p.setOpacity(m_frame.coverOpacity * m_frame.nameOpacity);
    p.setFont(nameFont);
    p.setPen(accent);
    p.drawText(QRectF(0, nameTop, width(), nameMetrics.height()), Qt::AlignCenter, QStringLiteral("Vantorell"));
    p.setFont(subtitleFont);
    p.setPen(AppTheme::withOpacity(accent, 0.75));
    p.drawText(QRectF(0, nameTop + nameMetrics.height() + nameSpacing, width(), subtitleMetrics.height()),
               Qt::AlignCenter, QStringLiteral("Gemeinsam verbunden"));
}
