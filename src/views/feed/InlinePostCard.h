#pragma once

#include "models/FeedPost.h"
#include "views/feed/InlinePostCardState.h"

#include <QPixmap>
#include <QWidget>

class FeedPollView;
class QLineEdit;
class QToolButton;
class QLabel;
class QVBoxLayout;

// The card of one feed post: header (logo with channel badge, name, time),
// subject, text with link previews, poll, photos and videos, the first
// attachment, the reaction bar with its palette and the comments. State and
// actions live in InlinePostCardState; this widget only shows them and
// presents the viewers (full-screen media, PDF sheet, document sheet, share
// dialog, vote alert).
//
// In the feed's list: the card is a widget of its own, so the list's
// delegate keeps one card per post that is on screen (not per row of the
// model), asks `heightForWidth(width)` for the row's size hint and paints
// `snapshot(width)`, a cached rendering that the card renews after
// `contentChanged()`; the row the member points at or clicks gets the live
// card as its editor (QAbstractItemView::openPersistentEditor), so taps,
// the comment field and the carousel work there. The card starts its reads
// and its comment listener when it is shown (or `appear()` is called) and
// stops the listener when hidden.
class InlinePostCard : public QWidget {
    Q_OBJECT
public:
    explicit InlinePostCard(const FeedPost& post, QWidget* parent = nullptr);
    // With the state's collaborators (tests and the gallery).
    InlinePostCard(const FeedPost& post, DatabaseService* service, InlinePostCardState::UserProvider user,
                   InlinePostCardState::Clock clock = {}, QWidget* parent = nullptr);

    InlinePostCardState& state() { return *m_state; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {560, heightForWidth(560)}; }

    // The card drawn at `width`, for delegates; kept until the content
    // changes or the width differs.
    QPixmap snapshot(int width);
    // Starts the reads and the comment listener without showing the card.
    void appear();

signals:
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refreshReactions();
    void refreshComments();
    void refreshPoll();
    void present();
    void changed();

    InlinePostCardState* m_state;
    QVBoxLayout* m_stack = nullptr;
    QWidget* m_header = nullptr;
    FeedPollView* m_poll = nullptr;
    QWidget* m_palette = nullptr;
    QList<QToolButton*> m_paletteButtons;
    QWidget* m_reactionButton = nullptr;
    QToolButton* m_commentsButton = nullptr;
    QWidget* m_commentSection = nullptr;
    QWidget* m_commentList = nullptr;
    QLineEdit* m_commentInput = nullptr;
    QToolButton* m_sendButton = nullptr;
    QLabel* m_commentError = nullptr;
    QPixmap m_snapshot;
    bool m_appeared = false;
};
