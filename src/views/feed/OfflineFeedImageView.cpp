/*
 * Draws one remote picture and the states before it arrives. The first show starts a load through
 * the media cache store, whose coroutine sets the image or the error flag, repaints and emits the
 * loaded signal. Painting picks its branch from those same fields, with the image taking
 * precedence over loading and error. The two free paint functions keep no state and restore the
 * painter they are given.
 */
#include "views/feed/OfflineFeedImageView.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

void paintImageFilled(QPainter& p, const QImage& image, const QRectF& rect, qreal radius, bool fit)
{
    if (image.isNull() || rect.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    if (radius < 0)
        clip.addEllipse(rect);
    else
        clip.addRoundedRect(rect, radius, radius);
    p.setClipPath(clip);
    // A 400x200 picture in a 100x100 rect becomes 200x100 when filling, so the clip cuts 50 from
    // each side; when fitting it becomes 100x50, leaving 25 free above and below.
    const QSizeF size = QSizeF(image.size()).scaled(rect.size(), fit ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
    const QRectF target(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2, size.width(),
                        size.height());
    p.drawImage(target, image);
    p.restore();
}

void paintSpinner(QPainter& p, const QPointF& center, qreal radius, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max<qreal>(2, radius / 5));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // One turn takes 360 * 4 = 1440 ms. drawArc counts sixteenths of a degree counterclockwise, so
    // the negated start turns the arc clockwise.
    const int start = int((QDateTime::currentMSecsSinceEpoch() / 4) % 360);
    p.drawArc(QRectF(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius), -start * 16, 270 * 16);
    p.restore();
}

OfflineFeedImageView::OfflineFeedImageView(const QUrl& remoteURL, QWidget* parent)
    : QWidget(parent)
    , m_remoteURL(remoteURL)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void OfflineFeedImageView::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void OfflineFeedImageView::setFit(bool fit)
{
    m_fit = fit;
    update();
}

void OfflineFeedImageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing the view again does not retry a failed load; only a direct call of load() does.
    if (m_image.isNull() && !m_hadError)
        load();
}

void OfflineFeedImageView::load()
{
    if (m_loading || !m_image.isNull())
        return;
    m_loading = true;
    m_hadError = false;
    update();
    QPointer<OfflineFeedImageView> self(this);
    // The view and address are parameters, not captures, because the coroutine frame copies
    // parameters while captures would die with this local lambda when load() returns.
    auto task = [](QPointer<OfflineFeedImageView> self, QUrl url) -> QCoro::Task<void> {
        const auto result = co_await FeedMediaCacheStore::shared().loadImage(url);
        // The view may have been destroyed during the wait.
        if (!self)
            co_return;
        self->m_loading = false;
        if (result.ok())
            self->m_image = *result.value;
        else
            self->m_hadError = true;
        self->update();
        // Emitted after a failure too, so listeners must check hadError().
        emit self->loaded();
    };
    task(self, m_remoteURL);
    // The task runs at once up to its first suspension, so a load that finished without waiting
    // has already cleared the flag and needs no timer.
    if (m_loading) {
        // Turn the spinner while the load runs.
        auto* ticker = new QTimer(this);
        ticker->setInterval(50);
        connect(ticker, &QTimer::timeout, this, [this, ticker] {
            if (!m_loading)
                ticker->deleteLater();
            update();
        });
        ticker->start();
    }
}

void OfflineFeedImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (!m_image.isNull()) {
        paintImageFilled(p, m_image, r, m_radius, m_fit);
        return;
    }
    QPainterPath clip;
    if (m_radius < 0)
        clip.addEllipse(r);
    else
        clip.addRoundedRect(r, m_radius, m_radius);
    if (m_loading) {
        p.fillPath(clip, AppTheme::withOpacity(AppTheme::system(SystemColor::Gray6), 0.6));
        paintSpinner(p, r.center(), std::min<qreal>(12, std::min(r.width(), r.height()) / 4), AppTheme::textSecondary());
    } else if (m_hadError) {
        p.fillPath(clip, AppTheme::system(SystemColor::Gray6));
        // With a shorter side of 30 the sign is 15 wide; below 10 it is left out.
        const int s = int(std::min<qreal>(28, std::min(r.width(), r.height()) / 2));
        if (s > 4)
            p.drawPixmap(QPointF(r.center().x() - s / 2.0, r.center().y() - s / 2.0),
                         Icons::pixmap(QStringLiteral("exclamationmark.triangle"), AppTheme::textSecondary(), s,
                                       devicePixelRatioF()));
    }
}
