/*
 * Keeps one card state, and for posts with media one carousel, per key, and passes their signals
 * on under that key. state() creates or updates an entry; the row calls then resume or stop it as
 * it enters or leaves the view, and keepOnly discards the rest. An entry must exist before its row
 * is reported visible, since unknown keys are ignored there.
 */
#include "viewmodels/feed/PostCardStates.h"

#include "viewmodels/feed/FeedMediaCarouselState.h"

#include <QPointer>

PostCardStates::PostCardStates(DatabaseService* service, QObject* parent)
    : QObject(parent)
    , m_service(service)
{
}

PostCardStates::~PostCardStates() = default;

InlinePostCardState& PostCardStates::state(const QString& key, const FeedPost& post)
{
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        // A card on screen resumes at once when setPost returns true; one out of view waits for
        // rowBecameVisible.
        if (it->state->setPost(post) && m_visible.contains(key))
            it->state->resume();
        return *it->state;
    }
    Entry entry;
    entry.state = new InlinePostCardState(post, m_service, {}, {}, this);
    InlinePostCardState* state = entry.state;
    auto changed = [this, key] { emit stateChanged(key); };
    connect(state, &InlinePostCardState::headerChanged, this, changed);
    connect(state, &InlinePostCardState::reactionsChanged, this, changed);
    connect(state, &InlinePostCardState::commentsChanged, this, changed);
    connect(state, &InlinePostCardState::pollChanged, this, [this, key, state] {
        emit stateChanged(key);
        if (state->voteError())
            emit voteFailed(key);
    });
    connect(state, &InlinePostCardState::presentationChanged, this, [this, key] { emit presentationRequested(key); });
    if (!post.mediaUrls.isEmpty()) {
        // Both objects are children of this one and are deleted separately, so the carousel's
        // callbacks check that the card state still exists.
        QPointer<InlinePostCardState> guard(state);
        entry.carousel = new FeedMediaCarouselState(
            post.mediaUrls, [guard](const QString& entry) { if (guard) guard->openMedia(entry); },
            [guard](const QUrl& url, bool isVideo) { if (guard) guard->shareMedia(url, isVideo); }, this);
        connect(entry.carousel, &FeedMediaCarouselState::changed, this, changed);
    }
    // The reference points to the heap object, not into the hash, so later insertions do not
    // invalidate it.
    return *m_entries.insert(key, entry)->state;
}

InlinePostCardState* PostCardStates::find(const QString& key) const
{
    const auto it = m_entries.constFind(key);
    return it == m_entries.constEnd() ? nullptr : it->state;
}

FeedMediaCarouselState* PostCardStates::carousel(const QString& key) const
{
    const auto it = m_entries.constFind(key);
    return it == m_entries.constEnd() ? nullptr : it->carousel;
}

void PostCardStates::rowBecameVisible(const QString& key)
{
    auto it = m_entries.find(key);
    // A repeated report does nothing, so resume() runs once per appearance.
    if (it == m_entries.end() || m_visible.contains(key))
        return;
    m_visible.insert(key);
    it->state->resume();
    if (it->carousel && !it->measuring) {
        // The strip's ratio is measured once per post, when it first shows.
        it->measuring = true;
        it->carousel->calculateAverageAspectRatio();
    }
}

void PostCardStates::rowLeftView(const QString& key)
{
    if (!m_visible.remove(key))
        return;
    if (InlinePostCardState* state = find(key))
        state->disappear();
}

int PostCardStates::activeCommentListeners() const
{
    int count = 0;
    for (const Entry& entry : m_entries)
        count += entry.state->isListeningToComments() ? 1 : 0;
    return count;
}

void PostCardStates::keepOnly(const QSet<QString>& keys)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        m_visible.remove(it.key());
        it->state->disappear();
        // deleteLater leaves the objects alive until control returns to the event loop;
        // disconnecting first keeps them from signalling for a dropped key in the meantime.
        it->state->disconnect(this);
        it->state->deleteLater();
        if (it->carousel) {
            it->carousel->disconnect(this);
            it->carousel->deleteLater();
        }
        it = m_entries.erase(it);
    }
}
