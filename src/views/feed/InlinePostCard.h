#pragma once

#include "models/FeedPost.h"
#include "viewmodels/feed/InlinePostCardState.h"

#include <QWidget>

#include <memory>

class FeedMediaCarouselState;
class PostCardLayout;
class PostCardLiveParts;
class PostCardMedia;

// The card of one feed post on its own (the notifications sheet's post
// page, the gallery): header (logo with channel badge, name, time),
// subject, text with link previews, poll, photos and videos, the first
// attachment, the reaction bar with its palette and the comments. State and
// actions live in InlinePostCardState; the card is painted and hit-tested
// by PostCardLayout, as the feed's list paints its cards, with the comment
// field and a playing video as the only live widgets (PostCardLiveParts).
// It starts its reads and its comment listener when shown and stops the
// listener when hidden.
class InlinePostCard : public QWidget {
    Q_OBJECT
public:
    explicit InlinePostCard(const FeedPost& post, QWidget* parent = nullptr);
    // With the state's collaborators (tests and the gallery).
    InlinePostCard(const FeedPost& post, DatabaseService* service, InlinePostCardState::UserProvider user,
                   InlinePostCardState::Clock clock = {}, QWidget* parent = nullptr);
    ~InlinePostCard() override;

    InlinePostCardState& state() { return *m_state; }
    PostCardMedia& media() { return *m_media; }
    // The card's layout at its current width.
    PostCardLayout& layout();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {560, heightForWidth(560)}; }

signals:
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void changed();
    void placeLiveParts();
    void requestParts();

    InlinePostCardState* m_state;
    FeedMediaCarouselState* m_carousel = nullptr;
    PostCardMedia* m_media;
    PostCardLiveParts* m_live;
    mutable std::unique_ptr<PostCardLayout> m_layout;
    bool m_measuring = false;
};
