#pragma once

// PostCardLayout: the layout, painting and hit-testing of one feed post card,
// built for a painted list (no widget per post), as MessageBubble is for
// chat messages.
//
// How a list uses it:
//   - State: PostCardStates keeps each card's InlinePostCardState (and its
//     carousel) by post id; the layout reads it when it is built and keeps a
//     copy, so a layout is built again when the state changes.
//   - Size: PostCardLayout(state, carousel, media).heightForWidth(width) is
//     the card's height in a slot `width` wide (the card's 16 px outer margin
//     included); the layout is kept for the last width asked.
//   - Paint: paint(painter, origin) with the slot's top left corner.
//   - Hit-test: hitTest(point) in slot coordinates tells what a click falls
//     on; the list turns it into the card's action.
//   - Heavy parts: parts() names the pictures, video frames and PDF pages the
//     card shows; the list asks PostCardMedia for them while the row is on
//     screen, and painting reads PostCardMedia's memory only.
//   - Live parts: the comment field and a playing video are real widgets only
//     for the card the member works in (PostCardLiveParts), placed over
//     commentFieldRect() and pagerRect().

#include "viewmodels/feed/InlinePostCardState.h"
#include "views/feed/FeedPollView.h"
#include "views/feed/PostCardMedia.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QRect>
#include <QUrl>

#include <optional>

class FeedMediaCarouselState;
class QPainter;

struct PostCardHit {
    enum class Kind {
        None,
        Card,           // on the card, on no control
        Link,           // url
        PollOption,     // key: option id
        MediaPage,      // index: page
        MediaShare,
        MediaPrevious,
        MediaNext,
        Pdf,
        Document,
        PaletteEmoji,   // key: emoji
        ReactionButton,
        CommentsButton,
        CommentField,
        SendButton,
    };
    Kind kind = Kind::None;
    QString key;
    int index = -1;
    QUrl url;
    QRect rect;
};

class PostCardLayout {
public:
    // Outer margin of the card in its slot, inner padding, row spacing.
    static constexpr int outer = 16;
    static constexpr int inner = 16;
    static constexpr int rowSpacing = 14;

    struct Part {
        QUrl url;
        PostCardMedia::Kind kind;
    };

    PostCardLayout(const InlinePostCardState& state, const FeedMediaCarouselState* carousel,
                   const PostCardMedia* media, QDateTime now = QDateTime::currentDateTime());

    int heightForWidth(int width);
    int width() const { return m_width; }
    int height() const { return m_height; }
    void paint(QPainter& painter, const QPoint& origin = {}) const;
    PostCardHit hitTest(const QPoint& point) const;

    // Geometry of the last layout, in slot coordinates.
    QRect faceRect() const;
    std::optional<QRect> commentFieldRect() const;
    std::optional<QRect> sendButtonRect() const;
    std::optional<QRect> pagerRect() const;
    // Whether the shown page of the strip is a video.
    bool showsVideoPage() const;
    // Whether the card shows its comments.
    bool showsComments() const { return m_showComments; }
    std::optional<QUrl> shownPageUrl() const;
    // The media strip's state the card was laid out with (nullptr without).
    const FeedMediaCarouselState* carousel() const { return m_carousel; }

    // The heavy parts the card shows (logo, badge, the shown media page and
    // its neighbours, the PDF page).
    QList<Part> parts() const;
    // The web links of its text that get preview cards.
    const QList<QUrl>& previewUrls() const { return m_previewUrls; }

private:
    void layout(int width);
    int textHeight(const QString& text, const QFont& font, int width) const;

    // What the card shows, copied from its state.
    FeedPost m_post;
    QString m_displayName;
    QString m_initial;
    QString m_timeText;
    std::optional<QString> m_channelTag;
    std::optional<QUrl> m_logo;
    std::optional<QUrl> m_badge;
    QList<QUrl> m_previewUrls;
    bool m_showsPoll = false;
    FeedPollViewModel m_poll;
    QStringList m_media;
    int m_mediaIndex = 0;
    double m_mediaAspect = 1.0;
    const FeedMediaCarouselState* m_carousel;
    PostAttachmentSlot m_slot;
    bool m_showPalette = false;
    std::optional<QString> m_currentReaction;
    QList<QPair<QString, int>> m_reactionCounts;
    bool m_showComments = false;
    QList<FeedComment> m_comments;
    QString m_draft;
    bool m_canSend = false;
    QString m_commentError;
    const PostCardMedia* m_media_store;
    QDateTime m_now;

    // Geometry.
    int m_width = -1;
    int m_height = 0;
    QRect m_header, m_subject, m_text, m_poll_rect, m_pager, m_attachment, m_divider;
    QList<QRect> m_links;
    QRect m_palette, m_reactionButton, m_commentsButton;
    QRect m_commentDivider, m_commentList, m_field, m_send, m_error;
};
