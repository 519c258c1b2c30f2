#include "views/chat/MessageBubble.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/theme/Icons.h"
#include "viewmodels/chat/TodoCardRules.h"
#include "views/chat/BubbleText.h"
#include "views/chat/MessageBubbleParts.h"
#include "views/chat/MessengerBubbleShape.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/LinkPreviewCards.h"
#include "views/feed/PdfPreviewCard.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace BubbleParts;

namespace {

QColor green(Appearance a) { return AppTheme::system(SystemColor::Green, a); }

QPixmap icon(const QString& name, const QColor& color, qreal size, const QPainter& p)
{
    // The size is rounded up and the device's pixel ratio passed on, so icons stay sharp on dense
    // screens. A painter without a device counts as ratio 1.
    return Icons::pixmap(name, color, int(std::ceil(size)), p.device() ? p.device()->devicePixelRatioF() : 1.0);
}

void drawIcon(QPainter& p, const QString& name, const QColor& color, const QRectF& rect)
{
    // The empty source rectangle means the whole pixmap.
    p.drawPixmap(rect, icon(name, color, std::max(rect.width(), rect.height()), p), QRectF());
}

QString voteCountText(int n)
{
    // Gives "1 Stimme", but "0 Stimmen" and "2 Stimmen".
    return QString::number(n) + QStringLiteral(" Stimme") + (n == 1 ? QString() : QStringLiteral("n"));
}

int percentage(int votes, int total)
{
    // A poll without votes would otherwise divide by zero.
    if (total <= 0)
        return 0;
    // Each option is rounded on its own, so the shares need not add up to 100: one vote for each
    // of three options gives 33 three times.
    return int(std::lround(double(votes) * 100.0 / double(total)));
}

QString formatEndDate(const QDateTime& end)
{
    // Converted first, because "heute" and "morgen" are judged by the calendar day in the user's
    // time zone, not by hours left. Yesterday gets the full date like any other day.
    const QDateTime local = end.toLocalTime();
    const QDate today = QDate::currentDate();
    const QString time = local.toString(QStringLiteral("HH:mm")) + QStringLiteral(" Uhr");
    if (local.date() == today)
        return QStringLiteral("heute, ") + time;
    if (local.date() == today.addDays(1))
        return QStringLiteral("morgen, ") + time;
    return local.toString(QStringLiteral("dd.MM.yyyy, HH:mm")) + QStringLiteral(" Uhr");
}

} // namespace

QString MessageBubble::pdfCardAddress(const QString& attachment)
{
    const QUrl url(attachment.trimmed(), QUrl::TolerantMode);
    // A scheme is required, so a bare file name gets no card even if it ends like a PDF. The
    // decision rests on the name; the content isn't looked at.
    if (attachment.isEmpty() || !url.isValid() || url.scheme().isEmpty()
        || !MessageBubbleRules::isPdfName(MessageBubbleRules::attachmentFileName(attachment)))
        return {};
    // The encoded form is also the key for the thumbnail, so the check for a repaint and the
    // painting must both get it from here.
    return url.toString(QUrl::FullyEncoded);
}

// Answers true only if every piece is of a kind listed here; a kind added later counts as
// changeable until it is listed. The avatar is not covered and has its own key.
bool MessageBubble::paintsTheSameAgain() const
{
    if (!m_layout)
        return false;
    const Layout& L = *m_layout;
    for (const Piece& piece : L.pieces) {
        switch (piece.kind) {
        case PieceKind::DeletedLabel:
        case PieceKind::Forwarded:
        case PieceKind::ReplyQuote:
        case PieceKind::Text:
        // A link preview can be listed because its picture is stored in the layout, not fetched
        // while painting.
        case PieceKind::LinkPreview:
        case PieceKind::PollQuestion:
        case PieceKind::PollOption:
        case PieceKind::PollInfo:
        case PieceKind::PollDivider:
        case PieceKind::PollVotes:
        case PieceKind::PollBackground: break;
        // An attachment without a PDF card is only icon and text and passes; a card passes once
        // its thumbnail is in memory.
        case PieceKind::Attachment:
            // A PDF card's first page may still arrive.
            if (const QString pdf = MessageBubble::pdfCardAddress(L.attachments.value(piece.index));
                !pdf.isEmpty() && !PdfPreviewCard::memoryThumbnail(pdf))
                return false;
            break;
        default: return false; // pictures and loaded lists that arrive later
        }
    }
    return true;
}

qint64 MessageBubble::avatarKey() const
{
    // 0 means no avatar picture is shown: no layout, no avatar in this row, or only the initial
    // letter.
    return m_layout && m_layout->avatar ? avatarKey(m_message.senderId) : 0;
}

qint64 MessageBubble::avatarKey(const QString& senderId)
{
    if (!BubbleImages::shared().avatar)
        return 0;
    const std::optional<QImage> img = BubbleImages::shared().avatar(senderId);
    // The cache key changes when the image is replaced or altered, so comparing two keys reveals a
    // new avatar without comparing pixels.
    return img && !img->isNull() ? img->cacheKey() : 0;
}

void MessageBubble::paint(QPainter& p, const QPointF& origin) const
{
    if (!m_layout)
        return;
    const Layout& L = *m_layout;
    const Appearance a = m_appearance;
    const QColor secondary = AppTheme::textSecondary(a);
    const QColor textDark = AppTheme::textDark(a);
    const QColor accent = AppTheme::accent(a);
    // Matched by the last restore, so the caller gets its painter back unchanged. The early return
    // above comes before it and keeps the pair balanced.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here the coordinates are those of the layout, with the row's top left corner at zero.
    p.translate(origin);

    // Avatar (not moved by the reply drag).
    if (L.avatar) {
        const std::optional<QImage> img = BubbleImages::shared().avatar ? BubbleImages::shared().avatar(m_message.senderId)
                                                                       : std::nullopt;
        QPainterPath disc;
        disc.addEllipse(*L.avatar);
        if (img && !img->isNull()) {
            p.save();
            p.setClipPath(disc);
            // The picture is scaled to cover the disc and centred, and the clip cuts the rest: 200
            // by 100 in a disc of 32 becomes 64 by 32 and loses 16 on each side.
            const QSizeF s = QSizeF(img->size()).scaled(L.avatar->size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(L.avatar->center() - QPointF(s.width() / 2, s.height() / 2), s), *img);
            p.restore();
        } else {
            p.setPen(Qt::NoPen);
            // Without a picture, a pale disc carries the initial of the name in the message.
            p.setBrush(AppTheme::withOpacity(accent, 0.2));
            p.drawPath(disc);
            p.setPen(accent);
            p.setFont(font(13, QFont::DemiBold));
            p.drawText(*L.avatar, Qt::AlignCenter, CachedAvatarView::initialLetter(m_message.senderName));
        }
    }

    // Set before the save that guards the clip, so the shift outlasts the clip and moves the
    // reaction badges along with the box.
    p.translate(m_replyDrag, 0);
    // The box: shadow, fill in the bubble outline.
    const MessengerBubbleShape shape { m_facts.isCurrentUser, hasTail() };
    const QPainterPath outline = shape.path(L.box);
    p.setPen(Qt::NoPen);
    // The shadow is the same outline one pixel lower in faint black, drawn first so that the box
    // covers all but its lower edge.
    p.setBrush(QColor(0, 0, 0, 13));
    p.drawPath(outline.translated(0, 1));
    p.setBrush(MessageBubbleRules::bubbleColor(m_facts.isCurrentUser, a));
    p.drawPath(outline);

    p.save();
    // Keeps content inside the rounded outline. Clips set further in must intersect with this one,
    // as a plain setClipPath would replace it.
    p.setClipPath(outline);
    const QPointF io = L.inner.topLeft();
    // Piece, task, header and footer rectangles count from the inner area and need this shift
    // before drawing.
    auto R = [&](const QRectF& r) { return r.translated(io); };
    if (L.header) {
        p.setPen(accent);
        p.setFont(font(12, QFont::DemiBold));
        const QString name = MessageBubbleRules::senderDisplayName(m_message, m_facts.memberNames);
        p.drawText(R(*L.header), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(name, Qt::ElideRight, L.header->width()));
    }
    // Null without a poll. The poll pieces use it unchecked, so the layout may create them only
    // for a message that has one.
    const Poll* poll = m_message.poll ? &*m_message.poll : nullptr;
    const bool ended = MessageBubbleRules::pollEnded(m_message);
    const QSet<QString> chosen = MessageBubbleRules::userSelectedOptions(m_message, m_facts.currentUserId);
    // Counts votes, not people: someone who picks two options counts twice, and each of the two
    // then shows 50%.
    int totalVotes = 0;
    if (poll)
        for (const auto& o : poll->options)
            totalVotes += int(o.voterIds.size());

    // Pieces are painted in list order, so a background such as PollBackground must come before
    // what lies on it.
    for (const Piece& piece : L.pieces) {
        const QRectF r = R(piece.rect);
        switch (piece.kind) {
        case PieceKind::DeletedLabel: {
            QFont f = Typography::font(TextStyle::Subheadline);
            f.setItalic(true);
            drawIcon(p, QStringLiteral("nosign"), secondary, QRectF(r.left(), r.center().y() - 7, 14, 14));
            p.setPen(secondary);
            p.setFont(f);
            // The 18 leaves room for the icon of 14 and a gap of 4.
            p.drawText(r.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Nachricht gelöscht"));
            break;
        }
        case PieceKind::Forwarded: {
            QFont f = captionFont();
            f.setItalic(true);
            drawIcon(p, QStringLiteral("arrowshape.turn.up.right"), secondary,
                     QRectF(r.left(), r.center().y() - 6, 12, 12));
            p.setPen(secondary);
            p.setFont(f);
            p.drawText(r.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Weitergeleitet"));
            break;
        }
        case PieceKind::ReplyQuote: {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::withOpacity(textDark, 0.045));
            p.drawRoundedRect(r, 8, 8);
            // The inset area holds a bar 3 wide at its left edge; the text starts 12 from that
            // edge.
            const QRectF in = r.adjusted(9, 9, -9, -9);
            p.setBrush(accent);
            p.drawRoundedRect(QRectF(in.left(), in.top(), 3, in.height()), 1.5, 1.5);
            const QFont nameFont = Typography::font(TextStyle::Caption, QFont::DemiBold);
            const qreal nh = QFontMetricsF(nameFont).height();
            const QRectF textR(in.left() + 12, in.top(), in.width() - 12, in.height());
            p.setPen(accent);
            p.setFont(nameFont);
            // A long sender name is cut with an ellipsis. The reply is used unchecked, so this
            // piece may exist only for a message with one.
            p.drawText(QRectF(textR.left(), textR.top(), textR.width(), nh), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(nameFont).elidedText(m_message.replyTo->senderName, Qt::ElideRight, textR.width()));
            BubbleText::draw(p, QRectF(textR.left(), textR.top() + nh + 3, textR.width(), textR.height()),
                             m_message.replyTo->preview, captionFont(), secondary, 2);
            break;
        }
        case PieceKind::Text:
            // The text was already broken into lines by the layout, so only its corner is needed
            // here.
            if (L.text)
                L.text->draw(p, r.topLeft());
            break;
        case PieceKind::LinkPreview: {
            const auto& preview = L.previews[piece.index];
            p.setPen(QPen(AppTheme::withOpacity(AppTheme::separator(a), 0.6), 1));
            // In an own bubble the card lets some of the bubble colour through; in others it is
            // opaque.
            p.setBrush(AppTheme::withOpacity(AppTheme::surface(a), m_facts.isCurrentUser ? 0.75 : 1.0));
            // Half a pixel inward, so the border of one pixel falls on whole pixels and stays
            // inside the piece.
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            const QRectF tile(r.left() + kPreviewPadding, r.top() + kPreviewPadding, kPreviewTile, kPreviewTile);
            QPainterPath tileClip;
            tileClip.addRoundedRect(tile, 8, 8);
            if (!preview.picture.isNull()) {
                p.save();
                // The clip is intersected, so the bubble outline still applies, and it is undone
                // before the text is drawn.
                p.setClipPath(tileClip, Qt::IntersectClip);
                const QSizeF s = QSizeF(preview.picture.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
                p.drawImage(QRectF(tile.center() - QPointF(s.width() / 2, s.height() / 2), s), preview.picture);
                p.restore();
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(AppTheme::withOpacity(accent, 0.15));
                p.drawPath(tileClip);
                drawIcon(p, QStringLiteral("globe"), accent, QRectF(tile.center() - QPointF(11, 11), QSizeF(22, 22)));
            }
            const qreal x = tile.right() + kPreviewPadding;
            const QRectF textR(x, r.top() + kPreviewPadding, r.right() - kPreviewPadding - x,
                               r.height() - 2 * kPreviewPadding);
            // The returned height places the host line directly below, so a title of one line
            // leaves no gap.
            const qreal th = BubbleText::draw(p, textR, previewTitle(preview.metadata, preview.url), previewTitleFont(),
                                              textDark, 2);
            const QFont hostFont = previewHostFont();
            p.setPen(secondary);
            p.setFont(hostFont);
            p.drawText(QRectF(textR.left(), textR.top() + th + 2, textR.width(), QFontMetricsF(hostFont).height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(hostFont).elidedText(previewHost(preview.metadata, preview.url), Qt::ElideRight,
                                                          textR.width()));
            break;
        }
        case PieceKind::Media: {
            // An index outside the list gives an empty address here instead of failing.
            const QUrl url = L.media.value(piece.index);
            QPainterPath clip;
            clip.addRoundedRect(r, 12, 12);
            p.save();
            p.setClipPath(clip, Qt::IntersectClip);
            // The grey tile shows until the picture arrives, and through any transparent parts of
            // it afterwards.
            p.fillRect(r, AppTheme::system(SystemColor::Gray5, a));
            const bool video = FeedMediaCacheStore::isVideoURL(url.toString());
            const std::optional<QImage> img = BubbleImages::shared().image ? BubbleImages::shared().image(url)
                                                                          : std::nullopt;
            if (img && !img->isNull()) {
                const QSizeF s = QSizeF(img->size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
                p.drawImage(QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), *img);
            } else {
                drawIcon(p, video ? QStringLiteral("video") : QStringLiteral("photo"),
                         AppTheme::withOpacity(secondary, 0.8), QRectF(r.center() - QPointF(14, 14), QSizeF(28, 28)));
            }
            // The play mark lies over the picture and over the placeholder alike.
            if (video) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 110));
                p.drawEllipse(QRectF(r.center() - QPointF(22, 22), QSizeF(44, 44)));
                QPainterPath tri;
                const QPointF c = r.center();
                // The corners at -7, 12 and -7 put the triangle's centre of gravity within a pixel
                // of the disc's centre, so it looks centred although its box is not.
                tri.moveTo(c + QPointF(-7, -11));
                tri.lineTo(c + QPointF(12, 0));
                tri.lineTo(c + QPointF(-7, 11));
                tri.closeSubpath();
                p.setBrush(Qt::white);
                p.drawPath(tri);
            }
            const int n = int(L.media.size());
            // Only the fourth tile of a grid carries the count of media that found no tile of
            // their own.
            if (MessageBubbleRules::mediaArrangement(n) == MediaArrangement::Grid && piece.index == 3
                && MessageBubbleRules::mediaOverflow(n) > 0) {
                QPainterPath mark;
                mark.addRoundedRect(r, 10, 10);
                p.fillPath(mark, QColor(0, 0, 0, int(255 * 0.45)));
                p.setPen(Qt::white);
                p.setFont(font(22, QFont::Bold));
                p.drawText(r, Qt::AlignCenter, QStringLiteral("+") + QString::number(MessageBubbleRules::mediaOverflow(n)));
            }
            // Ends the tile's clip, which would otherwise cut off the pieces that follow.
            p.restore();
            break;
        }
        case PieceKind::Attachment: {
            const QString attachment = L.attachments.value(piece.index);
            const QString name = MessageBubbleRules::attachmentFileName(attachment);
            const QString pdfAddress = MessageBubble::pdfCardAddress(attachment);
            const bool pdf = !pdfAddress.isEmpty();
            // A card draws its own name and frame, so the plain attachment row below is skipped.
            // While no thumbnail is in memory it gets an empty image and the loading flag.
            if (pdf) {
                // The first page over the name, once the list has it in memory.
                PdfPreviewCard::paintCard(p, r.toRect(), PdfPreviewCard::memoryThumbnail(pdfAddress).value_or(QImage()),
                                          PdfPreviewCard::isLoadingThumbnail(pdfAddress), name, std::nullopt,
                                          std::nullopt);
                break;
            }
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::system(SystemColor::SecondaryGroupedBackground, a));
            p.drawRoundedRect(r, 10, 10);
            const QRectF in = r.adjusted(10, 10, -10, -10);
            drawIcon(p, pdf ? QStringLiteral("doc.fill") : QStringLiteral("doc.richtext.fill"),
                     pdf ? AppTheme::system(SystemColor::Red, a) : accent,
                     QRectF(in.left(), in.center().y() - 12, 24, 24));
            const QFont nameFont = Typography::font(TextStyle::Subheadline, QFont::Bold);
            const qreal nh = QFontMetricsF(nameFont).height();
            const QRectF textR = in.adjusted(34, 0, 0, 0);
            // Name and hint are centred as one block: heights of 18 and 14 with the gap of 2 make
            // 34, so the name starts 17 above the middle.
            const qreal top = in.center().y() - (nh + 2 + QFontMetricsF(captionFont()).height()) / 2;
            p.setPen(textDark);
            p.setFont(nameFont);
            // Cut in the middle, so the end of the file name with its extension stays readable.
            p.drawText(QRectF(textR.left(), top, textR.width(), nh), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(nameFont).elidedText(name, Qt::ElideMiddle, textR.width()));
            p.setPen(secondary);
            p.setFont(captionFont());
            p.drawText(QRectF(textR.left(), top + nh + 2, textR.width(), QFontMetricsF(captionFont()).height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       pdf ? QStringLiteral("PDF · Klicken zum Öffnen") : QStringLiteral("Klicken zum Öffnen"));
            break;
        }
        case PieceKind::PollBackground:
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::system(SystemColor::SecondaryGroupedBackground, a));
            p.drawRoundedRect(r, 18, 18);
            break;
        case PieceKind::PollQuestion:
            BubbleText::draw(p, r, poll->question, font(16, QFont::DemiBold), textDark);
            break;
        case PieceKind::PollOption: {
            const PollOption& o = poll->options[piece.index];
            const bool sel = chosen.contains(o.id);
            const QColor barColor = sel ? green(a) : accent;
            p.setPen(Qt::NoPen);
            p.setBrush(sel ? AppTheme::withOpacity(green(a), 0.12) : AppTheme::background(a));
            p.drawRoundedRect(r, 14, 14);
            const QRectF in = r.adjusted(10, 10, -10, -10);
            p.setBrush(barColor);
            p.drawRoundedRect(QRectF(in.left(), in.top(), 4, in.height()), 2, 2);
            const qreal tx = in.left() + 14;
            // The 28 for the check mark is taken off even when the option isn't chosen, so voting
            // doesn't change where the text breaks.
            const qreal tw = in.width() - 14 - 28;
            const qreal th = BubbleText::draw(p, QRectF(tx, in.top(), tw, in.height()), o.text,
                                              font(14, QFont::DemiBold), textDark, 2);
            const int votes = int(o.voterIds.size());
            const int pct = percentage(votes, totalVotes);
            // With no votes in the whole poll the share is left out; otherwise an option with none
            // still reads "0 Stimmen · 0%".
            const QString sub = totalVotes < 1 ? QStringLiteral("Noch keine Stimmen")
                                               : voteCountText(votes) + QStringLiteral(" · ") + QString::number(pct)
                    + QStringLiteral("%");
            const qreal sh = QFontMetricsF(font(11)).height();
            p.setPen(secondary);
            p.setFont(font(11));
            p.drawText(QRectF(tx, in.top() + th + 2, tw, sh), Qt::AlignLeft | Qt::AlignVCenter, sub);
            const QRectF track(tx, in.top() + th + 2 + sh + 2, tw, 5);
            p.setPen(Qt::NoPen);
            // A factor below 100 makes darker lighten the colour, so the track stands out in both
            // appearances: lighter in dark mode, slightly darker in light mode.
            p.setBrush(AppTheme::system(SystemColor::Gray5, a).darker(a == Appearance::Dark ? 70 : 110));
            p.drawRoundedRect(track, 2.5, 2.5);
            if (totalVotes >= 1) {
                // The bar shows at least 5 percent and 4 pixels, so an option without votes keeps
                // a visible stub. On a track of 200, 0% gives 10 and 33% gives 66.
                const qreal fw = std::max<qreal>(4, std::max(5, pct) / 100.0 * track.width());
                p.setBrush(barColor);
                p.drawRoundedRect(QRectF(track.left(), track.top(), fw, 5), 2.5, 2.5);
            }
            if (sel)
                drawIcon(p, QStringLiteral("checkmark.circle.fill"), green(a),
                         QRectF(in.right() - 18, in.center().y() - 9, 18, 18));
            if (ended) {
                // Drawn last over the whole option, so the veil also dulls the bar and the check
                // mark.
                p.setBrush(AppTheme::withOpacity(AppTheme::background(a), 0.35));
                p.drawRoundedRect(r, 14, 14);
            }
            break;
        }
        case PieceKind::PollInfo: {
            QStringList parts { voteCountText(totalVotes) };
            if (poll->allowMultipleAnswers)
                parts << QStringLiteral("• Mehrfachauswahl erlaubt");
            p.setFont(font(12));
            // Each part starts 6 after the end of the one before, and the end date takes what is
            // left of the row.
            qreal x = r.left();
            for (const QString& part : parts) {
                p.setPen(secondary);
                p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, part);
                x += QFontMetricsF(p.font()).horizontalAdvance(part) + 6;
            }
            if (poll->endsAt) {
                p.setPen(ended ? AppTheme::system(SystemColor::Red, a) : secondary);
                const QString endText = QStringLiteral("• endet ") + formatEndDate(poll->endsAt->toDateTime());
                // The parts before it may already have used up the row, so the width is held at 0
                // or above.
                p.drawText(QRectF(x, r.top(), std::max<qreal>(0, r.right() - x), r.height()),
                           Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetricsF(p.font()).elidedText(endText, Qt::ElideRight, std::max<qreal>(0, r.right() - x)));
            }
            break;
        }
        case PieceKind::PollDivider:
        case PieceKind::TodoDivider:
            p.fillRect(r, AppTheme::withOpacity(secondary, 0.18));
            break;
        case PieceKind::PollVotes:
            p.setPen(accent);
            p.setFont(font(13, QFont::DemiBold));
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Stimmen ansehen"));
            drawIcon(p, QStringLiteral("chevron.right"), accent, QRectF(r.right() - 12, r.center().y() - 6, 12, 12));
            break;
        case PieceKind::EventCard:
            if (L.eventCard) {
                QImage image;
                // The picture is asked for only if the card has an image header and a provider is
                // set. In the other cases the card gets an empty image.
                if (L.eventCard->hasImageHeader() && BubbleImages::shared().image)
                    image = BubbleImages::shared().image(QUrl(*L.eventCard->imageUrl())).value_or(QImage());
                L.eventCard->paint(p, r, a, image);
            }
            break;
        case PieceKind::TodoHeader: {
            const TodoListNotification& n = *m_message.todoListNotification;
            const bool done = n.completed.value_or(false);
            const TodoHeader h = todoHeader(n, r.width());
            const TodoHeader::Placed placed = h.place(r);
            const QRectF& tile = placed.tile;
            p.setPen(Qt::NoPen);
            p.setBrush(done ? green(a) : accent);
            p.drawRoundedRect(tile, 12, 12);
            drawIcon(p, done ? QStringLiteral("checkmark") : QStringLiteral("checklist"), Qt::white,
                     QRectF(tile.center() - QPointF(9, 9), QSizeF(18, 18)));
            const QRectF& pillR = placed.pill;
            p.setBrush(AppTheme::withOpacity(accent, 0.1));
            p.drawRoundedRect(pillR, h.pillHeight / 2, h.pillHeight / 2);
            p.setPen(accent);
            p.setFont(h.pillFont);
            p.drawText(pillR, Qt::AlignCenter, h.pill);
            // The text column line by line, as measured.
            const auto lines = [&](const QList<TodoHeader::Line>& texts, const QList<QRectF>& rects, const QFont& f,
                                   const QColor& c) {
                p.setPen(c);
                p.setFont(f);
                // Drawing text at a point sets its baseline, so the ascent is added to reach it
                // from the top of the line.
                const qreal ascent = QFontMetricsF(f).ascent();
                // Stops at the shorter of the two lists, so a line without a rectangle is left
                // out.
                for (qsizetype i = 0; i < texts.size() && i < rects.size(); ++i)
                    p.drawText(QPointF(rects[i].left(), rects[i].top() + ascent), texts[i].text);
            };
            lines(h.titleLines, placed.titleLines, h.titleFont, textDark);
            lines(h.creatorLines, placed.creatorLines, h.creatorFont, secondary);
            break;
        }
        case PieceKind::TodoTask: {
            // Geometry and task values are parallel lists under the same index. The rectangles
            // count from the inner area, not from this piece, so each goes through R on its own.
            const TaskGeometry g = L.tasks[piece.index];
            const TodoNotificationTask& t = L.taskValues[piece.index];
            const auto status = TodoCardRules::taskStatus(t);
            const QColor sc = status.color == TodoCardRules::StatusColor::Green ? green(a)
                : status.color == TodoCardRules::StatusColor::Orange      ? AppTheme::system(SystemColor::Orange, a)
                                                                         : accent;
            const bool done = t.isCompleted.value_or(false);
            p.setPen(QPen(AppTheme::withOpacity(sc, 0.18), 1));
            p.setBrush(AppTheme::withOpacity(textDark, 0.035));
            p.drawRoundedRect(R(g.rect), 14, 14);
            drawIcon(p, done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), done ? green(a) : sc,
                     R(g.toggle).adjusted(0.5, 0.5, -0.5, -0.5));
            BubbleText::draw(p, R(g.title), t.title.value_or(QString()), font(15, QFont::Bold),
                             done ? secondary : textDark, 0, done);
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::withOpacity(sc, 0.1));
            p.drawRoundedRect(R(g.badge), g.badge.height() / 2, g.badge.height() / 2);
            p.setPen(sc);
            p.setFont(font(10, QFont::Bold));
            p.drawText(R(g.badge), Qt::AlignCenter, status.text);
            auto detail = [&](const QRectF& rr, const QString& sym, const QString& text, const QColor& c) {
                drawIcon(p, sym, c, QRectF(rr.left(), rr.center().y() - 6, 12, 12));
                p.setPen(c);
                p.setFont(font(12, QFont::Medium));
                // The 17 is the icon of 12 and a gap of 5, taken off the width for the ellipsis as
                // well.
                p.drawText(rr.adjusted(17, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, rr.width() - 17));
            };
            // A direct assignment takes precedence, so a task that is both shows the person icon,
            // not the raised hand.
            const bool volunteer = !t.isDirectAssignment() && t.isVolunteerAssignment();
            const bool mineAssigned = t.assignedUserId && *t.assignedUserId == m_facts.currentUserId;
            // The line is highlighted only when the task is assigned directly to the current user.
            detail(R(g.assignment), volunteer ? QStringLiteral("hand.raised.fill") : QStringLiteral("person.fill"),
                   TodoCardRules::assignmentLine(t, m_facts.currentUserId, m_facts.memberNames),
                   (!volunteer && t.isDirectAssignment() && mineAssigned) ? accent : secondary);
            const bool overdue = TodoCardRules::isOverdue(t);
            // A missing deadline is tested first and gets the plain calendar; only then do overdue
            // and open deadlines differ.
            detail(R(g.deadline),
                   !t.deadline ? QStringLiteral("calendar")
                       : overdue ? QStringLiteral("exclamationmark.triangle.fill")
                                 : QStringLiteral("calendar.badge.clock"),
                   TodoCardRules::deadlineLine(t), overdue ? AppTheme::system(SystemColor::Red, a) : secondary);
            // An empty rectangle is the layout's way of saying that this task has no volunteer
            // button.
            if (!g.volunteer.isNull()) {
                // A missing list counts as nobody having volunteered, so the button offers to sign
                // up.
                const bool mine = t.volunteerUserIds.value_or(QStringList()).contains(m_facts.currentUserId);
                const QRectF vr = R(g.volunteer);
                p.setPen(Qt::NoPen);
                p.setBrush(AppTheme::withOpacity(accent, 0.1));
                p.drawRoundedRect(vr, 10, 10);
                const QString label = mine ? QStringLiteral("Meldung zurücknehmen") : QStringLiteral("Jetzt melden");
                const QFont lf = font(13, QFont::DemiBold);
                // The 19 stands for the icon of 13 and a gap of 6, so both are centred together: a
                // label of 120 gives 139, starting 69.5 left of the middle.
                const qreal lw = QFontMetricsF(lf).horizontalAdvance(label) + 19;
                const qreal lx = vr.center().x() - lw / 2;
                drawIcon(p, mine ? QStringLiteral("hand.raised.slash.fill") : QStringLiteral("hand.raised.fill"), accent,
                         QRectF(lx, vr.center().y() - 6.5, 13, 13));
                p.setPen(accent);
                p.setFont(lf);
                p.drawText(QRectF(lx + 19, vr.top(), lw, vr.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
            }
            break;
        }
        case PieceKind::TodoPreview: {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::withOpacity(textDark, 0.035));
            p.drawRoundedRect(r, 14, 14);
            const QRectF in = r.adjusted(12, 12, -12, -12);
            drawIcon(p, QStringLiteral("list.bullet"), textDark, QRectF(in.left(), in.top() + 2, 14, 14));
            // The 22 is the icon of 14 and a gap of 8. The preview text is used unchecked, so this
            // piece may exist only when there is one.
            BubbleText::draw(p, in.adjusted(22, 0, 0, 0), *m_message.todoListNotification->preview,
                             font(14, QFont::Medium), textDark, 3);
            break;
        }
        case PieceKind::TodoOpenAll: {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::withOpacity(accent, 0.1));
            p.drawRoundedRect(r, 12, 12);
            const QString label = QStringLiteral("Alle Aufgaben öffnen");
            const QFont lf = font(14, QFont::DemiBold);
            // Icon and label are centred as one group, here with 14 for the icon and 6 for the
            // gap.
            const qreal lw = QFontMetricsF(lf).horizontalAdvance(label) + 20;
            const qreal lx = r.center().x() - lw / 2;
            drawIcon(p, QStringLiteral("list.bullet"), accent, QRectF(lx, r.center().y() - 7, 14, 14));
            p.setPen(accent);
            p.setFont(lf);
            p.drawText(QRectF(lx + 20, r.top(), lw, r.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
            break;
        }
        }
    }

    // Footer: pushed to the trailing edge.
    {
        const QRectF fr = R(L.footer);
        // The footer is filled from right to left, so the order of calls is the reverse of reading
        // order: edited mark, time, ended mark, receipt. A part that is absent takes no space.
        qreal x = fr.right();
        auto placeRight = [&](const QString& text, const QFont& f, const QColor& c) {
            const qreal w = QFontMetricsF(f).horizontalAdvance(text);
            p.setPen(c);
            p.setFont(f);
            // One pixel more than measured, so rounding doesn't cut the text.
            p.drawText(QRectF(x - w, fr.top(), w + 1, fr.height()), Qt::AlignRight | Qt::AlignVCenter, text);
            x -= w + 4;
        };
        if (const auto mark = MessageBubbleRules::receiptMark(m_message, m_facts)) {
            if (!mark->symbol.isEmpty()) {
                drawIcon(p, mark->symbol, mark->color, QRectF(x - 12, fr.center().y() - 6, 12, 12));
                // The icon's 12 and the same gap of 4 that placeRight leaves.
                x -= 16;
            } else {
                placeRight(mark->text, font(12, QFont::DemiBold), mark->color);
            }
        }
        if (ended)
            placeRight(QStringLiteral("beendet"), font(10, QFont::DemiBold), AppTheme::system(SystemColor::Red, a));
        placeRight(MessageBubbleRules::timeText(m_message), font(10, QFont::Medium), secondary);
        if (MessageBubbleRules::showsEditedMark(m_message))
            placeRight(QStringLiteral("bearbeitet"), font(10), secondary);
    }
    // The badges lie below the box, so they would vanish inside its clip.
    p.restore(); // clip

    // Reaction badges.
    for (int i = 0; i < L.badgeRects.size(); ++i) {
        // The layout appended one rectangle for each shown badge in the same order, so one index
        // serves both lists.
        const ReactionBadge& b = L.badgeRow.shown[i];
        const QRectF r = L.badgeRects[i];
        // The user's own reaction is marked by an outline alone; the fill is the same for all
        // badges.
        p.setPen(b.isOwn ? QPen(AppTheme::withOpacity(accent, 0.6), 1) : Qt::NoPen);
        p.setBrush(AppTheme::withOpacity(AppTheme::background(a), 0.7));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        const QFontMetricsF fm(captionFont());
        p.setFont(captionFont());
        p.setPen(textDark);
        // The offsets of 7 and 3 repeat those in badgeSize, which measured the pill for exactly
        // this arrangement.
        p.drawText(QRectF(r.left() + 7, r.top(), fm.horizontalAdvance(b.emoji) + 1, r.height()), Qt::AlignVCenter,
                   b.emoji);
        p.setPen(secondary);
        p.drawText(QRectF(r.left() + 7 + fm.horizontalAdvance(b.emoji) + 3, r.top(), r.width(), r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(b.count));
    }
    // Set by the layout only when there are more reactions than shown badges.
    if (L.overflowRect) {
        const QRectF r = *L.overflowRect;
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::withOpacity(AppTheme::background(a), 0.7));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(textDark);
        p.setFont(Typography::font(TextStyle::Caption, QFont::DemiBold));
        p.drawText(r, Qt::AlignCenter, QStringLiteral("+") + QString::number(L.badgeRow.overflow));
    }
    p.restore();
}
