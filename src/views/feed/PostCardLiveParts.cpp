/*
 * Places live widgets over a painted post card and turns hits on that card into changes of its
 * state. The first half keeps one comment field, one send button and at most one video player,
 * which attach() creates, moves or hides to match a layout and detach() withdraws. Text flows both
 * ways: typing goes into the state, and the state's change signal comes back through syncField().
 * The second half has no data of its own: click() records a request in the state or carousel, and
 * present() later reads such requests, clears them and opens the matching viewer.
 */
#include "views/feed/PostCardLiveParts.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkOpener.h"
#include "viewmodels/feed/FeedMediaCarouselState.h"
#include "viewmodels/feed/InlinePostCardState.h"
#include "views/feed/DocumentViewer.h"
#include "views/feed/FeedMediaCarouselView.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/InlineVideoViews.h"
#include "views/feed/MediaViewer.h"
#include "views/feed/ShareSheet.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QToolButton>

// The host is the parent of this object as well as of the widgets made in attach(), so they are
// all destroyed with it.
PostCardLiveParts::PostCardLiveParts(QWidget* host)
    : QObject(host)
    , m_host(host)
{
}

PostCardLiveParts::~PostCardLiveParts() = default;

bool PostCardLiveParts::hasFocus() const { return m_field && m_field->isVisible() && m_field->hasFocus(); }

void PostCardLiveParts::focusField()
{
    // The field may exist but be hidden, after a card whose comments are closed. The mouse reason
    // keeps the line edit from selecting the whole draft, as it does when focus comes by the Tab
    // key.
    if (m_field && m_field->isVisible())
        m_field->setFocus(Qt::MouseFocusReason);
}

// Can be called again for the same card after every relayout or scroll: the same key and state
// keep the widgets and the running video, and only their geometry and contents are brought up to
// date.
void PostCardLiveParts::attach(const QString& key, InlinePostCardState* state, const PostCardLayout& layout,
                               const QPoint& origin)
{
    // Another card, or a new state under the same key, starts from nothing: the old signal
    // connection is cut and the old video dropped before the new card takes over.
    if (key != m_key || state != m_state)
        detach();
    m_key = key;
    // True once per attached state, since detach() has set m_state to null; repeated calls for the
    // same card therefore don't stack up connections.
    if (m_state != state) {
        m_state = state;
        m_stateConnection = connect(state, &InlinePostCardState::commentsChanged, this, &PostCardLiveParts::syncField);
    }
    // The comment field and its send button, while the comments are open.
    if (const auto field = layout.commentFieldRect()) {
        // Field and button are made once and reused for later cards. Their handlers read m_state
        // when they fire, so they act on the card attached at that moment and do nothing after
        // detach().
        if (!m_field) {
            m_field = new QLineEdit(m_host);
            m_field->setPlaceholderText(QStringLiteral("Kommentar hinzufügen..."));
            m_field->setFont(Typography::systemFont(14));
            m_field->setAccessibleName(QStringLiteral("Kommentar"));
            m_field->setStyleSheet(
                QStringLiteral("QLineEdit { border-radius: 19px; padding: 0 16px; background: %1; color: %2; border: none; }")
                    .arg(AppTheme::surface().name(), AppTheme::textDark().name()));
            // textEdited fires for the member's own edits but not for setText(), so text written
            // by syncField() is not sent back to the state.
            connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
                if (m_state)
                    m_state->setNewCommentText(text);
            });
            m_send = new QToolButton(m_host);
            m_send->setIcon(Icons::icon(QStringLiteral("location.fill"), Qt::black));
            m_send->setAccessibleName(QStringLiteral("Senden"));
            m_send->setCursor(Qt::PointingHandCursor);
            m_send->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 18px; border: none; }"
                                                 "QToolButton:disabled { background: %2; }")
                                      .arg(AppTheme::accent().name(),
                                           AppTheme::withOpacity(AppTheme::accent(), 0.4).name(QColor::HexArgb)));
            connect(m_send, &QToolButton::clicked, this, [this] {
                if (m_state)
                    m_state->sendComment();
            });
        }
        m_field->setGeometry(field->translated(origin));
        m_send->setGeometry(layout.sendButtonRect()->translated(origin));
        // Filled before it is shown, so a reused field doesn't appear with the previous card's
        // draft.
        syncField();
        m_field->show();
        m_send->show();
    } else if (m_field) {
        m_field->hide();
        m_send->hide();
    }
    // The shown page's video plays while the member is in the card. It
    // fills the page as its still picture does, under the strip's counter,
    // share button and page buttons.
    const auto pager = layout.pagerRect();
    const auto page = layout.shownPageUrl();
    if (pager && page && layout.showsVideoPage()) {
        // The player is replaced only when the page's address changes; otherwise playback goes on
        // while the widget is moved.
        if (!m_video || m_videoUrl != *page) {
            dropVideo();
            m_video = new VideoPlayerWithFullscreen(*page, m_host);
            m_video->setFillsFrame(true);
            m_videoUrl = *page;
            connect(m_video, &VideoPlayerWithFullscreen::fullscreenClosed, this, &PostCardLiveParts::inUseEnded);
        }
        // The overlay runs at paint time, long after this call, so it holds guarded pointers and
        // draws nothing once the carousel or the player is gone.
        QPointer<const FeedMediaCarouselState> carousel(layout.carousel());
        QPointer<VideoPlayerWithFullscreen> video(m_video);
        m_video->setOverlay([carousel, video](QPainter& painter, const QRect& rect) {
            if (carousel && video)
                FeedMediaCarouselView::paintOverlay(painter, *carousel, rect, video->devicePixelRatioF());
        });
        m_video->setGeometry(pager->translated(origin));
        m_video->show();
    } else {
        dropVideo();
    }
}

bool PostCardLiveParts::isInUse() const { return m_video && m_video->showsFullscreen(); }

void PostCardLiveParts::dropVideo()
{
    if (!m_video)
        return;
    // Disconnected first, so a player waiting for its deletion can no longer emit inUseEnded()
    // through this object.
    m_video->disconnect(this);
    m_video->hide();
    m_video->deleteLater();
    m_video = nullptr;
    m_videoUrl = QUrl();
}

void PostCardLiveParts::detach()
{
    m_key.clear();
    disconnect(m_stateConnection);
    m_state = nullptr;
    if (m_field) {
        // The field goes; what was typed stays in the card's state.
        m_field->hide();
        m_send->hide();
    }
    dropVideo();
}

void PostCardLiveParts::syncField()
{
    if (!m_state || !m_field)
        return;
    // setText() moves the cursor to the end, so equal text is left alone; otherwise a change
    // signal during typing would throw the cursor out of the middle of a word.
    if (m_field->text() != m_state->newCommentText())
        m_field->setText(m_state->newCommentText());
    m_send->setEnabled(m_state->canSendComment());
}

// --- Actions ------------------------------------------------------------------------

bool PostCardActions::click(const PostCardHit& hit, InlinePostCardState& state, FeedMediaCarouselState* carousel,
                            const QDateTime& now)
{
    using Kind = PostCardHit::Kind;
    switch (hit.kind) {
    case Kind::None:
    case Kind::Card:
    case Kind::CommentField:
        return false;
    case Kind::Link: LinkOpener::open(hit.url); return true;
    case Kind::PollOption:
        // A vote after the poll's end is ignored, yet the click still counts as one on a control.
        if (!state.pollViewModel().hasEnded(now))
            state.castFeedVote(hit.key);
        return true;
    case Kind::MediaPage:
        if (carousel)
            carousel->tap(hit.index);
        return true;
    case Kind::MediaShare:
        if (carousel)
            carousel->share();
        return true;
    case Kind::MediaNext:
    case Kind::MediaPrevious:
        // From page index 2, next asks for 3 and previous for 1.
        if (carousel)
            carousel->setCurrentIndex(carousel->currentIndex() + (hit.kind == Kind::MediaNext ? 1 : -1));
        return true;
    case Kind::Pdf: {
        // The attachment is read from the state at click time, not from the copy the layout was
        // built with.
        const PostAttachmentSlot slot = state.attachmentSlot();
        state.openPdf(slot.url, slot.fileName);
        return true;
    }
    case Kind::Document: {
        const PostAttachmentSlot slot = state.attachmentSlot();
        state.openDocument(slot.url, slot.fileName);
        return true;
    }
    case Kind::PaletteEmoji: state.selectEmoji(hit.key); return true;
    case Kind::ReactionButton: state.toggleEmojiPicker(); return true;
    case Kind::CommentsButton: state.toggleComments(); return true;
    case Kind::SendButton: state.sendComment(); return true;
    }
    return false;
}

// Each request is copied, then cleared, then presented, so another call finds it gone and doesn't
// open the same viewer twice.
void PostCardActions::present(QWidget* parent, InlinePostCardState& state)
{
    if (const auto media = state.activeMediaUrl()) {
        const QUrl url(*media);
        if (InlinePostCardState::isVideoUrl(*media)) {
            state.closeMedia();
            presentFullscreenVideo(parent, url);
        } else {
            // The post's pictures page full screen, starting at the one clicked.
            QList<QUrl> pictures;
            // Index among the pictures, not among all media: with a picture, a video and a second
            // picture, clicking the last gives start 1, not 2. If an address occurs twice, the
            // later position wins.
            int start = 0;
            for (const QString& entry : state.post().mediaUrls) {
                if (InlinePostCardState::isVideoUrl(entry))
                    continue;
                if (entry == *media)
                    start = int(pictures.size());
                pictures << QUrl(entry);
            }
            // Without any picture in the post's own list, the requested one is shown alone, at
            // start 0.
            if (pictures.isEmpty())
                pictures << url;
            state.closeMedia();
            presentFullscreenImages(parent, pictures, start);
        }
    }
    if (const auto pdf = state.activePdfUrl()) {
        const QString name = state.activePdfName().value_or(QString());
        const QString url = *pdf;
        state.closePdf();
        presentMediaViewer(parent, url, name);
    }
    if (const auto doc = state.activeDocUrl()) {
        const QString name = state.activeDocName().value_or(QString());
        const QString url = *doc;
        state.closeDocument();
        presentDocumentViewer(parent, url, name);
    }
    if (state.showShareSheet()) {
        const QList<PostShareItem> items = state.shareItems();
        state.closeShareSheet();
        // The request is cleared even when there is nothing to share; otherwise the first item
        // alone is offered.
        if (!items.isEmpty()) {
            const PostShareItem& item = items.first();
            (new ShareSheet({item.filePath, item.image, item.sourceUrl}, parent))->open();
        }
    }
}

void PostCardActions::showVoteAlert(QWidget* parent, InlinePostCardState& state)
{
    const auto error = state.voteError();
    if (!error)
        return;
    // open() returns at once, so the alert lives on the heap and deletes itself on closing. The
    // state may be gone by then, hence the guard.
    auto* alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Umfrage"), *error, QMessageBox::Ok, parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<InlinePostCardState> guard(&state);
    QObject::connect(alert, &QMessageBox::finished, parent, [guard] {
        if (guard && guard->voteError())
            guard->clearVoteError();
    });
    // Under a hidden parent the alert is discarded unopened, and the error stays set in the state.
    if (parent->isVisible())
        alert->open();
    else
        delete alert;
}
