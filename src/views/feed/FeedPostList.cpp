/*
 * Lists feed posts as painted cards, with a real header widget over the first row and a footer row
 * at the end. The model turns new post lists into row changes; the view keeps a state, a layout
 * and a finished picture per card, found by the post's key and not by its row, so they survive
 * rows being added. A card's state change drops its layout and picture, and the row is measured
 * and painted anew. rowsShown decides what is loaded and kept for the visible rows. Widgets such
 * as the comment field exist once and are moved to the card under the pointer or with the focus.
 */
#include "views/feed/FeedPostList.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/TextDetection.h"
#include "viewmodels/feed/PostCardStates.h"
#include "views/components/LinkPreviewCards.h"
#include "views/feed/PostCardLayout.h"
#include "views/feed/PostCardLiveParts.h"
#include "views/feed/PostCardMedia.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QPainter>
#include <QTimer>

namespace {

// The key under which states, layouts and pictures are kept. A post without an id is known by its
// position among the posts, such as "#row-3", so its key holds only as long as it stays there.
QString keyOf(const FeedPost& post, int row)
{
    return post.id ? *post.id : QStringLiteral("#row-%1").arg(row);
}

// The header and footer rows have no post, and keyAt returns an empty string for them; these keys
// stand in for them in rowKey.
const QString kFooterKey = QStringLiteral("#footer");
const QString kHeaderKey = QStringLiteral("#header");

constexpr int kLoadingFooter = 24 + 24;
constexpr int kHintFooter = 16 + 18;

} // namespace

// --- Model ------------------------------------------------------------------------

void FeedPostListModel::reindex()
{
    m_rowByKey.clear();
    m_rowByKey.reserve(m_posts.size());
    // The index counts posts and leaves the header out, as keyAt does, so both build the same key
    // for a post without an id. If two posts share an id, the later one is found.
    for (int i = 0; i < m_posts.size(); ++i)
        m_rowByKey.insert(keyOf(m_posts[i], i), i);
}

const FeedPost* FeedPostListModel::postAt(int row) const
{
    // With a header, row 0 gives index -1 and so no post, and row 1 gives post 0. The footer row
    // falls off the other end. The pointer leads into m_posts, so it must not be kept across an
    // update.
    const int index = row - (m_header ? 1 : 0);
    return index >= 0 && index < m_posts.size() ? &m_posts[index] : nullptr;
}

QString FeedPostListModel::keyAt(int row) const
{
    const int index = row - (m_header ? 1 : 0);
    return index >= 0 && index < m_posts.size() ? keyOf(m_posts[index], index) : QString();
}

void FeedPostListModel::setHasHeader(bool header)
{
    if (header == m_header)
        return;
    if (header) {
        // Qt wants the count to change between the begin and end calls, so the flag is set there
        // and not before.
        beginInsertRows({}, 0, 0);
        m_header = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, 0, 0);
        m_header = false;
        endRemoveRows();
    }
}

void FeedPostListModel::update(const QList<FeedPost>& posts, FeedViewState::Footer footer)
{
    // The new list continues the old one if it starts with the same ids in the same order. From A,
    // B to A, B, C is an append; C, A, B or a shorter list is not, and neither is an old post
    // without an id, as nothing tells it apart. Then the model is reset. An empty old list counts
    // as an append.
    bool appended = posts.size() >= m_posts.size();
    for (int i = 0; appended && i < m_posts.size(); ++i)
        appended = posts[i].id == m_posts[i].id && posts[i].id.has_value();
    if (!appended) {
        beginResetModel();
        m_posts = posts;
        m_footer = footer;
        reindex();
        endResetModel();
        return;
    }
    const int footerRow = postRow(int(m_posts.size()));
    // The footer row goes first, so that new posts are inserted at the very end. With a header and
    // three posts it is row 4.
    if (rowCount() > footerRow) {
        beginRemoveRows({}, footerRow, footerRow);
        m_footer = FeedViewState::Footer::None;
        endRemoveRows();
    }
    // Also needed when no row was removed: with an empty list a footer can be set without being
    // counted. Left in place, it would become a row unannounced as soon as posts came in.
    m_footer = FeedViewState::Footer::None;
    const int oldCount = int(m_posts.size());
    for (int i = 0; i < oldCount; ++i) {
        // Only posts that changed are rows that changed.
        if (posts[i].toDocument() == m_posts[i].toDocument())
            continue;
        // The post is stored before the signal, because the view's handler reads it back through
        // postAt.
        m_posts[i] = posts[i];
        emit dataChanged(index(postRow(i)), index(postRow(i)));
    }
    if (posts.size() > oldCount) {
        beginInsertRows({}, postRow(oldCount), postRow(int(posts.size()) - 1));
        // Taking the whole list is enough here: the posts before oldCount have been brought up to
        // date above.
        m_posts = posts;
        reindex();
        endInsertRows();
    }
    // The footer comes back below the new last post, and never under an empty list, in line with
    // rowCount.
    if (footer != FeedViewState::Footer::None && !m_posts.isEmpty()) {
        const int row = postRow(int(m_posts.size()));
        beginInsertRows({}, row, row);
        m_footer = footer;
        endInsertRows();
    }
}

int FeedPostListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return postRow(int(m_posts.size())) + (m_footer != FeedViewState::Footer::None && !m_posts.isEmpty() ? 1 : 0);
}

QVariant FeedPostListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const bool header = isHeader(index.row());
    const bool footer = index.row() >= postRow(int(m_posts.size()));
    switch (role) {
    case IsHeaderRole: return header;
    case IsFooterRole: return footer;
    case FooterRole: return int(m_footer);
    // This is the key and not the bare id, so a post without an id gives its "#row-" key.
    case PostIdRole: return header || footer ? QVariant() : QVariant(keyAt(index.row()));
    default: return {};
    }
}

// --- List ---------------------------------------------------------------------------

FeedPostListView::FeedPostListView(DatabaseService* service, QWidget* parent)
    : PaintedListView(parent)
    , m_service(service)
    , m_model(new FeedPostListModel(this))
    , m_states(new PostCardStates(service, this))
    , m_media(new PostCardMedia(this))
    , m_live(new PostCardLiveParts(viewport()))
    , m_spinnerTick(new QTimer(this))
{
    // Spinners of parts still loading turn while such a part is on screen.
    m_spinnerTick->setInterval(80);
    // The timer ends itself once nothing is loading; rowsShown starts it again.
    connect(m_spinnerTick, &QTimer::timeout, this, [this] {
        if (m_media->isLoadingAny())
            viewport()->update();
        else
            m_spinnerTick->stop();
    });
    setObjectName(QStringLiteral("feedList"));
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFollowsStart(true);
    setAccessibleName(QStringLiteral("Beiträge"));
    setRows(this);
    setModel(m_model);
    connect(this, &PaintedListView::visibleRowsChanged, this, &FeedPostListView::rowsShown);
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& a, const QModelIndex& b) {
        for (int row = a.row(); row <= b.row(); ++row) {
            const FeedPost* post = m_model->postAt(row);
            if (!post)
                continue;
            const QString key = m_model->keyAt(row);
            m_layouts.remove(key);
            m_pictures.remove(key);
            // Only a state that already exists is given the new post. Other cards get theirs when
            // they are first laid out or shown.
            if (m_states->find(key))
                m_states->state(key, *post);
        }
    });
    // After a reset the same "#row-" key may mean another post, so no layout or picture may be
    // carried over.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_layouts.clear();
        m_pictures.clear();
    });
    // Changes of a card are taken together once control returns to the loop:
    // an appearance changes reactions, poll and header at once.
    connect(m_states, &PostCardStates::stateChanged, this, [this](const QString& key) {
        // The first key in an empty set starts the timer, and later ones just join the set. A card
        // that reports three changes in one go is thus measured once.
        const bool queued = !m_dirty.isEmpty();
        m_dirty.insert(key);
        if (!queued)
            QTimer::singleShot(0, this, [this] {
                // The set is emptied before the work starts, so a change reported during it queues
                // a new round and is not lost.
                const QSet<QString> keys = std::exchange(m_dirty, {});
                for (const QString& key : keys)
                    stateChanged(key);
            });
    });
    connect(m_states, &PostCardStates::presentationRequested, this, [this](const QString& key) {
        // The state may have been dropped in the meantime, so it is looked up by key and not held
        // on to.
        if (InlinePostCardState* state = m_states->find(key))
            PostCardActions::present(this, *state);
    });
    connect(m_states, &PostCardStates::voteFailed, this, [this](const QString& key) {
        if (InlinePostCardState* state = m_states->find(key))
            PostCardActions::showVoteAlert(this, *state);
    });
    connect(m_media, &PostCardMedia::arrived, this, &FeedPostListView::mediaArrived);
    connect(m_live, &PostCardLiveParts::inUseEnded, this, [this] {
        // While a sheet was open the pointer may have moved anywhere, so the hovered card is read
        // from the cursor and not from the last move.
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        m_hovered = viewport()->rect().contains(at) ? m_model->keyAt(rowAt(at)) : QString();
        updateLiveParts();
    });
    // A link's card that became known makes its posts' rows taller, also of
    // rows measured before and not on screen now.
    connect(&LinkPreviewStore::shared(), &LinkPreviewStore::previewChanged, this, [this](const QUrl& url) {
        const QString host = url.host();
        const QList<FeedPost>& posts = m_model->posts();
        for (int i = 0; i < posts.size(); ++i) {
            // A plain search for the host sorts out most posts cheaply before the links in the
            // text are detected.
            if (!posts[i].content.contains(host, Qt::CaseInsensitive))
                continue;
            if (TextDetection::previewUrls(posts[i].content).contains(url))
                stateChanged(m_model->keyAt(m_model->postRow(i)));
        }
    });
}

FeedPostListView::~FeedPostListView()
{
    // The rows go before the states and parts they read.
    setRows(nullptr);
}

void FeedPostListView::setPosts(const QList<FeedPost>& posts, FeedViewState::Footer footer)
{
    // The model comes first; what belongs to posts no longer in the list is cleared away after it.
    // The keys are built with the same index as in the model.
    m_model->update(posts, footer);
    QSet<QString> keys;
    keys.reserve(posts.size());
    for (int i = 0; i < posts.size(); ++i)
        keys.insert(keyOf(posts[i], i));
    m_states->keepOnly(keys);
    for (auto it = m_layouts.begin(); it != m_layouts.end();)
        it = keys.contains(it.key()) ? std::next(it) : m_layouts.erase(it);
    for (auto it = m_pictures.begin(); it != m_pictures.end();)
        it = keys.contains(it.key()) ? std::next(it) : m_pictures.erase(it);
    // The live parts would otherwise stay attached to a card whose state has just been dropped.
    if (!keys.contains(m_live->key()))
        m_live->detach();
}

QRect FeedPostListView::cardRect(const QRect& row)
{
    // The card is centred, no wider than maxCardWidth and no narrower than 240, even if the row
    // is. It leaves out spacing from the row's height, half of it above, which measureHeight adds.
    const int width = std::max(240, std::min(maxCardWidth, row.width() - 2 * spacing));
    return {row.left() + (row.width() - width) / 2, row.top() + spacing / 2, width, row.height() - spacing};
}

// Sends a made-up row through cardRect, so that the rule for the width stands in one place.
int FeedPostListView::slotWidth(int width) const { return cardRect(QRect(0, 0, width, 1)).width(); }

PostCardLayout* FeedPostListView::cardLayout(int row)
{
    const QString key = m_model->keyAt(row);
    if (key.isEmpty())
        return nullptr;
    const int width = slotWidth(viewport()->width());
    // Layouts are built when first asked for and then kept until the post or its state changes, or
    // the row is far off screen. The pointer returned belongs to m_layouts, so it must not be used
    // after the key is removed. Header, footer and rows out of range give null.
    auto it = m_layouts.find(key);
    if (it == m_layouts.end()) {
        InlinePostCardState& state = m_states->state(key, *m_model->postAt(row));
        it = m_layouts.insert(key, std::make_shared<PostCardLayout>(state, m_states->carousel(key), m_media, state.now()));
    }
    // Runs for kept layouts too, so that they follow a changed viewport width.
    it.value()->heightForWidth(width);
    return it.value().get();
}

// --- Rows -----------------------------------------------------------------------------

QString FeedPostListView::rowKey(int row) const
{
    if (m_model->isHeader(row))
        return kHeaderKey;
    const QString key = m_model->keyAt(row);
    return key.isEmpty() ? kFooterKey : key;
}

// A guess made without building a state or a layout, so it is cheap for rows that were never
// shown; measureHeight gives the real value.
int FeedPostListView::estimatedHeight(int row, int width) const
{
    if (m_model->isHeader(row))
        return headerHeight(width);
    if (!m_model->postAt(row))
        return m_model->footer() == FeedViewState::Footer::LoadingMore ? kLoadingFooter : kHintFooter;
    const FeedPost& post = *m_model->postAt(row);
    // The lower bound also keeps the division for the text lines below away from zero.
    const int content = std::max(80, slotWidth(width) - 2 * (PostCardLayout::outer + PostCardLayout::inner));
    int h = PostCardLayout::inner + 48 + 3 * PostCardLayout::rowSpacing + 1 + 28 + PostCardLayout::inner + 4;
    if (post.subject && !post.subject->isEmpty())
        h += PostCardLayout::rowSpacing + 26;
    // Counts 8 pixels per character and 20 per line: 200 characters on a content width of 400 give
    // 20 * (1 + 4) = 100.
    if (!post.content.isEmpty())
        h += PostCardLayout::rowSpacing + 20 * (1 + int(post.content.size()) * 8 / content);
    // Takes the media to be square, as their real ratio is not known here.
    if (!post.mediaUrls.isEmpty())
        h += PostCardLayout::rowSpacing + content;
    if (!post.attachmentUrls.isEmpty() || (post.attachments && !post.attachments->isEmpty()))
        h += PostCardLayout::rowSpacing + 60;
    return h + spacing;
}

int FeedPostListView::measureHeight(int row, int width)
{
    if (m_model->isHeader(row))
        return headerHeight(width);
    if (!m_model->postAt(row))
        return m_model->footer() == FeedViewState::Footer::LoadingMore ? kLoadingFooter : kHintFooter;
    PostCardLayout* card = cardLayout(row);
    // The spacing added here is the one cardRect takes off again.
    return (card ? card->height() : 200) + spacing;
}

void FeedPostListView::paintRow(QPainter& painter, int row, const QRect& rect)
{
    if (m_model->isHeader(row))
        return; // the header widget shows there
    if (!m_model->postAt(row)) {
        const auto footer = m_model->footer();
        if (footer == FeedViewState::Footer::LoadingMore) {
            painter.setPen(QPen(AppTheme::accent(), 2.5, Qt::SolidLine, Qt::RoundCap));
            const QRectF ring(rect.center().x() - 9, rect.center().y() - 9, 18, 18);
            painter.setRenderHint(QPainter::Antialiasing);
            // Qt counts angles in sixteenths of a degree: the arc starts at twelve o'clock and
            // runs three quarters of the circle counter-clockwise.
            painter.drawArc(ring, 90 * 16, 270 * 16);
        } else if (footer == FeedViewState::Footer::MoreHint) {
            const QString text = QStringLiteral("Weitere Beiträge, wenn du weiter scrollst …");
            const QFont font = Typography::systemFont(12);
            const int textWidth = QFontMetrics(font).horizontalAdvance(text);
            // The icon of 14, a gap of 6 and the text are centred as one block, so the text starts
            // at x + 20.
            const int total = 14 + 6 + textWidth;
            const int x = rect.center().x() - total / 2;
            const QPixmap gear = Icons::pixmap(QStringLiteral("gearshape"), AppTheme::accent(), 14,
                                               painter.device()->devicePixelRatioF());
            painter.drawPixmap(QRect(x, rect.center().y() - 7, 14, 14), gear);
            painter.setFont(font);
            painter.setPen(AppTheme::textSecondary());
            painter.drawText(QRect(x + 20, rect.top(), textWidth + 2, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        }
        return;
    }
    paintCard(painter, m_model->keyAt(row), rect);
}

bool FeedPostListView::isSettled(const PostCardLayout& card) const
{
    // Open comments show avatars that arrive unannounced; a part still on
    // its way shows a spinner.
    if (card.showsComments())
        return false;
    const QList<PostCardLayout::Part> parts = card.parts();
    // A part counts as settled when it has no valid address, has arrived or has failed. A card
    // without parts is settled.
    return std::all_of(parts.begin(), parts.end(), [this](const PostCardLayout::Part& part) {
        return !part.url.isValid() || m_media->find(part.url) || m_media->hasFailed(part.url);
    });
}

void FeedPostListView::paintCard(QPainter& painter, const QString& key, const QRect& row)
{
    PostCardLayout* card = cardLayout(m_model->rowOf(key));
    if (!card)
        return;
    const QRect slot = cardRect(row);
    if (!isSettled(*card)) {
        // A card that still changes is painted directly each time. Its old picture goes, so that
        // it cannot show up again later.
        m_pictures.remove(key);
        card->paint(painter, slot.topLeft());
        return;
    }
    // The picture spans the row's height, so the card's shadow is in it.
    const QRect area(slot.left(), row.top(), card->width(), row.height());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The pixmap is made in device pixels to stay sharp: 400 by 300 at a ratio of 1.5 becomes 600
    // by 450.
    const QSize pixels = (QSizeF(area.size()) * ratio).toSize();
    // cardLayout has just made sure of this entry, so the lookup does not add an empty one.
    const std::shared_ptr<PostCardLayout>& layout = m_layouts[key];
    CardPicture& picture = m_pictures[key];
    const bool dark = AppTheme::isDark();
    const QRgb accent = AppTheme::accent().rgba();
    // The picture holds its layout weakly. A layout replaced after a change no longer matches, so
    // the card is painted again without stateChanged having to reach this place. Size, screen
    // ratio, theme and accent colour are compared because the layout does not tell of them.
    if (picture.layout.lock() != layout || picture.pixmap.size() != pixels
        || picture.pixmap.devicePixelRatio() != ratio || picture.dark != dark || picture.accent != accent) {
        QPixmap pixmap(pixels);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        // Font and render hints are taken over, so that a card looks the same painted directly or
        // through its picture.
        p.setFont(painter.font());
        p.setRenderHints(painter.renderHints());
        // The pixmap starts at the top of the row and the card a little lower, by the half spacing
        // from cardRect.
        card->paint(p, QPoint(0, slot.top() - row.top()));
        p.end();
        picture = CardPicture {layout, std::move(pixmap), dark, accent};
    }
    painter.drawPixmap(area.topLeft(), picture.pixmap);
}

// --- Rows on screen -------------------------------------------------------------------

void FeedPostListView::rowsShown(int first, int last)
{
    QSet<QString> shown;
    for (int row = std::max(0, first); row >= 0 && row <= last; ++row) {
        const QString key = m_model->keyAt(row);
        if (!key.isEmpty())
            shown.insert(key);
    }
    // Comparing with the rows shown before means a card is told once when it comes and once when
    // it goes, and not at each scroll step.
    const QSet<QString> left = m_shown - shown;
    const QSet<QString> came = shown - m_shown;
    m_shown = shown;
    // Pictures are large, so they are kept for visible rows only, while layouts get a wider margin
    // below.
    for (auto it = m_pictures.begin(); it != m_pictures.end();)
        it = shown.contains(it.key()) ? std::next(it) : m_pictures.erase(it);
    for (const QString& key : left)
        m_states->rowLeftView(key);
    for (const QString& key : came) {
        const int row = m_model->rowOf(key);
        if (row < 0)
            continue;
        // Creates the state if it is missing and hands it the current post before it learns that
        // it is visible.
        m_states->state(key, *m_model->postAt(row));
        m_states->rowBecameVisible(key);
    }
    // The heavy parts of the rows on screen, and no others.
    QSet<QUrl> keep;
    for (int row = std::max(0, first); row >= 0 && row <= last; ++row) {
        PostCardLayout* card = cardLayout(row);
        if (!card)
            continue;
        for (const PostCardLayout::Part& part : card->parts()) {
            keep.insert(part.url);
            m_media->request(part.url, part.kind);
        }
        for (const QUrl& url : card->previewUrls())
            LinkPreviewStore::shared().request(url);
    }
    // Runs after the parts of the visible rows are collected, so a medium that two cards share
    // stays if one of them is still shown.
    m_media->keepOnly(keep);
    if (m_media->isLoadingAny())
        m_spinnerTick->start();
    // Layouts are kept for the rows on screen and a few around them.
    QSet<QString> near = shown;
    // Four rows either way, so that scrolling back a little needs no new layouts. Rows beyond the
    // ends add an empty key, which matches no layout.
    for (int row = std::max(0, first - 4); first >= 0 && row <= last + 4; ++row)
        near.insert(m_model->keyAt(row));
    for (auto it = m_layouts.begin(); it != m_layouts.end();)
        it = near.contains(it.key()) ? std::next(it) : m_layouts.erase(it);
    updateLiveParts();
    placeHeader();
}

void FeedPostListView::stateChanged(const QString& key)
{
    // Both are removed before rowChanged, so that a new measurement builds the layout from the
    // changed state and does not find the old one.
    m_layouts.remove(key);
    m_pictures.remove(key);
    const int row = m_model->rowOf(key);
    if (row < 0)
        return;
    rowChanged(row);
    if (m_shown.contains(key)) {
        // The card may show other parts now (a logo read, a page turned).
        if (PostCardLayout* card = cardLayout(row)) {
            for (const PostCardLayout::Part& part : card->parts())
                m_media->request(part.url, part.kind);
        }
    }
    // The live parts were placed by the old layout, so they have to move with the new one.
    if (key == m_live->key() || key == m_hovered)
        updateLiveParts();
}

void FeedPostListView::mediaArrived(const QUrl& url)
{
    Q_UNUSED(url);
    // The address is not traced back to its rows. Repainting the viewport costs little, as settled
    // cards are drawn from their pictures.
    viewport()->update();
}

// --- Pointer ------------------------------------------------------------------------------

void FeedPostListView::updateLiveParts()
{
    // A sheet opened from the card's video is up: the pointer left for it,
    // and the card's parts stay until it closes.
    if (m_live->isInUse())
        return;
    // A card whose field has the focus wins over the one under the pointer, so moving the mouse
    // does not take the field from someone typing.
    const QString key = m_live->hasFocus() ? m_live->key() : m_hovered;
    const int row = key.isEmpty() ? -1 : m_model->rowOf(key);
    InlinePostCardState* state = key.isEmpty() ? nullptr : m_states->find(key);
    if (row < 0 || !state || !m_shown.contains(key)) {
        m_live->detach();
        return;
    }
    PostCardLayout* card = cardLayout(row);
    // The parts are needed just for a comment field or a video page; other cards are fully
    // painted.
    if (!card || (!card->commentFieldRect() && !card->showsVideoPage())) {
        m_live->detach();
        return;
    }
    // Also called when the key has not changed, since scrolling or a new layout moves the card.
    m_live->attach(key, state, *card, cardRect(rowRect(row)).topLeft());
}

void FeedPostListView::pointAt(const QPoint& position)
{
    const int row = rowAt(position);
    const QString key = m_model->keyAt(row);
    if (PostCardLayout* card = row >= 0 ? cardLayout(row) : nullptr) {
        // Layouts know nothing of the list's scroll position: the point is made relative to the
        // card's top left corner before the hit test.
        const PostCardHit hit = card->hitTest(position - cardRect(rowRect(row)).topLeft());
        const bool control = hit.kind != PostCardHit::Kind::None && hit.kind != PostCardHit::Kind::Card;
        viewport()->setCursor(control ? Qt::PointingHandCursor : Qt::ArrowCursor);
    } else {
        viewport()->unsetCursor();
    }
    // The cursor shape can change within a card, so it is set above on each move; the live parts
    // matter only when the card changes.
    if (key == m_hovered)
        return;
    m_hovered = key;
    updateLiveParts();
}

void FeedPostListView::clickAt(const QPoint& position)
{
    const int row = rowAt(position);
    PostCardLayout* card = row >= 0 ? cardLayout(row) : nullptr;
    if (!card)
        return;
    const QString key = m_model->keyAt(row);
    InlinePostCardState* state = m_states->find(key);
    if (!state)
        return;
    const PostCardHit hit = card->hitTest(position - cardRect(rowRect(row)).topLeft());
    if (hit.kind == PostCardHit::Kind::CommentField) {
        // The painted field cannot take the focus. The card is made the hovered one so that
        // updateLiveParts puts the real field there, and then that one is focused.
        m_hovered = key;
        updateLiveParts();
        m_live->focusField();
        return;
    }
    PostCardActions::click(hit, *state, m_states->carousel(key), state->now());
}

void FeedPostListView::mouseMoveEvent(QMouseEvent* event)
{
    pointAt(event->position().toPoint());
    PaintedListView::mouseMoveEvent(event);
}

void FeedPostListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        clickAt(event->position().toPoint());
    PaintedListView::mouseReleaseEvent(event);
}

void FeedPostListView::leaveEvent(QEvent* event)
{
    PaintedListView::leaveEvent(event);
    // Leaving empties the hovered key, but a card whose field has the focus keeps its parts
    // through updateLiveParts.
    m_hovered.clear();
    updateLiveParts();
}

void FeedPostListView::enterEvent(QEnterEvent* event)
{
    PaintedListView::enterEvent(event);
    // Back from a sheet the pointer may stand still over a card.
    pointAt(viewport()->mapFromGlobal(QCursor::pos()));
}

void FeedPostListView::scrollContentsBy(int dx, int dy)
{
    PaintedListView::scrollContentsBy(dx, dy);
    // The header and the live parts are widgets, not painted rows, so they are placed again after
    // the rows have moved.
    placeHeader();
    if (m_live->isAttached())
        updateLiveParts();
}

void FeedPostListView::resizeEvent(QResizeEvent* event)
{
    PaintedListView::resizeEvent(event);
    placeHeader();
}

// --- Header ---------------------------------------------------------------------------------

void FeedPostListView::setHeader(QWidget* header)
{
    if (header == m_header)
        return;
    if (m_header) {
        // The old header is taken out but not deleted: without a parent it belongs to the caller
        // again. Hiding it first keeps it from standing as a window of its own.
        m_header->removeEventFilter(this);
        m_header->hide();
        m_header->setParent(nullptr);
    }
    m_header = header;
    if (header) {
        header->setParent(viewport());
        header->installEventFilter(this);
    }
    m_model->setHasHeader(header != nullptr);
    if (header) {
        // When one header replaces another, setHasHeader sees no change and inserts no row, so the
        // row is told to measure itself again here.
        rowChanged(0);
        placeHeader();
        // show() sends a ShowToParent event, which reaches eventFilter; if the row's height does
        // not fit by then, it is corrected there.
        header->show();
    }
}

int FeedPostListView::headerHeight(int width) const
{
    // isHidden() asks whether the header itself was hidden. A header in a window that is not open
    // yet keeps its height, which isVisible() would deny it.
    if (!m_header || m_header->isHidden())
        return 0;
    return m_header->hasHeightForWidth() ? m_header->heightForWidth(width) : m_header->sizeHint().height();
}

void FeedPostListView::placeHeader()
{
    if (!m_header || !m_model->hasHeader())
        return;
    const QRect rect = rowRect(0);
    // A row of height 0 has no valid rectangle, and the header then keeps its old geometry.
    // Comparing first avoids needless resize and layout events.
    if (rect.isValid() && m_header->geometry() != rect)
        m_header->setGeometry(rect);
}

bool FeedPostListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header && m_model->hasHeader()) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            // The tiles came or went: the first row takes the header's height.
            if (headerHeight(viewport()->width()) != rowRect(0).height()) {
                // The comparison above ends the exchange once the heights match. Placing waits for
                // the event loop, so that it reads the row's rectangle after the change has been
                // taken in.
                rowChanged(0);
                QTimer::singleShot(0, this, [this] { placeHeader(); });
            }
            break;
        default:
            break;
        }
    }
    // The event is watched and not consumed, so the header still handles it.
    return PaintedListView::eventFilter(watched, event);
}
