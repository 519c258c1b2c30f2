/*
 * Lays out, paints and hit-tests an event card inside a rectangle given by the caller, without a
 * widget of its own. geometry() is the base: heightForWidth(), paint() and hitTest() each compute
 * it afresh, so measured height, drawn parts and clickable areas agree as long as they get the
 * same position and width. Location, description and the two action rows take up space only when
 * present. The methods change no field, so nothing has to be called in a set order.
 */
#include "views/groups/EventCardBubble.h"

#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/chat/MessageBubbleRules.h"
#include "views/chat/BubbleText.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>

namespace {

const QColor brand(245, 156, 0);

QFont semibold(qreal size) { return Typography::systemFont(size, QFont::DemiBold); }

} // namespace

EventCardBubble::EventCardBubble(QString title, QString timeText, QString description,
                                 std::optional<QString> imageUrl, bool isCurrentUser, bool hasOpenCalendar,
                                 std::optional<QDateTime> startDate, std::optional<QDateTime> endDate,
                                 std::optional<QString> location, QString headerLabel)
    : m_title(std::move(title))
    , m_timeText(std::move(timeText))
    , m_description(std::move(description))
    , m_imageUrl(std::move(imageUrl))
    , m_isCurrentUser(isCurrentUser)
    , m_hasOpenCalendar(hasOpenCalendar)
    , m_startDate(std::move(startDate))
    , m_endDate(std::move(endDate))
    , m_location(std::move(location))
    , m_headerLabel(std::move(headerLabel))
{
}

// Depends on the URL and not on whether the picture has arrived, so the card keeps its height when
// the image loads later. A URL that mayLoadMedia() turns down gives the plain header.
bool EventCardBubble::hasImageHeader() const
{
    return m_imageUrl && MessageBubbleRules::mayLoadMedia(*m_imageUrl, MessageBubbleRules::storageBaseUrl());
}

// Text of blanks alone counts as no description. The trimming is for this test only; the text is
// measured and drawn untrimmed.
bool EventCardBubble::showsDescription() const
{
    return !m_description.trimmed().isEmpty();
}

// The location is trimmed for measuring and drawing as well, and the two have to stay alike.
bool EventCardBubble::showsLocation() const
{
    return m_location && !m_location->trimmed().isEmpty();
}

// Walks down the card with y as the next free position, adding each part's height and the gap
// after it. The height of rect is not used. A plain card with a 20 px title, a 15 px time and
// nothing optional puts the title at 70, the time at 100 and the divider at 127, and ends at a
// height of 144.
EventCardBubble::Geometry EventCardBubble::geometry(const QRectF& rect) const
{
    Geometry g;
    const qreal w = rect.width();
    qreal y = rect.top();
    if (hasImageHeader()) {
        g.header = QRectF(rect.left(), y, w, 170);
        g.badge = QRectF(rect.left() + 12, y + 10, 34, 34);
    } else {
        // 58 px in all: the 34 px badge with 12 px above and below.
        g.header = QRectF(rect.left(), y, w, 34 + 24);
        g.badge = QRectF(rect.left() + 12, y + 12, 34, 34);
    }
    // The subtracted parts are left margin, badge, gap and right margin. At a width of 300 the
    // caption starts at 56 and is 232 wide, so it ends 12 px before the edge.
    g.caption = QRectF(g.badge.right() + 10, g.badge.top(), w - 12 - 34 - 10 - 12, 34);
    y = g.header.bottom() + 12;
    const qreal inner = w - 24;
    const qreal x = rect.left() + 12;
    const qreal titleH = BubbleText::height(m_title, semibold(16), inner);
    g.title = QRectF(x, y, inner, titleH);
    y += titleH + 8 + 2;
    // The text starts 18 px in to clear the icon, so it is measured 18 px narrower; paint() has to
    // indent by the same amount. The minimum of 14 leaves room for the 12 px icon, drawn 1 px
    // down.
    const qreal timeH = std::max<qreal>(14, BubbleText::height(m_timeText, semibold(12), inner - 18));
    g.timeRow = QRectF(x, y, inner, timeH);
    y += timeH + 8 + 4;
    if (showsLocation()) {
        const qreal h = std::max<qreal>(14, BubbleText::height(m_location->trimmed(), semibold(12), inner - 18));
        // Pulled up 6 px to sit closer to the time. The next line takes the same 6 off again, so
        // the usual 12 px follow the row: with y = 200 and h = 14 it covers 194 to 208 and y
        // becomes 220.
        g.locationRow = QRectF(x, y - 6, inner, h);
        y += h - 6 + 8 + 4;
    }
    g.divider = QRectF(x, y, inner, 1);
    y += 1 + 4;
    if (showsDescription()) {
        y += 8;
        const qreal h = BubbleText::height(m_description, Typography::systemFont(13), inner);
        g.description = QRectF(x, y, inner, h);
        y += h;
    }
    if (m_hasOpenCalendar) {
        y += 8 + 8;
        const qreal h = QFontMetricsF(semibold(13)).height() + 4;
        g.details = QRectF(x, y, inner, h);
        y += h;
    }
    if (showsAddToCalendar()) {
        y += 8 + 4;
        g.addToCalendar = QRectF(x, y, inner, 36);
        y += 36;
    }
    y += 12;
    // Relative to the top of rect, so the height does not depend on where the card is placed.
    g.height = y - rect.top();
    return g;
}

qreal EventCardBubble::heightForWidth(qreal width) const
{
    // A height of 0 will do, as geometry() reads only position and width.
    return geometry(QRectF(0, 0, width, 0)).height;
}

// Paints from back to front: shadow, fill and border, then the header, then its badge and caption,
// then the body. The card's height comes from the geometry, not from rect. A null image leaves the
// grey header ground visible.
void EventCardBubble::paint(QPainter& p, const QRectF& rect, Appearance appearance, const QImage& image) const
{
    const bool dark = appearance == Appearance::Dark;
    const Geometry g = geometry(rect);
    const QRectF card(rect.topLeft(), QSizeF(rect.width(), g.height));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Shadow, fill, border.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * (dark ? 0.35 : 0.08))));
    p.drawRoundedRect(card.translated(0, 1), 18, 18);
    p.setBrush(AppTheme::withOpacity(AppTheme::background(appearance), 0.4));
    p.drawRoundedRect(card, 18, 18);
    p.setBrush(Qt::NoBrush);
    QColor sep = AppTheme::separator(appearance);
    sep.setAlphaF(dark ? 0.3 : 0.15);
    p.setPen(QPen(sep, 0.5));
    p.drawRoundedRect(card, 18, 18);

    const bool imageForm = hasImageHeader();
    QPainterPath headerClip;
    // The header rect has square corners; clipping to the card's outline rounds the top ones. The
    // inner save and restore keep this clip away from what follows.
    headerClip.addRoundedRect(card, 18, 18);
    p.save();
    p.setClipPath(headerClip);
    p.setPen(Qt::NoPen);
    if (imageForm) {
        // QColor::lighter() with a factor below 100 darkens, so 60 gives a darker grey in dark
        // mode and 150 a lighter one otherwise.
        p.setBrush(AppTheme::system(SystemColor::Gray, appearance).lighter(dark ? 60 : 150));
        p.drawRect(g.header);
        if (!image.isNull()) {
            // Covers the header and crops the rest: a square picture in a 300 by 170 header is
            // scaled to 300 by 300 and hangs over by 65 px at top and bottom. IntersectClip adds
            // to the rounded clip, where a plain setClipRect() would replace it.
            const QSizeF scaled = QSizeF(image.size()).scaled(g.header.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(g.header.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
            p.setClipRect(g.header, Qt::IntersectClip);
            p.drawImage(target, image);
        }
        // Darkest at the top, behind the white caption, and clear at the bottom.
        QLinearGradient grad(g.header.topLeft(), g.header.bottomLeft());
        grad.setColorAt(0, QColor(0, 0, 0, int(255 * 0.45)));
        grad.setColorAt(0.5, QColor(0, 0, 0, int(255 * 0.1)));
        grad.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(g.header, grad);
    } else {
        QColor bg = dark ? AppTheme::system(SystemColor::Gray5, appearance) : brand;
        bg.setAlphaF(dark ? 0.25 : 0.08);
        p.setBrush(bg);
        p.drawRect(g.header);
    }
    p.restore();

    QColor badge = brand;
    badge.setAlphaF(imageForm ? 0.95 : 0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    p.drawRoundedRect(g.badge, 8, 8);
    // An empty source rect makes QPainter draw the whole pixmap.
    p.drawPixmap(QRectF(g.badge.center() - QPointF(9, 9), QSizeF(18, 18)),
                 Icons::pixmap(QStringLiteral("calendar.badge.plus"), Qt::black, 18, p.device()->devicePixelRatioF()),
                 QRectF());
    QColor captionColor = imageForm ? QColor(255, 255, 255, int(255 * 0.9)) : AppTheme::textDark(appearance);
    p.setPen(captionColor);
    p.setFont(semibold(12));
    p.drawText(g.caption, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(semibold(12)).elidedText(m_headerLabel, Qt::ElideRight, g.caption.width()));

    // Fonts and widths from here on have to match those in geometry(), or text would no longer fit
    // the height reserved for it.
    BubbleText::draw(p, g.title, m_title, semibold(16), AppTheme::textDark(appearance));
    p.drawPixmap(QRectF(g.timeRow.left(), g.timeRow.top() + 1, 12, 12),
                 Icons::pixmap(QStringLiteral("clock"), brand, 12, p.device()->devicePixelRatioF()), QRectF());
    BubbleText::draw(p, g.timeRow.adjusted(18, 0, 0, 0), m_timeText, semibold(12), brand);
    if (showsLocation()) {
        p.drawPixmap(QRectF(g.locationRow.left(), g.locationRow.top() + 1, 12, 12),
                     Icons::pixmap(QStringLiteral("mappin.and.ellipse"), AppTheme::textSecondary(appearance), 12,
                                   p.device()->devicePixelRatioF()),
                     QRectF());
        BubbleText::draw(p, g.locationRow.adjusted(18, 0, 0, 0), m_location->trimmed(), semibold(12),
                         AppTheme::textSecondary(appearance));
    }
    p.fillRect(g.divider, AppTheme::withOpacity(AppTheme::system(SystemColor::Gray, appearance), 0.35));
    if (showsDescription())
        BubbleText::draw(p, g.description, m_description, Typography::systemFont(13),
                         AppTheme::textSecondary(appearance));
    if (m_hasOpenCalendar) {
        p.setPen(brand);
        p.setFont(semibold(13));
        p.drawText(g.details, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Details ansehen"));
        p.drawPixmap(QRectF(g.details.right() - 12, g.details.center().y() - 6, 12, 12),
                     Icons::pixmap(QStringLiteral("chevron.right"), brand, 12, p.device()->devicePixelRatioF()),
                     QRectF());
    }
    if (showsAddToCalendar()) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::withOpacity(brand, 0.12));
        p.drawRoundedRect(g.addToCalendar, 10, 10);
        p.setPen(brand);
        p.setFont(semibold(13));
        p.drawText(g.addToCalendar, Qt::AlignCenter, QStringLiteral("Zum Kalender hinzufügen"));
    }
    p.restore();
}

// Needs the rect that paint() was given. The row flags are tested before the rects, so an absent
// row cannot be hit. Details reacts across the full inner width, including the space between its
// text and the chevron.
EventCardBubble::Hit EventCardBubble::hitTest(const QRectF& rect, const QPointF& point) const
{
    const Geometry g = geometry(rect);
    if (m_hasOpenCalendar && g.details.contains(point))
        return Hit::Details;
    if (showsAddToCalendar() && g.addToCalendar.contains(point))
        return Hit::AddToCalendar;
    return Hit::None;
}
