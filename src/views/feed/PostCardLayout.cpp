/*
 * Computes where each part of a feed post card lies, paints the card from those rectangles and
 * tells which part a point falls on. The constructor takes what it needs from the card state;
 * heightForWidth then runs layout, which has to happen before paint, hitTest or the rectangle
 * getters give useful answers. Painting and hit-testing read the same rectangles, and several
 * sizes are worked out once for measuring and again for drawing, so a change to a padding or font
 * must be made on both sides. parts names the pictures to have ready in the media store, and paint
 * draws a placeholder for one that is not there.
 */
#include "views/feed/PostCardLayout.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/TextDetection.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/LinkPreviewCards.h"
#include "views/feed/FeedMediaCarouselView.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/PdfPreviewCard.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int kHeader = 48;
constexpr int kLogo = 44;
constexpr int kBadge = 22;
// Padding of 12 above and below a 36 high content area, 60 in all.
constexpr int kDocumentRow = 12 + 36 + 12;
constexpr int kPaletteButton = 44;
constexpr int kBar = 28;
constexpr int kField = 38;
constexpr int kSend = 36;

// These fonts serve both the measuring code and paint. Text drawn in a different font from the one
// measured would be cut off or leave gaps.
QFont subjectFont() { return Typography::systemFont(18, QFont::Bold); }
QFont textFont() { return Typography::systemFont(15); }
QFont chipEmojiFont() { return Typography::systemFont(14); }
QFont chipCountFont() { return Typography::systemFont(12, QFont::Medium); }
QFont barFont() { return Typography::systemFont(14, QFont::Medium); }
QFont commentNameFont() { return Typography::systemFont(13, QFont::DemiBold); }
QFont commentTextFont() { return Typography::systemFont(14); }

// Padding 8, the emoji, a gap of 4, the count, padding 8. paint puts the count at the same
// offsets, so the two have to change together.
int chipWidth(const QString& emoji, int count)
{
    return 8 + QFontMetrics(chipEmojiFont()).horizontalAdvance(emoji) + 4
        + QFontMetrics(chipCountFont()).horizontalAdvance(QString::number(count)) + 8;
}

// Without reactions this is a 14 wide heart, a gap of 4 and the label. Otherwise the chips are
// added up with 6 between them and the gap after the last one is taken off: chips of 40 and 50
// give 46 + 56 - 6 = 96.
int reactionButtonWidth(const QList<QPair<QString, int>>& counts)
{
    if (counts.isEmpty())
        return 14 + 4 + QFontMetrics(barFont()).horizontalAdvance(QStringLiteral("Reagieren"));
    int w = 0;
    for (const auto& [emoji, count] : counts)
        w += chipWidth(emoji, count) + 6;
    return w - 6;
}

// The text width leaves out 12 of padding on each side, the 32 wide avatar and a gap of 10, so a
// row 300 wide wraps its text at 234. The avatar sets the least height: a name of 16 and a text of
// 18 need 38 and give a row of 62, while anything under 32 gives 56. Both layout and paint call
// this, which keeps the painted rows inside the measured list.
int commentRowHeight(const FeedComment& comment, int width)
{
    const int textWidth = std::max(40, width - 24 - 32 - 10);
    const int name = QFontMetrics(commentNameFont()).height();
    const int content = QFontMetrics(commentTextFont())
                            .boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, comment.content)
                            .height();
    return 12 + std::max(32, name + 4 + content) + 12;
}

// An empty list still takes one caption line plus 8, for the notice that paint puts there.
// Otherwise rows are 12 apart with no gap after the last: rows of 60 and 80 give 72 + 92 - 12 =
// 152.
int commentListHeight(const QList<FeedComment>& comments, int width)
{
    if (comments.isEmpty())
        return QFontMetrics(Typography::font(TextStyle::Caption)).height() + 8;
    int h = 0;
    for (const auto& c : comments)
        h += commentRowHeight(c, width) + 12;
    return h - 12;
}

qreal ratioOf(const QPainter& p)
{
    return p.device() ? p.device()->devicePixelRatioF() : 1.0;
}

void paintDivider(QPainter& p, const QRect& rect)
{
    p.fillRect(rect, AppTheme::withOpacity(AppTheme::textSecondary(), 0.2));
}

// A negative radius asks for an ellipse, as the logo and badge do. Loading wins over failed, and
// shapes no wider than 30 get no mark, since the spinner or icon would not fit into something like
// the 22 wide badge.
void paintPlaceholder(QPainter& p, const QRectF& rect, qreal radius, bool loading, bool failed, bool dark)
{
    QPainterPath shape;
    if (radius < 0)
        shape.addEllipse(rect);
    else
        shape.addRoundedRect(rect, radius, radius);
    p.fillPath(shape, dark ? QColor(Qt::black) : AppTheme::system(SystemColor::Gray5));
    const QColor mark = dark ? QColor(Qt::white) : AppTheme::textSecondary();
    if (loading && rect.width() > 30)
        paintSpinner(p, rect.center(), 12, mark);
    else if (failed && rect.width() > 30)
        p.drawPixmap(QPointF(rect.center().x() - 12, rect.center().y() - 12),
                     Icons::pixmap(QStringLiteral("exclamationmark.triangle"), mark, 24, ratioOf(p)));
}

} // namespace

// The carousel and the media store are kept as pointers and read again while painting, so they
// must stay alive as long as this layout is used. Either may be null: without a carousel the media
// strip has no overlay or dots, and without a store the pictures show as placeholders.
PostCardLayout::PostCardLayout(const InlinePostCardState& state, const FeedMediaCarouselState* carousel,
                               const PostCardMedia* media, QDateTime now)
    : m_post(state.post())
    , m_displayName(state.displayName())
    , m_initial(state.initial())
    , m_timeText(InlinePostCardState::timeAgoString(state.post().createdAt.toDateTime(), now))
    , m_channelTag(state.channelTag())
    , m_logo(state.logoUrl())
    , m_badge(state.channelLogoUrl())
    , m_showsPoll(state.showsPoll())
    , m_carousel(carousel)
    , m_slot(state.attachmentSlot())
    , m_showPalette(state.showEmojiPicker())
    , m_currentReaction(state.userCurrentReaction())
    , m_reactionCounts(state.reactionCounts())
    , m_showComments(state.showComments())
    , m_comments(state.inlineComments())
    , m_draft(state.newCommentText())
    , m_canSend(state.canSendComment())
    , m_commentError(state.commentError())
    , m_media_store(media)
    , m_now(std::move(now))
{
    if (!m_post.content.isEmpty())
        m_previewUrls = TextDetection::previewUrls(m_post.content);
    if (m_showsPoll)
        m_poll = state.pollViewModel();
    m_media = m_post.mediaUrls;
    // A carousel overrides the post's own media list, so that index, aspect ratio and addresses
    // come from the same source.
    if (carousel) {
        m_media = carousel->mediaUrls();
        m_mediaIndex = carousel->currentIndex();
        m_mediaAspect = carousel->carouselAspectRatio();
    }
}

int PostCardLayout::textHeight(const QString& text, const QFont& font, int width) const
{
    // The tall rectangle only gives the wrapping room to grow; the result is the height the
    // wrapped text really takes. paint draws with the same wrap flag and width.
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 1000000), Qt::TextWordWrap, text).height();
}

// The layout is kept until the width changes, so repeated calls with one width cost nothing.
int PostCardLayout::heightForWidth(int width)
{
    if (width != m_width)
        layout(width);
    return m_height;
}

void PostCardLayout::layout(int width)
{
    m_width = width;
    const int x = outer + inner;
    // Never less than 40, so that text can still wrap and the divisions below work on a positive
    // width when the card is very narrow.
    const int cw = std::max(40, width - 2 * (outer + inner));
    int y = inner;
    // Reserves a row and returns its top. The gap is added in front of a row and left out for the
    // first, so parts that are missing leave no double gap. With the header at inner, the
    // following row starts at inner + 48 + rowSpacing.
    auto next = [&](int height) {
        if (y > inner)
            y += rowSpacing;
        const int top = y;
        y += height;
        return top;
    };
    m_header = QRect(x, next(kHeader), cw, kHeader);
    // A null rectangle means the part is absent, and paint and hitTest rely on that. Clearing them
    // first keeps a new layout from inheriting rows of the previous one.
    m_subject = m_text = m_poll_rect = m_pager = m_attachment = QRect();
    m_links.clear();
    if (m_post.subject && !m_post.subject->isEmpty()) {
        const int h = textHeight(*m_post.subject, subjectFont(), cw);
        // The row is 2 higher than the text, and the text sits at its lower end.
        m_subject = QRect(x, next(h + 2) + 2, cw, h);
    }
    if (!m_post.content.isEmpty()) {
        const int h = textHeight(m_post.content, textFont(), cw);
        m_text = QRect(x, next(h), cw, h);
        // All link cards together form one row, with 8 between them instead of rowSpacing. Cards
        // of 100 and 80 add up to 196 including the last gap, so 188 is reserved and they start at
        // 0 and 108. A card's height depends on the metadata the store holds at this moment.
        if (!m_previewUrls.isEmpty()) {
            QList<int> heights;
            int total = 0;
            for (const QUrl& url : m_previewUrls) {
                const LinkPreviewStore::Preview* known = LinkPreviewStore::shared().find(url);
                heights << LinkPreviewCard::heightFor(known ? std::optional(known->metadata) : std::nullopt);
                total += heights.last() + 8;
            }
            int top = next(total - 8);
            const int w = std::min(LinkPreviewCard::maxWidth, cw);
            for (int h : heights) {
                m_links << QRect(x, top, w, h);
                top += h + 8;
            }
        }
    }
    if (m_showsPoll) {
        const int h = FeedPollView::height(m_poll, cw);
        m_poll_rect = QRect(x, next(h), cw, h);
    }
    if (!m_media.isEmpty()) {
        // Rounded up so that the strip is not short of a fraction: a width of 361 at an aspect
        // ratio of 1.5 gives 241. From two pages on, 17 more are reserved below the strip, but
        // m_pager leaves them out. The aspect ratio has to be above zero.
        const int pager = int(std::ceil(cw / m_mediaAspect));
        const int h = pager + (m_media.size() >= 2 ? 2 + 7 + 8 : 0);
        m_pager = QRect(x, next(h), cw, pager);
    }
    if (m_slot.kind == PostAttachmentSlot::Kind::Pdf)
        m_attachment = QRect(x, next(PdfPreviewCard::cardHeight), cw, PdfPreviewCard::cardHeight);
    else if (m_slot.kind == PostAttachmentSlot::Kind::Document)
        m_attachment = QRect(x, next(kDocumentRow), cw, kDocumentRow);
    m_divider = QRect(x, next(1), cw, 1);

    // Palette and bar share one row, so the distance between them is 12 and not rowSpacing. With
    // the palette open the row is 44 + 12 + 28 = 84 high, without it 28.
    const int reactions = (m_showPalette ? kPaletteButton + 4 + 8 : 0) + kBar;
    int top = next(reactions);
    m_palette = m_showPalette ? QRect(x, top, cw, kPaletteButton) : QRect();
    if (m_showPalette)
        top += kPaletteButton + 4 + 8;
    m_reactionButton = QRect(x, top, reactionButtonWidth(m_reactionCounts), kBar);
    const int commentsWidth = 16 + 6 + QFontMetrics(barFont()).horizontalAdvance(QString::number(m_comments.size())) + 8;
    // right() of a QRect is the last column inside it, so 1 is added to reach the edge before the
    // gap of 20.
    m_commentsButton = QRect(m_reactionButton.right() + 1 + 20, top, commentsWidth, kBar);

    m_commentDivider = m_commentList = m_field = m_send = m_error = QRect();
    if (m_showComments) {
        const int list = commentListHeight(m_comments, cw);
        // The error's height includes the 12 above it, so that no error costs no space at all;
        // m_error below takes that gap off again.
        const int errorHeight = m_commentError.isEmpty()
            ? 0
            : 12 + textHeight(m_commentError, Typography::font(TextStyle::Caption), cw);
        // The comment section is one row, divided by hand. A list of 100 without an error needs 1
        // + 12 + 100 + 12 + 38 = 163. The steps of c that follow have to use up exactly this sum.
        int c = next(1 + 12 + list + 12 + kField + errorHeight);
        m_commentDivider = QRect(x, c, cw, 1);
        c += 1 + 12;
        m_commentList = QRect(x, c, cw, list);
        c += list + 12;
        m_field = QRect(x, c, cw - 12 - kSend, kField);
        // The button is 2 lower in height than the field, so starting it 1 further down centres it
        // beside the field.
        m_send = QRect(x + cw - kSend, c + 1, kSend, kSend);
        c += kField;
        if (errorHeight)
            m_error = QRect(x, c + 12, cw, errorHeight - 12);
    }
    // The last 4 lie below the card's face and leave room for its shadow; faceRect takes them off
    // again, so a click there hits nothing.
    m_height = y + inner + 4;
}

QRect PostCardLayout::faceRect() const { return QRect(outer, 0, m_width - 2 * outer, m_height - 4); }

// Empty while the comments are closed, because layout then leaves the field's rectangle null. The
// send button follows the same rule.
std::optional<QRect> PostCardLayout::commentFieldRect() const
{
    return m_field.isNull() ? std::nullopt : std::optional(m_field);
}

std::optional<QRect> PostCardLayout::sendButtonRect() const
{
    return m_send.isNull() ? std::nullopt : std::optional(m_send);
}

std::optional<QRect> PostCardLayout::pagerRect() const
{
    return m_pager.isNull() ? std::nullopt : std::optional(m_pager);
}

// Gives nothing for an index outside the media list, which includes the empty list, and for an
// address that does not parse.
std::optional<QUrl> PostCardLayout::shownPageUrl() const
{
    if (m_mediaIndex < 0 || m_mediaIndex >= m_media.size())
        return std::nullopt;
    return FeedMediaCarouselState::parse(m_media[m_mediaIndex]);
}

// The first check also proves that the index is in range, so it has to stay in front of the access
// to m_media.
bool PostCardLayout::showsVideoPage() const
{
    return shownPageUrl() && FeedMediaCarouselState::isVideoUrl(m_media[m_mediaIndex]);
}

QList<PostCardLayout::Part> PostCardLayout::parts() const
{
    // Commenters' pictures are not listed here; paint takes them from the shared remote image
    // cache instead.
    QList<Part> parts;
    if (m_logo)
        parts.append({*m_logo, PostCardMedia::Kind::Image});
    if (m_badge)
        parts.append({*m_badge, PostCardMedia::Kind::Image});
    // The shown page and its neighbours, so turning a page shows a picture.
    for (int i = std::max(0, m_mediaIndex - 1); i <= std::min(int(m_media.size()) - 1, m_mediaIndex + 1); ++i) {
        // On the first of three pages this covers pages 0 and 1, on the middle one all three. With
        // no media the upper bound is -1 and the loop does not run. An address that does not parse
        // is left out.
        if (const auto url = FeedMediaCarouselState::parse(m_media[i]))
            parts.append({*url, FeedMediaCarouselState::isVideoUrl(m_media[i]) ? PostCardMedia::Kind::VideoFrame
                                                                                : PostCardMedia::Kind::Image});
    }
    if (m_slot.kind == PostAttachmentSlot::Kind::Pdf) {
        // Parsed in the same strict way as in paint, so that the picture is stored and looked up
        // under an equal address.
        const QUrl pdf(m_slot.url, QUrl::StrictMode);
        if (pdf.isValid() && !pdf.isEmpty())
            parts.append({pdf, PostCardMedia::Kind::PdfPage});
    }
    return parts;
}

// --- Painting -------------------------------------------------------------------

void PostCardLayout::paint(QPainter& p, const QPoint& origin) const
{
    p.save();
    // From here on all coordinates are relative to the card, the same ones hitTest expects for its
    // point.
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = ratioOf(p);

    // The card's face with its shadow.
    const QRectF card = QRectF(0, 0, m_width, m_height).adjusted(outer, 0.5, -outer, -4.5);
    const qreal strength = AppTheme::isDark() ? 0.3 : 0.05;
    // The soft shadow is built from eight stacked shapes, each larger and fainter than the one
    // before. The weights 8 down to 1 add up to 36, so the stacked alphas stay within the chosen
    // strength: at 0.3 the innermost shape gets an alpha of 17 and the outermost 2.
    for (int i = 0; i < 8; ++i) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.translated(0, 4).adjusted(-i, -i + 2, i, i), 20 + i, 20 + i);
        p.fillPath(shadow, QColor(0, 0, 0, int(255 * strength * (8 - i) / 36.0)));
    }
    QPainterPath shape;
    shape.addRoundedRect(card, 20, 20);
    p.fillPath(shape, AppTheme::elevatedSurface());
    QLinearGradient tint(card.topLeft(), card.bottomRight());
    tint.setColorAt(0, AppTheme::withOpacity(AppTheme::accent(), 0.07));
    tint.setColorAt(1, Qt::transparent);
    p.fillPath(shape, tint);
    p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.15), 0.7));
    p.drawPath(shape);

    // Null covers three cases alike: no address, no store, or a picture that is not there yet.
    // Callers then fall back to a placeholder.
    auto imageOf = [this](const std::optional<QUrl>& url) -> const QImage* {
        return url && m_media_store ? m_media_store->find(*url) : nullptr;
    };

    // Header: logo (or initial), badge, name line, time.
    const QRectF logo(m_header.left(), m_header.top() + 2, kLogo, kLogo);
    // A logo that is known but not loaded shows as a plain grey circle. The initial appears only
    // when the post has no logo at all, so it does not flash up before the picture.
    if (const QImage* image = imageOf(m_logo)) {
        paintImageFilled(p, *image, logo, -1);
    } else if (m_logo) {
        paintPlaceholder(p, logo, -1, false, false, false);
    } else {
        QPainterPath circle;
        circle.addEllipse(logo);
        p.fillPath(circle, AppTheme::accent());
        p.setPen(Qt::black);
        p.setFont(Typography::systemFont(18, QFont::Bold));
        p.drawText(logo, Qt::AlignCenter, m_initial);
    }
    if (m_badge) {
        const QRectF badge(m_header.left() + kLogo - kBadge + 10 - 2, m_header.top() + 2 + kLogo - kBadge + 10 - 4, kBadge,
                           kBadge);
        if (const QImage* image = imageOf(m_badge))
            paintImageFilled(p, *image, badge, -1);
        else
            paintPlaceholder(p, badge, -1, false, false, false);
        // The ring is 2 wide and centred 1 outside the badge, so it sets the badge off from the
        // logo without covering the picture.
        p.setPen(QPen(AppTheme::background(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(badge.adjusted(-1, -1, 1, 1));
    }
    {
        const int left = m_header.left() + kLogo + 12;
        const int width = m_header.right() + 1 - left;
        const QFont bold = Typography::systemFont(16, QFont::Bold);
        p.setFont(bold);
        const QFontMetrics metrics(bold);
        const int nameTop = m_header.top() + 4;
        const QString second = m_channelTag ? QStringLiteral(" + @") + *m_channelTag : QString();
        // The channel tag claims its width first and the name gets the rest, but at least 40. With
        // 200 available, a tag of 80 leaves 120 for the name; a tag of 190 leaves the name 40, and
        // the tag itself is then shortened to what remains.
        const QString first
            = metrics.elidedText(m_displayName, Qt::ElideRight, std::max(40, width - metrics.horizontalAdvance(second)));
        p.setPen(AppTheme::textDark());
        // Text drawn at a point stands on its baseline, so the ascent is added to turn the line's
        // top into a baseline.
        p.drawText(QPoint(left, nameTop + metrics.ascent()), first);
        if (m_channelTag) {
            p.setPen(AppTheme::accent());
            const int x = left + metrics.horizontalAdvance(first);
            p.drawText(QPoint(x, nameTop + metrics.ascent()),
                       metrics.elidedText(second, Qt::ElideRight, std::max(0, m_header.right() + 1 - x)));
        }
        const QFont small = Typography::systemFont(12);
        p.setFont(small);
        p.setPen(AppTheme::textSecondary());
        p.drawText(QPoint(left, nameTop + metrics.height() + 2 + QFontMetrics(small).ascent()), m_timeText);
    }

    // Subject and text with the link cards.
    if (!m_subject.isNull()) {
        p.setFont(subjectFont());
        p.setPen(AppTheme::textDark());
        p.drawText(m_subject, Qt::TextWordWrap, *m_post.subject);
    }
    if (!m_text.isNull()) {
        p.setFont(textFont());
        p.setPen(AppTheme::textDark());
        p.drawText(m_text, Qt::TextWordWrap, m_post.content);
    }
    // Layout adds one rectangle per preview address in the same order, so one index serves both
    // lists.
    for (int i = 0; i < m_links.size(); ++i) {
        const LinkPreviewStore::Preview* known = LinkPreviewStore::shared().find(m_previewUrls[i]);
        LinkPreviewCard::paintCard(p, m_links[i], m_previewUrls[i], known ? std::optional(known->metadata) : std::nullopt,
                                   false);
    }

    // Poll.
    if (!m_poll_rect.isNull()) {
        p.save();
        // The poll paints from its own origin; hitTest subtracts the same corner before it asks
        // which option was hit.
        p.translate(m_poll_rect.topLeft());
        FeedPollView::paint(p, m_poll, m_poll_rect.width(), m_now);
        p.restore();
    }

    // Media strip: the shown page, the overlay, the dots.
    if (!m_pager.isNull()) {
        const QRectF pager(m_pager);
        // A page with a valid address shows its picture or a placeholder with the loading or
        // failed mark. An address that does not parse gets a plain placeholder, as there is
        // nothing to look up.
        if (const auto url = shownPageUrl()) {
            const bool video = showsVideoPage();
            if (const QImage* image = imageOf(url)) {
                paintImageFilled(p, *image, pager, 16);
                if (video) {
                    const QRectF play(pager.center().x() - 26, pager.center().y() - 26, 52, 52);
                    QPainterPath circle;
                    circle.addEllipse(play);
                    p.fillPath(circle, QColor(0, 0, 0, int(255 * 0.35)));
                    p.drawPixmap(play.toRect(), Icons::pixmap(QStringLiteral("play.circle.fill"), Qt::white, 52, dpr));
                }
            } else {
                paintPlaceholder(p, pager, 16, m_media_store && m_media_store->isLoading(*url),
                                 m_media_store && m_media_store->hasFailed(*url), video);
            }
        } else {
            paintPlaceholder(p, pager, 16, false, false, false);
        }
        if (m_carousel) {
            FeedMediaCarouselView::paintOverlay(p, *m_carousel, m_pager, dpr);
            FeedMediaCarouselView::paintDots(p, *m_carousel, m_pager);
        }
    }

    // Attachment.
    if (m_slot.kind == PostAttachmentSlot::Kind::Pdf) {
        const QUrl pdf(m_slot.url, QUrl::StrictMode);
        const QImage* page = m_media_store ? m_media_store->find(pdf) : nullptr;
        // A null picture makes the card draw its own placeholder, with a spinner while the store
        // reports the page as loading.
        PdfPreviewCard::paintCard(p, m_attachment, page ? *page : QImage(), m_media_store && m_media_store->isLoading(pdf),
                                  m_slot.fileName, m_slot.pages, m_slot.size);
    } else if (m_slot.kind == PostAttachmentSlot::Kind::Document) {
        QPainterPath row;
        row.addRoundedRect(QRectF(m_attachment), 10, 10);
        p.fillPath(row, AppTheme::withOpacity(AppTheme::textDark(), 0.05));
        p.drawPixmap(m_attachment.left() + 12 + 3, m_attachment.top() + (m_attachment.height() - 26) / 2,
                     Icons::pixmap(QStringLiteral("doc.richtext"), AppTheme::accent(), 26, dpr));
        const int left = m_attachment.left() + 12 + 32 + 10;
        const QFont name = Typography::font(TextStyle::Subheadline, QFont::Bold);
        p.setFont(name);
        p.setPen(AppTheme::textDark());
        const QFontMetrics metrics(name);
        p.drawText(QPoint(left, m_attachment.top() + 12 + metrics.ascent()),
                   metrics.elidedText(m_slot.fileName, Qt::ElideRight, m_attachment.right() - left - 12));
        const QFont caption = Typography::font(TextStyle::Caption);
        p.setFont(caption);
        p.setPen(AppTheme::textSecondary());
        p.drawText(QPoint(left, m_attachment.top() + 12 + metrics.height() + 1 + QFontMetrics(caption).ascent()),
                   QStringLiteral("Zum Öffnen klicken"));
    }

    paintDivider(p, m_divider);

    // Palette and bar.
    if (m_showPalette) {
        // Buttons are 44 wide and 12 apart, so the third starts 112 from the left. hitTest walks
        // the same steps, and both have to change together.
        int x = m_palette.left();
        for (const QString& emoji : InlinePostCardState::availableEmojis) {
            const QRectF button(x, m_palette.top(), kPaletteButton, kPaletteButton);
            const bool chosen = m_currentReaction && *m_currentReaction == emoji;
            QPainterPath circle;
            circle.addEllipse(button);
            p.fillPath(circle, chosen ? AppTheme::withOpacity(AppTheme::accent(), 0.3) : AppTheme::system(SystemColor::Gray5));
            if (chosen) {
                p.setPen(QPen(AppTheme::accent(), 2));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(button.adjusted(1, 1, -1, -1));
            }
            p.setFont(Typography::systemFont(24));
            p.setPen(AppTheme::textDark());
            p.drawText(button, Qt::AlignCenter, emoji);
            x += kPaletteButton + 12;
        }
    }
    if (m_reactionCounts.isEmpty()) {
        p.drawPixmap(m_reactionButton.left(), m_reactionButton.top() + 7,
                     Icons::pixmap(QStringLiteral("heart"), AppTheme::textSecondary(), 14, dpr));
        p.setFont(barFont());
        p.setPen(AppTheme::textSecondary());
        p.drawText(m_reactionButton.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Reagieren"));
    } else {
        int x = m_reactionButton.left();
        const int top = m_reactionButton.top();
        // The chips advance by their width plus 6, as reactionButtonWidth assumed, so they end
        // exactly at the edge of m_reactionButton.
        for (const auto& [emoji, count] : m_reactionCounts) {
            const int w = chipWidth(emoji, count);
            QPainterPath chip;
            chip.addRoundedRect(QRectF(x, top + 2, w, 24), 12, 12);
            p.fillPath(chip, AppTheme::system(SystemColor::Gray5));
            p.setFont(chipEmojiFont());
            p.setPen(AppTheme::textDark());
            const int emojiWidth = QFontMetrics(chipEmojiFont()).horizontalAdvance(emoji);
            p.drawText(QRect(x + 8, top + 2, emojiWidth, 24), Qt::AlignVCenter, emoji);
            p.setFont(chipCountFont());
            p.setPen(AppTheme::textSecondary());
            p.drawText(QRect(x + 8 + emojiWidth + 4, top + 2, w, 24), Qt::AlignVCenter | Qt::AlignLeft, QString::number(count));
            x += w + 6;
        }
    }
    p.drawPixmap(m_commentsButton.left(), m_commentsButton.top() + 6,
                 Icons::pixmap(QStringLiteral("bubble.left"), AppTheme::textSecondary(), 16, dpr));
    p.setFont(barFont());
    p.setPen(AppTheme::textSecondary());
    p.drawText(m_commentsButton.adjusted(16 + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QString::number(m_comments.size()));

    // Comments.
    if (m_showComments) {
        paintDivider(p, m_commentDivider);
        const QRect list = m_commentList;
        if (m_comments.isEmpty()) {
            p.setFont(Typography::font(TextStyle::Caption));
            p.setPen(AppTheme::textSecondary());
            p.drawText(list, Qt::AlignCenter, QStringLiteral("Noch keine Kommentare. Schreibe den ersten!"));
        }
        int y = list.top();
        for (const auto& c : m_comments) {
            // Measured again at the list's width, which is the width layout used, so the rows fill
            // m_commentList exactly.
            const int h = commentRowHeight(c, list.width());
            QPainterPath row;
            row.addRoundedRect(QRectF(list.left(), y, list.width(), h), 12, 12);
            p.fillPath(row, AppTheme::surface());
            const QRectF avatar(list.left() + 12, y + 12, 32, 32);
            std::optional<QImage> picture;
            if (c.authorAvatarUrl && !c.authorAvatarUrl->isEmpty())
                picture = RemoteImageSource::shared().cachedImage(QUrl(*c.authorAvatarUrl));
            // Without a cached picture the avatar shows the first letter of the trimmed name in
            // upper case, and an empty name leaves the circle blank.
            if (picture) {
                paintImageFilled(p, *picture, avatar, -1);
            } else {
                QPainterPath circle;
                circle.addEllipse(avatar);
                p.fillPath(circle, AppTheme::withOpacity(AppTheme::accent(), 0.25));
                p.setPen(AppTheme::textDark());
                p.setFont(Typography::systemFont(14, QFont::DemiBold));
                p.drawText(avatar, Qt::AlignCenter, c.authorName.trimmed().left(1).toUpper());
            }
            const int left = list.left() + 12 + 32 + 10;
            const int textWidth = list.right() + 1 - left - 12;
            const QFont dateFont = Typography::systemFont(11);
            const QFontMetrics nameMetrics(commentNameFont());
            const QString date = InlinePostCardState::commentDateText(c.createdAt.toDateTime());
            // The date is measured before the name is drawn, because the name is shortened to what
            // it leaves: with 234 for the text and a date of 60, the name gets 166 after a gap of
            // 8.
            const int dateWidth = QFontMetrics(dateFont).horizontalAdvance(date);
            p.setFont(dateFont);
            p.setPen(AppTheme::textSecondary());
            p.drawText(QRect(list.right() + 1 - 12 - dateWidth, y + 12, dateWidth, nameMetrics.height()),
                       Qt::AlignVCenter | Qt::AlignRight, date);
            p.setFont(commentNameFont());
            p.setPen(AppTheme::textDark());
            p.drawText(QRect(left, y + 12, textWidth - dateWidth - 8, nameMetrics.height()), Qt::AlignVCenter,
                       nameMetrics.elidedText(c.authorName, Qt::ElideRight, textWidth - dateWidth - 8));
            p.setFont(commentTextFont());
            p.drawText(QRect(left, y + 12 + nameMetrics.height() + 4, textWidth, h), Qt::TextWordWrap, c.content);
            y += h + 12;
        }
        // The input row as painted; the live field covers it while the member types.
        QPainterPath field;
        field.addRoundedRect(QRectF(m_field), kField / 2.0, kField / 2.0);
        p.fillPath(field, AppTheme::surface());
        p.setFont(Typography::systemFont(14));
        // An empty draft shows the hint in the paler colour; a draft is shortened to a single
        // line.
        p.setPen(m_draft.isEmpty() ? AppTheme::textSecondary() : AppTheme::textDark());
        const QRect textRect = m_field.adjusted(16, 0, -16, 0);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(p.font()).elidedText(m_draft.isEmpty() ? QStringLiteral("Kommentar hinzufügen...") : m_draft,
                                                     Qt::ElideRight, textRect.width()));
        QPainterPath send;
        send.addEllipse(QRectF(m_send));
        // The paler fill is the only sign that sending is not possible. hitTest reports the button
        // in both states.
        p.fillPath(send, m_canSend ? AppTheme::accent() : AppTheme::withOpacity(AppTheme::accent(), 0.4));
        p.drawPixmap(m_send.adjusted(10, 10, -10, -10),
                     Icons::pixmap(QStringLiteral("location.fill"), Qt::black, 16, dpr));
        if (!m_error.isNull()) {
            p.setFont(Typography::font(TextStyle::Caption));
            p.setPen(AppTheme::accent());
            p.drawText(m_error, Qt::TextWordWrap, m_commentError);
        }
    }
    p.restore();
}

// --- Hit-testing -------------------------------------------------------------------

PostCardHit PostCardLayout::hitTest(const QPoint& point) const
{
    PostCardHit hit;
    // Points beside the face or in the shadow strip give the default hit. Inside it, Card is the
    // answer unless a more specific part below claims the point. Absent parts need no check of
    // their own, since a null rectangle contains no point.
    if (!faceRect().contains(point))
        return hit;
    hit.kind = PostCardHit::Kind::Card;
    hit.rect = faceRect();
    auto take = [&](PostCardHit::Kind kind, const QRect& rect) {
        hit.kind = kind;
        hit.rect = rect;
        return hit;
    };
    for (int i = 0; i < m_links.size(); ++i) {
        if (m_links[i].contains(point)) {
            hit.url = m_previewUrls[i];
            return take(PostCardHit::Kind::Link, m_links[i]);
        }
    }
    if (m_poll_rect.contains(point)) {
        const QString id = FeedPollView::optionAt(m_poll, m_poll_rect.width(), point - m_poll_rect.topLeft());
        // The poll's area between its options is not claimed, so a click there counts as a click
        // on the card.
        if (!id.isEmpty()) {
            hit.key = id;
            return take(PostCardHit::Kind::PollOption, m_poll_rect);
        }
    }
    if (m_pager.contains(point) && m_carousel) {
        // The share button and the arrows lie on top of the page, so they are tested before it; in
        // the other order the page would swallow their clicks. Arrows count only while the counter
        // is shown. Without a carousel the whole strip falls through to the card.
        if (m_carousel->showsShareButton() && FeedMediaCarouselView::shareRect(*m_carousel, m_pager).contains(point))
            return take(PostCardHit::Kind::MediaShare, FeedMediaCarouselView::shareRect(*m_carousel, m_pager));
        if (m_carousel->showsCounter()) {
            if (FeedMediaCarouselView::arrowRect(m_pager, true).contains(point))
                return take(PostCardHit::Kind::MediaNext, FeedMediaCarouselView::arrowRect(m_pager, true));
            if (FeedMediaCarouselView::arrowRect(m_pager, false).contains(point))
                return take(PostCardHit::Kind::MediaPrevious, FeedMediaCarouselView::arrowRect(m_pager, false));
        }
        hit.index = m_mediaIndex;
        return take(PostCardHit::Kind::MediaPage, m_pager);
    }
    if (m_attachment.contains(point))
        return take(m_slot.kind == PostAttachmentSlot::Kind::Pdf ? PostCardHit::Kind::Pdf : PostCardHit::Kind::Document,
                    m_attachment);
    if (m_palette.contains(point)) {
        int x = m_palette.left();
        for (const QString& emoji : InlinePostCardState::availableEmojis) {
            const QRect button(x, m_palette.top(), kPaletteButton, kPaletteButton);
            // A point in the gap between two emojis matches no button and ends up as a hit on the
            // card.
            if (button.contains(point)) {
                hit.key = emoji;
                return take(PostCardHit::Kind::PaletteEmoji, button);
            }
            x += kPaletteButton + 12;
        }
    }
    // All chips together act as one button; the hit does not say which reaction was under the
    // point.
    if (m_reactionButton.contains(point))
        return take(PostCardHit::Kind::ReactionButton, m_reactionButton);
    if (m_commentsButton.contains(point))
        return take(PostCardHit::Kind::CommentsButton, m_commentsButton);
    if (m_field.contains(point))
        return take(PostCardHit::Kind::CommentField, m_field);
    if (m_send.contains(point))
        return take(PostCardHit::Kind::SendButton, m_send);
    return hit;
}
