#include "views/chat/MessageBubble.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/MessageTextFormatter.h"
#include "core/utilities/TextDetection.h"
#include "viewmodels/chat/TodoCardRules.h"
#include "views/chat/BubbleText.h"
#include "views/chat/ChatBubbleWidthLayout.h"
#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/MessengerBubbleShape.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/LinkPreviewCards.h"
#include "views/groups/EventCardBubble.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal kRowMargin = 10;
constexpr qreal kSpacerMin = 42;
constexpr qreal kRowSpacing = 6;
constexpr qreal kAvatar = 32;
constexpr qreal kTailPad = 4;
constexpr qreal kMinBoxHeight = 52;

QFont font(qreal size, QFont::Weight weight = QFont::Normal) { return Typography::systemFont(size, weight); }

QColor green(Appearance a) { return AppTheme::system(SystemColor::Green, a); }

QPixmap icon(const QString& name, const QColor& color, qreal size, const QPainter& p)
{
    return Icons::pixmap(name, color, int(std::ceil(size)), p.device() ? p.device()->devicePixelRatioF() : 1.0);
}

void drawIcon(QPainter& p, const QString& name, const QColor& color, const QRectF& rect)
{
    p.drawPixmap(rect, icon(name, color, std::max(rect.width(), rect.height()), p), QRectF());
}

// The message text: links and mentions styled, wrapped, hit-testable.
class TextBlock {
public:
    TextBlock(const QString& text, Appearance appearance)
        : m_text(text)
        , m_font(Typography::font(TextStyle::Body))
    {
        const QString mapHost = TextDetection::mapSearchHost();
        const auto spans = MessageTextFormatter::spans(text, mapHost);
        QFont mention = Typography::systemFont(m_font.pointSizeF() > 0 ? m_font.pointSizeF() : 15, QFont::Bold);
        for (const auto& span : spans) {
            QTextLayout::FormatRange range;
            range.start = int(span.range.start);
            range.length = int(span.range.length);
            if (span.kind == MessageTextFormatter::Span::Kind::Link) {
                range.format.setForeground(AppTheme::accent(appearance));
                range.format.setFontUnderline(true);
                m_links.append({ span.range.start, span.range.end(), span.url });
                notePreviewLink(span.url, text.mid(span.range.start, span.range.length), mapHost);
            } else {
                range.format.setForeground(AppTheme::accent(appearance));
                range.format.setFontWeight(QFont::Bold);
                range.format.setBackground(AppTheme::withOpacity(AppTheme::accent(appearance), 0.18));
            }
            m_formats.append(range);
        }
        m_color = AppTheme::textDark(appearance);
    }

    qreal naturalWidth() const { return BubbleText::naturalWidth(m_text, m_font); }

    // The web links a preview card may show for: the first three distinct
    // http(s) links of the text, in text order (addresses are not links).
    const QList<QUrl>& previewLinks() const { return m_previewLinks; }

    qreal layout(qreal width)
    {
        m_layout = std::make_unique<QTextLayout>(m_text, m_font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout->setTextOption(option);
        m_layout->setFormats(m_formats);
        const QFontMetricsF fm(m_font);
        qreal y = 0;
        m_layout->beginLayout();
        for (;;) {
            QTextLine line = m_layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max<qreal>(width, 1));
            line.setPosition(QPointF(0, y));
            y += std::max(line.height(), fm.lineSpacing());
        }
        m_layout->endLayout();
        return y;
    }

    void draw(QPainter& p, const QPointF& origin) const
    {
        if (!m_layout)
            return;
        p.save();
        p.setPen(m_color);
        m_layout->draw(&p, origin);
        p.restore();
    }

    std::optional<QUrl> linkAt(const QPointF& local) const
    {
        if (!m_layout)
            return std::nullopt;
        for (int i = 0; i < m_layout->lineCount(); ++i) {
            const QTextLine line = m_layout->lineAt(i);
            if (local.y() < line.y() || local.y() > line.y() + line.height())
                continue;
            if (local.x() > line.naturalTextWidth() + 2)
                return std::nullopt;
            const int pos = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
            for (const auto& link : m_links)
                if (pos >= link.start && pos < link.end)
                    return link.url;
        }
        return std::nullopt;
    }

private:
    void notePreviewLink(const QUrl& url, const QString& spanText, const QString& mapHost)
    {
        const QString scheme = url.scheme();
        if (m_previewLinks.size() == 3 || url.host().isEmpty()
            || (scheme.compare(u"http", Qt::CaseInsensitive) != 0 && scheme.compare(u"https", Qt::CaseInsensitive) != 0)
            || m_previewLinks.contains(url))
            return;
        if (url.host().compare(mapHost, Qt::CaseInsensitive) == 0 && url == TextDetection::mapSearchUrl(spanText, mapHost))
            return;
        m_previewLinks.append(url);
    }

    struct Link {
        qsizetype start;
        qsizetype end;
        QUrl url;
    };
    QList<QUrl> m_previewLinks;
    QString m_text;
    QFont m_font;
    QColor m_color;
    QList<QTextLayout::FormatRange> m_formats;
    QList<Link> m_links;
    std::unique_ptr<QTextLayout> m_layout;
};

enum class PieceKind {
    DeletedLabel, Forwarded, ReplyQuote, Text, LinkPreview, Media, Attachment,
    PollQuestion, PollOption, PollInfo, PollDivider, PollVotes, PollBackground,
    EventCard,
    TodoHeader, TodoDivider, TodoTask, TodoPreview, TodoOpenAll,
};

struct Piece {
    PieceKind kind;
    QRectF rect;
    int index = -1;
};

QString voteCountText(int n)
{
    return QString::number(n) + QStringLiteral(" Stimme") + (n == 1 ? QString() : QStringLiteral("n"));
}

int percentage(int votes, int total)
{
    if (total <= 0)
        return 0;
    return int(std::lround(double(votes) * 100.0 / double(total)));
}

QString formatEndDate(const QDateTime& end)
{
    const QDateTime local = end.toLocalTime();
    const QDate today = QDate::currentDate();
    const QString time = local.toString(QStringLiteral("HH:mm")) + QStringLiteral(" Uhr");
    if (local.date() == today)
        return QStringLiteral("heute, ") + time;
    if (local.date() == today.addDays(1))
        return QStringLiteral("morgen, ") + time;
    return local.toString(QStringLiteral("dd.MM.yyyy, HH:mm")) + QStringLiteral(" Uhr");
}

QFont captionFont() { return Typography::font(TextStyle::Caption); }

QSizeF badgeSize(const ReactionBadge& b)
{
    const QFontMetricsF fm(captionFont());
    return QSizeF(std::ceil(fm.horizontalAdvance(b.emoji) + 3 + fm.horizontalAdvance(QString::number(b.count))) + 14,
                  std::ceil(fm.height()) + 8);
}

QSizeF overflowSize(int overflow)
{
    const QFontMetricsF fm(Typography::font(TextStyle::Caption, QFont::DemiBold));
    return QSizeF(std::ceil(fm.horizontalAdvance(QStringLiteral("+") + QString::number(overflow))) + 16,
                  std::ceil(QFontMetricsF(captionFont()).height()) + 8);
}

// A link preview card: a 44 tile (the page's picture, else a globe), the
// title in up to two lines and the host below.
constexpr qreal kPreviewPadding = 8;
constexpr qreal kPreviewTile = 44;
constexpr qreal kPreviewMaxWidth = 300;
constexpr qreal kPreviewIdealWidth = 240;

QFont previewTitleFont() { return Typography::font(TextStyle::Subheadline, QFont::DemiBold); }
QFont previewHostFont() { return Typography::font(TextStyle::Caption2, QFont::Medium); }

QString previewTitle(const LinkMetadata& metadata, const QUrl& url)
{
    return metadata.title.isEmpty() ? QString::fromUtf8(url.toEncoded()) : metadata.title;
}

QString previewHost(const LinkMetadata& metadata, const QUrl& url)
{
    const QString host = url.host().startsWith(QStringLiteral("www.")) ? url.host().mid(4) : url.host();
    return metadata.siteName.isEmpty() ? host : metadata.siteName + QStringLiteral(" · ") + host;
}

qreal previewHeight(const LinkMetadata& metadata, const QUrl& url, qreal width)
{
    const qreal textW = std::max<qreal>(1, width - 3 * kPreviewPadding - kPreviewTile);
    const qreal textH = BubbleText::height(previewTitle(metadata, url), previewTitleFont(), textW, 2) + 2
        + QFontMetricsF(previewHostFont()).height();
    return std::ceil(std::max(kPreviewTile, textH) + 2 * kPreviewPadding);
}

struct TaskGeometry {
    QRectF rect, toggle, title, badge, assignment, deadline, volunteer;
};

} // namespace

// ---------------------------------------------------------------------------

struct MessageBubble::Layout {
    qreal width = 0;
    QSizeF rowSize;
    QRectF column;
    QRectF box;
    QRectF inner; // content area inside the box's padding
    std::optional<QRectF> avatar;
    std::optional<QRectF> header;
    QRectF footer;
    QList<Piece> pieces;
    std::unique_ptr<TextBlock> text;
    QRectF textRect;
    struct Preview {
        QUrl url;
        LinkMetadata metadata;
        QImage picture;
    };
    QList<Preview> previews; // the cards whose metadata was known at layout
    QList<QUrl> media;
    QStringList attachments;
    std::unique_ptr<EventCardBubble> eventCard;
    QList<TaskGeometry> tasks;
    QList<TodoNotificationTask> taskValues;
    ReactionBadgeRow badgeRow;
    QList<QRectF> badgeRects;
    std::optional<QRectF> overflowRect;
    std::optional<QRectF> reactionRow;
    qreal offered = 0;
};

BubbleImages& BubbleImages::shared()
{
    static BubbleImages images {
        [](const QString& senderId) { return AvatarImageSource::shared().loadAvatar(senderId); },
        [](const QUrl& url) -> std::optional<QImage> {
            if (!MessageBubbleRules::mayLoadMedia(url.toString(), MessageBubbleRules::storageBaseUrl()))
                return std::nullopt;
            return RemoteImageSource::shared().cachedImage(url);
        },
    };
    return images;
}

MessageBubble::MessageBubble(const Message& message, const MessageBubbleFacts& facts,
                             const MessageBubbleState* state, Appearance appearance)
    : m_message(message)
    , m_facts(facts)
    , m_appearance(appearance == Appearance::Unspecified ? Appearance::Light : appearance)
{
    if (state) {
        m_optimistic = state->optimisticReactions;
        m_loadedTodos = state->loadedTodos;
        m_replyDrag = state->replyDrag;
        m_actionInProgress = state->actionInProgress;
    }
}

MessageBubble::~MessageBubble() = default;

QMap<QString, QString> MessageBubble::effectiveReactions() const
{
    return MessageBubbleRules::effectiveReactions(m_message, m_optimistic);
}

QList<TodoNotificationTask> MessageBubble::displayedTasks() const
{
    if (!m_message.todoListNotification)
        return {};
    return TodoCardRules::displayedTasks(m_loadedTodos, *m_message.todoListNotification);
}

BubbleContentKind MessageBubble::contentKind() const
{
    return MessageBubbleRules::contentKind(m_message);
}

qreal MessageBubble::innerPadding() const
{
    return MessageBubbleRules::isRegularMessage(m_message) ? 10 : 7;
}

bool MessageBubble::hasTail() const
{
    return m_facts.showSenderAvatar;
}

qreal MessageBubble::idealInnerWidth() const
{
    qreal w = 0;
    const auto kind = contentKind();
    if (MessageBubbleRules::showsSenderHeader(m_facts))
        w = std::max(w, BubbleText::naturalWidth(MessageBubbleRules::senderDisplayName(m_message, m_facts.memberNames),
                                                 font(12, QFont::DemiBold)));
    // Footer.
    {
        QString footer = MessageBubbleRules::timeText(m_message);
        if (MessageBubbleRules::showsEditedMark(m_message))
            footer += QStringLiteral(" bearbeitet");
        if (MessageBubbleRules::pollEnded(m_message))
            footer += QStringLiteral(" beendet");
        w = std::max(w, BubbleText::naturalWidth(footer, font(10, QFont::Medium)) + (m_facts.isCurrentUser ? 24 : 0));
    }
    if (kind == BubbleContentKind::Deleted)
        return std::max(w, 18 + BubbleText::naturalWidth(QStringLiteral("Nachricht gelöscht"),
                                                          Typography::font(TextStyle::Subheadline)));
    if (m_message.isForwarded.value_or(false))
        w = std::max(w, 16 + BubbleText::naturalWidth(QStringLiteral("Weitergeleitet"), captionFont()));
    if (m_message.replyTo)
        w = std::max(w, std::min<qreal>(260, 3 + 9 + 18 + std::max(BubbleText::naturalWidth(m_message.replyTo->senderName,
                                                                                               captionFont()),
                                                                      BubbleText::naturalWidth(m_message.replyTo->preview,
                                                                                               captionFont()))));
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
        const TextBlock block(text, m_appearance);
        w = std::max(w, block.naturalWidth());
        for (const QUrl& url : block.previewLinks())
            if (LinkPreviewStore::shared().find(url))
                w = std::max(w, kPreviewIdealWidth);
    }
    if (m_message.mediaUrls && !m_message.mediaUrls->isEmpty()) {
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
            const qreal textW = W - 18 - 3 - 9;
            const qreal h = 9 + QFontMetricsF(Typography::font(TextStyle::Caption, QFont::DemiBold)).height() + 3
                + BubbleText::height(m_message.replyTo->preview, captionFont(), textW, 2) + 9;
            L->pieces.append({ PieceKind::ReplyQuote, QRectF(0, y, W, h) });
            y += h;
        }
        switch (kind) {
        case BubbleContentKind::Poll: {
            next();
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
            L->pieces.prepend({ PieceKind::PollBackground, QRectF(0, top, W, y - top) });
            break;
        }
        case BubbleContentKind::Location:
            break;
        case BubbleContentKind::Todo: {
            next();
            const TodoListNotification& notice = *m_message.todoListNotification;
            const qreal cw = W - 30;
            y += 15;
            L->pieces.append({ PieceKind::TodoHeader, QRectF(15, y, cw, 38) });
            y += 38 + 14;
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
                    const qreal titleW = iw - 22 - 9 - 9 - badgeW;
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
                    if (t.isVolunteerAssignment() && !t.isDirectAssignment() && !t.isCompleted.value_or(false)) {
                        ty += 11;
                        g.volunteer = QRectF(x, ty, iw, QFontMetricsF(font(13, QFont::DemiBold)).height() + 18);
                        ty += g.volunteer.height();
                    }
                    ty += 12;
                    g.rect = QRectF(15, y, cw, ty - y);
                    L->tasks.append(g);
                    L->pieces.append({ PieceKind::TodoTask, g.rect, i });
                    y = ty;
                }
                y += 14;
            } else if (notice.preview) {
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
                L->text = std::make_unique<TextBlock>(text, m_appearance);
                const qreal h = L->text->layout(W);
                L->textRect = QRectF(0, y, W, h);
                L->pieces.append({ PieceKind::Text, L->textRect });
                y += h;
                // Preview cards for the links whose metadata is known; the
                // rest stay plain text until the list's load brings theirs.
                L->previews.clear();
                for (const QUrl& url : L->text->previewLinks())
                    if (const LinkPreviewStore::Preview* known = LinkPreviewStore::shared().find(url))
                        L->previews.append({ url, known->metadata, known->picture });
                const qreal cw = std::min(W, kPreviewMaxWidth);
                for (int i = 0; i < L->previews.size(); ++i) {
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
                L->media = MessageBubbleRules::parsedMediaUrls(*m_message.mediaUrls);
                const int n = int(L->media.size());
                switch (MessageBubbleRules::mediaArrangement(n)) {
                case MediaArrangement::Single: {
                    const qreal w = std::min<qreal>(260, W);
                    L->pieces.append({ PieceKind::Media, QRectF((W - w) / 2, y, w, w * 0.75), 0 });
                    y += w * 0.75;
                    break;
                }
                case MediaArrangement::Pair: {
                    const qreal w = std::min<qreal>(125, (W - 4) / 2);
                    const qreal x0 = (W - (2 * w + 4)) / 2;
                    L->pieces.append({ PieceKind::Media, QRectF(x0, y, w, 180), 0 });
                    L->pieces.append({ PieceKind::Media, QRectF(x0 + w + 4, y, w, 180), 1 });
                    y += 180;
                    break;
                }
                case MediaArrangement::Grid: {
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
                const qreal h = 20 + QFontMetricsF(Typography::font(TextStyle::Subheadline, QFont::Bold)).height() + 2
                    + QFontMetricsF(captionFont()).height();
                for (int i = 0; i < L->attachments.size(); ++i) {
                    if (i > 0)
                        y += 6;
                    L->pieces.append({ PieceKind::Attachment, QRectF(0, y, w, std::max<qreal>(h, 52)), i });
                    y += std::max<qreal>(h, 52);
                }
            }
            break;
        }
        case BubbleContentKind::Deleted:
            break;
        }
    }
    // Footer after the content column (spacing 5 when anything is above).
    if (!firstContent || L->header)
        y += 5;
    const qreal fh = std::max(QFontMetricsF(font(10, QFont::Medium)).height(),
                              QFontMetricsF(font(12, QFont::DemiBold)).height());
    L->footer = QRectF(0, y, W, fh);
    y += fh;
    return y;
}

QSizeF MessageBubble::sizeForWidth(qreal width)
{
    if (!m_layout || m_layout->width != width)
        layout(width);
    return m_layout->rowSize;
}

QSizeF MessageBubble::size() const
{
    return m_layout ? m_layout->rowSize : QSizeF();
}

qreal MessageBubble::offeredColumnWidth() const
{
    return m_layout ? m_layout->offered : 0;
}

QRectF MessageBubble::boxRect() const { return m_layout ? m_layout->box : QRectF(); }
QRectF MessageBubble::columnRect() const { return m_layout ? m_layout->column : QRectF(); }
std::optional<QRectF> MessageBubble::avatarRect() const { return m_layout ? m_layout->avatar : std::nullopt; }
std::optional<QRectF> MessageBubble::reactionRowRect() const
{
    return m_layout ? m_layout->reactionRow : std::nullopt;
}

void MessageBubble::layout(qreal width)
{
    auto L = std::make_unique<Layout>();
    L->width = width;
    const bool avatarSlot = MessageBubbleRules::hasAvatarSlot(m_facts);
    const qreal columnSpace = std::max<qreal>(
        0, width - 2 * kRowMargin - kSpacerMin - kRowSpacing - (avatarSlot ? kAvatar + kRowSpacing : 0));
    const qreal pad = innerPadding();
    const qreal tailPad = hasTail() ? kTailPad : 0;

    const auto effective = effectiveReactions();
    const bool reactions = MessageBubbleRules::showsReactionRow(m_message, effective);
    if (reactions)
        L->badgeRow = MessageBubbleRules::reactionBadges(effective, m_facts.currentUserId);
    qreal badgesW = 0, badgesH = 0;
    if (reactions) {
        for (const auto& b : L->badgeRow.shown) {
            const QSizeF s = badgeSize(b);
            badgesW += s.width() + 4;
            badgesH = std::max(badgesH, s.height());
        }
        if (L->badgeRow.overflow > 0)
            badgesW += overflowSize(L->badgeRow.overflow).width() + 4;
        badgesW = badgesW - 4 + 14;
    }

    // The column: the box above the reaction row, measured by the width rule.
    const qreal idealBox = std::max<qreal>(idealInnerWidth() + 2 * pad + tailPad, ChatBubbleWidthLayout::minWidth);
    const qreal idealColumn = std::max(idealBox, badgesW);
    qreal contentH = 0;
    qreal boxW = 0;
    const QSizeF columnSize = ChatBubbleWidthLayout::sizeThatFits(columnSpace, [&](std::optional<qreal> w) {
        if (!w)
            return QSizeF(idealColumn, 0);
        boxW = std::max<qreal>(std::min(*w, idealBox), std::min<qreal>(*w, ChatBubbleWidthLayout::minWidth));
        contentH = buildContent(boxW - 2 * pad - tailPad, L.get());
        const qreal boxH = std::max(contentH + 2 * pad, kMinBoxHeight);
        return QSizeF(std::max(boxW, std::min(*w, badgesW)), boxH + (reactions ? 3 + badgesH : 0));
    });
    L->offered = ChatBubbleWidthLayout::offeredWidth(columnSpace, idealColumn);
    const qreal boxH = std::max(contentH + 2 * pad, kMinBoxHeight);
    const qreal top = m_facts.showSenderHeader ? 6 : 0;
    const qreal colX = m_facts.isCurrentUser ? width - kRowMargin - columnSize.width()
                                             : kRowMargin + (avatarSlot ? kAvatar + kRowSpacing : 0);
    L->column = QRectF(colX, top, columnSize.width(), columnSize.height());
    const qreal boxX = m_facts.isCurrentUser ? L->column.right() - boxW : colX;
    L->box = QRectF(boxX, top, boxW, boxH);
    const qreal leftPad = pad + (!m_facts.isCurrentUser ? tailPad : 0);
    const qreal extra = std::max<qreal>(0, (boxH - 2 * pad - contentH) / 2); // centred in the minimum height
    L->inner = QRectF(boxX + leftPad, top + pad + extra, boxW - 2 * pad - tailPad, contentH);
    if (avatarSlot && m_facts.showSenderAvatar)
        L->avatar = QRectF(kRowMargin, L->box.bottom() - kAvatar, kAvatar, kAvatar);
    if (reactions) {
        qreal x = m_facts.isCurrentUser ? L->column.right() - badgesW + 7 : colX + 7;
        const qreal y = L->box.bottom() + 3;
        for (const auto& b : L->badgeRow.shown) {
            const QSizeF s = badgeSize(b);
            L->badgeRects.append(QRectF(QPointF(x, y), s));
            x += s.width() + 4;
        }
        if (L->badgeRow.overflow > 0)
            L->overflowRect = QRectF(QPointF(x, y), overflowSize(L->badgeRow.overflow));
        L->reactionRow = QRectF(m_facts.isCurrentUser ? L->column.right() - badgesW : colX, y, badgesW, badgesH);
    }
    L->rowSize = QSizeF(width, top + L->column.height());
    m_layout = std::move(L);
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
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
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
            const QSizeF s = QSizeF(img->size()).scaled(L.avatar->size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(L.avatar->center() - QPointF(s.width() / 2, s.height() / 2), s), *img);
            p.restore();
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::withOpacity(accent, 0.2));
            p.drawPath(disc);
            p.setPen(accent);
            p.setFont(font(13, QFont::DemiBold));
            p.drawText(*L.avatar, Qt::AlignCenter, CachedAvatarView::initialLetter(m_message.senderName));
        }
    }

    p.translate(m_replyDrag, 0);
    // The box: shadow, fill in the bubble outline.
    const MessengerBubbleShape shape { m_facts.isCurrentUser, hasTail() };
    const QPainterPath outline = shape.path(L.box);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 13));
    p.drawPath(outline.translated(0, 1));
    p.setBrush(MessageBubbleRules::bubbleColor(m_facts.isCurrentUser, a));
    p.drawPath(outline);

    p.save();
    p.setClipPath(outline);
    const QPointF io = L.inner.topLeft();
    auto R = [&](const QRectF& r) { return r.translated(io); };
    if (L.header) {
        p.setPen(accent);
        p.setFont(font(12, QFont::DemiBold));
        const QString name = MessageBubbleRules::senderDisplayName(m_message, m_facts.memberNames);
        p.drawText(R(*L.header), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(name, Qt::ElideRight, L.header->width()));
    }
    const Poll* poll = m_message.poll ? &*m_message.poll : nullptr;
    const bool ended = MessageBubbleRules::pollEnded(m_message);
    const QSet<QString> chosen = MessageBubbleRules::userSelectedOptions(m_message, m_facts.currentUserId);
    int totalVotes = 0;
    if (poll)
        for (const auto& o : poll->options)
            totalVotes += int(o.voterIds.size());

    for (const Piece& piece : L.pieces) {
        const QRectF r = R(piece.rect);
        switch (piece.kind) {
        case PieceKind::DeletedLabel: {
            QFont f = Typography::font(TextStyle::Subheadline);
            f.setItalic(true);
            drawIcon(p, QStringLiteral("nosign"), secondary, QRectF(r.left(), r.center().y() - 7, 14, 14));
            p.setPen(secondary);
            p.setFont(f);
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
            const QRectF in = r.adjusted(9, 9, -9, -9);
            p.setBrush(accent);
            p.drawRoundedRect(QRectF(in.left(), in.top(), 3, in.height()), 1.5, 1.5);
            const QFont nameFont = Typography::font(TextStyle::Caption, QFont::DemiBold);
            const qreal nh = QFontMetricsF(nameFont).height();
            const QRectF textR(in.left() + 12, in.top(), in.width() - 12, in.height());
            p.setPen(accent);
            p.setFont(nameFont);
            p.drawText(QRectF(textR.left(), textR.top(), textR.width(), nh), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(nameFont).elidedText(m_message.replyTo->senderName, Qt::ElideRight, textR.width()));
            BubbleText::draw(p, QRectF(textR.left(), textR.top() + nh + 3, textR.width(), textR.height()),
                             m_message.replyTo->preview, captionFont(), secondary, 2);
            break;
        }
        case PieceKind::Text:
            if (L.text)
                L.text->draw(p, r.topLeft());
            break;
        case PieceKind::LinkPreview: {
            const auto& preview = L.previews[piece.index];
            p.setPen(QPen(AppTheme::withOpacity(AppTheme::separator(a), 0.6), 1));
            p.setBrush(AppTheme::withOpacity(AppTheme::surface(a), m_facts.isCurrentUser ? 0.75 : 1.0));
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            const QRectF tile(r.left() + kPreviewPadding, r.top() + kPreviewPadding, kPreviewTile, kPreviewTile);
            QPainterPath tileClip;
            tileClip.addRoundedRect(tile, 8, 8);
            if (!preview.picture.isNull()) {
                p.save();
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
            const QUrl url = L.media.value(piece.index);
            QPainterPath clip;
            clip.addRoundedRect(r, 12, 12);
            p.save();
            p.setClipPath(clip, Qt::IntersectClip);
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
            if (video) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 110));
                p.drawEllipse(QRectF(r.center() - QPointF(22, 22), QSizeF(44, 44)));
                QPainterPath tri;
                const QPointF c = r.center();
                tri.moveTo(c + QPointF(-7, -11));
                tri.lineTo(c + QPointF(12, 0));
                tri.lineTo(c + QPointF(-7, 11));
                tri.closeSubpath();
                p.setBrush(Qt::white);
                p.drawPath(tri);
            }
            const int n = int(L.media.size());
            if (MessageBubbleRules::mediaArrangement(n) == MediaArrangement::Grid && piece.index == 3
                && MessageBubbleRules::mediaOverflow(n) > 0) {
                QPainterPath mark;
                mark.addRoundedRect(r, 10, 10);
                p.fillPath(mark, QColor(0, 0, 0, int(255 * 0.45)));
                p.setPen(Qt::white);
                p.setFont(font(22, QFont::Bold));
                p.drawText(r, Qt::AlignCenter, QStringLiteral("+") + QString::number(MessageBubbleRules::mediaOverflow(n)));
            }
            p.restore();
            break;
        }
        case PieceKind::Attachment: {
            const QString name = MessageBubbleRules::attachmentFileName(L.attachments.value(piece.index));
            const bool pdf = QUrl(L.attachments.value(piece.index), QUrl::StrictMode).isValid()
                && !L.attachments.value(piece.index).isEmpty() && MessageBubbleRules::isPdfName(name);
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
            const qreal top = in.center().y() - (nh + 2 + QFontMetricsF(captionFont()).height()) / 2;
            p.setPen(textDark);
            p.setFont(nameFont);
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
            const qreal tw = in.width() - 14 - 28;
            const qreal th = BubbleText::draw(p, QRectF(tx, in.top(), tw, in.height()), o.text,
                                              font(14, QFont::DemiBold), textDark, 2);
            const int votes = int(o.voterIds.size());
            const int pct = percentage(votes, totalVotes);
            const QString sub = totalVotes < 1 ? QStringLiteral("Noch keine Stimmen")
                                               : voteCountText(votes) + QStringLiteral(" · ") + QString::number(pct)
                    + QStringLiteral("%");
            const qreal sh = QFontMetricsF(font(11)).height();
            p.setPen(secondary);
            p.setFont(font(11));
            p.drawText(QRectF(tx, in.top() + th + 2, tw, sh), Qt::AlignLeft | Qt::AlignVCenter, sub);
            const QRectF track(tx, in.top() + th + 2 + sh + 2, tw, 5);
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::system(SystemColor::Gray5, a).darker(a == Appearance::Dark ? 70 : 110));
            p.drawRoundedRect(track, 2.5, 2.5);
            if (totalVotes >= 1) {
                const qreal fw = std::max<qreal>(4, std::max(5, pct) / 100.0 * track.width());
                p.setBrush(barColor);
                p.drawRoundedRect(QRectF(track.left(), track.top(), fw, 5), 2.5, 2.5);
            }
            if (sel)
                drawIcon(p, QStringLiteral("checkmark.circle.fill"), green(a),
                         QRectF(in.right() - 18, in.center().y() - 9, 18, 18));
            if (ended) {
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
            qreal x = r.left();
            for (const QString& part : parts) {
                p.setPen(secondary);
                p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, part);
                x += QFontMetricsF(p.font()).horizontalAdvance(part) + 6;
            }
            if (poll->endsAt) {
                p.setPen(ended ? AppTheme::system(SystemColor::Red, a) : secondary);
                const QString endText = QStringLiteral("• endet ") + formatEndDate(poll->endsAt->toDateTime());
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
                if (L.eventCard->hasImageHeader() && BubbleImages::shared().image)
                    image = BubbleImages::shared().image(QUrl(*L.eventCard->imageUrl())).value_or(QImage());
                L.eventCard->paint(p, r, a, image);
            }
            break;
        case PieceKind::TodoHeader: {
            const TodoListNotification& n = *m_message.todoListNotification;
            const bool done = n.completed.value_or(false);
            const QRectF tile(r.left(), r.top(), 38, 38);
            p.setPen(Qt::NoPen);
            p.setBrush(done ? green(a) : accent);
            p.drawRoundedRect(tile, 12, 12);
            drawIcon(p, done ? QStringLiteral("checkmark") : QStringLiteral("checklist"), Qt::white,
                     QRectF(tile.center() - QPointF(9, 9), QSizeF(18, 18)));
            const QString pill = TodoCardRules::countLabel(TodoCardRules::shownCount(n));
            const QFont pillFont = font(12, QFont::Bold);
            const qreal pw = QFontMetricsF(pillFont).horizontalAdvance(pill) + 18;
            const qreal ph = QFontMetricsF(pillFont).height() + 12;
            const QRectF pillR(r.right() - pw, r.center().y() - ph / 2, pw, ph);
            p.setBrush(AppTheme::withOpacity(accent, 0.1));
            p.drawRoundedRect(pillR, ph / 2, ph / 2);
            p.setPen(accent);
            p.setFont(pillFont);
            p.drawText(pillR, Qt::AlignCenter, pill);
            const QRectF textR(tile.right() + 10, r.top(), pillR.left() - tile.right() - 20, 38);
            const QFont titleFont = font(17, QFont::Bold);
            p.setPen(textDark);
            p.setFont(titleFont);
            p.drawText(QRectF(textR.left(), textR.top(), textR.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(titleFont).elidedText(n.title.value_or(QStringLiteral("To-Do Liste")),
                                                           Qt::ElideRight, textR.width()));
            p.setPen(secondary);
            p.setFont(font(12, QFont::Medium));
            p.drawText(QRectF(textR.left(), textR.top() + 23, textR.width(), 15), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(p.font()).elidedText(
                           QStringLiteral("Erstellt von ") + n.createdByName.value_or(QStringLiteral("Mitglied")),
                           Qt::ElideRight, textR.width()));
            break;
        }
        case PieceKind::TodoTask: {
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
                p.drawText(rr.adjusted(17, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, rr.width() - 17));
            };
            const bool volunteer = !t.isDirectAssignment() && t.isVolunteerAssignment();
            const bool mineAssigned = t.assignedUserId && *t.assignedUserId == m_facts.currentUserId;
            detail(R(g.assignment), volunteer ? QStringLiteral("hand.raised.fill") : QStringLiteral("person.fill"),
                   TodoCardRules::assignmentLine(t, m_facts.currentUserId, m_facts.memberNames),
                   (!volunteer && t.isDirectAssignment() && mineAssigned) ? accent : secondary);
            const bool overdue = TodoCardRules::isOverdue(t);
            detail(R(g.deadline),
                   !t.deadline ? QStringLiteral("calendar")
                       : overdue ? QStringLiteral("exclamationmark.triangle.fill")
                                 : QStringLiteral("calendar.badge.clock"),
                   TodoCardRules::deadlineLine(t), overdue ? AppTheme::system(SystemColor::Red, a) : secondary);
            if (!g.volunteer.isNull()) {
                const bool mine = t.volunteerUserIds.value_or(QStringList()).contains(m_facts.currentUserId);
                const QRectF vr = R(g.volunteer);
                p.setPen(Qt::NoPen);
                p.setBrush(AppTheme::withOpacity(accent, 0.1));
                p.drawRoundedRect(vr, 10, 10);
                const QString label = mine ? QStringLiteral("Meldung zurücknehmen") : QStringLiteral("Jetzt melden");
                const QFont lf = font(13, QFont::DemiBold);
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
        qreal x = fr.right();
        auto placeRight = [&](const QString& text, const QFont& f, const QColor& c) {
            const qreal w = QFontMetricsF(f).horizontalAdvance(text);
            p.setPen(c);
            p.setFont(f);
            p.drawText(QRectF(x - w, fr.top(), w + 1, fr.height()), Qt::AlignRight | Qt::AlignVCenter, text);
            x -= w + 4;
        };
        if (const auto mark = MessageBubbleRules::receiptMark(m_message, m_facts)) {
            if (!mark->symbol.isEmpty()) {
                drawIcon(p, mark->symbol, mark->color, QRectF(x - 12, fr.center().y() - 6, 12, 12));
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
    p.restore(); // clip

    // Reaction badges.
    for (int i = 0; i < L.badgeRects.size(); ++i) {
        const ReactionBadge& b = L.badgeRow.shown[i];
        const QRectF r = L.badgeRects[i];
        p.setPen(b.isOwn ? QPen(AppTheme::withOpacity(accent, 0.6), 1) : Qt::NoPen);
        p.setBrush(AppTheme::withOpacity(AppTheme::background(a), 0.7));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        const QFontMetricsF fm(captionFont());
        p.setFont(captionFont());
        p.setPen(textDark);
        p.drawText(QRectF(r.left() + 7, r.top(), fm.horizontalAdvance(b.emoji) + 1, r.height()), Qt::AlignVCenter,
                   b.emoji);
        p.setPen(secondary);
        p.drawText(QRectF(r.left() + 7 + fm.horizontalAdvance(b.emoji) + 3, r.top(), r.width(), r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(b.count));
    }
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

BubbleHit MessageBubble::hitTest(const QPointF& point) const
{
    BubbleHit hit;
    if (!m_layout)
        return hit;
    const Layout& L = *m_layout;
    if (L.avatar && L.avatar->contains(point))
        return { BubbleHit::Kind::Avatar, {}, -1, {}, *L.avatar };
    const QPointF pt = point - QPointF(m_replyDrag, 0);
    for (int i = 0; i < L.badgeRects.size(); ++i)
        if (L.badgeRects[i].contains(pt))
            return { BubbleHit::Kind::Badge, L.badgeRow.shown[i].emoji, i, {}, L.badgeRects[i] };
    if (L.overflowRect && L.overflowRect->contains(pt))
        return { BubbleHit::Kind::OverflowBadge, {}, -1, {}, *L.overflowRect };
    const MessengerBubbleShape shape { m_facts.isCurrentUser, hasTail() };
    if (!shape.path(L.box).contains(pt))
        return hit;
    const QPointF local = pt - L.inner.topLeft();
    for (const Piece& piece : L.pieces) {
        if (!piece.rect.contains(local))
            continue;
        const QRectF abs = piece.rect.translated(L.inner.topLeft());
        switch (piece.kind) {
        case PieceKind::ReplyQuote:
            return { BubbleHit::Kind::ReplyQuote, m_message.replyTo->messageId, -1, {}, abs };
        case PieceKind::Text:
            if (L.text)
                if (const auto url = L.text->linkAt(local - piece.rect.topLeft()))
                    return { BubbleHit::Kind::Link, {}, -1, *url, abs };
            break;
        case PieceKind::LinkPreview:
            return { BubbleHit::Kind::Link, {}, piece.index, L.previews[piece.index].url, abs };
        case PieceKind::Media:
            return { BubbleHit::Kind::Media, {}, piece.index, L.media.value(piece.index), abs };
        case PieceKind::Attachment:
            return { BubbleHit::Kind::Attachment, L.attachments.value(piece.index), piece.index, {}, abs };
        case PieceKind::PollOption:
            return { BubbleHit::Kind::PollOption, m_message.poll->options[piece.index].id, piece.index, {}, abs };
        case PieceKind::PollVotes:
            return { BubbleHit::Kind::PollVotes, {}, -1, {}, abs };
        case PieceKind::EventCard:
            if (L.eventCard) {
                const auto h = L.eventCard->hitTest(abs.translated(-L.inner.topLeft()), local);
                if (h == EventCardBubble::Hit::Details)
                    return { BubbleHit::Kind::EventDetails, {}, -1, {}, abs };
                if (h == EventCardBubble::Hit::AddToCalendar)
                    return { BubbleHit::Kind::AddToCalendar, {}, -1, {}, abs };
            }
            break;
        case PieceKind::TodoTask: {
            const TaskGeometry& g = L.tasks[piece.index];
            if (g.toggle.adjusted(-4, -4, 4, 4).contains(local))
                return { BubbleHit::Kind::TodoToggle, {}, piece.index, {}, g.toggle.translated(L.inner.topLeft()) };
            if (!g.volunteer.isNull() && g.volunteer.contains(local))
                return { BubbleHit::Kind::TodoVolunteer, {}, piece.index, {}, g.volunteer.translated(L.inner.topLeft()) };
            break;
        }
        case PieceKind::TodoOpenAll:
            return { BubbleHit::Kind::TodoOpenAll, {}, -1, {}, abs };
        default:
            break;
        }
    }
    return { BubbleHit::Kind::Bubble, {}, -1, {}, L.box };
}

// ---------------------------------------------------------------------------

MessageBubbleCache::MessageBubbleCache(int capacity)
    : m_capacity(std::max(1, capacity))
{
}

MessageBubble& MessageBubbleCache::bubble(const Message& message, const MessageBubbleFacts& facts, quint64 revision,
                                          const MessageBubbleState* state, qreal width)
{
    const QString key = message.id.value_or(QStringLiteral("~") + QString::number(message.createdAt.seconds)
                                            + message.senderId);
    const quint64 generation = state ? state->generation : 0;
    const Appearance appearance = AppTheme::appearance();
    ++m_clock;
    auto it = m_entries.find(key);
    if (it != m_entries.end() && it->revision == revision && it->stateGeneration == generation
        && it->appearance == appearance && it->bubble->message() == message) {
        it->lastUse = m_clock;
        if (it->width != width) {
            it->bubble->sizeForWidth(width);
            it->width = width;
        }
        return *it->bubble;
    }
    if (it == m_entries.end() && m_entries.size() >= m_capacity) {
        auto oldest = m_entries.begin();
        for (auto e = m_entries.begin(); e != m_entries.end(); ++e)
            if (e->lastUse < oldest->lastUse)
                oldest = e;
        m_entries.erase(oldest);
    }
    Entry& entry = m_entries[key];
    entry.revision = revision;
    entry.stateGeneration = generation;
    entry.appearance = appearance;
    entry.width = width;
    entry.lastUse = m_clock;
    entry.bubble = std::make_shared<MessageBubble>(message, facts, state, appearance);
    entry.bubble->sizeForWidth(width);
    return *entry.bubble;
}

void MessageBubbleCache::clear()
{
    m_entries.clear();
}
