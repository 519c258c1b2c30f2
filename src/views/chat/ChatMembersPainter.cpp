/*
 * Draws a member row in two separate parts, the avatar disc and the name lines, with a painter the
 * caller owns. The picture is looked for first among those kept here by user id, then in the
 * shared avatar source, and last through a fetch; without one, the initial is drawn. A finished
 * fetch stores its picture and asks the view to update, and the next paint finds it in the first
 * place.
 */
#include "views/chat/ChatMembersPainter.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "views/components/CachedAvatarViews.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

MemberAvatarPainter::MemberAvatarPainter(QWidget* view)
    : QObject(view)
    , m_view(view)
{
}

void MemberAvatarPainter::paint(QPainter& painter, const QRectF& disc, const QString& userId,
                                const std::optional<QString>& avatarUrl, const QString& name)
{
    QImage image = m_images.value(userId);
    if (image.isNull() && !userId.isEmpty()) {
        if (std::optional<QImage> cached = AvatarImageSource::shared().loadAvatar(userId)) {
            image = *cached;
            m_images.insert(userId, image);
        } else if (!m_requested.contains(userId)) {
            // Marked before the fetch and never unmarked: repeated paints start no second fetch,
            // even when the first brought nothing, though the cache is still asked on each paint.
            m_requested.insert(userId);
            // The answer may come after the view, and this child of it, are gone.
            QPointer<MemberAvatarPainter> self(this);
            AvatarImageSource::shared().fetchAndCacheAvatar(userId, avatarUrl, [self, userId](std::optional<QImage> found) {
                if (!self || !found || found->isNull())
                    return;
                self->m_images.insert(userId, *found);
                if (self->m_view)
                    self->m_view->update();
            });
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image.isNull()) {
        QPainterPath clip;
        clip.addEllipse(disc);
        painter.setClipPath(clip);
        // The picture covers the disc and the clip cuts the overhang: 200 x 100 on a 40 x 40 disc
        // becomes 80 x 40, losing 20 on either side.
        const QSizeF size = QSizeF(image.size()).scaled(disc.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(disc.center().x() - size.width() / 2, disc.center().y() - size.height() / 2, size.width(),
                            size.height());
        painter.drawImage(target, image);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::withOpacity(AppTheme::accent(), 0.18));
        painter.drawEllipse(disc);
        QFont font = Typography::font(TextStyle::Body, QFont::DemiBold);
        // A 40 high disc gives 16 pixels; a 20 high one would give 8 and is held at 10.
        font.setPixelSize(qMax(10, int(disc.height() * 0.42)));
        painter.setFont(font);
        painter.setPen(AppTheme::accent());
        painter.drawText(disc, Qt::AlignCenter, CachedAvatarView::initialLetter(name));
    }
    painter.restore();
}

void MemberAvatarPainter::paintNameLines(QPainter& painter, const QRect& rect, const QString& name,
                                         const QString& secondLine, bool dimmed)
{
    painter.save();
    const QFont nameFont = Typography::font(TextStyle::Body, QFont::DemiBold);
    const QFont lineFont = Typography::font(TextStyle::Caption);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics lineMetrics(lineFont);
    const int total = nameMetrics.height() + (secondLine.isEmpty() ? 0 : 2 + lineMetrics.height());
    // QRect's centre rounds up the list by half a pixel for even heights, hence the + 1: a 48 high
    // rect from 0 has centre 23, so a block of 36 starts at 6 and leaves 6 below.
    int y = rect.center().y() - total / 2 + 1;
    painter.setFont(nameFont);
    painter.setPen(dimmed ? AppTheme::textSecondary() : AppTheme::textDark());
    painter.drawText(QRect(rect.left(), y, rect.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(name, Qt::ElideRight, rect.width()));
    if (!secondLine.isEmpty()) {
        y += nameMetrics.height() + 2;
        painter.setFont(lineFont);
        painter.setPen(AppTheme::textSecondary());
        painter.drawText(QRect(rect.left(), y, rect.width(), lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         lineMetrics.elidedText(secondLine, Qt::ElideRight, rect.width()));
    }
    painter.restore();
}
