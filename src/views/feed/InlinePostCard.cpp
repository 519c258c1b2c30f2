#include "views/feed/InlinePostCard.h"

#include "views/components/LinkPreviewCards.h"
#include "views/feed/FeedMediaCarouselView.h"
#include "views/feed/PostCardLayout.h"
#include "views/feed/PostCardLiveParts.h"
#include "views/feed/PostCardMedia.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

InlinePostCard::InlinePostCard(const FeedPost& post, QWidget* parent)
    : InlinePostCard(post, nullptr, {}, {}, parent)
{
}

InlinePostCard::InlinePostCard(const FeedPost& post, DatabaseService* service, InlinePostCardState::UserProvider user,
                               InlinePostCardState::Clock clock, QWidget* parent)
    : QWidget(parent)
    , m_state(new InlinePostCardState(post, service, std::move(user), std::move(clock), this))
    , m_media(new PostCardMedia(this))
    , m_live(new PostCardLiveParts(this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    if (!post.mediaUrls.isEmpty()) {
        QPointer<InlinePostCardState> state(m_state);
        m_carousel = new FeedMediaCarouselState(
            post.mediaUrls, [state](const QString& entry) { if (state) state->openMedia(entry); },
            [state](const QUrl& url, bool isVideo) { if (state) state->shareMedia(url, isVideo); }, this);
        connect(m_carousel, &FeedMediaCarouselState::changed, this, &InlinePostCard::changed);
    }
    for (auto signal : {&InlinePostCardState::headerChanged, &InlinePostCardState::reactionsChanged,
                        &InlinePostCardState::commentsChanged})
        connect(m_state, signal, this, &InlinePostCard::changed);
    connect(m_state, &InlinePostCardState::pollChanged, this, [this] {
        changed();
        PostCardActions::showVoteAlert(this, *m_state);
    });
    connect(m_state, &InlinePostCardState::presentationChanged, this, [this] { PostCardActions::present(this, *m_state); });
    connect(m_media, &PostCardMedia::arrived, this, qOverload<>(&QWidget::update));
    connect(&LinkPreviewStore::shared(), &LinkPreviewStore::previewChanged, this, [this](const QUrl& url) {
        if (m_layout && m_layout->previewUrls().contains(url))
            changed();
    });
}

InlinePostCard::~InlinePostCard() = default;

PostCardLayout& InlinePostCard::layout()
{
    if (!m_layout) {
        m_layout = std::make_unique<PostCardLayout>(*m_state, m_carousel, m_media, m_state->now());
        m_layout->heightForWidth(std::max(1, width()));
    }
    return *m_layout;
}

int InlinePostCard::heightForWidth(int width) const
{
    auto* self = const_cast<InlinePostCard*>(this);
    PostCardLayout& layout = self->layout();
    return layout.heightForWidth(width);
}

void InlinePostCard::changed()
{
    m_layout.reset();
    updateGeometry();
    if (isVisible()) {
        requestParts();
        placeLiveParts();
    }
    update();
    emit contentChanged();
}

void InlinePostCard::requestParts()
{
    PostCardLayout& card = layout();
    for (const PostCardLayout::Part& part : card.parts())
        m_media->request(part.url, part.kind);
    for (const QUrl& url : card.previewUrls())
        LinkPreviewStore::shared().request(url);
}

void InlinePostCard::placeLiveParts()
{
    PostCardLayout& card = layout();
    card.heightForWidth(width());
    m_live->attach(QStringLiteral("card"), m_state, card, QPoint());
}

void InlinePostCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->appear();
    if (m_carousel && !m_measuring) {
        m_measuring = true;
        m_carousel->calculateAverageAspectRatio();
    }
    requestParts();
    placeLiveParts();
}

void InlinePostCard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_state->disappear();
    m_live->detach();
}

void InlinePostCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        placeLiveParts();
}

void InlinePostCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PostCardLayout& card = layout();
    card.heightForWidth(width());
    card.paint(p);
}

void InlinePostCard::mouseMoveEvent(QMouseEvent* event)
{
    const PostCardHit hit = layout().hitTest(event->position().toPoint());
    const bool control = hit.kind != PostCardHit::Kind::None && hit.kind != PostCardHit::Kind::Card;
    setCursor(control ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void InlinePostCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const PostCardHit hit = layout().hitTest(event->position().toPoint());
    if (hit.kind == PostCardHit::Kind::CommentField)
        m_live->focusField();
    else
        PostCardActions::click(hit, *m_state, m_carousel, m_state->now());
}
