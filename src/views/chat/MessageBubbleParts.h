#pragma once

// What the files of MessageBubble share: the content column's pieces, the
// message text block, the link preview card's measures and the laid-out
// bubble. Only the bubble's own files include it.

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkPreview.h"
#include "models/TodoListNotification.h"
#include "views/chat/MessageBubble.h"
#include "views/groups/EventCardBubble.h"

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <QUrl>

#include <memory>
#include <optional>

namespace BubbleParts {

inline QFont font(qreal size, QFont::Weight weight = QFont::Normal) { return Typography::systemFont(size, weight); }

inline QFont captionFont() { return Typography::font(TextStyle::Caption); }

// The message text: links and mentions styled, wrapped, hit-testable.
class TextBlock {
public:
    TextBlock(const QString& text, Appearance appearance);

    qreal naturalWidth() const;

    // The web links a preview card may show for: the first three distinct
    // http(s) links of the text, in text order (addresses are not links).
    const QList<QUrl>& previewLinks() const { return m_previewLinks; }

    qreal layout(qreal width);
    void draw(QPainter& p, const QPointF& origin) const;
    std::optional<QUrl> linkAt(const QPointF& local) const;

private:
    void notePreviewLink(const QUrl& url, const QString& spanText, const QString& mapHost);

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

// A link preview card: a 44 tile (the page's picture, else a globe), the
// title in up to two lines and the host below.
constexpr qreal kPreviewPadding = 8;
constexpr qreal kPreviewTile = 44;
constexpr qreal kPreviewMaxWidth = 300;
constexpr qreal kPreviewIdealWidth = 240;

QFont previewTitleFont();
QFont previewHostFont();
QString previewTitle(const LinkMetadata& metadata, const QUrl& url);
QString previewHost(const LinkMetadata& metadata, const QUrl& url);
qreal previewHeight(const LinkMetadata& metadata, const QUrl& url, qreal width);

struct TaskGeometry {
    QRectF rect, toggle, title, badge, assignment, deadline, volunteer;
};

// The to-do card's header: the icon tile, the text column with the title and
// the creator line, and the count pill. The pill is measured first; the
// column is what is left beside tile and pill. When a word of the title is
// wider than that, the pill moves under the texts and the column takes the
// whole width beside the tile. Both texts wrap at word boundaries, and a word
// breaks inside only when it alone is wider than the column, so no line runs
// under the pill. Taller than the tile when the texts need it.
struct TodoHeader {
    static constexpr qreal tile = 38;
    static constexpr qreal spacing = 10;
    static constexpr qreal textSpacing = 3;
    static constexpr qreal pillSpacing = 6; // above the pill when it lies under the texts
    // One line of a wrapped text: its characters (without the blank it
    // wrapped at) and its width.
    struct Line {
        QString text;
        qreal width = 0;
    };
    QString title, creator, pill;
    QFont titleFont, creatorFont, pillFont;
    qreal pillWidth = 0, pillHeight = 0, textWidth = 0;
    bool pillBelow = false;
    QList<Line> titleLines, creatorLines;
    qreal titleLineHeight = 0, creatorLineHeight = 0;
    qreal titleHeight() const { return titleLines.size() * titleLineHeight; }
    qreal creatorHeight() const { return creatorLines.size() * creatorLineHeight; }
    // The texts, and the pill when it lies under them.
    qreal columnHeight() const;
    qreal height() const;

    // Where the parts lie in the header's rect `r`.
    struct Placed {
        QRectF tile, pill;
        QList<QRectF> titleLines, creatorLines; // as wide as each line's text
    };
    Placed place(const QRectF& r) const;
    // `text` broken into lines of at most `width` (see above).
    static QList<Line> wrap(const QString& text, const QFont& font, qreal width);
};
TodoHeader todoHeader(const TodoListNotification& notice, qreal width);

} // namespace BubbleParts

struct MessageBubble::Layout {
    qreal width = 0;
    QSizeF rowSize;
    QRectF column;
    QRectF box;
    QRectF inner; // content area inside the box's padding
    std::optional<QRectF> avatar;
    std::optional<QRectF> header;
    QRectF footer;
    QList<BubbleParts::Piece> pieces;
    std::unique_ptr<BubbleParts::TextBlock> text;
    QRectF textRect;
    struct Preview {
        QUrl url;
        LinkMetadata metadata;
        QImage picture;
    };
    QList<Preview> previews; // one card per previewed link, with what was known at layout
    QList<QUrl> media;
    QStringList attachments;
    std::unique_ptr<EventCardBubble> eventCard;
    QList<BubbleParts::TaskGeometry> tasks;
    QList<TodoNotificationTask> taskValues;
    ReactionBadgeRow badgeRow;
    QList<QRectF> badgeRects;
    std::optional<QRectF> overflowRect;
    std::optional<QRectF> reactionRow;
    qreal offered = 0;
};
