/*
 * Shows one feed post as a card built once from InlinePostCardState and then refreshed piece by
 * piece. Taps call the state, the state answers with signals, and the matching refresh method
 * updates its widgets and ends in changed(), which drops the cached picture of the card and tells
 * the owner. The card can thus serve both as a live widget and, through snapshot(), as a pixmap of
 * a given width. Viewers and share sheets open in present(), which reads a request from the state
 * and clears it afterwards.
 */
#include "views/feed/InlinePostCard.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/Controls.h"
#include "views/components/LinkPreviewCards.h"
#include "views/feed/DocumentViewer.h"
#include "views/feed/FeedMediaCarouselView.h"
#include "views/feed/FeedPollView.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/MediaViewer.h"
#include "views/feed/OfflineFeedImageView.h"
#include "views/feed/PdfPreviewCard.h"
#include "views/feed/ShareSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kOuter = 16; // margin outside the card
constexpr int kInner = 16; // padding inside the card

// The header row: logo (or initial) with the channel badge, the name line
// and the time.
class PostHeader : public QWidget {
public:
    PostHeader(InlinePostCardState& state, QWidget* parent)
        : QWidget(parent)
        , m_state(state)
    {
        // The logo of 44 with 2 above and below it.
        setFixedHeight(48);
        refresh();
    }

    // Runs at construction and on every headerChanged. An image is made anew just when its address
    // differs, so a change of the name or time does not load the logo again.
    void refresh()
    {
        const auto logo = m_state.logoUrl();
        if (logo && (!m_logo || m_logo->remoteURL() != *logo)) {
            delete m_logo;
            m_logo = new OfflineFeedImageView(*logo, this);
            m_logo->setCornerRadius(-1);
            m_logo->setGeometry(0, 2, 44, 44);
            // Needed when the header is already visible: children added then stay hidden until
            // shown.
            m_logo->show();
        } else if (!logo && m_logo) {
            delete m_logo;
            m_logo = nullptr;
        }
        const auto badge = m_state.channelLogoUrl();
        if (badge && (!m_badge || m_badge->remoteURL() != *badge)) {
            delete m_badge;
            m_badge = new OfflineFeedImageView(*badge, this);
            m_badge->setCornerRadius(-1);
            m_badge->setGeometry(44 - 22 + 10 - 2, 2 + 44 - 22 + 10 - 4, 22, 22);
            m_badge->show();
        }
        if (m_badge)
            m_badge->raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString name = m_state.displayName();
        if (!m_logo) {
            // Without a logo, the initial on an accent circle takes exactly the place the logo
            // would have.
            QPainterPath circle;
            circle.addEllipse(QRectF(0, 2, 44, 44));
            p.fillPath(circle, AppTheme::accent());
            p.setPen(Qt::black);
            p.setFont(Typography::systemFont(18, QFont::Bold));
            p.drawText(QRectF(0, 2, 44, 44), Qt::AlignCenter, m_state.initial());
        }
        if (m_badge) {
            p.setPen(QPen(AppTheme::background(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(m_badge->geometry()).adjusted(-1, -1, 1, 1));
        }
        // Text starts at 56: the logo's 44 and a gap of 12.
        const int left = 44 + 12;
        const int width = this->width() - left;
        QFont bold = Typography::systemFont(16, QFont::Bold);
        p.setFont(bold);
        const QFontMetrics metrics(bold);
        const int nameTop = 4;
        const auto tag = m_state.channelTag();
        QString first = name;
        QString second = tag ? QStringLiteral(" + @") + *tag : QString();
        const int secondWidth = metrics.horizontalAdvance(second);
        // The tag is measured first and the name gets the rest, but at least 40. In a header 400
        // wide there are 344 for both; a tag of 100 leaves 244 for the name, and a longer one is
        // cut with an ellipsis.
        first = metrics.elidedText(first, Qt::ElideRight, std::max(40, width - secondWidth));
        p.setPen(AppTheme::textDark());
        p.drawText(QPoint(left, nameTop + metrics.ascent()), first);
        if (tag) {
            p.setPen(AppTheme::accent());
            // The tag follows the name as drawn, after any cut, and is itself cut at the right
            // edge if the name's minimum of 40 left too little room.
            const int x = left + metrics.horizontalAdvance(first);
            p.drawText(QPoint(x, nameTop + metrics.ascent()),
                       metrics.elidedText(second, Qt::ElideRight, std::max(0, this->width() - x)));
        }
        QFont small = Typography::systemFont(12);
        p.setFont(small);
        p.setPen(AppTheme::textSecondary());
        // drawText() with a point takes the baseline, so the ascent is added to the line's top: 4,
        // the name's height and a gap of 2.
        p.drawText(QPoint(left, nameTop + metrics.height() + 2 + QFontMetrics(small).ascent()), m_state.timeText());
    }

private:
    InlinePostCardState& m_state;
    OfflineFeedImageView* m_logo = nullptr;
    OfflineFeedImageView* m_badge = nullptr;
};

// The tappable row of a document attachment.
class DocumentRow : public QWidget {
public:
    DocumentRow(const QString& fileName, std::function<void()> action, QWidget* parent)
        : QWidget(parent)
        , m_name(fileName)
        , m_action(std::move(action))
    {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(12 + 36 + 12);
        setAccessibleName(fileName);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, AppTheme::withOpacity(AppTheme::textDark(), 0.05));
        // The icon of 26 sits in a slot of 32, hence the 3 on the left. The text starts at 12 + 32
        // + 10 = 54.
        p.drawPixmap(12 + 3, (height() - 26) / 2, Icons::pixmap(QStringLiteral("doc.richtext"), AppTheme::accent(), 26, devicePixelRatioF()));
        const int left = 12 + 32 + 10;
        QFont name = Typography::font(TextStyle::Subheadline, QFont::Bold);
        p.setFont(name);
        p.setPen(AppTheme::textDark());
        const QFontMetrics metrics(name);
        p.drawText(QPoint(left, 12 + metrics.ascent()), metrics.elidedText(m_name, Qt::ElideRight, width() - left - 12));
        QFont caption = Typography::font(TextStyle::Caption);
        p.setFont(caption);
        p.setPen(AppTheme::textSecondary());
        p.drawText(QPoint(left, 12 + metrics.height() + 1 + QFontMetrics(caption).ascent()), QStringLiteral("Zum Öffnen Tippen"));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release and just inside the row, so moving off before letting go cancels the
        // tap. An empty std::function would throw when called, hence the second test.
        if (rect().contains(event->position().toPoint()) && m_action)
            m_action();
    }

private:
    QString m_name;
    std::function<void()> m_action;
};

// The reaction button: the chips of the reactions, or the heart and
// "Reagieren".
class ReactionButton : public QWidget {
public:
    ReactionButton(InlinePostCardState& state, QWidget* parent)
        : QWidget(parent)
        , m_state(state)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(28);
        setAccessibleName(QStringLiteral("Reagieren"));
    }
    // The width follows the reactions; the card also fixes it in refreshReactions(), since a new
    // count changes it.
    QSize sizeHint() const override { return {contentWidth(), 28}; }

    // Has to add up to what paintEvent() draws, or the last chip is cut off. Each chip brings a
    // gap of 6 and the last gap is taken back: chips of 50 and 40 give 56 + 46 - 6 = 96. Without
    // reactions it is the heart of 14, a gap of 4 and the word.
    int contentWidth() const
    {
        const auto counts = m_state.reactionCounts();
        if (counts.isEmpty())
            return 14 + 4 + QFontMetrics(Typography::systemFont(14, QFont::Medium)).horizontalAdvance(QStringLiteral("Reagieren"));
        int w = 0;
        for (const auto& [emoji, count] : counts)
            w += chipWidth(emoji, count) + 6;
        return w - 6;
    }

protected:
    // Padding 8, emoji, gap 4, number, padding 8: an emoji of 18 and a number of 7 make 45. The
    // fonts must be those paintEvent() uses, because it relies on this width too.
    static int chipWidth(const QString& emoji, int count)
    {
        return 8 + QFontMetrics(Typography::systemFont(14)).horizontalAdvance(emoji) + 4
            + QFontMetrics(Typography::systemFont(12, QFont::Medium)).horizontalAdvance(QString::number(count)) + 8;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto counts = m_state.reactionCounts();
        if (counts.isEmpty()) {
            p.drawPixmap(0, 7, Icons::pixmap(QStringLiteral("heart"), AppTheme::textSecondary(), 14, devicePixelRatioF()));
            p.setFont(Typography::systemFont(14, QFont::Medium));
            p.setPen(AppTheme::textSecondary());
            p.drawText(QRect(18, 0, width() - 18, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Reagieren"));
            return;
        }
        int x = 0;
        for (const auto& [emoji, count] : counts) {
            const int w = chipWidth(emoji, count);
            QPainterPath chip;
            // 24 high in the widget's 28, so 2 stay free above and below; the radius of 12 gives
            // fully round ends.
            chip.addRoundedRect(QRectF(x, 2, w, 24), 12, 12);
            p.fillPath(chip, AppTheme::system(SystemColor::Gray5));
            p.setFont(Typography::systemFont(14));
            p.setPen(AppTheme::textDark());
            const int emojiWidth = QFontMetrics(p.font()).horizontalAdvance(emoji);
            p.drawText(QRect(x + 8, 2, emojiWidth, 24), Qt::AlignVCenter, emoji);
            p.setFont(Typography::systemFont(12, QFont::Medium));
            p.setPen(AppTheme::textSecondary());
            // The rectangle reaches past the chip, which does no harm as the number is aligned to
            // its left edge.
            p.drawText(QRect(x + 8 + emojiWidth + 4, 2, w, 24), Qt::AlignVCenter | Qt::AlignLeft, QString::number(count));
            x += w + 6;
        }
    }
    // A click anywhere, on a chip too, opens or closes the palette; the reaction itself is chosen
    // there.
    void mouseReleaseEvent(QMouseEvent*) override { m_state.toggleEmojiPicker(); }

private:
    InlinePostCardState& m_state;
};

// All comments of the post, painted one under the other.
class CommentList : public QWidget {
public:
    CommentList(InlinePostCardState& state, QWidget* parent)
        : QWidget(parent)
        , m_state(state)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Layouts ask for heightForWidth() just when the size policy says so; otherwise wrapped
        // comments would get the fixed height of sizeHint().
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Adds the same rows and gaps that paintEvent() walks through, less the gap after the last:
    // rows of 56 and 80 give 68 + 92 - 12 = 148. An empty list still needs a line for its hint.
    int heightForWidth(int width) const override
    {
        const auto& comments = m_state.inlineComments();
        if (comments.isEmpty())
            return QFontMetrics(Typography::font(TextStyle::Caption)).height() + 8;
        int h = 0;
        for (const auto& c : comments)
            h += rowHeight(c, width) + 12;
        return h - 12;
    }
    // A hint has no width to go by, so 400 is assumed; the layout then asks for the real height.
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }

protected:
    // Used for both measuring and painting, so the two can't drift apart. The text gets the width
    // less 66 (padding 24, avatar 32, gap 10), the same as in paintEvent(), where 54 on the left
    // and 12 on the right are taken off. The avatar sets a minimum of 12 + 32 + 12 = 56; a name of
    // 16 over text of 34 needs 16 + 4 + 34 = 54 and makes 78.
    static int rowHeight(const FeedComment& comment, int width)
    {
        const int textWidth = std::max(40, width - 24 - 32 - 10);
        const int name = QFontMetrics(Typography::systemFont(13, QFont::DemiBold)).height();
        const int content = QFontMetrics(Typography::systemFont(14))
                                .boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, comment.content)
                                .height();
        return 12 + std::max(32, name + 4 + content) + 12;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& comments = m_state.inlineComments();
        if (comments.isEmpty()) {
            p.setFont(Typography::font(TextStyle::Caption));
            p.setPen(AppTheme::textSecondary());
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Noch keine Kommentare. Schreibe den ersten!"));
            return;
        }
        int y = 0;
        for (const auto& c : comments) {
            const int h = rowHeight(c, width());
            QPainterPath row;
            row.addRoundedRect(QRectF(0, y, width(), h), 12, 12);
            p.fillPath(row, AppTheme::surface());
            const QRectF avatar(12, y + 12, 32, 32);
            std::optional<QImage> picture;
            if (c.authorAvatarUrl && !c.authorAvatarUrl->isEmpty())
                picture = RemoteImageSource::shared().cachedImage(QUrl(*c.authorAvatarUrl));
            if (picture) {
                paintImageFilled(p, *picture, avatar, -1);
            } else {
                QPainterPath circle;
                circle.addEllipse(avatar);
                p.fillPath(circle, AppTheme::withOpacity(AppTheme::accent(), 0.25));
                p.setPen(AppTheme::textDark());
                p.setFont(Typography::systemFont(14, QFont::DemiBold));
                // Trimmed first, so that " anna" gives "A" and not a blank.
                p.drawText(avatar, Qt::AlignCenter, c.authorName.trimmed().left(1).toUpper());
            }
            const int left = 12 + 32 + 10;
            const int textWidth = width() - left - 12;
            QFont nameFont = Typography::systemFont(13, QFont::DemiBold);
            QFont dateFont = Typography::systemFont(11);
            const QString date = InlinePostCardState::commentDateText(c.createdAt.toDateTime());
            // The date is measured first and keeps its full width at the right. The name gets the
            // rest, less a gap of 8, and is cut with an ellipsis.
            const int dateWidth = QFontMetrics(dateFont).horizontalAdvance(date);
            p.setFont(dateFont);
            p.setPen(AppTheme::textSecondary());
            p.drawText(QRect(width() - 12 - dateWidth, y + 12, dateWidth, QFontMetrics(nameFont).height()),
                       Qt::AlignVCenter | Qt::AlignRight, date);
            p.setFont(nameFont);
            p.setPen(AppTheme::textDark());
            p.drawText(QRect(left, y + 12, textWidth - dateWidth - 8, QFontMetrics(nameFont).height()), Qt::AlignVCenter,
                       QFontMetrics(nameFont).elidedText(c.authorName, Qt::ElideRight, textWidth - dateWidth - 8));
            p.setFont(Typography::systemFont(14));
            // h is more height than the text has below the name. What counts is textWidth, as the
            // line breaks must fall where rowHeight() found them.
            p.drawText(QRect(left, y + 12 + QFontMetrics(nameFont).height() + 4, textWidth, h), Qt::TextWordWrap, c.content);
            y += h + 12;
        }
    }

private:
    InlinePostCardState& m_state;
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::withOpacity(AppTheme::textSecondary(), 0.2));
    }
};

} // namespace

// Passes no service and empty functions for user and clock; how the card acts without them is up
// to InlinePostCardState.
InlinePostCard::InlinePostCard(const FeedPost& post, QWidget* parent)
    : InlinePostCard(post, nullptr, {}, {}, parent)
{
}

InlinePostCard::InlinePostCard(const FeedPost& post, DatabaseService* service, InlinePostCardState::UserProvider user,
                               InlinePostCardState::Clock clock, QWidget* parent)
    : QWidget(parent)
    , m_state(new InlinePostCardState(post, service, std::move(user), std::move(clock), this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The card's height depends on how its texts wrap, so a layout around it has to ask
    // heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Before the connections, because the slots use the widgets made here. The refresh calls at
    // the end of build() already run through changed(), but nobody can be listening to
    // contentChanged yet.
    build();
    connect(m_state, &InlinePostCardState::headerChanged, this, [this] {
        // The cast holds because build() makes m_header as a PostHeader and nothing here replaces
        // it.
        static_cast<PostHeader*>(m_header)->refresh();
        changed();
    });
    connect(m_state, &InlinePostCardState::reactionsChanged, this, &InlinePostCard::refreshReactions);
    connect(m_state, &InlinePostCardState::commentsChanged, this, &InlinePostCard::refreshComments);
    connect(m_state, &InlinePostCardState::pollChanged, this, &InlinePostCard::refreshPoll);
    connect(m_state, &InlinePostCardState::presentationChanged, this, &InlinePostCard::present);
}

// The order of the calls is the order on the card. Subject, text, media and attachment are read
// from the post once, here; header, poll, reactions and comments have a refresh of their own.
// Anything that has to change later needs one too, and must end in changed().
void InlinePostCard::build()
{
    const FeedPost& post = m_state->post();
    m_stack = new QVBoxLayout(this);
    // 32 at the sides, margin and padding together. The 4 extra at the bottom make up for the
    // strip that paintEvent() leaves free under the card for its shadow.
    m_stack->setContentsMargins(kOuter + kInner, kInner, kOuter + kInner, kInner + 4);
    m_stack->setSpacing(14);

    m_header = new PostHeader(*m_state, this);
    m_stack->addWidget(m_header);

    if (post.subject && !post.subject->isEmpty()) {
        auto* subject = makeLabel(*post.subject, Typography::systemFont(18, QFont::Bold), TextRole::Primary, this);
        subject->setWordWrap(true);
        subject->setContentsMargins(0, 2, 0, 0);
        m_stack->addWidget(subject);
    }
    if (!post.content.isEmpty()) {
        auto* text = makeLabel(post.content, Typography::systemFont(15), TextRole::Primary, this);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_stack->addWidget(text);
        m_stack->addWidget(new LinkPreviewCards(post.content, this));
    }

    // Made even for a post without a poll and kept hidden, so that refreshPoll() can show it later
    // in its place between text and media.
    m_poll = new FeedPollView({}, [this](const QString& id) { m_state->castFeedVote(id); }, this);
    m_poll->hide();
    m_stack->addWidget(m_poll);

    if (!post.mediaUrls.isEmpty()) {
        // The carousel's callbacks hold a QPointer, so a call that comes after the state is gone
        // does nothing.
        QPointer<InlinePostCardState> state(m_state);
        auto* carousel = new FeedMediaCarouselView(
            post.mediaUrls, [state](const QString& entry) { if (state) state->openMedia(entry); },
            [state](const QUrl& url, bool isVideo) { if (state) state->shareMedia(url, isVideo); }, this);
        // A change in the carousel alters the look of the card, so the cached snapshot has to go.
        connect(&carousel->state(), &FeedMediaCarouselState::changed, this, &InlinePostCard::changed);
        m_stack->addWidget(carousel);
    }

    const PostAttachmentSlot slot = m_state->attachmentSlot();
    if (slot.kind == PostAttachmentSlot::Kind::Pdf) {
        auto* card = new PdfPreviewCard(slot.url, slot.fileName, slot.pages, slot.size, this);
        // slot is a local variable, so the lambdas take a copy to have address and name at hand
        // when the tap comes.
        connect(card, &PdfPreviewCard::clicked, this, [this, slot] { m_state->openPdf(slot.url, slot.fileName); });
        // The preview picture may arrive after a snapshot was taken; changed() discards that one.
        connect(card, &PdfPreviewCard::thumbnailChanged, this, &InlinePostCard::changed);
        m_stack->addWidget(card);
    } else if (slot.kind == PostAttachmentSlot::Kind::Document) {
        m_stack->addWidget(new DocumentRow(slot.fileName, [this, slot] { m_state->openDocument(slot.url, slot.fileName); }, this));
    }

    m_stack->addWidget(new Divider(this));

    // Reactions: the palette (while open) over the bar.
    auto* reactions = new QWidget(this);
    auto* reactionColumn = new QVBoxLayout(reactions);
    reactionColumn->setContentsMargins(0, 0, 0, 0);
    reactionColumn->setSpacing(8);
    m_palette = new QWidget(reactions);
    auto* paletteRow = new QHBoxLayout(m_palette);
    paletteRow->setContentsMargins(0, 0, 0, 4);
    paletteRow->setSpacing(12);
    for (const QString& emoji : InlinePostCardState::availableEmojis) {
        auto* button = new QToolButton(m_palette);
        // The button's text is also its key: refreshReactions() compares it with the user's
        // reaction to find the chosen one.
        button->setText(emoji);
        button->setFont(Typography::systemFont(24));
        button->setFixedSize(44, 44);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QToolButton::clicked, this, [this, emoji] { m_state->selectEmoji(emoji); });
        m_paletteButtons.append(button);
        paletteRow->addWidget(button);
    }
    paletteRow->addStretch();
    m_palette->hide();
    reactionColumn->addWidget(m_palette);
    auto* bar = new QWidget(reactions);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(20);
    // The reaction button and the comment list read the state each time they paint, so a refresh
    // just has to ask for an update.
    m_reactionButton = new ReactionButton(*m_state, bar);
    m_commentsButton = new QToolButton(bar);
    m_commentsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_commentsButton->setAutoRaise(true);
    m_commentsButton->setFont(Typography::systemFont(14, QFont::Medium));
    m_commentsButton->setIcon(Icons::icon(QStringLiteral("bubble.left"), AppTheme::textSecondary()));
    m_commentsButton->setCursor(Qt::PointingHandCursor);
    m_commentsButton->setAccessibleName(QStringLiteral("Kommentare"));
    m_commentsButton->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(AppTheme::textSecondary().name()));
    connect(m_commentsButton, &QToolButton::clicked, this, [this] { m_state->toggleComments(); });
    barRow->addWidget(m_reactionButton);
    barRow->addWidget(m_commentsButton);
    barRow->addStretch();
    reactionColumn->addWidget(bar);
    m_stack->addWidget(reactions);

    // Comments.
    m_commentSection = new QWidget(this);
    auto* commentColumn = new QVBoxLayout(m_commentSection);
    commentColumn->setContentsMargins(0, 0, 0, 0);
    commentColumn->setSpacing(12);
    commentColumn->addWidget(new Divider(m_commentSection));
    m_commentList = new CommentList(*m_state, m_commentSection);
    commentColumn->addWidget(m_commentList);
    auto* inputRow = new QHBoxLayout;
    inputRow->setSpacing(12);
    m_commentInput = new QLineEdit(m_commentSection);
    m_commentInput->setPlaceholderText(QStringLiteral("Kommentar hinzufügen..."));
    m_commentInput->setFont(Typography::systemFont(14));
    m_commentInput->setMinimumHeight(38);
    m_commentInput->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 19px; padding: 0 16px; background: %1; color: %2; border: none; }")
                                      .arg(AppTheme::surface().name(), AppTheme::textDark().name()));
    // textEdited comes from typing alone, not from setText(). With textChanged, the text that
    // refreshComments() writes back would go to the state a second time.
    connect(m_commentInput, &QLineEdit::textEdited, this, [this](const QString& text) { m_state->setNewCommentText(text); });
    m_sendButton = new QToolButton(m_commentSection);
    m_sendButton->setFixedSize(36, 36);
    m_sendButton->setIcon(Icons::icon(QStringLiteral("location.fill"), Qt::black));
    m_sendButton->setAccessibleName(QStringLiteral("Senden"));
    m_sendButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 18px; border: none; }"
                                               "QToolButton:disabled { background: %2; }")
                                    .arg(AppTheme::accent().name(), AppTheme::withOpacity(AppTheme::accent(), 0.4).name(QColor::HexArgb)));
    connect(m_sendButton, &QToolButton::clicked, this, [this] { m_state->sendComment(); });
    inputRow->addWidget(m_commentInput, 1);
    inputRow->addWidget(m_sendButton);
    commentColumn->addLayout(inputRow);
    m_commentError = makeLabel(QString(), Typography::font(TextStyle::Caption), TextRole::Accent, m_commentSection);
    m_commentError->setWordWrap(true);
    commentColumn->addWidget(m_commentError);
    // Hidden at first; refreshComments() below shows it if the state says the comments are open.
    m_commentSection->hide();
    m_stack->addWidget(m_commentSection);

    // The signals are not connected yet, so what the state already holds is brought in by hand:
    // count, palette, input and poll.
    refreshReactions();
    refreshComments();
    refreshPoll();
}

int InlinePostCard::heightForWidth(int width) const
{
    // Measured with the style's fonts and margins: the card is never shown
    // before its first snapshot, and measuring it unpolished gave a taller
    // first snapshot with its content spread apart.
    ensurePolished();
    // Counts the layout's margins too, so this is the height of the whole widget, shadow strip
    // included.
    return m_stack->totalHeightForWidth(width);
}

// Every visible change has to end here. The snapshot is emptied before the signal goes out, so a
// listener that asks for snapshot() at once gets a fresh one.
void InlinePostCard::changed()
{
    m_snapshot = QPixmap();
    updateGeometry();
    update();
    emit contentChanged();
}

// Returns the cached picture while its width fits and nothing called changed(). Otherwise the card
// itself is resized to the wanted width and painted, so a call can change the size of the live
// widget.
QPixmap InlinePostCard::snapshot(int width)
{
    // A pixmap counts device pixels: at a ratio of 2, a card 400 wide is stored 800 wide, and 400
    // * 2 matches.
    if (!m_snapshot.isNull() && m_snapshot.width() == int(width * m_snapshot.devicePixelRatio()))
        return m_snapshot;
    resize(width, heightForWidth(width));
    // Layouts normally follow a resize by way of events, and a hidden widget may not get them in
    // time. This places the children now, before grab() paints them.
    m_stack->activate();
    m_snapshot = grab();
    return m_snapshot;
}

// Tells the state once that the card is in use. It can be called without the widget being shown,
// as when just its snapshot is visible; repeated calls do nothing until the card is hidden or
// shown.
void InlinePostCard::appear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    m_state->appear();
}

void InlinePostCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Cleared so that a real show always reaches the state, even if appear() was called by hand
    // before.
    m_appeared = false;
    appear();
}

void InlinePostCard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The counterpart of appear(); clearing the flag afterwards lets the next appear() through.
    m_state->disappear();
    m_appeared = false;
}

void InlinePostCard::refreshReactions()
{
    m_palette->setVisible(m_state->showEmojiPicker());
    const auto current = m_state->userCurrentReaction();
    for (QToolButton* button : m_paletteButtons) {
        // current is empty while the user has not reacted, and then no button is marked.
        const bool chosen = current && *current == button->text();
        // The border is 2 wide for each button and merely transparent when not chosen, so nothing
        // shifts when the choice changes.
        button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 22px; background: %1; border: 2px solid %2; }")
                                  .arg(chosen ? AppTheme::withOpacity(AppTheme::accent(), 0.3).name(QColor::HexArgb)
                                              : AppTheme::system(SystemColor::Gray5).name(),
                                       chosen ? AppTheme::accent().name() : QStringLiteral("transparent")));
    }
    // The chips may have become more, fewer or wider. The fixed width makes the comment button
    // move along with them.
    m_reactionButton->setFixedWidth(static_cast<ReactionButton*>(m_reactionButton)->contentWidth());
    m_reactionButton->update();
    changed();
}

void InlinePostCard::refreshComments()
{
    m_commentsButton->setText(QString::number(m_state->inlineComments().size()));
    m_commentSection->setVisible(m_state->showComments());
    // Setting the text moves the cursor to the end. While the user types, the state holds the same
    // text already, and the comparison leaves the field alone; after the state changes the text
    // itself, the field follows.
    if (m_commentInput->text() != m_state->newCommentText())
        m_commentInput->setText(m_state->newCommentText());
    m_sendButton->setEnabled(m_state->canSendComment());
    m_commentError->setText(m_state->commentError());
    m_commentError->setVisible(!m_state->commentError().isEmpty());
    // The list's height depends on the number of comments, so the layout has to measure it again;
    // update() alone would repaint it at the old size.
    m_commentList->updateGeometry();
    m_commentList->update();
    changed();
}

void InlinePostCard::refreshPoll()
{
    m_poll->setVisible(m_state->showsPoll());
    // The view model is asked for just when there is a poll to show; a hidden poll view keeps its
    // last content.
    if (m_state->showsPoll())
        m_poll->setPoll(m_state->pollViewModel());
    if (const auto& error = m_state->voteError()) {
        auto* alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Umfrage"), *error, QMessageBox::Ok, this);
        // open() returns at once, so the box has to delete itself when it is closed.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<InlinePostCardState> state(m_state);
        // The error stays in the state until the box is closed. Both tests are needed, as by then
        // the state may be gone or the error cleared.
        connect(alert, &QMessageBox::finished, this, [state] {
            if (state && state->voteError())
                state->clearVoteError();
        });
        // A hidden card, such as one used just for its snapshot, shows no box. The box is deleted
        // unopened, finished never comes, and the error stays in the state.
        if (isVisible())
            alert->open();
        else
            delete alert;
    }
    changed();
}

// Handles each kind of request in the same way: read it, open its viewer, clear it. Without the
// clearing, the next presentationChanged would open the same viewer again.
void InlinePostCard::present()
{
    if (const auto media = m_state->activeMediaUrl()) {
        const QUrl url(*media);
        if (InlinePostCardState::isVideoUrl(*media)) {
            presentFullscreenVideo(this, url);
        } else {
            // The post's pictures page full screen, starting at the one tapped.
            QList<QUrl> pictures;
            int start = 0;
            // Videos are left out, so the start is counted among the pictures and not in
            // mediaUrls. For a picture, a video and a second picture, a tap on the second picture
            // gives two pages and start 1, while its place in the post is 2.
            for (const QString& entry : m_state->post().mediaUrls) {
                if (InlinePostCardState::isVideoUrl(entry))
                    continue;
                if (entry == *media)
                    start = int(pictures.size());
                pictures << QUrl(entry);
            }
            if (pictures.isEmpty())
                pictures << url;
            presentFullscreenImages(this, pictures, start);
        }
        m_state->closeMedia();
    }
    if (const auto pdf = m_state->activePdfUrl()) {
        // The name is optional; without one the viewer gets an empty title.
        presentMediaViewer(this, *pdf, m_state->activePdfName().value_or(QString()));
        m_state->closePdf();
    }
    if (const auto doc = m_state->activeDocUrl()) {
        presentDocumentViewer(this, *doc, m_state->activeDocName().value_or(QString()));
        m_state->closeDocument();
    }
    if (m_state->showShareSheet()) {
        // Just the first item is offered. With an empty list no sheet opens, but the request is
        // cleared all the same.
        if (!m_state->shareItems().isEmpty()) {
            const PostShareItem& item = m_state->shareItems().first();
            (new ShareSheet({item.filePath, item.image, item.sourceUrl}, this))->open();
        }
        m_state->closeShareSheet();
    }
}

void InlinePostCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // In from the sides by the outer margin. The half point at the top keeps the outline from
    // being cut, and the 4.5 at the bottom leave room for the shadow.
    const QRectF card = QRectF(rect()).adjusted(kOuter, 0.5, -kOuter, -4.5);
    // Shadow: a few widening, fading outlines under the card.
    const qreal strength = AppTheme::isDark() ? 0.3 : 0.05;
    // The weights 8 to 1 add up to 36, so where all eight layers overlap they come to about
    // strength. In dark mode the innermost gets an alpha of 255 * 0.3 * 8 / 36 = 17 and the
    // outermost 2. Each layer is one wider and rounder than the last, which gives the soft edge.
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
    // The tint is see-through and needs the solid fill below it; it fades from the upper left
    // corner to nothing at the lower right.
    p.fillPath(shape, tint);
    p.setPen(QPen(AppTheme::withOpacity(AppTheme::accent(), 0.15), 0.7));
    // No brush was set, so this draws the outline alone and leaves the fills as they are.
    p.drawPath(shape);
}
