/*
 * Shows a remote picture, first from the cache and then refreshed by a download. Downloads start
 * only when the widget is shown or gets a new address while visible, and hiding cancels them. Each
 * load replaces the request object, which serves as the download's context.
 */
#include "views/components/CachedAsyncImage.h"

#include "cache/CacheSession.h"
#include "core/theme/AppTheme.h"

#include <QPainter>

CachedAsyncImage::CachedAsyncImage(const std::optional<QUrl>& url, Placeholder placeholder, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
    , m_placeholder(std::move(placeholder))
{
    // The first frame already shows the cached picture.
    if (m_url)
        setImage(RemoteImageSource::shared().cachedImage(*m_url).value_or(QImage()));
    connect(&AppTheme::shared(), &AppTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void CachedAsyncImage::setUrl(const std::optional<QUrl>& url)
{
    // An unchanged address leaves a running download alone.
    if (url == m_url)
        return;
    m_url = url;
    cancel();
    // While hidden, the old picture stays in place until showEvent loads the new address.
    if (isVisible())
        load();
}

void CachedAsyncImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void CachedAsyncImage::hideEvent(QHideEvent* event)
{
    cancel();
    QWidget::hideEvent(event);
}

void CachedAsyncImage::cancel()
{
    delete m_request;
}

void CachedAsyncImage::load()
{
    cancel();
    if (!m_url) {
        setImage({});
        return;
    }
    RemoteImageSource& source = RemoteImageSource::shared();
    // Replaces the previous picture at once, with an empty image if nothing is cached.
    setImage(source.cachedImage(*m_url).value_or(QImage()));
    m_request = new QObject(this);
    const QUrl url = *m_url;
    // Taken before the download starts, so the callback can detect a reset that happened
    // meanwhile.
    const quint64 generation = CacheSession::generation();
    source.download(url, m_request, [this, url, generation](const RemoteImageSource::Download& answer) {
        delete m_request;
        // On failure the cached picture or placeholder stays.
        if (answer.error) {
            qInfo().noquote() << QStringLiteral("⚠️ Bild konnte nicht aktualisiert werden: ") + *answer.error;
            return;
        }
        if (!answer.image)
            return;
        // A picture fetched before the caches were reset (sign-out, switch
        // of account) is shown but not stored for the next member.
        if (CacheSession::isCurrent(generation))
            RemoteImageSource::shared().saveImage(*answer.image, url);
        setImage(*answer.image);
    });
}

void CachedAsyncImage::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void CachedAsyncImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretches the picture to the widget's rectangle without keeping its proportions.
        p.drawImage(QRectF(rect()), m_image);
    }
    else if (m_placeholder) {
        m_placeholder(p, rect());
    }
    else {
        p.fillRect(rect(), AppTheme::system(SystemColor::Gray5));
    }
}
