#include "views/feed/PostCardMedia.h"

#include "cache/FeedMediaCacheStore.h"
#include "cache/ImageCodec.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/PdfPreviewCard.h"
#include "views/feed/VideoPlayback.h"

#include <QCoroTask>
#include <QDebug>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>

namespace {

QImage bounded(const QImage& image)
{
    if (image.width() <= PostCardMedia::maxSide && image.height() <= PostCardMedia::maxSide)
        return image;
    return image.scaled(PostCardMedia::maxSide, PostCardMedia::maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Where a video's first frame is kept in the media cache: beside the video,
// under its address with "firstframe.png" appended to the path.
std::optional<QUrl> frameKey(const QUrl& video)
{
    if (!video.isValid() || video.scheme().isEmpty())
        return std::nullopt;
    QUrl key = video;
    QString path = key.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    key.setPath(path + QStringLiteral("firstframe.png"));
    return key;
}

constexpr int kFrameWaitMs = 15000;
// Cached pictures up to this many pixels are decoded where they are asked for.
constexpr qint64 kDecodeAtOnce = 256 * 256;

// Pictures are decoded by two workers of their own, in the order asked for
// (the rows on screen), leaving Qt's pools to painting and the rest.
QThreadPool* decodePool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(2);
        p->setObjectName(QStringLiteral("feedPictureDecoding"));
        return p;
    }();
    return pool;
}

} // namespace

PostCardMedia::PostCardMedia(QObject* parent)
    : QObject(parent)
{
}

PostCardMedia::~PostCardMedia() = default;

const QImage* PostCardMedia::find(const QUrl& url) const
{
    const auto it = m_images.constFind(url);
    return it == m_images.constEnd() ? nullptr : &it.value();
}

void PostCardMedia::request(const QUrl& url, Kind kind)
{
    if (!url.isValid() || m_images.contains(url) || m_loading.contains(url) || m_failed.contains(url))
        return;
    const quint64 ticket = m_nextTicket++;
    m_loading.insert(url, ticket);
    switch (kind) {
    case Kind::Image: {
        if (const auto path = FeedMediaCacheStore::shared().cachedImagePath(url)) {
            const QSize size = ImageCodec::fileImageSize(*path);
            if (size.isValid() && qint64(size.width()) * size.height() <= kDecodeAtOnce) {
                // A small picture decodes faster than a hand-over to a
                // worker would take, and shows on the row's first paint.
                const auto image = ImageCodec::readFileBounded(*path, maxSide);
                if (image) {
                    finish(url, ticket, *image);
                    break;
                }
            } else {
                decodeInBackground(url, *path, ticket);
                break;
            }
        }
        loadImage(url, ticket);
        break;
    }
    case Kind::VideoFrame: loadVideoFrame(url, ticket); break;
    case Kind::PdfPage: loadPdfPage(url, ticket); break;
    }
}

void PostCardMedia::loadImage(const QUrl& url, quint64 ticket)
{
    auto task = [](QPointer<PostCardMedia> self, QUrl url, quint64 ticket) -> QCoro::Task<void> {
        const auto result = co_await FeedMediaCacheStore::shared().loadImage(url);
        if (self)
            self->finish(url, ticket, result.ok() ? *result.value : QImage());
    };
    task(QPointer<PostCardMedia>(this), url, ticket);
}

void PostCardMedia::decodeInBackground(const QUrl& url, const QString& path, quint64 ticket)
{
    // The worker skips a decode whose row left the screen before its turn.
    auto dropped = std::make_shared<std::atomic_bool>(false);
    m_decodes.insert(url, dropped);
    // The watcher belongs to this object: when it goes, no result arrives.
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url, ticket, dropped] {
        const std::optional<QImage> image = watcher->result();
        watcher->deleteLater();
        if (dropped->load() || m_loading.value(url) != ticket)
            return;
        if (image)
            finish(url, ticket, *image);
        else
            loadImage(url, ticket); // an unreadable copy is fetched again
    });
    watcher->setFuture(QtConcurrent::run(decodePool(), [path, dropped]() -> std::optional<QImage> {
        if (dropped->load())
            return std::nullopt;
        return ImageCodec::readFileBounded(path, maxSide);
    }));
}

void PostCardMedia::finish(const QUrl& url, quint64 ticket, const QImage& image)
{
    // A load of a part released meanwhile (or asked for again) is dropped.
    if (m_loading.value(url) != ticket)
        return;
    m_loading.remove(url);
    m_decodes.remove(url);
    if (image.isNull())
        m_failed.insert(url);
    else
        m_images.insert(url, bounded(image));
    emit arrived(url);
}

void PostCardMedia::keepOnly(const QSet<QUrl>& urls)
{
    for (auto it = m_images.begin(); it != m_images.end();)
        it = urls.contains(it.key()) ? std::next(it) : m_images.erase(it);
    for (auto it = m_loading.begin(); it != m_loading.end();)
        it = urls.contains(it.key()) ? std::next(it) : m_loading.erase(it);
    for (auto it = m_decodes.begin(); it != m_decodes.end();) {
        if (urls.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->store(true);
        it = m_decodes.erase(it);
    }
    // A failure is remembered only while its row is shown: it is tried
    // again when the row returns.
    for (auto it = m_failed.begin(); it != m_failed.end();)
        it = urls.contains(*it) ? std::next(it) : m_failed.erase(it);
}

void PostCardMedia::loadPdfPage(const QUrl& url, quint64 ticket)
{
    QPointer<PostCardMedia> self(this);
    PdfPreviewCard::loadThumbnail(url.toString(), this, [self, url, ticket](const QImage& image) {
        if (self)
            self->finish(url, ticket, image);
    });
}

void PostCardMedia::loadVideoFrame(const QUrl& url, quint64 ticket)
{
    const auto key = frameKey(url);
    if (!key) {
        finish(url, ticket, {});
        return;
    }
    if (const auto cached = FeedMediaCacheStore::shared().cachedImage(*key)) {
        finish(url, ticket, *cached);
        return;
    }
    auto task = [](QPointer<PostCardMedia> self, QUrl url, QUrl key, quint64 ticket) -> QCoro::Task<void> {
        const std::optional<QString> path = (co_await fetchVideoFile(url, {.refetchesUnusableCopy = true})).path;
        if (!self)
            co_return;
        if (!path || self->m_loading.value(url) != ticket) {
            self->finish(url, ticket, {});
            co_return;
        }
        // A muted player decodes until its first picture, then goes.
        VideoPlayback* player = VideoPlayback::create(self);
        player->setMuted(true);
        auto done = std::make_shared<bool>(false);
        auto settle = [self, player, url, key, ticket, done](const QImage& frame) {
            if (*done)
                return;
            *done = true;
            player->pause();
            player->deleteLater();
            if (!self)
                return;
            if (!frame.isNull())
                FeedMediaCacheStore::shared().saveImage(frame, key);
            self->finish(url, ticket, frame);
        };
        QObject::connect(player, &VideoPlayback::frameChanged, player, [player, settle] {
            const QImage frame = player->currentFrame();
            if (!frame.isNull())
                settle(frame);
        });
        QObject::connect(player, &VideoPlayback::endOfItem, player, [settle] { settle({}); });
        QTimer::singleShot(kFrameWaitMs, player, [settle] { settle({}); });
        player->setSource(*path);
        player->play();
    };
    task(QPointer<PostCardMedia>(this), url, *key, ticket);
}
