#include "viewmodels/feed/FeedMediaCarouselState.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/utilities/Mp4TrackInfo.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

FeedMediaCarouselState::FeedMediaCarouselState(QStringList mediaUrls, TapHandler onMediaTap, ShareHandler onShare,
                                               QObject* parent)
    : QObject(parent)
    , m_mediaUrls(std::move(mediaUrls))
    , m_onMediaTap(std::move(onMediaTap))
    , m_onShare(std::move(onShare))
{
}

void FeedMediaCarouselState::setMediaUrls(const QStringList& urls)
{
    m_mediaUrls = urls;
    m_currentIndex = std::clamp(m_currentIndex, 0, std::max(0, int(urls.size()) - 1));
    emit changed();
}

void FeedMediaCarouselState::setCurrentIndex(int index)
{
    if (m_mediaUrls.isEmpty())
        return;
    index = std::clamp(index, 0, int(m_mediaUrls.size()) - 1);
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    emit changed();
}

bool FeedMediaCarouselState::isVideoUrl(const QString& entry) { return FeedMediaCacheStore::isVideoURL(entry); }

std::optional<QUrl> FeedMediaCarouselState::parse(const QString& entry)
{
    const QUrl url(entry, QUrl::StrictMode);
    if (entry.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

double FeedMediaCarouselState::clampedMean(const QList<double>& ratios)
{
    if (ratios.isEmpty())
        return 1.0;
    double sum = 0;
    for (double r : ratios)
        sum += r;
    return std::max(0.8, std::min(1.778, sum / ratios.size()));
}

QString FeedMediaCarouselState::counterText() const
{
    return QString::number(m_currentIndex + 1) + QLatin1Char('/') + QString::number(m_mediaUrls.size());
}

bool FeedMediaCarouselState::showsShareButton() const
{
    return m_currentIndex >= 0 && m_currentIndex < m_mediaUrls.size() && parse(m_mediaUrls[m_currentIndex]);
}

void FeedMediaCarouselState::tap(int index)
{
    if (index >= 0 && index < m_mediaUrls.size() && m_onMediaTap)
        m_onMediaTap(m_mediaUrls[index]);
}

void FeedMediaCarouselState::share()
{
    if (!showsShareButton() || !m_onShare)
        return;
    const QString entry = m_mediaUrls[m_currentIndex];
    m_onShare(*parse(entry), isVideoUrl(entry));
}

QCoro::Task<void> FeedMediaCarouselState::calculateAverageAspectRatio()
{
    QPointer<FeedMediaCarouselState> self(this);
    const QStringList entries = m_mediaUrls;
    QList<double> ratios;
    QStringList videoFiles;
    FeedMediaCacheStore& cache = FeedMediaCacheStore::shared();
    for (const QString& entry : entries) {
        const auto url = parse(entry);
        if (!url)
            continue;
        if (isVideoUrl(entry)) {
            const auto file = co_await cache.loadFile(*url, QStringLiteral("mp4"));
            if (file.ok())
                videoFiles.append(*file.value);
        } else {
            const auto image = co_await cache.loadImage(*url);
            if (image.ok() && image.value->height() > 0)
                ratios.append(double(image.value->width()) / image.value->height());
        }
        if (!self)
            co_return;
    }
    if (!self)
        co_return;
    if (videoFiles.isEmpty()) {
        self->finishMeasuring(ratios);
        co_return;
    }
    // The videos' headers are read on a worker; the answer comes back to
    // this object on the main thread (or nowhere once it is gone).
    auto* watcher = new QFutureWatcher<QList<double>>(self);
    connect(watcher, &QFutureWatcherBase::finished, self, [self, watcher, ratios]() mutable {
        ratios += watcher->result();
        watcher->deleteLater();
        self->finishMeasuring(ratios);
    });
    watcher->setFuture(QtConcurrent::run([videoFiles] {
        QList<double> found;
        for (const QString& path : videoFiles) {
            const auto track = Mp4VideoTrack::read(path);
            if (track && track->aspectRatio())
                found.append(*track->aspectRatio());
        }
        return found;
    }));
}

void FeedMediaCarouselState::finishMeasuring(const QList<double>& ratios)
{
    m_aspect = clampedMean(ratios);
    emit changed();
    emit measured();
}
