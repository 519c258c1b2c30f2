#include "views/components/LinkPreviewCards.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkOpener.h"
#include "core/utilities/TextDetection.h"
#include "views/components/CachedAsyncImage.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 12;
constexpr int kTile = 44;

// Draws `text` wrapped into at most `maxLines` lines, the last one elided;
// returns the height used.
int drawLines(QPainter& p, const QString& text, const QFont& font, const QRect& box, int maxLines)
{
    if (text.isEmpty())
        return 0;
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
        if (lines.size() == maxLines && line.textStart() + line.textLength() < text.size())
            lines.last() = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, box.width());
    }
    layout.endLayout();
    p.setFont(font);
    int y = box.y();
    for (const QString& line : lines) {
        p.drawText(QRect(box.x(), y, box.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height();
    }
    return y - box.y();
}

} // namespace

LinkPreviewCard::LinkPreviewCard(const QUrl& url, QWidget* parent)
    : QWidget(parent)
    , m_url(url)
    , m_metadata(LinkPreviewCache::shared().metadata(url))
{
    setMaximumWidth(360);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QString::fromUtf8(url.toEncoded()));
    updateAccessibleName();
}

QSize LinkPreviewCard::sizeHint() const { return {320, heightFor(m_metadata)}; }

int LinkPreviewCard::heightFor(const std::optional<LinkMetadata>& metadata)
{
    const QFontMetrics title(Typography::font(TextStyle::Subheadline, QFont::DemiBold));
    const QFontMetrics body(Typography::font(TextStyle::Footnote));
    const bool hasSummary = metadata && !metadata->summary.isEmpty();
    const int textHeight = title.height() * 2 + (hasSummary ? body.height() * 2 + 2 : 0) + body.height() + 4;
    return qMax(kTile, textHeight) + 2 * kPadding;
}

void LinkPreviewCard::setMetadata(const LinkMetadata& metadata)
{
    m_metadata = metadata;
    updateAccessibleName();
    updateGeometry();
    update();
    emit metadataLoaded();
}

void LinkPreviewCard::updateAccessibleName()
{
    QString name = m_metadata && !m_metadata->title.isEmpty() ? m_metadata->title : m_url.host();
    if (name.isEmpty())
        name = QString::fromUtf8(m_url.toEncoded());
    setAccessibleName(QStringLiteral("Link öffnen: ") + name);
}

void LinkPreviewCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_metadata || m_fetch)
        return;
    m_fetch = new QObject(this);
    const QUrl url = m_url;
    LinkMetadataFetcher::fetch(url, m_fetch, [this, url](std::optional<LinkMetadata> metadata) {
        delete m_fetch;
        if (!metadata)
            return;
        LinkPreviewCache::shared().save(*metadata, url);
        setMetadata(*metadata);
    });
}

void LinkPreviewCard::hideEvent(QHideEvent* event)
{
    // A card that leaves the screen drops its fetch; nothing is saved.
    delete m_fetch;
    QWidget::hideEvent(event);
}

void LinkPreviewCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, rect(), m_url, m_metadata, hasFocus());
}

void LinkPreviewCard::paintCard(QPainter& p, const QRect& rect, const QUrl& url,
                                const std::optional<LinkMetadata>& metadata, bool focused)
{
    p.save();
    p.translate(rect.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    const int width = rect.width();
    const int height = rect.height();
    const QRectF card = QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(AppTheme::withOpacity(AppTheme::separator(), 0.6), 1));
    p.setBrush(AppTheme::surface());
    p.drawRoundedRect(card, 14, 14);

    const QRect tile(kPadding, kPadding, kTile, kTile);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withOpacity(AppTheme::accent(), 0.15));
    p.drawRoundedRect(tile, 10, 10);
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.drawPixmap(tile.x() + 10, tile.y() + 10, Icons::pixmap(QStringLiteral("globe"), AppTheme::accent(), 24, dpr));

    const int x = tile.right() + 1 + kPadding;
    QRect box(x, kPadding, width - x - kPadding, height - 2 * kPadding);
    const QString host = url.host().startsWith(QStringLiteral("www.")) ? url.host().mid(4) : url.host();
    const QString title = metadata && !metadata->title.isEmpty() ? metadata->title : QString::fromUtf8(url.toEncoded());
    p.setPen(AppTheme::textDark());
    box.setTop(box.top() + drawLines(p, title, Typography::font(TextStyle::Subheadline, QFont::DemiBold), box, 2) + 2);
    p.setPen(AppTheme::textSecondary());
    if (metadata && !metadata->summary.isEmpty())
        box.setTop(box.top() + drawLines(p, metadata->summary, Typography::font(TextStyle::Footnote), box, 2) + 2);
    const QString site = metadata && !metadata->siteName.isEmpty() ? metadata->siteName + QStringLiteral(" · ") + host : host;
    drawLines(p, site, Typography::font(TextStyle::Caption2, QFont::Medium), box, 1);
    if (focused) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.6), 2));
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 13, 13);
    }
    p.restore();
}

void LinkPreviewCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint()))
        LinkOpener::open(m_url);
}

void LinkPreviewCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        LinkOpener::open(m_url);
    else
        QWidget::keyPressEvent(event);
}

LinkPreviewCards::LinkPreviewCards(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const QUrl& url : TextDetection::previewUrls(text))
        column->addWidget(new LinkPreviewCard(url), 0, Qt::AlignLeft);
    if (column->isEmpty())
        hide();
}

QList<LinkPreviewCard*> LinkPreviewCards::cards() const
{
    return findChildren<LinkPreviewCard*>(QString(), Qt::FindDirectChildrenOnly);
}

// --- LinkPreviewStore --------------------------------------------------------

namespace {

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QImage thumbnail(const QImage& image)
{
    if (image.isNull())
        return {};
    const int side = LinkPreviewStore::thumbnailSize;
    if (image.width() <= side && image.height() <= side)
        return image;
    return image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

} // namespace

LinkPreviewStore& LinkPreviewStore::shared()
{
    static LinkPreviewStore store;
    return store;
}

LinkPreviewStore::LinkPreviewStore() = default;

const LinkPreviewStore::Preview* LinkPreviewStore::find(const QUrl& url) const
{
    if (m_previews.isEmpty())
        return nullptr;
    const auto it = m_previews.constFind(url);
    return it == m_previews.constEnd() ? nullptr : &*it;
}

void LinkPreviewStore::request(const QUrl& url)
{
    if (!isWebAddress(url) || m_previews.contains(url) || m_loading.contains(url) || m_failed.contains(url))
        return;
    m_loading.insert(url);
    const quint64 epoch = m_epoch;
    // Never inside the caller's layout or paint: even the cache is read later.
    QMetaObject::invokeMethod(this, [this, url, epoch] {
        if (epoch != m_epoch)
            return;
        auto done = [this, url, epoch](std::optional<LinkMetadata> metadata) {
            if (epoch != m_epoch)
                return;
            m_loading.remove(url);
            metadataArrived(url, std::move(metadata), false);
        };
        if (m_fetchMetadata) {
            m_fetchMetadata(url, this, std::move(done));
            return;
        }
        if (std::optional<LinkMetadata> cached = LinkPreviewCache::shared().metadata(url)) {
            m_loading.remove(url);
            metadataArrived(url, std::move(cached), true);
            return;
        }
        LinkMetadataFetcher::fetch(url, this, std::move(done));
    }, Qt::QueuedConnection);
}

void LinkPreviewStore::metadataArrived(const QUrl& url, std::optional<LinkMetadata> metadata, bool fromCache)
{
    if (!metadata) {
        m_failed.insert(url);
        return;
    }
    if (!fromCache && !m_fetchMetadata)
        LinkPreviewCache::shared().save(*metadata, url);
    m_previews.insert(url, Preview {*metadata, {}});
    emit previewChanged(url);
    loadPicture(url);
}

void LinkPreviewStore::loadPicture(const QUrl& url)
{
    const QUrl picture = m_previews.value(url).metadata.imageUrl;
    if (!isWebAddress(picture))
        return;
    const quint64 epoch = m_epoch;
    auto done = [this, url, epoch](QImage image) {
        const auto it = m_previews.find(url);
        if (epoch != m_epoch || it == m_previews.end() || image.isNull())
            return;
        it->picture = thumbnail(image);
        emit previewChanged(url);
    };
    if (m_fetchPicture) {
        m_fetchPicture(picture, this, std::move(done));
        return;
    }
    if (std::optional<QImage> cached = RemoteImageSource::shared().cachedImage(picture)) {
        done(*cached);
        return;
    }
    RemoteImageSource::shared().download(picture, this, [picture, done](const RemoteImageSource::Download& result) {
        if (!result.image)
            return;
        RemoteImageSource::shared().saveImage(*result.image, picture);
        done(*result.image);
    });
}

void LinkPreviewStore::insert(const QUrl& url, const LinkMetadata& metadata, const QImage& picture)
{
    m_loading.remove(url);
    m_failed.remove(url);
    m_previews.insert(url, Preview {metadata, thumbnail(picture)});
    emit previewChanged(url);
}

void LinkPreviewStore::clear()
{
    ++m_epoch;
    m_previews.clear();
    m_loading.clear();
    m_failed.clear();
}
