#include "views/chat/ChatRoomView.h"

#include "cache/FeedMediaCacheStore.h"
#include "core/utilities/TextDetection.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomViewParts.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/chat/MessageBubble.h"
#include "views/chat/MessageBubbleController.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/LinkPreviewCards.h"
#include "views/components/PaintedListView.h"
#include "views/feed/PdfPreviewCard.h"

#include <QMenu>
#include <QScrollBar>
#include <QTimer>

namespace {

// Visits the rows from the one under the viewport's top edge (`probe` pixels
// below it) down to the last that starts inside the viewport.
template <typename Visit>
void visitRowsOnScreen(const PaintedListView& list, int rowCount, int probe, Visit&& visit)
{
    const QRect viewport = list.viewport()->rect();
    int first = list.rowAt(QPoint(viewport.center().x(), viewport.top() + probe));
    if (first < 0)
        first = 0;
    for (int row = first; row < rowCount; ++row) {
        const QRect rect = list.rowRect(row);
        if (rect.top() > viewport.bottom())
            break;
        visit(row, rect, viewport);
    }
}

} // namespace

void ChatRoomView::refreshMessages()
{
    refreshBubbleFacts();
    const int before = m_model->rowCount();
    m_model->applyChanges(m_state->viewModel());
    // A jump made before these rows came is made now. Otherwise straight to
    // the newest before anything is painted: the rows above it then keep
    // their estimated heights until they are scrolled to.
    const bool jumped = makeOwedJump();
    if (!jumped && m_model->rowCount() != before && m_model->rowCount() > 0 && m_state->shouldFollowNewMessages()
             && m_list->isVisible())
        scrollToLatest(false);
    m_forwardButton->setEnabled(m_state->canForwardSelection());
    m_deleteButton->setEnabled(m_state->canDeleteSelection());
}

// --- List ----------------------------------------------------------------------------------------

QSet<QString> ChatRoomView::visibleIds() const
{
    QSet<QString> ids;
    if (!m_list->isVisible())
        return ids;
    visitRowsOnScreen(*m_list, m_model->rowCount(), 1, [&](int row, const QRect& rect, const QRect& viewport) {
        const QRect shown = rect.intersected(viewport);
        if (rect.height() > 0 && shown.height() * 2 >= rect.height()) {
            if (const Message* message = m_model->messageAt(row); message && message->id)
                ids.insert(*message->id);
        }
    });
    return ids;
}

void ChatRoomView::updateVisibility()
{
    QScrollBar* bar = m_list->verticalScrollBar();
    m_state->setNearLatestMessage(bar->maximum() - bar->value() < 100);
    if (m_state->roomIsVisible())
        m_state->setVisibleMessageIds(visibleIds());
    updateShownRows();
}

void ChatRoomView::updateShownRows(bool onScreen)
{
    QSet<QString> shown;
    QHash<QString, int> rows;
    if (onScreen && m_list->isVisible() && m_model->rowCount() > 0) {
        visitRowsOnScreen(*m_list, m_model->rowCount(), 0, [&](int row, const QRect& rect, const QRect& viewport) {
            if (!rect.intersects(viewport))
                return;
            if (const Message* message = m_model->messageAt(row); message && message->id) {
                shown.insert(*message->id);
                rows.insert(*message->id, row);
            }
        });
    }
    for (const QString& id : std::as_const(m_shownIds))
        if (!shown.contains(id))
            m_bubbleStates->rowLeftView(id);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (m_shownIds.contains(it.key()))
            continue;
        const Message& message = *m_model->messageAt(it.value());
        m_bubbleStates->rowBecameVisible(message, m_delegate->factsForRow(it.value()));
        loadPictures(message);
        loadLinkPreviews(message);
    }
    m_shownIds = shown;
}

void ChatRoomView::loadPictures(const Message& message)
{
    // Bubbles paint only pictures already in the cache; the rows on screen
    // fetch theirs (from our own storage only) and paint again when they come.
    QList<QUrl> urls;
    for (const QString& text : message.mediaUrls.value_or(QStringList()))
        if (!FeedMediaCacheStore::isVideoURL(text))
            urls << QUrl(text);
    if (message.chatEvent && message.chatEvent->imageUrl)
        urls << QUrl(*message.chatEvent->imageUrl);
    // The first pages of attached PDFs (from our own storage only) for their
    // preview cards.
    for (const QString& text : message.attachmentUrls.value_or(QStringList())) {
        const QString address = MessageBubble::pdfCardAddress(text);
        const QUrl url(address);
        if (address.isEmpty() || m_loadingPictures.contains(url) || PdfPreviewCard::memoryThumbnail(address)
            || !MessageBubbleRules::mayLoadMedia(address, MessageBubbleRules::storageBaseUrl()))
            continue;
        m_loadingPictures.insert(url);
        PdfPreviewCard::loadThumbnail(address, this, [this, url](const QImage&) {
            m_loadingPictures.remove(url);
            m_list->viewport()->update();
        });
        m_list->viewport()->update();
    }
    for (const QUrl& url : std::as_const(urls)) {
        if (m_loadingPictures.contains(url) || !MessageBubbleRules::mayLoadMedia(url.toString(),
                                                                                 MessageBubbleRules::storageBaseUrl()))
            continue;
        if (RemoteImageSource::shared().cachedImage(url))
            continue;
        m_loadingPictures.insert(url);
        RemoteImageSource::shared().download(url, this, [this, url](const RemoteImageSource::Download& result) {
            m_loadingPictures.remove(url);
            if (!result.image)
                return;
            RemoteImageSource::shared().saveImage(*result.image, url);
            m_list->viewport()->update();
        });
    }
}

void ChatRoomView::loadLinkPreviews(const Message& message)
{
    // Only messages that show their text get cards; the store fetches in the
    // background and says when a preview came (linkPreviewChanged).
    if (!message.text || message.text->isEmpty()
        || MessageBubbleRules::contentKind(message) != BubbleContentKind::Regular)
        return;
    for (const QUrl& url : TextDetection::previewUrls(*message.text))
        LinkPreviewStore::shared().request(url);
}

void ChatRoomView::linkPreviewChanged(const QUrl& url)
{
    // The rows that show a card for `url` get a new layout: once taller when
    // the card appears, repainted when its picture comes.
    const QString host = url.host();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const Message* message = m_model->messageAt(row);
        if (!message || !message->id || !message->text || !message->text->contains(host, Qt::CaseInsensitive))
            continue;
        if (TextDetection::previewUrls(*message->text).contains(url))
            m_bubbleStates->invalidate(*message->id);
    }
}

void ChatRoomView::scrollToLatest(bool animated)
{
    Q_UNUSED(animated);
    if (m_model->rowCount() == 0)
        return;
    m_list->scrollToEnd();
    updateVisibility();
}

void ChatRoomView::jumpToMessage(const QString& messageId)
{
    m_state->loadMessagesAround(messageId);
    m_scroll.jumpToMessage(messageId);
    makeOwedJump();
}

void ChatRoomView::jumpToLatest()
{
    m_scroll.jumpToLatest();
    makeOwedJump();
}

bool ChatRoomView::makeOwedJump()
{
    const std::optional<RoomScrollIntent::Jump> jump = m_scroll.owed();
    if (!jump)
        return false;
    // A hidden list has no height to scroll in: the jump waits for the show.
    if (!m_list->isVisible())
        return true;
    if (jump->toLatest) {
        if (m_model->rowCount() == 0)
            return true;
        m_scroll.settle();
        scrollToLatest(false);
        return true;
    }
    const QString messageId = jump->messageId;
    const int row = m_model->rowForId(messageId);
    if (row < 0 && m_model->rowCount() == 0)
        return true;
    m_scroll.settle();
    if (row < 0) {
        // The room's messages are there without this one: nothing to show.
        qCInfo(lcChatRoomView) << "jump to a message the room does not hold:" << messageId;
        return false;
    }
    // Heights around the target measured first, so it lands where it is shown.
    m_list->measureRows(row - 20, row + 20);
    m_list->scrollToRow(row, PaintedListView::ScrollHint::PositionAtCenter);
    m_model->setHighlightedId(messageId);
    QTimer::singleShot(m_state->reduceMotion() ? 600 : 1200, this, [this, messageId] {
        if (m_model)
            m_model->setHighlightedId(QString());
    });
    updateVisibility();
    return true;
}

void ChatRoomView::showRowMenu(const QPoint& position)
{
    QPointF local;
    const int row = bubbleRowAt(position, &local);
    const Message* message = m_model->messageAt(row);
    if (!message || m_state->isSelectingMessages())
        return;
    QPointF origin;
    MessageBubble* bubble = m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin);
    if (!bubble || bubble->hitTest(local).kind == BubbleHit::Kind::None)
        return;
    QMenu* menu = m_bubbleController->buildMenu(*message, m_delegate->factsForRow(row), this);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}
