/*
 * Draws a feed post as a compact card, with logos and names on top and subject, text, media,
 * counts and date below. One function, layoutRows, works out the rows from the state and a width,
 * and the widget's height, the places of its picture widgets and the painting all rely on it, so
 * they agree. When the state changes, the picture widgets are brought up to date and the card is
 * painted again. paintPreview needs no widget: it takes the state and the pictures as arguments
 * and draws placeholders for pictures it isn't given.
 */
#include "views/feed/NotificationPostPreview.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/conversations/ConversationRows.h"
#include "views/components/CachedAsyncImage.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadding = 14;
// layoutRows also uses the negative of this as the height of a row that is left out.
constexpr int kSpacing = 10;

} // namespace

// --- Widget -------------------------------------------------------------------------

NotificationPostPreview::NotificationPostPreview(const FeedPost& post, QWidget* parent)
    : NotificationPostPreview(post, nullptr, parent)
{
}

NotificationPostPreview::NotificationPostPreview(const FeedPost& post, docdb::Database* db, QWidget* parent)
    : QWidget(parent)
    , m_state(post, db)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout wouldn't ask heightForWidth, and wrapped text would get the wrong
    // height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&m_state, &NotificationPostPreviewState::changed, this, [this] {
        rebuildImages();
        update();
    });
    rebuildImages();
}

void NotificationPostPreview::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The state is refreshed at every showing; if that changes something, the changed signal
    // brings the pictures and the painting up to date.
    m_state.refresh();
}

void NotificationPostPreview::rebuildImages()
{
    // The pointer is taken by reference, so a deleted picture is also set to null in the member,
    // which resizeEvent checks. An existing widget is kept, and its URL is set only when it
    // differs, so an unrelated change of the state doesn't load the picture anew.
    auto sync = [this](CachedAsyncImage*& image, const std::optional<QUrl>& url) {
        if (!url) {
            delete image;
            image = nullptr;
            return;
        }
        if (!image) {
            image = new CachedAsyncImage(url, {}, this);
            // Clicks on a picture go through to the card, which thus acts as one surface.
            image->setAttribute(Qt::WA_TransparentForMouseEvents);
            image->show();
        } else if (image->url() != url) {
            image->setUrl(url);
        }
    };
    sync(m_logo, parsedImageUrl(m_state.churchLogo()));
    sync(m_badge, parsedImageUrl(m_state.channelLogo()));
    // A video gets no picture widget; its row holds just an icon and a line of text, both painted.
    sync(m_media, m_state.isVideo() ? std::nullopt : m_state.firstMediaUrl());
    // New widgets need their place and mask even though the card's size hasn't changed. The
    // handler doesn't use its event, so null will do.
    resizeEvent(nullptr);
}

int NotificationPostPreview::layoutRows(const NotificationPostPreviewState& state, int width, QList<QRect>* rects)
{
    // Rows: header, subject, text, media, media count, attachments, date.
    const int inner = width - 2 * kPadding;
    int y = kPadding;
    // Each call adds exactly one rectangle, even for a row that is left out, so the indices 0 to 6
    // always mean the same rows. A height of -kSpacing moves y by -10 + 10 = 0, and no gap is left
    // behind.
    auto add = [&](int h) {
        if (rects)
            rects->append(QRect(kPadding, y, inner, h));
        y += h + kSpacing;
    };
    add(40);
    // The tall rectangle lets the text wrap freely, and the result is then capped at the given
    // number of lines. Painting uses the same font and width; what goes beyond the cap is clipped
    // by drawText.
    auto textHeight = [&](const QFont& font, const QString& text, int lines) {
        const QFontMetrics m(font);
        return std::min(m.boundingRect(QRect(0, 0, inner, 100000), Qt::TextWordWrap, text).height(), m.lineSpacing() * lines);
    };
    const QFont headline = Typography::font(TextStyle::Headline);
    const QFont sub = Typography::font(TextStyle::Subheadline);
    const QFont caption = Typography::font(TextStyle::Caption);
    add(state.subjectText() ? textHeight(headline, *state.subjectText(), 2) : -kSpacing);
    add(state.contentText() ? textHeight(sub, *state.contentText(), 3) : -kSpacing);
    // Without media the row is left out, a video takes one line of text, and a still picture
    // always gets 140, so the height doesn't depend on whether it has loaded.
    add(!state.firstMediaUrl() ? -kSpacing : state.isVideo() ? QFontMetrics(sub).height() : 140);
    add(state.mediaCountText().isEmpty() ? -kSpacing : QFontMetrics(caption).height());
    add(state.attachmentCount() == 0 ? -kSpacing : QFontMetrics(caption).height());
    add(QFontMetrics(Typography::font(TextStyle::Caption2)).height());
    // The last row has added a spacing too, which the bottom padding replaces. With only a header
    // and a date of height 13, y ends at 87 and the card is 91 high: 14 + 40 + 10 + 13 + 14.
    return y - kSpacing + kPadding;
}

int NotificationPostPreview::heightForWidth(int width) const { return layoutRows(m_state, width, nullptr); }

void NotificationPostPreview::resizeEvent(QResizeEvent*)
{
    QList<QRect> rows;
    layoutRows(m_state, width(), &rows);
    if (m_logo)
        m_logo->setGeometry(rows[0].left(), rows[0].top(), 40, 40);
    // The badge starts at 25 within the logo's 40, so it sticks out by 5 to the right and below.
    // paintPreview uses the same offsets for the badge and its ring; change both together.
    if (m_badge)
        m_badge->setGeometry(rows[0].left() + 40 - 20 + 5, rows[0].top() + 40 - 20 + 5, 20, 20);
    if (m_media)
        m_media->setGeometry(rows[3]);
    // Round clips for the logos and the picture.
    if (m_logo)
        m_logo->setMask(QRegion(0, 0, 40, 40, QRegion::Ellipse));
    if (m_badge)
        m_badge->setMask(QRegion(0, 0, 20, 20, QRegion::Ellipse));
    // A mask is in the widget's own coordinates, so the path starts at 0, 0 and not at the row's
    // position. It has to be made anew whenever the width changes.
    if (m_media) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, rows[3].width(), rows[3].height()), 10, 10);
        m_media->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

void NotificationPostPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The picture widgets lie over their places; the painter leaves those
    // places to them.
    paintPreview(p, rect(), m_state, {}, devicePixelRatioF());
}

namespace {

// A picture scaled to fill `target` (cropping the overflow), clipped to `shape`.
void drawFilled(QPainter& p, const QImage& image, const QRectF& target, const QPainterPath& shape)
{
    // A null image has no size, and the divisions below would divide by zero.
    if (image.isNull())
        return;
    const QSizeF scaled = QSizeF(image.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    // The middle of the image that fills the target, in image pixels. An image of 400 x 200 for a
    // target of 100 x 100 scales to 200 x 100, so the source starts at x = 100 and is 200 x 200
    // large.
    const QRectF source((scaled.width() - target.width()) / 2 * image.width() / scaled.width(),
                        (scaled.height() - target.height()) / 2 * image.height() / scaled.height(),
                        target.width() * image.width() / scaled.width(),
                        target.height() * image.height() / scaled.height());
    p.save();
    // Intersecting keeps a clip the caller has already set on the painter.
    p.setClipPath(shape, Qt::IntersectClip);
    p.drawImage(target, image, source);
    p.restore();
}

} // namespace

void NotificationPostPreview::paintPreview(QPainter& p, const QRect& rect, const NotificationPostPreviewState& state,
                                           const Pictures& pictures, qreal devicePixelRatio)
{
    p.save();
    // The rows are counted from 0, 0, so the painter is moved to the card's corner. The outer save
    // and restore give the caller the painter back as it was.
    p.translate(rect.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    const QRect area(0, 0, rect.width(), rect.height());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(shape, AppTheme::elevatedSurface());
    p.setPen(QPen(AppTheme::withOpacity(AppTheme::separator(), 0.4), 0.5));
    p.drawPath(shape);

    QList<QRect> rows;
    // The rows follow from the width alone, so the rectangle should have the height that
    // layoutRows returns for it; otherwise the background and the rows don't match.
    layoutRows(state, area.width(), &rows);
    const QRect header = rows[0];
    const QRectF logoRect(header.left(), header.top(), 40, 40);
    QPainterPath circle;
    circle.addEllipse(logoRect);
    if (!pictures.logo.isNull()) {
        drawFilled(p, pictures.logo, logoRect, circle);
    } else {
        p.fillPath(circle, AppTheme::accent());
        p.setPen(Qt::black);
        p.setFont(Typography::font(TextStyle::Headline));
        p.drawText(logoRect, Qt::AlignCenter, state.initial());
    }
    // Whether there is a badge depends on the URL and not on the picture, so a grey disc holds the
    // place while none is there.
    if (parsedImageUrl(state.channelLogo())) {
        const QRectF badge(header.left() + 40 - 20 + 5, header.top() + 40 - 20 + 5, 20, 20);
        QPainterPath disc;
        disc.addEllipse(badge);
        if (!pictures.badge.isNull())
            drawFilled(p, pictures.badge, badge, disc);
        else
            p.fillPath(disc, AppTheme::withOpacity(AppTheme::textSecondary(), 0.25));
        p.setPen(QPen(AppTheme::elevatedSurface(), 2));
        p.setBrush(Qt::NoBrush);
        // The ring is drawn 1 outside the disc with a pen of 2, so it covers the band from radius
        // 10 to 12 in the card's colour and sets the badge off from the logo.
        p.drawEllipse(badge.adjusted(-1, -1, 1, 1));
    }
    // The 5 is the part of the badge that sticks out and the 8 is the gap. In a card 320 wide the
    // text runs from 67 for 218 to 285, and the arrow starts at 293.
    const int left = header.left() + 40 + 5 + 8;
    const int textWidth = header.right() - 20 - left;
    QFont name = Typography::font(TextStyle::Subheadline, QFont::DemiBold);
    QFont caption = Typography::font(TextStyle::Caption, QFont::DemiBold);
    const bool hasChannel = state.channelName() && !state.channelName()->isEmpty();
    // The names are centred as one block beside the logo; without a channel name its line and the
    // gap of 2 don't count.
    const int blockHeight = QFontMetrics(name).height() + (hasChannel ? 2 + QFontMetrics(caption).height() : 0);
    int y = header.center().y() - blockHeight / 2;
    p.setFont(name);
    p.setPen(AppTheme::textDark());
    p.drawText(QRect(left, y, textWidth, QFontMetrics(name).height()), Qt::AlignVCenter,
               QFontMetrics(name).elidedText(state.churchName(), Qt::ElideRight, textWidth));
    if (hasChannel) {
        p.setFont(caption);
        p.setPen(AppTheme::accent());
        p.drawText(QRect(left, y + QFontMetrics(name).height() + 2, textWidth, QFontMetrics(caption).height()), Qt::AlignVCenter,
                   QFontMetrics(caption).elidedText(QStringLiteral("+ @") + *state.channelName(), Qt::ElideRight, textWidth));
    }
    p.drawPixmap(header.right() - 12, header.center().y() - 6,
                 Icons::pixmap(QStringLiteral("chevron.right"), AppTheme::textSecondary(), 12, devicePixelRatio));

    // This and the conditions below must match those in layoutRows, because a row left out there
    // has a negative height and nothing may be drawn in it.
    if (const auto subject = state.subjectText()) {
        p.setFont(Typography::font(TextStyle::Headline));
        p.setPen(AppTheme::textDark());
        p.drawText(rows[1], Qt::TextWordWrap, *subject);
    }
    if (const auto content = state.contentText()) {
        p.setFont(Typography::font(TextStyle::Subheadline));
        p.setPen(AppTheme::textSecondary());
        p.drawText(rows[2], Qt::TextWordWrap, *content);
    }
    if (state.firstMediaUrl() && state.isVideo()) {
        p.drawPixmap(rows[3].left(), rows[3].top() + 1, Icons::pixmap(QStringLiteral("play.rectangle.fill"), AppTheme::accent(), 16, devicePixelRatio));
        p.setFont(Typography::font(TextStyle::Subheadline));
        p.setPen(AppTheme::accent());
        // The text starts after the icon of 16 and a gap of 6; the attachment line below does the
        // same with 13 and 5.
        p.drawText(rows[3].adjusted(22, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("Video · zum Ansehen öffnen"));
    } else if (state.firstMediaUrl()) {
        QPainterPath media;
        media.addRoundedRect(QRectF(rows[3]), 10, 10);
        if (!pictures.media.isNull())
            drawFilled(p, pictures.media, QRectF(rows[3]), media);
        else
            p.fillPath(media, AppTheme::withOpacity(AppTheme::textSecondary(), 0.15));
    }
    if (!state.mediaCountText().isEmpty()) {
        p.setFont(Typography::font(TextStyle::Caption));
        p.setPen(AppTheme::textSecondary());
        p.drawText(rows[4], Qt::AlignVCenter, state.mediaCountText());
    }
    if (state.attachmentCount() > 0) {
        p.drawPixmap(rows[5].left(), rows[5].top(), Icons::pixmap(QStringLiteral("paperclip"), AppTheme::accent(), 13, devicePixelRatio));
        p.setFont(Typography::font(TextStyle::Caption));
        p.setPen(AppTheme::accent());
        p.drawText(rows[5].adjusted(18, 0, 0, 0), Qt::AlignVCenter, state.attachmentText());
    }
    p.setFont(Typography::font(TextStyle::Caption2));
    p.setPen(AppTheme::textSecondary());
    p.drawText(rows[6], Qt::AlignVCenter, state.dateText());
    p.restore();
}
