#pragma once

#include "models/FeedPost.h"
#include "viewmodels/feed/InlinePostCardState.h"

#include <QHash>
#include <QObject>
#include <QSet>

class DatabaseService;
class FeedMediaCarouselState;

// The state of the painted post cards of one list, keyed by post id, for as
// long as the list holds the post: optimistic reactions and votes, the
// comment draft, open comments and palette, the carousel's page. A row is
// painted, not a widget, so this state outlives rows scrolling away and
// coming back, a pointer moving across a card, and a model reset.
//
// Listeners follow the rows on screen: a card's comment listener starts
// when its row becomes visible and stops when the row leaves. The first
// appearance of a card is a full one (reactions and poll from the post);
// a later one takes reactions and poll from the post again only when the
// list handed a newer copy of it meanwhile.
class PostCardStates : public QObject {
    Q_OBJECT
public:
    explicit PostCardStates(DatabaseService* service = nullptr, QObject* parent = nullptr);
    ~PostCardStates() override;

    // The card state of `key`, made on first use; a newer copy of the post
    // is handed to an existing state.
    InlinePostCardState& state(const QString& key, const FeedPost& post);
    InlinePostCardState* find(const QString& key) const;
    // The carousel of a post with media (nullptr otherwise).
    FeedMediaCarouselState* carousel(const QString& key) const;

    void rowBecameVisible(const QString& key);
    void rowLeftView(const QString& key);
    bool isVisible(const QString& key) const { return m_visible.contains(key); }
    // Comment listeners running now.
    int activeCommentListeners() const;

    // Drops the state of posts no longer listed.
    void keepOnly(const QSet<QString>& keys);

signals:
    // Something the card shows changed: its layout is stale.
    void stateChanged(const QString& key);
    // The card asks to present a viewer or sheet (InlinePostCardState's
    // active fields), or a vote failed.
    void presentationRequested(const QString& key);
    void voteFailed(const QString& key);

private:
    struct Entry {
        InlinePostCardState* state = nullptr;
        FeedMediaCarouselState* carousel = nullptr;
        bool measuring = false;
    };
    DatabaseService* m_service;
    QHash<QString, Entry> m_entries;
    QSet<QString> m_visible;
};
