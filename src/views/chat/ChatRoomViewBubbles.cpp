/*
 * Joins the message bubbles in the list to the room: it gives the delegate the facts it draws
 * from, hands the bubble controller its callbacks, turns raw mouse events into clicks and reply
 * drags, and opens the dialogs that follow. A click goes from handleListInput through a hit test
 * to the controller, which answers through the callbacks and signals wired in
 * wireBubbleController. Changes to a message's view state come back through
 * MessageBubbleStates::stateChanged, which updates the row and may raise an error box. Content
 * widgets are shown through presentDialog, which owns them from then on.
 */
#include "views/chat/ChatRoomView.h"

#include "core/theme/DesktopLayout.h"
#include "core/utilities/LinkOpener.h"
#include "services/DatabaseService.h"
#include "views/chat/AttachmentOpener.h"
#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/chat/MessageBubbleController.h"
#include "views/chat/MessageSheets.h"
#include "views/chat/PollVotesDetailView.h"
#include "views/chat/ReactionPickerView.h"
#include "views/components/AddToCalendarButton.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/LinkPreviewCards.h"
#include "views/components/PaintedListView.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

// --- Bubbles ------------------------------------------------------------------------------------

void ChatRoomView::refreshBubbleFacts()
{
    // Collects the facts afresh from the state and passes them on only if they differ from the
    // delegate's, so a call that finds nothing new costs no redraw. Without a current group,
    // receiptMemberIds keeps its default.
    MessageBubbleFacts facts;
    facts.chatGroupId = m_state->groupId();
    facts.isDirect = m_state->isDirect();
    facts.currentUserId = m_state->uid();
    facts.memberNames = m_state->effectiveMemberNames();
    facts.memberAvatars = m_state->effectiveMemberAvatars();
    if (const std::optional<ChatGroup> group = m_state->currentGroup())
        facts.receiptMemberIds = group->memberIds;
    // A room the member cannot write to offers no reply (menu or drag).
    MessageBubbleCallbacks& callbacks = m_bubbleController->callbacks;
    // Locking sets the handler to null, so it is built again once the lock is lifted; an existing
    // handler stays as it is. This has to happen before withCallbacks is called on the same
    // controller.
    if (m_state->isChatLocked())
        callbacks.onReply = nullptr;
    else if (!callbacks.onReply)
        callbacks.onReply = [this](const MessageReply& reply) { m_state->startReply(reply); };
    // The delegate stores the facts as withCallbacks returns them, so the comparison has to use
    // that form too.
    facts = m_bubbleController->withCallbacks(facts);
    if (facts == m_delegate->roomFacts())
        return;
    // The room facts are not tied to one row, so a change invalidates the whole list.
    m_delegate->setRoomFacts(facts);
    m_list->invalidateAll();
}

// Connects the bubble states to the database service and the controller to this view. Call it once
// per view: the connections are not unique, so a second call would make each signal run its slots
// twice, opening two dialogs for one request. The reply callback is left out here because
// refreshBubbleFacts sets it according to the lock.
void ChatRoomView::wireBubbleController()
{
    // The lambdas below hold this service by reference and not through the view, so it has to stay
    // alive for as long as the bubble states may call them.
    DatabaseService& service = m_state->databaseService();
    m_bubbleStates->setWriter([&service](const QString& groupId, const QString& messageId,
                                         const std::optional<QString>& text, bool deleting,
                                         const std::optional<QString>& reaction, bool forceReaction,
                                         std::function<void(const std::optional<AppError>&)> completion) {
        service.changeMessage(groupId, messageId, text, deleting, reaction, forceReaction, std::move(completion));
    });
    // Whatever listenToTodos returns is handed back to the bubble states, so the listener is
    // theirs to manage and not this view's.
    m_bubbleStates->setTodoListenerStart(
        [&service](const QString& groupId, std::function<void(const QList<TodoItem>&)> onItems) {
            return service.listenToTodos(groupId, std::move(onItems));
        });
    m_bubbleStates->setTodoWriters(
        [&service](const QString& groupId, const QString& todoId, const QString& userId, bool done,
                   std::function<void(const std::optional<AppError>&)> completion) {
            // Ticking off records who did it, while taking the tick back needs only the to-do
            // itself, so userId is unused in that branch.
            if (done)
                service.completeTodo(groupId, todoId, userId, std::move(completion));
            else
                service.uncompleteTodo(groupId, todoId, std::move(completion));
        },
        [&service](const QString& groupId, const QString& todoId, const QString& userId, bool volunteering,
                   std::function<void(const std::optional<AppError>&)> completion) {
            service.setTodoVolunteer(groupId, todoId, userId, volunteering, std::move(completion));
        });

    // A reference, not a copy: the assignments below change the controller's own callbacks.
    MessageBubbleCallbacks& c = m_bubbleController->callbacks;
    c.onJumpToMessage = [this](const QString& id) { jumpToMessage(id); };
    c.onSelectMessage = [this](const Message& message) { m_state->selectMessage(message); };
    c.onDeleteForMe = [this](const Message& message) { m_state->deleteForMe(message); };
    c.onVoteInPoll = [this](const Message& message, const QString& option) { m_state->voteInPoll(message, option); };
    c.onOpenEventDetail = [this](const ChatEventDetailInfo& info) {
        auto* sheet = new ChatEventDetailSheet(info);
        presentDialog(sheet, QStringLiteral("Ereignis"), 520, 620);
    };
    // An event that yields no calendar entry is passed over silently.
    c.addToCalendar = [this](const ChatEventDetailInfo& info) {
        if (const auto entry = ChatEventRules::calendarEntry(info))
            ::addToCalendar(*entry, this);
    };
    // The id is ignored: the sheet opened is the room's whole to-do list, not a single entry.
    c.onOpenTodoDetail = [this](const QString&) { m_state->openSheet(ChatRoomSheet::todoList); };
    c.openGallery = [this](const QList<QUrl>& photos, int start) {
        auto* gallery = new ChatImageGalleryView(photos, start);
        presentDialog(gallery, QStringLiteral("Fotos"), 900, 700);
    };
    // Attachments do not pass through presentDialog, so the check for m_presentsSheets has to be
    // made here and in openAttachment.
    c.openMedia = [this](const QUrl& url, ChatMediaKind kind) {
        if (m_presentsSheets)
            openChatAttachment(this, url, QString(), kind);
    };
    c.openAttachment = [this](const ChatAttachmentItem& item) {
        if (m_presentsSheets)
            openChatAttachment(this, QUrl(item.urlString), item.fileName, ChatMediaKind::File);
    };
    c.openForward = [this](const Message& message) { m_state->forwardMessage(message); };
    c.openSenderProfile = [this](const QString& userId, const QString& name, const std::optional<QString>& avatar) {
        m_state->openSenderProfile(userId, name, avatar);
    };
    c.openLink = [](const QUrl& url) { LinkOpener::open(url); };

    connect(&LinkPreviewStore::shared(), &LinkPreviewStore::previewChanged, this, &ChatRoomView::linkPreviewChanged);
    // The row can be -1 when the message is not in the model. There is nothing to redraw then, but
    // an error is still reported.
    connect(m_bubbleStates, &MessageBubbleStates::stateChanged, this, [this](const QString& id) {
        const int row = m_model->rowForId(id);
        if (row >= 0)
            m_list->rowChanged(row);
        showActionError(id);
    });
    // Facts for the message's own row are preferred. A message without an id, or one the model
    // does not hold, falls back to the facts of the room.
    connect(m_bubbleController, &MessageBubbleController::messageInfoRequested, this, [this](const Message& message) {
        const int row = message.id ? m_model->rowForId(*message.id) : -1;
        auto* sheet = new MessageInfoSheet(message, row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts());
        presentDialog(sheet, QStringLiteral("Nachrichteninfo"), 520, 620);
    });
    connect(m_bubbleController, &MessageBubbleController::editRequested, this, &ChatRoomView::openEditSheet);
    connect(m_bubbleController, &MessageBubbleController::deleteConfirmationRequested, this,
            &ChatRoomView::confirmDelete);
    // The picker gets a plain callback instead of a Qt connection, so nothing disconnects it when
    // the view goes; the QPointer check does that job. Message and facts are copied, so the
    // reaction applies to what was on screen when the picker opened, even if the list changes
    // meanwhile.
    connect(m_bubbleController, &MessageBubbleController::reactionPickerRequested, this, [this](const Message& message) {
        const int row = message.id ? m_model->rowForId(*message.id) : -1;
        const MessageBubbleFacts facts = row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts();
        QPointer<ChatRoomView> self(this);
        auto* picker = new ReactionPickerView(facts.currentUserId, [self, message, facts](const QString& emoji) {
            if (self)
                self->m_bubbleController->react(message, facts, emoji);
        });
        presentDialog(picker, QStringLiteral("Reaktion"), 520, 720);
    });
    connect(m_bubbleController, &MessageBubbleController::pollVotesRequested, this,
            [this](const QString& groupId, const QString& messageId, const std::optional<Poll>& poll,
                   const std::optional<QMap<QString, QString>>& names) {
                // The room's own group, whatever the message names.
                Q_UNUSED(groupId);
                auto* votes = new PollVotesDetailView(m_state->groupId(), messageId, poll, names);
                presentDialog(votes, QStringLiteral("Stimmen"), 520, 640);
            });
}

// Returns the row whose bubble the position belongs to, or -1 when there is no row or the row has
// no bubble. On success local receives the position relative to the bubble's origin: a point at
// (120, 340) with the origin at (100, 300) gives (20, 40). On failure local is left untouched.
int ChatRoomView::bubbleRowAt(const QPoint& position, QPointF* local) const
{
    const int row = m_list->rowAt(position);
    if (row < 0)
        return -1;
    QPointF origin;
    if (!m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin))
        return -1;
    if (local)
        *local = QPointF(position) - origin;
    return row;
}

// Returns true when an event is used up here and false when the list should handle it too. A left
// press stores the row and the point, moves may turn it into a drag, and the release decides
// between drag end, selection toggle and click.
bool ChatRoomView::handleListInput(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ContextMenu: {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        showRowMenu(menuEvent->pos());
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A press outside the bubbles stores -1, which makes the moves and the release that follow
        // do nothing here.
        m_pressRow = bubbleRowAt(mouse->position().toPoint(), nullptr);
        m_pressPos = mouse->position().toPoint();
        m_dragging = false;
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressRow < 0 || !(mouse->buttons() & Qt::LeftButton) || m_state->isSelectingMessages())
            return false;
        const QPoint d = mouse->position().toPoint() - m_pressPos;
        // The distance is measured in a straight line from the press, so 3 pixels across and 4
        // down count as 5. Once begun, the drag lasts even if the pointer returns inside the
        // minimum distance, so the controller also hears of the way back.
        if (!m_dragging && std::hypot(d.x(), d.y()) >= MessageBubbleRules::replyDragMinimumDistance)
            m_dragging = true;
        if (m_dragging) {
            if (const Message* message = m_model->messageAt(m_pressRow))
                m_bubbleController->dragChanged(*message, m_delegate->factsForRow(m_pressRow), d.x(), d.y());
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The row is copied and cleared before the early returns, so a finished press cannot leak
        // into later moves.
        const int row = m_pressRow;
        m_pressRow = -1;
        if (mouse->button() != Qt::LeftButton || row < 0)
            return false;
        const Message* message = m_model->messageAt(row);
        if (!message)
            return false;
        if (m_dragging) {
            m_dragging = false;
            const QPoint d = mouse->position().toPoint() - m_pressPos;
            m_bubbleController->dragEnded(*message, m_delegate->factsForRow(row), d.x(), d.y());
            return true;
        }
        // In selection mode the release toggles the pressed message and never reaches the bubble's
        // own links or buttons.
        if (m_state->isSelectingMessages()) {
            m_state->toggleMessageSelection(*message);
            return true;
        }
        QPointF local;
        // A click counts only if it ends on the bubble of the row where it began; sliding off to
        // another row cancels it.
        if (bubbleRowAt(mouse->position().toPoint(), &local) != row)
            return false;
        QPointF origin;
        MessageBubble* bubble = m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin);
        const BubbleHit hit = bubble ? bubble->hitTest(local) : BubbleHit {};
        // A click on the bare bubble or beside its parts also ends text editing, while a hit on
        // one of its active parts leaves the focus alone.
        if (hit.kind == BubbleHit::Kind::None || hit.kind == BubbleHit::Kind::Bubble)
            emit m_state->endEditingRequested();
        if (bubble)
            m_bubbleController->click(*bubble, hit);
        return false;
    }
    // Qt sends this in place of the second press. The first release has already set m_pressRow to
    // -1, so the release after a double click is not taken for another click.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_state->isSelectingMessages())
            return true;
        QPointF local;
        const int row = bubbleRowAt(mouse->position().toPoint(), &local);
        if (row < 0)
            return false;
        QPointF origin;
        if (MessageBubble* bubble = m_delegate->bubbleForRow(row, m_list->rowRect(row), &origin))
            m_bubbleController->doubleClick(*bubble, bubble->hitTest(local));
        return true;
    }
    default:
        return false;
    }
}

// Shows a message's failed action in a box, at most one per message at a time. While the edit
// sheet is open it stays silent, because openEditSheet puts the same error into the sheet.
void ChatRoomView::showActionError(const QString& messageId)
{
    const MessageBubbleState* state = m_bubbleStates->find(messageId);
    if (!state || !state->actionError || state->showMessageEdit || m_errorShownFor.contains(messageId)
        || !m_presentsSheets)
        return;
    m_errorShownFor.insert(messageId);
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Aktion nicht möglich"), *state->actionError,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Taking the id out of the set lets a later failure of the same message open a box again.
    connect(box, &QMessageBox::finished, this, [this, messageId] {
        m_errorShownFor.remove(messageId);
        m_bubbleStates->clearActionError(messageId);
    });
    box->open();
}

// Takes ownership of content in either case: it is deleted at once when sheets are off, otherwise
// it becomes a child of the dialog and goes with it. A caller that uses the widget afterwards
// needs a guarded pointer, as openEditSheet has. The dialog is opened without blocking, so this
// returns while it is still showing.
void ChatRoomView::presentDialog(QWidget* content, const QString& title, int width, int height)
{
    if (!m_presentsSheets) {
        delete content;
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    applyDesktopSheetSize(dialog, width, height);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(dialog);
    layout->addWidget(content, 1);
    endsSheet(content, dialog);
    dialog->open();
}

// The content is known only as a QWidget, so its signals are looked up by name at run time.
// Checking first avoids Qt's warning about connecting a signal that does not exist.
void ChatRoomView::endsSheet(QWidget* content, QDialog* dialog)
{
    // The sheets end themselves through one of these.
    if (content->metaObject()->indexOfSignal("done()") >= 0)
        connect(content, SIGNAL(done()), dialog, SLOT(accept()));
    if (content->metaObject()->indexOfSignal("closeRequested()") >= 0)
        connect(content, SIGNAL(closeRequested()), dialog, SLOT(accept()));
}

void ChatRoomView::openEditSheet(const Message& message)
{
    if (!message.id)
        return;
    const int row = m_model->rowForId(*message.id);
    const MessageBubbleFacts facts = row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts();
    auto* sheet = new MessageEditSheet(message.text.value_or(QString()));
    const QString id = *message.id;
    // With sheets off, presentDialog deletes the sheet before returning, which sets this pointer
    // to null.
    QPointer<MessageEditSheet> guard(sheet);
    // Saving does not close the sheet. It stays open until the state handler below sees that the
    // edit is over.
    connect(sheet, &MessageEditSheet::saveRequested, this, [this, message, facts](const QString& text) {
        m_bubbleController->saveEdit(message, facts, text);
    });
    connect(m_bubbleStates, &MessageBubbleStates::stateChanged, sheet, [this, guard, id](const QString& changed) {
        if (changed != id || !guard)
            return;
        const MessageBubbleState* state = m_bubbleStates->find(id);
        if (!state)
            return;
        guard->setBusy(state->actionInProgress);
        guard->setError(state->actionError);
        // Both flags must be off: a running write keeps the sheet open and busy, and an edit still
        // marked as shown keeps it open with its error. The window is the dialog that
        // presentDialog put around the sheet.
        if (!state->showMessageEdit && !state->actionInProgress && guard->window())
            guard->window()->close();
    });
    connect(sheet, &MessageEditSheet::cancelRequested, sheet, [this, guard, id] {
        // Writing the flag directly emits no stateChanged, so the handler above does not run and
        // the window is closed here.
        if (MessageBubbleState* state = const_cast<MessageBubbleState*>(m_bubbleStates->find(id)))
            state->showMessageEdit = false;
        if (guard && guard->window())
            guard->window()->close();
    });
    presentDialog(sheet, QStringLiteral("Nachricht bearbeiten"), 520, 360);
    // The text field takes the typing (its proxy), not "Abbrechen".
    if (guard)
        guard->setFocus(Qt::OtherFocusReason);
}

void ChatRoomView::confirmDelete(const Message& message)
{
    if (!m_presentsSheets || !message.id)
        return;
    const int row = m_model->rowForId(*message.id);
    const MessageBubbleFacts facts = row >= 0 ? m_delegate->factsForRow(row) : m_delegate->roomFacts();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Nachricht löschen"),
                                MessageBubbleController::deleteQuestion(facts), QMessageBox::NoButton, this);
    // Keeps Qt from guessing the format, so text that looks like markup is shown as typed.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Each choice is both the button's label and the value given to chooseDelete. The cancel label
    // must match the text compared here, or it would become a deleting button. As the default
    // button, cancel also takes the Enter key.
    for (const QString& choice : m_bubbleController->deleteChoices(message, facts)) {
        const bool cancel = choice == QStringLiteral("Abbrechen");
        QPushButton* button = box->addButton(choice, cancel ? QMessageBox::RejectRole : QMessageBox::DestructiveRole);
        if (cancel)
            box->setDefaultButton(button);
        else
            connect(button, &QPushButton::clicked, this,
                    [this, message, facts, choice] { m_bubbleController->chooseDelete(message, facts, choice); });
    }
    box->open();
}
