/*
 * Draws a passive strip of upload progress: a wrapping grid of square picture tiles on top and one
 * row per file below. setItems copies both lists, fixes the widget's height from them and asks for
 * a repaint; paintEvent then reads the copies. The height calculation and the painting walk
 * through the same rows, gaps and paddings separately, so a change to one must be made in the
 * other or content is cut off.
 */
#include "views/chat/UploadPreviewBar.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int tile = 80;
constexpr int gap = 6;
constexpr int fileRow = 30;
constexpr int padH = 12;
constexpr int padV = 8;
} // namespace

UploadPreviewBar::UploadPreviewBar(QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The lists are copied, so a later state change shows up only after another call. The fixed height
// is worked out here from the current width, with 600 standing in while the widget has no width
// yet.
void UploadPreviewBar::setItems(const QList<PendingMediaItem>& media, const QList<PendingFileItem>& files)
{
    m_media = media;
    m_files = files;
    updateGeometry();
    setFixedHeight(heightForWidth(width() > 0 ? width() : 600));
    update();
}

int UploadPreviewBar::columnsFor(int width) const
{
    // n tiles need n * 80 + (n - 1) * 6 pixels, so adding one gap to the inner width lets it
    // divide evenly by 86. At width 400 that is 382 / 86 = 4 columns. The lower bound of 1 keeps
    // narrow widths from causing a division by zero in the callers.
    return std::max(1, (width - 2 * padH + gap) / (tile + gap));
}

int UploadPreviewBar::heightForWidth(int width) const
{
    int height = 2 * padV;
    if (!m_media.isEmpty()) {
        // Rounds up to whole rows. Five tiles at width 400 give (5 + 3) / 4 = 2 rows, so 166
        // pixels, or 182 with the padding; two files then add 8 + 68 for a total of 258.
        const int rows = int((m_media.size() + columnsFor(width) - 1) / columnsFor(width));
        height += rows * tile + (rows - 1) * gap;
    }
    if (!m_media.isEmpty() && !m_files.isEmpty())
        height += 8;
    if (!m_files.isEmpty())
        height += int(m_files.size()) * fileRow + int(m_files.size() - 1) * 8;
    return height;
}

QSize UploadPreviewBar::sizeHint() const
{
    return {400, heightForWidth(width() > 0 ? width() : 400)};
}

void UploadPreviewBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = devicePixelRatioF();
    p.fillRect(rect(), AppTheme::withOpacity(AppTheme::surface(), 0.92));
    int y = padV;
    const int columns = columnsFor(width());
    for (int i = 0; i < m_media.size(); ++i) {
        const PendingMediaItem& item = m_media[i];
        const QRect box(padH + (i % columns) * (tile + gap), y + (i / columns) * (tile + gap), tile, tile);
        QPainterPath clip;
        clip.addRoundedRect(box, 10, 10);
        p.save();
        p.setClipPath(clip);
        // Scaled in device pixels to cover the tile, then cropped around the centre. At a ratio of
        // 2, a 400 x 200 picture becomes 320 x 160 and the crop starts at x = 80, taking 160 x
        // 160.
        const QImage scaled = item.image.scaled(box.size() * dpr, Qt::KeepAspectRatioByExpanding,
                                                Qt::SmoothTransformation);
        const QRect source((scaled.width() - box.width() * dpr) / 2, (scaled.height() - box.height() * dpr) / 2,
                           box.width() * dpr, box.height() * dpr);
        p.drawImage(box, scaled, source);
        p.fillRect(box, QColor(0, 0, 0, item.state == PendingUploadState::uploading ? 89 : 64));
        // Drops the rounded clip, which would otherwise still confine the file rows to the last
        // tile.
        p.restore();
        if (item.state == PendingUploadState::uploading) {
            p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
            // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
            // The arc starts at the top and leaves the upper right quarter open.
            p.drawArc(QRectF(box.center().x() - 10, box.center().y() - 10, 20, 20), 90 * 16, 270 * 16);
        } else {
            // Every state other than uploading and done gets the warning triangle.
            const bool done = item.state == PendingUploadState::done;
            const int size = done ? 24 : 22;
            const QString symbol = done ? QStringLiteral("checkmark.circle.fill")
                                        : QStringLiteral("exclamationmark.triangle.fill");
            const QColor color = done ? AppTheme::system(SystemColor::Green) : AppTheme::accent();
            p.drawPixmap(QRect(box.center().x() - size / 2, box.center().y() - size / 2, size, size),
                         Icons::pixmap(symbol, color, size, dpr));
        }
    }
    if (!m_media.isEmpty()) {
        const int rows = int((m_media.size() + columns - 1) / columns);
        // Moves past the grid and the 8 pixel separator that heightForWidth also counts.
        y += rows * tile + (rows - 1) * gap + 8;
    }
    p.setFont(Typography::font(TextStyle::Caption));
    for (const PendingFileItem& file : m_files) {
        const QRect row(padH, y, width() - 2 * padH, fileRow);
        QPainterPath shape;
        shape.addRoundedRect(row, 8, 8);
        p.fillPath(shape, AppTheme::elevatedSurface());
        p.drawPixmap(QRect(row.left() + 6, row.center().y() - 8, 16, 16),
                     Icons::pixmap(QStringLiteral("doc.richtext.fill"), AppTheme::system(SystemColor::Blue), 16, dpr));
        const QRect mark(row.right() - 6 - 16, row.center().y() - 8, 16, 16);
        p.setPen(AppTheme::textDark());
        // The name starts 28 pixels in, after the 16 pixel icon with 6 on either side, and ends 8
        // before the state mark. The same width is used for eliding, in the middle so that the
        // file extension stays readable.
        p.drawText(QRect(row.left() + 28, row.top(), mark.left() - row.left() - 36, row.height()),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(file.name, Qt::ElideMiddle, mark.left() - row.left() - 36));
        if (file.state == PendingUploadState::uploading) {
            p.setPen(QPen(AppTheme::textSecondary(), 2, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(QRectF(mark).adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
        } else {
            const bool done = file.state == PendingUploadState::done;
            p.drawPixmap(mark, Icons::pixmap(done ? QStringLiteral("checkmark.circle.fill")
                                                  : QStringLiteral("exclamationmark.triangle.fill"),
                                             AppTheme::system(done ? SystemColor::Green : SystemColor::Red), 16, dpr));
        }
        y += fileRow + 8;
    }
}
