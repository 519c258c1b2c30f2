/*
 * Paints link previews by hand and loads their content when they come on screen. A LinkPreviewCard
 * starts with whatever the cache holds; if that is nothing, showEvent() starts a fetch whose
 * result goes to the cache and through setMetadata(), which resizes and repaints the card. Hiding
 * the card cancels the fetch, and a later show starts a new one. heightFor() and paintCard() are
 * static and depend on their arguments, so a card can be sized and drawn without a widget.
 * LinkPreviewCards stacks one card for each link it finds in a text.
 */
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
    // Lines can be created only between beginLayout() and endLayout(); each one needs its width
    // before its text range is known.
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
        // When the last permitted line stops short of the end, it is replaced by all the remaining
        // text, elided to the box, so the reader sees that something was cut.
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
    // The height is fixed to the size hint, so it changes only when updateGeometry() makes the
    // layout ask again.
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
    // Two lines are reserved for the title and two for the summary even if the texts turn out
    // shorter, so the height needs no wrapping. With a title line of 17 and a body line of 14, a
    // card without summary gets 34 + 14 + 4 = 52, plus 24 of padding = 76; a summary adds 30.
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
    // The spoken name falls back from the page title to the host, and to the whole address if
    // there is no host.
    QString name = m_metadata && !m_metadata->title.isEmpty() ? m_metadata->title : m_url.host();
    if (name.isEmpty())
        name = QString::fromUtf8(m_url.toEncoded());
    setAccessibleName(QStringLiteral("Link öffnen: ") + name);
}

void LinkPreviewCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A running fetch is not started twice. m_fetch is a QPointer and turns null once its object
    // is deleted, so after a failed or cancelled fetch the next show tries again.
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
    // The half-pixel inset keeps the 1-wide stroke, which is centred on the outline, inside the
    // card.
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

    // QRect::right() is the last column inside the tile, hence the + 1: 55 + 1 + 12 puts the text
    // at x = 68.
    const int x = tile.right() + 1 + kPadding;
    QRect box(x, kPadding, width - x - kPadding, height - 2 * kPadding);
    const QString host = url.host().startsWith(QStringLiteral("www.")) ? url.host().mid(4) : url.host();
    const QString title = metadata && !metadata->title.isEmpty() ? metadata->title : QString::fromUtf8(url.toEncoded());
    p.setPen(AppTheme::textDark());
    // Each text moves the top of the box down by the height it really used plus 2, so a one-line
    // title pulls the rest up. The order of these calls is the order on the card.
    box.setTop(box.top() + drawLines(p, title, Typography::font(TextStyle::Subheadline, QFont::DemiBold), box, 2) + 2);
    p.setPen(AppTheme::textSecondary());
    if (metadata && !metadata->summary.isEmpty())
        box.setTop(box.top() + drawLines(p, metadata->summary, Typography::font(TextStyle::Footnote), box, 2) + 2);
    const QString site = metadata && !metadata->siteName.isEmpty() ? metadata->siteName + QStringLiteral(" · ") + host : host;
    drawLines(p, site, Typography::font(TextStyle::Caption2, QFont::Medium), box, 1);
    // The focus ring lies one pixel further in, with its radius reduced from 14 to 13 to run
    // parallel to the border.
    if (focused) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.6), 2));
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 13, 13);
    }
    p.restore();
}

void LinkPreviewCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the card and released there opens nothing.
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
    // Hiding the empty container keeps it from taking up space in the surrounding layout.
    if (column->isEmpty())
        hide();
}

QList<LinkPreviewCard*> LinkPreviewCards::cards() const
{
    // The layout made the cards direct children of this widget in the order they were added, which
    // is the text order.
    return findChildren<LinkPreviewCard*>(QString(), Qt::FindDirectChildrenOnly);
}

