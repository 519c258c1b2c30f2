#pragma once

#include "views/feed/PostCardLayout.h"

#include <QObject>
#include <QPointer>

class FeedMediaCarouselState;
class InlinePostCardState;
class QLineEdit;
class QToolButton;
class QWidget;
class VideoPlayerWithFullscreen;

// The few parts of a painted post card that must be real widgets while the
// member works in the card: the comment field with its send button (while
// the comments are open) and the playing video of the shown media page.
// They live in a host widget (a list's viewport, or the card itself) over
// the painted card and go when the member leaves it; what was typed stays
// in the card's state and is painted again.
class PostCardLiveParts : public QObject {
    Q_OBJECT
public:
    explicit PostCardLiveParts(QWidget* host);
    ~PostCardLiveParts() override;

    // Shows the parts of `state`'s card laid out as `layout` at `origin`
    // (host coordinates), or moves them there.
    void attach(const QString& key, InlinePostCardState* state, const PostCardLayout& layout, const QPoint& origin);
    void detach();
    const QString& key() const { return m_key; }
    bool isAttached() const { return !m_key.isEmpty(); }
    // Whether the member is typing in the card's field.
    bool hasFocus() const;
    void focusField();
    QLineEdit* field() const { return m_field; }
    VideoPlayerWithFullscreen* video() const { return m_video; }
    // Whether a part is in use beyond the card: the video's full-screen
    // sheet is up. The parts then stay as they are until inUseEnded().
    bool isInUse() const;

signals:
    void inUseEnded();

private:
    void syncField();
    // The video goes once control is back in the event loop: it may be the
    // one whose button is being handled right now.
    void dropVideo();

    QWidget* m_host;
    QString m_key;
    QPointer<InlinePostCardState> m_state;
    QLineEdit* m_field = nullptr;
    QToolButton* m_send = nullptr;
    VideoPlayerWithFullscreen* m_video = nullptr;
    QUrl m_videoUrl;
    QMetaObject::Connection m_stateConnection;
};

namespace PostCardActions {

// Does what a click on `hit` of a card does: vote, react, open the palette
// or the comments, send, turn or share a media page, open a link, a PDF, a
// document or a photo. Returns whether the click was on a control.
bool click(const PostCardHit& hit, InlinePostCardState& state, FeedMediaCarouselState* carousel,
           const QDateTime& now = QDateTime::currentDateTime());

// Presents what the card's state asks for (full-screen media, PDF sheet,
// document sheet, share dialog) over `parent`, and clears the request.
void present(QWidget* parent, InlinePostCardState& state);
// The "Umfrage" alert of a failed vote, over `parent`.
void showVoteAlert(QWidget* parent, InlinePostCardState& state);

} // namespace PostCardActions
