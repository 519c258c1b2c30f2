/*
 * Measures and places what a message bubble contains, without painting it. One method collects the
 * widest natural width among the parts, another stacks the parts downwards at a given width,
 * recording a rect for each in the Layout and returning the total height. Both branch on
 * contentKind() and share insets and caps, so a changed gap, cap or kind usually has to be changed
 * in both. The to-do card's header is worked out on its own: measured and wrapped for a width
 * first, then turned into rects inside a given area.
 */
#include "views/chat/MessageBubble.h"

#include "viewmodels/chat/TodoCardRules.h"
#include "views/chat/BubbleText.h"
#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/MessageBubbleParts.h"
#include "views/components/LinkPreviewCards.h"
#include "views/feed/PdfPreviewCard.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace BubbleParts;

// The pill counts only when it sits under the texts; beside them it takes width, not height. The
// sum has to match the steps place() makes, since place() centres the column by this height.
qreal BubbleParts::TodoHeader::columnHeight() const
{
    return titleHeight() + textSpacing + creatorHeight() + (pillBelow ? pillSpacing + pillHeight : 0);
}

// The tallest of the three decides, so a one-line title still leaves room for the tile. With the
// pill below, its height is already part of the column and the separate pill term changes nothing.
qreal BubbleParts::TodoHeader::height() const
{
    return std::max({tile, pillHeight, columnHeight()});
}

// Everything is centred vertically on the middle of `r`, so `r` should be at least height() high,
// or the rects run past its top and bottom. It should also have the width the header was wrapped
// for, because the lines are not broken again here.
TodoHeader::Placed BubbleParts::TodoHeader::place(const QRectF& r) const
{
    Placed placed;
    placed.tile = QRectF(r.left(), r.center().y() - tile / 2, tile, tile);
    // The text column, centred beside the tile.
    const qreal left = placed.tile.right() + spacing;
    qreal y = r.center().y() - columnHeight() / 2;
    for (const Line& line : titleLines) {
        placed.titleLines.append(QRectF(left, y, line.width, titleLineHeight));
        y += titleLineHeight;
    }
    // Added even though the title loop has already moved past the last title line: this is the one
    // gap between the title and creator blocks that columnHeight() counts.
    y += textSpacing;
    for (const Line& line : creatorLines) {
        placed.creatorLines.append(QRectF(left, y, line.width, creatorLineHeight));
        y += creatorLineHeight;
    }
    // Here y is the bottom of the last creator line, so a pill below starts pillSpacing under it,
    // flush with the texts. Otherwise it sits at the right edge, centred on its own and
    // independent of the number of lines.
    placed.pill = pillBelow
        ? QRectF(left, y + pillSpacing, pillWidth, pillHeight)
        : QRectF(r.right() - pillWidth, r.center().y() - pillHeight / 2, pillWidth, pillHeight);
    return placed;
}

// Breaks the text into lines with their measured widths, so that each line can get a rect as wide
// as its text. Newlines are split off first because QTextLayout does not end a line at '\n'; an
// empty paragraph still yields one empty line and keeps its height.
QList<TodoHeader::Line> BubbleParts::TodoHeader::wrap(const QString& text, const QFont& font, qreal width)
{
    QList<Line> lines;
    QTextOption option;
    // Word boundaries first; inside a word only where the word alone is
    // wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // At least 1, so that a zero or negative width from a very narrow row still gives the
            // layout a usable line.
            line.setLineWidth(std::max<qreal>(width, 1));
            QString part = paragraph.mid(line.textStart(), line.textLength());
            // The space at which a line was broken belongs to that line's range; it is cut so that
            // the stored text matches the natural width, which leaves trailing spaces out.
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            lines.append({part, std::ceil(line.naturalTextWidth())});
        }
        layout.endLayout();
    }
    return lines;
}

// The steps depend on each other: the pill's width gives the space beside it, that space decides
// where the pill goes, and only then is the text width known and the wrapping possible. The same
// notice and width give the same header, so measuring and placing agree as long as both pass the
// same width.
TodoHeader BubbleParts::todoHeader(const TodoListNotification& notice, qreal width)
{
    TodoHeader h;
    h.title = notice.title.value_or(QStringLiteral("To-Do Liste"));
    h.creator = QStringLiteral("Erstellt von ") + notice.createdByName.value_or(QStringLiteral("Mitglied"));
    h.pill = TodoCardRules::countLabel(TodoCardRules::shownCount(notice));
    h.titleFont = font(17, QFont::Bold);
    h.creatorFont = font(12, QFont::Medium);
    h.pillFont = font(12, QFont::Bold);
    // The pill first: the text column is what it leaves beside the tile.
    h.pillWidth = std::ceil(QFontMetricsF(h.pillFont).horizontalAdvance(h.pill)) + 18;
    h.pillHeight = QFontMetricsF(h.pillFont).height() + 12;
    // Two spacings are taken off, one between tile and texts and one between texts and pill.
    const qreal beside = std::max<qreal>(1, width - TodoHeader::tile - h.pillWidth - 2 * TodoHeader::spacing);
    qreal widestWord = 0;
    const QFontMetricsF titleMetrics(h.titleFont);
    // Only the title's words are measured. Without this check wrap() would break a long word in
    // the middle, as it may do when a word is wider than the line.
    for (const QString& word : h.title.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widestWord = std::max(widestWord, titleMetrics.horizontalAdvance(word));
    // A word that does not fit beside the pill takes the pill's place; the
    // pill goes under the texts.
    h.pillBelow = widestWord > beside;
    // Moving the pill down frees its width and one spacing for the texts. A word too wide even for
    // that is then broken by wrap().
    h.textWidth = h.pillBelow ? std::max<qreal>(1, width - TodoHeader::tile - TodoHeader::spacing) : beside;
    h.titleLines = TodoHeader::wrap(h.title, h.titleFont, h.textWidth);
    h.creatorLines = TodoHeader::wrap(h.creator, h.creatorFont, h.textWidth);
    h.titleLineHeight = QFontMetricsF(h.titleFont).lineSpacing();
    h.creatorLineHeight = QFontMetricsF(h.creatorFont).lineSpacing();
    return h;
}

// A running maximum over the parts the bubble shows, each measured as if on one line or by its
// preferred card width. It sets no upper limit from the list; buildContent() wraps or shrinks the
// parts when it is given less.
qreal MessageBubble::idealInnerWidth() const
{
    qreal w = 0;
    const auto kind = contentKind();
    if (MessageBubbleRules::showsSenderHeader(m_facts))
        w = std::max(w, BubbleText::naturalWidth(MessageBubbleRules::senderDisplayName(m_message, m_facts.memberNames),
                                                 font(12, QFont::DemiBold)));
    // Footer.
    {
        // The edited and ended marks are measured together with the time because they share its
        // line. Own messages ask for 24 more: a footer text 70 wide asks for 94.
        QString footer = MessageBubbleRules::timeText(m_message);
        if (MessageBubbleRules::showsEditedMark(m_message))
            footer += QStringLiteral(" bearbeitet");
        if (MessageBubbleRules::pollEnded(m_message))
            footer += QStringLiteral(" beendet");
        w = std::max(w, BubbleText::naturalWidth(footer, font(10, QFont::Medium)) + (m_facts.isCurrentUser ? 24 : 0));
    }
    // Returns before the forward mark, quote and media are looked at, because buildContent()
    // places only the label for a deleted message.
    if (kind == BubbleContentKind::Deleted)
        return std::max(w, 18 + BubbleText::naturalWidth(QStringLiteral("Nachricht gelöscht"),
                                                          Typography::font(TextStyle::Subheadline)));
    if (m_message.isForwarded.value_or(false))
        w = std::max(w, 16 + BubbleText::naturalWidth(QStringLiteral("Weitergeleitet"), captionFont()));
    // The 30 fixed units are the ones buildContent() takes off the quote's text width. The cap
    // keeps a long preview from widening the bubble: texts of 150 and 200 ask for 230, one of 400
    // asks for 260.
    if (m_message.replyTo)
        w = std::max(w, std::min<qreal>(260, 3 + 9 + 18 + std::max(BubbleText::naturalWidth(m_message.replyTo->senderName,
                                                                                               captionFont()),
                                                                      BubbleText::naturalWidth(m_message.replyTo->preview,
                                                                                               captionFont()))));
    // Cards ask for a fixed minimum and wrap their texts inside it. Each kind but Regular returns
    // here, so the text, media and attachment widths below count for regular messages only.
    switch (kind) {
    case BubbleContentKind::Poll:
        return std::max(w, 280.0);
    case BubbleContentKind::StructuredEvent:
    case BubbleContentKind::LegacyEvent:
        return std::max(w, 280.0);
    case BubbleContentKind::Todo:
        return std::max(w, 320.0);
    case BubbleContentKind::Location:
    case BubbleContentKind::Deleted:
        return w;
    case BubbleContentKind::Regular:
        break;
    }
    const QString text = m_message.text.value_or(QString());
    if (!text.isEmpty()) {
        // Built just to measure; buildContent() makes its own block, which the layout keeps.
        const TextBlock block(text, m_appearance);
        w = std::max(w, block.naturalWidth());
        if (!block.previewLinks().isEmpty())
            w = std::max(w, kPreviewIdealWidth);
    }
    if (m_message.mediaUrls && !m_message.mediaUrls->isEmpty()) {
        // 254 is two pictures of 125 with a gap of 4, as the pair arrangement places them; 260 is
        // the cap used there for a single picture and for the grid.
        const int n = int(MessageBubbleRules::parsedMediaUrls(*m_message.mediaUrls).size());
        w = std::max(w, n == 2 ? 254.0 : 260.0);
    }
    if (m_message.attachmentUrls && !m_message.attachmentUrls->isEmpty())
        w = std::max(w, 260.0);
    return w;
}

// Lays the content column out at `innerWidth`, top at 0; returns its height.
qreal MessageBubble::buildContent(qreal W, Layout* L) const
{
    L->pieces.clear();
    L->tasks.clear();
    qreal y = 0;
    bool first = true;
    if (MessageBubbleRules::showsSenderHeader(m_facts)) {
        const qreal h = QFontMetricsF(font(12, QFont::DemiBold)).height();
        L->header = QRectF(0, y, W, h);
        y += h;
        first = false;
    } else {
        L->header.reset();
    }
    const auto kind = contentKind();
    // The content column (spacing 8) sits after the header with spacing 5.
    qreal contentTop = y + (first ? 0 : 5);
    y = contentTop;
    bool firstContent = true;
    // Call this once before placing a block. It puts the gap of 8 between blocks only, and it also
    // records that there is content, which the footer's spacing depends on.
    auto next = [&] {
        if (!firstContent)
            y += 8;
        firstContent = false;
    };
    if (kind == BubbleContentKind::Deleted) {
        next();
        const qreal h = QFontMetricsF(Typography::font(TextStyle::Subheadline)).height();
        L->pieces.append({ PieceKind::DeletedLabel, QRectF(0, y, W, h) });
        y += h;
    } else {
        if (m_message.isForwarded.value_or(false)) {
            next();
            const qreal h = QFontMetricsF(captionFont()).height();
            L->pieces.append({ PieceKind::Forwarded, QRectF(0, y, W, h) });
            y += h;
        }
        if (m_message.replyTo) {
            next();
            // The same 18, 3 and 9 that idealInnerWidth() adds for a quote; if they differ, a
            // preview that should fit on one line wraps.
            const qreal textW = W - 18 - 3 - 9;
            const qreal h = 9 + QFontMetricsF(Typography::font(TextStyle::Caption, QFont::DemiBold)).height() + 3
                + BubbleText::height(m_message.replyTo->preview, captionFont(), textW, 2) + 9;
            L->pieces.append({ PieceKind::ReplyQuote, QRectF(0, y, W, h) });
            y += h;
        }
        switch (kind) {
        case BubbleContentKind::Poll: {
            next();
            // Read without a check, so contentKind() may report Poll only for a message that has a
            // poll. The to-do branch relies on its notification in the same way.
            const Poll& poll = *m_message.poll;
            const qreal top = y;
            const qreal cw = W - 24;
            y += 12;
            const qreal qh = BubbleText::height(poll.question, font(16, QFont::DemiBold), cw);
            L->pieces.append({ PieceKind::PollQuestion, QRectF(12, y, cw, qh) });
            y += qh + 10;
            for (int i = 0; i < poll.options.size(); ++i) {
                if (i > 0)
                    y += 8;
                // Takes 62 off for what stands beside the option's text: at W = 280, cw is 256 and
                // the text gets 194. The height has to be measured with the width the text is
                // drawn in, or lines would be cut off or leave a hole.
                const qreal textW = cw - 20 - 4 - 10 - 28;
                const qreal h = 10 + BubbleText::height(poll.options[i].text, font(14, QFont::DemiBold), textW, 2) + 2
                    + QFontMetricsF(font(11)).height() + 2 + 5 + 10;
                L->pieces.append({ PieceKind::PollOption, QRectF(12, y, cw, h), i });
                y += h;
            }
            y += 10;
            const qreal ih = QFontMetricsF(font(12)).height();
            L->pieces.append({ PieceKind::PollInfo, QRectF(12, y, cw, ih) });
            y += ih + 10 + 4;
            L->pieces.append({ PieceKind::PollDivider, QRectF(12, y, cw, 1) });
            y += 1 + 10 + 2;
            const qreal vh = QFontMetricsF(font(13, QFont::DemiBold)).height();
            L->pieces.append({ PieceKind::PollVotes, QRectF(12, y, cw, vh) });
            y += vh + 12;
            // The background's height is known only now, yet it belongs before the pieces lying on
            // it, hence the prepend. A piece's position in the list is therefore not its option
            // number; that is carried in the piece itself.
            L->pieces.prepend({ PieceKind::PollBackground, QRectF(0, top, W, y - top) });
            break;
        }
        // Places nothing and does not call next(), so on its own it causes no gap above the
        // footer.
        case BubbleContentKind::Location:
            break;
        case BubbleContentKind::Todo: {
            next();
            const TodoListNotification& notice = *m_message.todoListNotification;
            const qreal cw = W - 30;
            y += 15;
            // Only the height is used here. Rects from place() fit this piece only if the header
            // is made again with the same width cw, since the width decides the wrapping and the
            // pill's position.
            const qreal headerHeight = todoHeader(notice, cw).height();
            L->pieces.append({ PieceKind::TodoHeader, QRectF(15, y, cw, headerHeight) });
            y += headerHeight + 14;
            L->pieces.append({ PieceKind::TodoDivider, QRectF(15, y, cw, 1) });
            y += 1 + 14;
            L->taskValues = displayedTasks();
            if (!L->taskValues.isEmpty()) {
                for (int i = 0; i < L->taskValues.size(); ++i) {
                    const TodoNotificationTask& t = L->taskValues[i];
                    if (i > 0)
                        y += 10;
                    TaskGeometry g;
                    const qreal x = 15 + 12;
                    const qreal iw = cw - 24;
                    qreal ty = y + 12;
                    const auto status = TodoCardRules::taskStatus(t);
                    const QFontMetricsF bfm(font(10, QFont::Bold));
                    const qreal badgeW = bfm.horizontalAdvance(status.text) + 14;
                    g.toggle = QRectF(x, ty, 22, 22);
                    // The title gets what the toggle, the badge and two gaps of 9 leave. At W =
                    // 320, iw is 266; a badge 60 wide leaves 166 for the title, which starts at 27
                    // + 31 = 58.
                    const qreal titleW = iw - 22 - 9 - 9 - badgeW;
                    // At least as high as the toggle, so that the lines below do not run into it
                    // when the title is short or missing.
                    const qreal titleH = std::max<qreal>(
                        22, BubbleText::height(t.title.value_or(QString()), font(15, QFont::Bold), titleW));
                    g.title = QRectF(x + 22 + 9, ty + 1, titleW, titleH);
                    g.badge = QRectF(x + iw - badgeW, ty + 1, badgeW, bfm.height() + 10);
                    ty += titleH + 11;
                    const qreal lh = std::max<qreal>(14, QFontMetricsF(font(12, QFont::Medium)).height());
                    g.assignment = QRectF(x, ty, iw, lh);
                    ty += lh + 11;
                    g.deadline = QRectF(x, ty, iw, lh);
                    ty += lh;
                    // The volunteer control gets room only on an unfinished volunteer task without
                    // a direct assignment. Other tasks end after the deadline line and are shorter
                    // by the control and its gap of 11.
                    if (t.isVolunteerAssignment() && !t.isDirectAssignment() && !t.isCompleted.value_or(false)) {
                        ty += 11;
                        g.volunteer = QRectF(x, ty, iw, QFontMetricsF(font(13, QFont::DemiBold)).height() + 18);
                        ty += g.volunteer.height();
                    }
                    ty += 12;
                    // Set last, because the card's height is known only after the optional control
                    // and the bottom inset of 12.
                    g.rect = QRectF(15, y, cw, ty - y);
                    L->tasks.append(g);
                    L->pieces.append({ PieceKind::TodoTask, g.rect, i });
                    y = ty;
                }
                y += 14;
            } else if (notice.preview) {
                // Stands in for the task list when there are no tasks to show. With neither tasks
                // nor a preview, the button follows the divider directly.
                const qreal h = 24 + BubbleText::height(*notice.preview, font(14, QFont::Medium), cw - 24 - 22, 3);
                L->pieces.append({ PieceKind::TodoPreview, QRectF(15, y, cw, h) });
                y += h + 14;
            }
            const qreal bh = QFontMetricsF(font(14, QFont::DemiBold)).height() + 22;
            L->pieces.append({ PieceKind::TodoOpenAll, QRectF(15, y, cw, bh) });
            y += bh + 15;
            break;
        }
        case BubbleContentKind::StructuredEvent:
        case BubbleContentKind::LegacyEvent: {
            next();
            const EventCardContent c = ChatEventRules::cardContent(m_message);
            // The card measures itself, so it has to exist before its height is known. The layout
            // owns it, and each new layout replaces it.
            L->eventCard = std::make_unique<EventCardBubble>(c.title, c.timeText, c.description, c.imageUrl,
                                                             m_facts.isCurrentUser, true, c.startDate, c.endDate,
                                                             c.location, c.headerLabel);
            const qreal h = L->eventCard->heightForWidth(W);
            L->pieces.append({ PieceKind::EventCard, QRectF(0, y, W, h) });
            y += h;
            break;
        }
        case BubbleContentKind::Regular: {
            const QString text = m_message.text.value_or(QString());
            if (!text.isEmpty()) {
                next();
                // Owned by the layout, because it holds the line breaks made for this width;
                // textRect is the place that goes with them.
                L->text = std::make_unique<TextBlock>(text, m_appearance);
                const qreal h = L->text->layout(W);
                L->textRect = QRectF(0, y, W, h);
                L->pieces.append({ PieceKind::Text, L->textRect });
                y += h;
                // A card per previewed link: the page's title and picture once
                // the store knows them, the plain link until then (or when
                // the page cannot be loaded).
                L->previews.clear();
                for (const QUrl& url : L->text->previewLinks()) {
                    if (const LinkPreviewStore::Preview* known = LinkPreviewStore::shared().find(url)) {
                        // The values are copied, so the card keeps what was known at layout time.
                        // A preview that arrives later shows, with its own height, only after
                        // another layout.
                        L->previews.append({ url, known->metadata, known->picture });
                    } else {
                        LinkMetadata plain;
                        plain.url = url;
                        L->previews.append({ url, plain, QImage() });
                    }
                }
                const qreal cw = std::min(W, kPreviewMaxWidth);
                for (int i = 0; i < L->previews.size(); ++i) {
                    // The cards belong to the text block and use their own gaps instead of next():
                    // 8 under the text, 6 between cards.
                    y += i == 0 ? 8 : 6;
                    const qreal ph = previewHeight(L->previews[i].metadata, L->previews[i].url, cw);
                    L->pieces.append({ PieceKind::LinkPreview, QRectF(0, y, cw, ph), i });
                    y += ph;
                }
            } else {
                L->text.reset();
                L->previews.clear();
            }
            if (m_message.mediaUrls && !m_message.mediaUrls->isEmpty()) {
                next();
                // The indices in the media pieces count in this parsed list, not in the message's
                // raw strings.
                L->media = MessageBubbleRules::parsedMediaUrls(*m_message.mediaUrls);
                const int n = int(L->media.size());
                switch (MessageBubbleRules::mediaArrangement(n)) {
                case MediaArrangement::Single: {
                    // Height is three quarters of the width: 260 gives 195, and a column of only
                    // 200 gives 150.
                    const qreal w = std::min<qreal>(260, W);
                    L->pieces.append({ PieceKind::Media, QRectF((W - w) / 2, y, w, w * 0.75), 0 });
                    y += w * 0.75;
                    break;
                }
                case MediaArrangement::Pair: {
                    // Both shrink together when the column is narrower than 254, and are centred
                    // when it is wider. At W = 280 the pictures start at 13 and 142.
                    const qreal w = std::min<qreal>(125, (W - 4) / 2);
                    const qreal x0 = (W - (2 * w + 4)) / 2;
                    L->pieces.append({ PieceKind::Media, QRectF(x0, y, w, 180), 0 });
                    L->pieces.append({ PieceKind::Media, QRectF(x0 + w + 4, y, w, 180), 1 });
                    y += 180;
                    break;
                }
                case MediaArrangement::Grid: {
                    // At most four cells, however many pictures there are. The row step of 114 is
                    // a cell of 110 and a gap of 4, while columns are 8 apart. Three or more
                    // pictures make two rows, 224 high; the check on rows keeps an empty list from
                    // giving a negative height.
                    const int s = std::min(n, 4);
                    const qreal gw = std::min<qreal>(260, W);
                    const qreal cellW = (gw - 8) / 2;
                    const qreal x0 = (W - gw) / 2;
                    for (int i = 0; i < s; ++i)
                        L->pieces.append({ PieceKind::Media,
                                           QRectF(x0 + (i % 2) * (cellW + 8), y + (i / 2) * 114, cellW, 110), i });
                    const int rows = (s + 1) / 2;
                    y += rows > 0 ? rows * 110 + (rows - 1) * 4 : 0;
                    break;
                }
                }
            }
            if (m_message.attachmentUrls && !m_message.attachmentUrls->isEmpty()) {
                next();
                L->attachments = *m_message.attachmentUrls;
                const qreal w = std::min<qreal>(260, W);
                // The height of a plain file row, from its two text lines and insets, never under
                // 52. Attachments recognised as PDF take the preview card's fixed height instead,
                // so rows in one message can differ.
                const qreal h = 20 + QFontMetricsF(Typography::font(TextStyle::Subheadline, QFont::Bold)).height() + 2
                    + QFontMetricsF(captionFont()).height();
                for (int i = 0; i < L->attachments.size(); ++i) {
                    if (i > 0)
                        y += 6;
                    const qreal th = !pdfCardAddress(L->attachments[i]).isEmpty() ? qreal(PdfPreviewCard::cardHeight)
                                                                     : std::max<qreal>(h, 52);
                    L->pieces.append({ PieceKind::Attachment, QRectF(0, y, w, th), i });
                    y += th;
                }
            }
            break;
        }
        // Not reached, as deleted messages took the branch before this switch.
        case BubbleContentKind::Deleted:
            break;
        }
    }
    // Footer after the content column (spacing 5 when anything is above).
    if (!firstContent || L->header)
        y += 5;
    // The taller of the two fonts, so the footer's height does not depend on what it shows.
    const qreal fh = std::max(QFontMetricsF(font(10, QFont::Medium)).height(),
                              QFontMetricsF(font(12, QFont::DemiBold)).height());
    L->footer = QRectF(0, y, W, fh);
    y += fh;
    return y;
}
