/*
 * Draws a PDF attachment as a card and supplies its first-page picture, both to the live widget
 * and to lists that only paint. A load tries the feed media cache first, then fetches the PDF in a
 * coroutine, renders it on a worker thread and saves the picture under a key derived from the
 * address. Pictures obtained this way also go into a small static memory, which memoryThumbnail
 * and isLoadingThumbnail read. That memory has no lock, so its users must share one thread; only
 * the rendering itself runs elsewhere.
 */
#include "views/feed/PdfPreviewCard.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/PdfPageImage.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

namespace {

// The first pages rendered or read lately, for painted lists, which paint
// from memory only; and the loads under way.
struct ThumbnailMemory {
    static constexpr int capacity = 24;
    QHash<QString, QImage> images;
    QStringList order; // oldest first
    // Counts loads per address instead of flagging them, because several cards can load the same
    // PDF at once and the first to finish must not end the loading state of the others.
    QHash<QString, int> loading;
};

ThumbnailMemory& thumbnailMemory()
{
    static ThumbnailMemory memory;
    return memory;
}

// Removing the address before appending it moves a known entry to the newest end and keeps it in
// the order list once. With 24 entries held, a 25th drops the one at the front. Reading through
// memoryThumbnail does not renew an entry.
void remember(const QString& urlString, const QImage& image)
{
    ThumbnailMemory& memory = thumbnailMemory();
    memory.order.removeOne(urlString);
    memory.order.append(urlString);
    memory.images.insert(urlString, image);
    while (memory.order.size() > ThumbnailMemory::capacity)
        memory.images.remove(memory.order.takeFirst());
}

// Takes back one count made by loadThumbnail. The entry goes away at zero, so the hash holds only
// addresses with a load under way.
void loadEnded(const QString& urlString)
{
    ThumbnailMemory& memory = thumbnailMemory();
    auto it = memory.loading.find(urlString);
    if (it != memory.loading.end() && --it.value() <= 0)
        memory.loading.erase(it);
}

} // namespace

PdfPreviewCard::PdfPreviewCard(const QString& urlString, const QString& fileName, const std::optional<QString>& pages,
                               const std::optional<QString>& size, QWidget* parent)
    : QWidget(parent)
    , m_urlString(urlString)
    , m_fileName(fileName)
    , m_pages(pages)
    , m_size(size)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(fileName);
    setAccessibleDescription(detailLine(pages, size));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QString PdfPreviewCard::detailLine(const std::optional<QString>& pages, const std::optional<QString>& size)
{
    QStringList parts;
    if (pages)
        parts << *pages + QStringLiteral(" Seiten");
    if (size)
        parts << *size;
    parts << QStringLiteral("PDF");
    return parts.join(QStringLiteral(" • "));
}

// Only the path changes: /files/a.pdf becomes /files/a.pdf/thumbnail.png, and a path already
// ending in a slash gets no second one. An address without a scheme gives no key, and so no load.
std::optional<QUrl> PdfPreviewCard::thumbnailKey(const QString& urlString)
{
    QUrl url(urlString, QUrl::StrictMode);
    if (urlString.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("thumbnail.png"));
    return url;
}

void PdfPreviewCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadThumbnailIfNeeded();
}

void PdfPreviewCard::loadThumbnailIfNeeded()
{
    if (m_loading || !m_thumbnail.isNull())
        return;
    if (!thumbnailKey(m_urlString))
        return;
    // Set before the call, because loadThumbnail runs the callback at once on a cache hit and the
    // callback clears the flag. After a failed load both the flag and the picture are empty, so
    // the next show event tries again.
    m_loading = true;
    QPointer<PdfPreviewCard> self(this);
    loadThumbnail(m_urlString, this, [self](const QImage& image) {
        if (!self)
            return;
        self->m_loading = false;
        if (!image.isNull())
            self->m_thumbnail = image;
        self->update();
        emit self->thumbnailChanged();
    });
    update();
}

// An unusable address or a cache hit calls done before this returns; otherwise done runs later,
// from the coroutine or the watcher.
void PdfPreviewCard::loadThumbnail(const QString& urlString, QObject* context, std::function<void(const QImage&)> done)
{
    const auto key = thumbnailKey(urlString);
    if (!key) {
        done({});
        return;
    }
    if (const auto cached = FeedMediaCacheStore::shared().cachedImage(*key)) {
        remember(urlString, *cached);
        done(*cached);
        return;
    }
    // Counted before the coroutine starts, so isLoadingThumbnail is true at once. Each way out of
    // the coroutine has to take the count back exactly once.
    thumbnailMemory().loading[urlString] += 1;
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine frame, while captures would live in the lambda object, which is gone before a
    // suspended coroutine resumes.
    auto task = [](QPointer<QObject> context, QString urlString, QUrl key,
                   std::function<void(const QImage&)> done) -> QCoro::Task<void> {
        const QUrl pdf(urlString, QUrl::StrictMode);
        const auto file = co_await FeedMediaCacheStore::shared().loadFile(pdf, QStringLiteral("pdf"));
        // The context may have been destroyed during the wait. The count is taken back in either
        // case, but done runs only while the context lives.
        if (!context || !file.ok()) {
            loadEnded(urlString);
            if (context)
                done({});
            co_return;
        }
        const QString path = *file.value;
        // The context owns the watcher, so destroying the context also destroys the watcher and
        // the finished handler no longer runs.
        auto* watcher = new QFutureWatcher<QImage>(context);
        // The load ends once: with its picture, or with the context gone.
        auto ended = std::make_shared<bool>(false);
        auto end = [ended, urlString] {
            if (!std::exchange(*ended, true))
                loadEnded(urlString);
        };
        // Connected before setFuture so that a quick result is not missed. The count is taken back
        // before done runs, so a callback asking isLoadingThumbnail no longer sees this load.
        QObject::connect(watcher, &QFutureWatcher<QImage>::finished, context, [watcher, key, urlString, done, end] {
            const QImage image = watcher->result();
            watcher->deleteLater();
            end();
            if (!image.isNull()) {
                FeedMediaCacheStore::shared().saveImage(image, key);
                remember(urlString, image);
            }
            done(image);
        });
        // Covers a context that goes away while the page is rendering. After a normal finish
        // deleteLater leads here too, and the shared flag turns that second call into nothing.
        QObject::connect(watcher, &QObject::destroyed, [end] { end(); });
        const QSize target = thumbnailPixelSize();
        watcher->setFuture(QtConcurrent::run(
            [path, target] { return PdfPageImage::renderFile(path, 0, target, Qt::KeepAspectRatioByExpanding); }));
    };
    task(QPointer<QObject>(context), urlString, *key, std::move(done));
}

std::optional<QImage> PdfPreviewCard::memoryThumbnail(const QString& urlString)
{
    const ThumbnailMemory& memory = thumbnailMemory();
    const auto it = memory.images.constFind(urlString);
    return it == memory.images.constEnd() ? std::nullopt : std::optional<QImage>(*it);
}

bool PdfPreviewCard::isLoadingThumbnail(const QString& urlString)
{
    return thumbnailMemory().loading.value(urlString) > 0;
}

// At a pixel ratio of 2 this gives 1280 x 320, a box the rendered page covers instead of fitting
// into. Without an application object the ratio counts as 1.
QSize PdfPreviewCard::thumbnailPixelSize()
{
    // The widest card a list shows, at the screen's pixel density.
    const qreal ratio = qGuiApp ? std::max<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
    return (QSizeF(thumbnailWidth, 160) * ratio).toSize();
}

void PdfPreviewCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the card and released outside is no click.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void PdfPreviewCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, rect(), m_thumbnail, m_loading, m_fileName, m_pages, m_size);
    // Each paint books the next one 50 ms later, which keeps the spinner turning. The chain ends
    // by itself with the first paint after loading stops.
    if (m_loading && m_thumbnail.isNull())
        QTimer::singleShot(50, this, qOverload<>(&QWidget::update));
}

// Draws from the top left corner of rect and uses only its width; the heights are fixed and have
// to add up to cardHeight.
void PdfPreviewCard::paintCard(QPainter& p, const QRect& rect, const QImage& thumbnail, bool loading,
                               const QString& fileName, const std::optional<QString>& pages,
                               const std::optional<QString>& size)
{
    p.save();
    p.translate(rect.topLeft());
    const int width = rect.width();
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF preview(0, 0, width, 160);
    QPainterPath clip;
    clip.addRoundedRect(preview, 16, 16);
    if (!thumbnail.isNull()) {
        // Paper under the page: what the page leaves blank is white. The
        // page fills the area from its head down (a page's middle is often
        // empty), centred across.
        p.save();
        p.setClipPath(clip);
        p.fillRect(preview, Qt::white);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 600 x 800 page in a preview 300 wide is drawn 300 x 400 from the top, and the clip
        // cuts it off at 160.
        const QSizeF size = QSizeF(thumbnail.size()).scaled(preview.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(preview.center().x() - size.width() / 2, preview.top(), size.width(), size.height()),
                    thumbnail);
        p.restore();
    } else {
        p.save();
        p.setClipPath(clip);
        QLinearGradient gradient(preview.topLeft(), preview.bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.8f, 0.45f, 0.1f));
        gradient.setColorAt(1, QColor::fromRgbF(0.65f, 0.35f, 0.1f));
        p.fillRect(preview, gradient);
        p.setPen(QPen(QColor(255, 255, 255, int(255 * 0.12)), 0.5));
        for (qreal x = 0; x <= preview.width(); x += 10)
            for (qreal y = 0; y <= preview.height(); y += 10)
                p.drawEllipse(QPointF(x, y), 0.6, 0.6);
        QPainterPath band(QPointF(-40, 40));
        band.cubicTo(QPointF(100, 0), QPointF(300, 200), QPointF(440, 160));
        QColor blue = QColor::fromRgbF(0.55f, 0.85f, 0.95f);
        blue.setAlphaF(0.9f);
        QPen bandPen(blue, 32, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        p.strokePath(band, bandPen);
        // The spinner takes the badge's corner while loading, so the two are never drawn together.
        if (loading) {
            paintSpinner(p, QPointF(preview.right() - 8 - 11, 8 + 11), 9, Qt::white);
        } else {
            p.setFont(Typography::systemFont(12, QFont::Bold));
            const int w = p.fontMetrics().horizontalAdvance(QStringLiteral("PDF")) + 20;
            const int h = p.fontMetrics().height() + 8;
            const QRectF capsule(preview.right() - 10 - w, 10, w, h);
            QPainterPath path;
            path.addRoundedRect(capsule, h / 2.0, h / 2.0);
            p.fillPath(path, QColor(0, 0, 0, int(255 * 0.6)));
            p.setPen(Qt::white);
            p.drawText(capsule, Qt::AlignCenter, QStringLiteral("PDF"));
        }
        p.restore();
    }
    // The name row starts below the preview, 160 high, and a gap of 12. The 40 left in cardHeight
    // hold the name and the detail line.
    const int rowTop = 160 + 8 + 4;
    p.drawPixmap(QPointF(0, rowTop + 6), Icons::pixmap(QStringLiteral("doc.richtext.fill"), AppTheme::accent(), 22, dpr));
    const int textLeft = 22 + 10;
    p.setFont(Typography::systemFont(14, QFont::DemiBold));
    p.setPen(AppTheme::textDark());
    const QFontMetrics nameMetrics = p.fontMetrics();
    p.drawText(QRect(textLeft, rowTop, width - textLeft, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(fileName, Qt::ElideRight, width - textLeft));
    p.setFont(Typography::systemFont(12));
    p.setPen(AppTheme::textSecondary());
    p.drawText(QRect(textLeft, rowTop + nameMetrics.height() + 2, width - textLeft, 20), Qt::AlignLeft | Qt::AlignTop,
               detailLine(pages, size));
    p.restore();
}
