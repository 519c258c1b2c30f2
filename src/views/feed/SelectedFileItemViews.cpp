/*
 * Shows the picked attachments and turns clicks on their remove badges into signals; changing the
 * list of items is left to whoever listens. The strip compares each new list with the one it holds
 * and rebuilds all its tiles when they differ, so the index a tile reports fits the list it was
 * built from. A tile tries to get its picture while it is constructed, and a video without one may
 * receive it later from a background grab. The frame source is shared by all tiles and read during
 * their construction, so it has to be set before the tiles are made.
 */
#include "views/feed/SelectedFileItemViews.h"

#include "cache/ImageCodec.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"
#include "views/feed/VideoFrameGrabber.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Built empty at the first call, so a source can be set however early; an empty one is what
// `thumbnail` and the tile's constructor test for.
SelectedFileItemTile::VideoFrameSource& frameSource()
{
    static SelectedFileItemTile::VideoFrameSource source;
    return source;
}

// Paints itself without calling the base class, so no button frame shows. `m_opacity` applies to
// the disc alone, while the painter's opacity fades disc and cross together when the button is
// disabled.
class RemoveBadge : public QToolButton {
public:
    RemoveBadge(qreal opacity, QWidget* parent)
        : QToolButton(parent)
        , m_opacity(opacity)
    {
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
        // The button has no text, so this name is what a screen reader can announce.
        setAccessibleName(QStringLiteral("Entfernen"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal opacity = isEnabled() ? 1.0 : 0.4;
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        // A disc opacity of 0.7 gives alpha int(178.5) = 178; on a disabled button the painter's
        // 0.4 brings that down to about 71.
        p.setBrush(QColor(0, 0, 0, int(255 * m_opacity)));
        // The disc is 22 px wide inside the 26 px button, and the 20 px cross is centred on it,
        // which leaves a rim of 1 px.
        p.drawEllipse(rect().adjusted(2, 2, -2, -2));
        p.drawPixmap(QRect(3, 3, 20, 20),
                     Icons::pixmap(QStringLiteral("xmark.circle.fill"), Qt::white, 20, devicePixelRatioF()));
    }

private:
    qreal m_opacity;
};

} // namespace

QToolButton* makeRemoveBadge(qreal discOpacity, QWidget* parent)
{
    return new RemoveBadge(discOpacity, parent);
}

void SelectedFileItemTile::setVideoFrameSource(VideoFrameSource source)
{
    frameSource() = std::move(source);
}

// Works synchronously, so the constructor of a tile waits for it. A video whose source gives no
// frame goes on to the picture decoder like a photo, and a null image is the answer when that
// yields nothing either.
QImage SelectedFileItemTile::thumbnail(const SelectedFileItem& item)
{
    if (item.isVideo() && frameSource()) {
        const QImage frame = frameSource()(item.data);
        if (!frame.isNull())
            return frame;
    }
    // A tile: decoded small, which is quick for a large photo.
    return ImageCodec::decode(item.data, 480).value_or(QImage());
}

SelectedFileItemTile::SelectedFileItemTile(const SelectedFileItem& item, QWidget* parent)
    : QWidget(parent)
    , m_thumbnail(thumbnail(item))
    , m_isVideo(item.isVideo())
{
    setFixedSize(100, 100);
    // Without a set source the media framework takes the frame at half a
    // second, in the background; the tile shows grey until it comes.
    if (m_isVideo && m_thumbnail.isNull() && !frameSource()) {
        // The grab goes on after the constructor returns, and `setItems` may delete the tile
        // meanwhile, so the callback checks the pointer before it touches the tile.
        QPointer<SelectedFileItemTile> self(this);
        const auto show = [self](const QImage& frame) {
            if (!self || frame.isNull())
                return;
            self->m_thumbnail = frame;
            self->update();
        };
        // A video on disk is read in place; without a path its bytes are first written to a
        // temporary file. Both grabs aim at 500 ms.
        if (!item.localPath.isEmpty())
            VideoFrameGrabber::grabFile(item.localPath, 500, this, show);
        else
            VideoFrameGrabber::grab(item.data, 500, this, show);
    }
    m_remove = makeRemoveBadge(0.7, this);
    m_remove->move(width() - m_remove->width() - 4, 4);
    connect(m_remove, &QToolButton::clicked, this, &SelectedFileItemTile::removeRequested);
}

void SelectedFileItemTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    if (m_thumbnail.isNull()) {
        p.fillRect(rect(), AppTheme::withOpacity(AppTheme::system(SystemColor::Gray), 0.3));
    } else {
        // Filling the tile, cut to its square.
        const QSize scaled = m_thumbnail.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // A 480 × 270 picture scales to 177 × 100, so it starts at x = -38 and the clip cuts off
        // both sides evenly.
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        p.drawImage(target, m_thumbnail);
    }
    if (m_isVideo) {
        const QRect symbol(width() / 2 - 18, height() / 2 - 18, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        // The shadow is a 40 px circle behind the 36 px symbol, its centre 2 px lower.
        p.drawEllipse(symbol.adjusted(-2, 0, 2, 4));
        p.drawPixmap(symbol, Icons::pixmap(QStringLiteral("play.circle.fill"), Qt::white, 36, devicePixelRatioF()));
    }
}

SelectedMediaStrip::SelectedMediaStrip(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    m_header = makeLabel(QString(), Typography::systemFont(13, QFont::DemiBold), TextRole::Secondary, this);
    m_removeAll = new QPushButton(QStringLiteral("Alle entfernen"), this);
    m_removeAll->setFlat(true);
    m_removeAll->setCursor(Qt::PointingHandCursor);
    m_removeAll->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; }").arg(AppTheme::system(SystemColor::Red).name()));
    header->addWidget(m_header);
    header->addStretch();
    header->addWidget(m_removeAll);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(112);
    auto* rowWidget = new QWidget(scroll);
    // The name lets the style sheet below reach this one widget; a plain QWidget rule would also
    // match the tiles inside it.
    rowWidget->setObjectName(QStringLiteral("mediaRow"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#mediaRow { background: transparent; }"));
    m_row = new QHBoxLayout(rowWidget);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(12);
    // The stretch stays last in the row and keeps a few tiles at the left.
    m_row->addStretch();
    scroll->setWidget(rowWidget);
    scroll->viewport()->setAutoFillBackground(false);
    rowWidget->setAutoFillBackground(false);
    column->addWidget(scroll);
    connect(m_removeAll, &QPushButton::clicked, this, &SelectedMediaStrip::removeAllRequested);
}

void SelectedMediaStrip::setItems(const QList<SelectedFileItem>& items)
{
    // An equal list keeps the tiles, and with them any video frame that was already grabbed; a
    // rebuild starts those grabs again.
    if (items == m_items)
        return;
    m_items = items;
    for (SelectedFileItemTile* tile : std::as_const(m_tiles))
        delete tile;
    m_tiles.clear();
    // The 5 is only text: the limit is not checked here, and each item gets a tile.
    m_header->setText(QStringLiteral("Ausgewählte Medien (%1/5)").arg(items.size()));
    for (int i = 0; i < items.size(); ++i) {
        auto* tile = new SelectedFileItemTile(items[i], m_row->parentWidget());
        // A new tile's button starts enabled, so the stored state is applied to keep removal
        // locked across a rebuild.
        tile->removeButton()->setEnabled(m_removalEnabled);
        // Position i keeps the order of the items and puts the tile ahead of the stretch.
        m_row->insertWidget(i, tile);
        connect(tile, &SelectedFileItemTile::removeRequested, this, [this, i] { emit removeRequested(i); });
        m_tiles.append(tile);
    }
}

void SelectedMediaStrip::setRemovalEnabled(bool enabled)
{
    // Kept for tiles that `setItems` creates later.
    m_removalEnabled = enabled;
    m_removeAll->setEnabled(enabled);
    for (SelectedFileItemTile* tile : std::as_const(m_tiles))
        tile->removeButton()->setEnabled(enabled);
}

SelectedDocumentCard::SelectedDocumentCard(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    // The right margin of 40 px keeps the texts clear of the badge, which takes 26 + 6 = 32 px
    // there.
    row->setContentsMargins(14, 12, 40, 12);
    row->setSpacing(12);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("doc.richtext.fill"), AppTheme::accent(), 30, devicePixelRatioF()));
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = makeLabel(QString(), Typography::font(TextStyle::Body, QFont::Bold), TextRole::Primary, this);
    m_size = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Secondary, this);
    texts->addWidget(m_name);
    texts->addWidget(m_size);
    row->addLayout(texts, 1);
    m_remove = makeRemoveBadge(0.6, this);
    connect(m_remove, &QToolButton::clicked, this, &SelectedDocumentCard::removeRequested);
}

void SelectedDocumentCard::setItem(const SelectedFileItem& item)
{
    const QFontMetrics metrics(m_name->font());
    // Cut in the middle, so the start of a long name and its file extension both stay readable;
    // the tooltip has the whole name.
    m_name->setText(metrics.elidedText(item.name, Qt::ElideMiddle, 420));
    m_name->setToolTip(item.name);
    m_size->setText(item.sizeString);
}

void SelectedDocumentCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppTheme::separator(), 1));
    p.setBrush(AppTheme::surface());
    // The inset of half a pixel puts the 1 px outline on pixel centres, so it is drawn sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void SelectedDocumentCard::resizeEvent(QResizeEvent*)
{
    // The badge is in no layout, so it has to follow the right edge at every resize.
    m_remove->move(width() - m_remove->width() - 6, 6);
}
