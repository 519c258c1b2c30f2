/*
 * Keeps display state per message id and runs the writes that change it, showing the expected
 * outcome before the database answers. performAction and writeTodo take the same path: check
 * message and group, change the local state, announce it through changed(), then call a
 * replaceable writer whose completion settles or rolls back the display. Stored data comes back in
 * two ways: messageDelivered for reactions, and the listener of a visible card for to-dos.
 * Callbacks that may arrive late hold a weak pointer to the state and a QPointer to the owner, and
 * do nothing once either is gone.
 */
#include "viewmodels/chat/MessageBubbleState.h"

#include "services/DatabaseService.h"
#include "viewmodels/chat/TodoCardRules.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

MessageBubbleStates::MessageBubbleStates(QObject* parent)
    : QObject(parent)
{
    m_writer = [](const QString& groupId, const QString& messageId, const std::optional<QString>& text,
                  bool deleting, const std::optional<QString>& reaction, bool forceReaction,
                  std::function<void(const std::optional<AppError>&)> completion) {
        DatabaseService::shared().changeMessage(groupId, messageId, text, deleting, reaction, forceReaction,
                                                std::move(completion));
    };
    m_completeWriter = [](const QString& groupId, const QString& todoId, const QString& userId, bool done,
                          std::function<void(const std::optional<AppError>&)> completion) {
        auto& db = DatabaseService::shared();
        // Reopening passes no member id on; userId matters only when completing.
        if (done)
            db.completeTodo(groupId, todoId, userId, std::move(completion));
        else
            db.uncompleteTodo(groupId, todoId, std::move(completion));
    };
    m_volunteerWriter = [](const QString& groupId, const QString& todoId, const QString& userId, bool volunteering,
                           std::function<void(const std::optional<AppError>&)> completion) {
        auto& db = DatabaseService::shared();
        db.setTodoVolunteer(groupId, todoId, userId, volunteering, std::move(completion));
    };
    m_todoStart = [](const QString& groupId, std::function<void(const QList<TodoItem>&)> onItems) {
        return DatabaseService::shared().listenToTodos(groupId, std::move(onItems));
    };
}

MessageBubbleStates::~MessageBubbleStates()
{
    for (const auto& state : std::as_const(m_states))
        if (state->todoListener)
            state->todoListener->remove();
}

void MessageBubbleStates::setWriter(ChangeMessageWriter writer)
{
    m_writer = std::move(writer);
}

// Creates the state on first use. The hash stores shared pointers, so the returned reference
// survives a rehash caused by later insertions and stays valid until remove() drops the entry.
MessageBubbleState& MessageBubbleStates::state(const QString& messageId)
{
    auto& slot = m_states[messageId];
    if (!slot)
        slot = std::make_shared<MessageBubbleState>();
    return *slot;
}

const MessageBubbleState* MessageBubbleStates::find(const QString& messageId) const
{
    const auto it = m_states.constFind(messageId);
    return it == m_states.cend() ? nullptr : it->get();
}

// Erasing the entry drops the owning pointer, so the weak pointers held by running writes and
// queued to-do deliveries expire and their results are ignored.
void MessageBubbleStates::remove(const QString& messageId)
{
    const auto it = m_states.find(messageId);
    if (it == m_states.end())
        return;
    if ((*it)->todoListener)
        (*it)->todoListener->remove();
    m_states.erase(it);
}

void MessageBubbleStates::performAction(const Message& message, const MessageBubbleFacts& facts,
                                        const std::optional<QString>& text, bool deleting,
                                        const std::optional<QString>& reaction, bool forceReaction)
{
    if (!message.id)
        return;
    const QString messageId = *message.id;
    MessageBubbleState& s = state(messageId);
    if (s.actionInProgress)
        return;
    if (message.isDeleted.value_or(false) || message.pendingWrites.value_or(false))
        return;
    const std::optional<QString> groupId = MessageBubbleRules::effectiveGroupId(message, facts.chatGroupId);
    if (!groupId)
        return;
    const QMap<QString, QString> before = message.reactions.value_or(QMap<QString, QString>());
    // Records the stored reactions as a baseline before the first action. Without it, the next
    // messageDelivered would count unchanged reactions as a difference and could drop the
    // optimistic map too early.
    if (!s.reactionsSeen) {
        s.reactionsSeen = true;
        s.lastStoredReactions = message.reactions;
    }
    if (reaction) {
        if (facts.isCurrentUser)
            return;
        // Toggles on top of what the bubble currently shows, so a second choice made before the
        // first has come back from storage builds on the first instead of on the outdated stored
        // map.
        s.optimisticReactions = MessageBubbleRules::toggledReactions(
            MessageBubbleRules::effectiveReactions(message, s.optimisticReactions), facts.currentUserId, *reaction,
            forceReaction);
    }
    // Set before the writer runs, because a writer may call its completion at once; setting it
    // afterwards would leave the message locked for further actions.
    s.actionInProgress = true;
    changed(messageId);

    std::weak_ptr<MessageBubbleState> weak = m_states.value(messageId);
    QPointer<MessageBubbleStates> self(this);
    // Only an edit closes the edit view, and only on success; after an error it stays open.
    const bool carriedText = text.has_value() && !reaction;
    m_writer(*groupId, messageId, text, deleting, reaction, forceReaction,
             [weak, self, messageId, before, carriedText](const std::optional<AppError>& error) {
                 const auto st = weak.lock();
                 if (!st || !self)
                     return;
                 st->actionInProgress = false;
                 if (error) {
                     st->optimisticReactions.reset();
                     st->actionError = error->localizedDescription();
                 } else if (carriedText) {
                     st->showMessageEdit = false;
                 }
                 // When the toggles end where the stored map started, no stored change will follow
                 // to clear the optimistic map. Example: nothing stored, a reaction is added and
                 // taken back before any delivery; the optimistic map is empty like `before`, so
                 // it is dropped here.
                 if (st->optimisticReactions && *st->optimisticReactions == before)
                     st->optimisticReactions.reset();
                 self->changed(messageId);
             });
}

void MessageBubbleStates::messageDelivered(const Message& message)
{
    if (!message.id)
        return;
    const auto it = m_states.constFind(*message.id);
    if (it == m_states.cend())
        return;
    MessageBubbleState& s = **it;
    const bool differs = !s.reactionsSeen || s.lastStoredReactions != message.reactions;
    s.reactionsSeen = true;
    s.lastStoredReactions = message.reactions;
    if (!differs || !s.optimisticReactions)
        return;
    // While a write runs, a delivery caused by another member must not wipe the member's own
    // pending choice, so only an exact match ends the optimistic display. With no write running,
    // any difference means storage has moved on and wins.
    if (!s.actionInProgress || message.reactions == s.optimisticReactions) {
        s.optimisticReactions.reset();
        changed(*message.id);
    }
}

void MessageBubbleStates::setTodoListenerStart(TodoListenerStart start)
{
    m_todoStart = std::move(start);
}

void MessageBubbleStates::rowBecameVisible(const Message& message, const MessageBubbleFacts& facts)
{
    if (!message.id || MessageBubbleRules::contentKind(message) != BubbleContentKind::Todo)
        return;
    MessageBubbleState& s = state(*message.id);
    if (s.todoListener)
        return;
    const std::optional<QString> groupId = MessageBubbleRules::effectiveGroupId(message, facts.chatGroupId);
    if (!groupId)
        return;
    const QString messageId = *message.id;
    const TodoListNotification notice = *message.todoListNotification;
    std::weak_ptr<MessageBubbleState> weak = m_states.value(messageId);
    QPointer<MessageBubbleStates> self(this);
    s.todoListener = m_todoStart(*groupId, [weak, self, messageId, notice](const QList<TodoItem>& items) {
        const QList<TodoItem> matched = TodoCardRules::filterTodos(items, notice);
        QTimer::singleShot(0, self.data(), [weak, self, messageId, matched] {
            const auto st = weak.lock();
            if (!st || !self)
                return;
            st->loadedTodos = matched;
            st->deliveredTodos = matched;
            self->changed(messageId);
        });
    });
}

// Clears the registration so that rowBecameVisible can start a new one. The loaded to-dos stay,
// and the card has its last content when it scrolls back in.
void MessageBubbleStates::rowLeftView(const QString& messageId)
{
    const auto it = m_states.constFind(messageId);
    if (it == m_states.cend() || !(*it)->todoListener)
        return;
    (*it)->todoListener->remove();
    (*it)->todoListener.reset();
}

int MessageBubbleStates::activeTodoListeners() const
{
    int n = 0;
    for (const auto& s : m_states)
        n += s->todoListener ? 1 : 0;
    return n;
}

// Never creates a state, but emits even when none exists. The generation rises first, so a slot
// reading it during the signal already sees the new value.
void MessageBubbleStates::changed(const QString& messageId)
{
    const auto it = m_states.constFind(messageId);
    if (it != m_states.cend())
        ++(*it)->generation;
    emit stateChanged(messageId);
}

// Unlike changed(), creates the state if needed, so the raised generation is recorded even for a
// message nobody has acted on yet.
void MessageBubbleStates::invalidate(const QString& messageId)
{
    if (messageId.isEmpty())
        return;
    ++state(messageId).generation;
    emit stateChanged(messageId);
}

// Emits only if an error was set, so repeated calls cause no repaint.
void MessageBubbleStates::clearActionError(const QString& messageId)
{
    const auto it = m_states.constFind(messageId);
    if (it == m_states.cend() || !(*it)->actionError)
        return;
    (*it)->actionError.reset();
    changed(messageId);
}

void MessageBubbleStates::setTodoWriters(TodoWriter complete, TodoWriter volunteer)
{
    m_completeWriter = std::move(complete);
    m_volunteerWriter = std::move(volunteer);
}

void MessageBubbleStates::toggleTodoCompletion(const Message& message, const MessageBubbleFacts& facts,
                                               int taskIndex, const QString& userId,
                                               const std::function<void(const QString&)>& openTodoList)
{
    writeTodo(message, facts, taskIndex, userId, openTodoList, false);
}

void MessageBubbleStates::toggleVolunteer(const Message& message, const MessageBubbleFacts& facts, int taskIndex,
                                          const QString& userId,
                                          const std::function<void(const QString&)>& openTodoList)
{
    writeTodo(message, facts, taskIndex, userId, openTodoList, true);
}

void MessageBubbleStates::writeTodo(const Message& message, const MessageBubbleFacts& facts, int taskIndex,
                                    const QString& userId, const std::function<void(const QString&)>& openTodoList,
                                    bool volunteer)
{
    if (!message.id || !message.todoListNotification)
        return;
    const std::optional<QString> groupId = MessageBubbleRules::effectiveGroupId(message, facts.chatGroupId);
    if (!groupId)
        return;
    MessageBubbleState& s = state(*message.id);
    // taskIndex counts rows of this computed list, not entries of loadedTodos, so the card must
    // take its rows from the same function for a tap to hit the right task.
    const QList<TodoNotificationTask> tasks = TodoCardRules::displayedTasks(s.loadedTodos, *message.todoListNotification);
    if (taskIndex < 0 || taskIndex >= tasks.size())
        return;
    const TodoNotificationTask& task = tasks[taskIndex];
    const std::optional<QString> todoId = TodoCardRules::resolveTodoId(task, s.loadedTodos);
    if (!todoId || todoId->isEmpty()) {
        if (openTodoList)
            openTodoList(*groupId);
        return;
    }
    // Checked only after the id is resolved, so opening the to-do list also works with nobody
    // signed in.
    if (userId.isEmpty()) {
        qWarning().noquote() << QStringLiteral("⚠️ Aufgabe nicht geändert: niemand angemeldet");
        return;
    }
    bool value = false;
    if (volunteer) {
        const QStringList volunteers = task.volunteerUserIds.value_or(QStringList());
        const bool mine = volunteers.contains(userId);
        // The new value is the opposite of the current membership. With volunteers a and b, a tap
        // by b sends false and leaves a; a tap by c sends true and gives a, b, c.
        value = !mine;
        QStringList next = volunteers;
        if (mine)
            next.removeAll(userId);
        else
            next.append(userId);
        for (TodoItem& item : s.loadedTodos)
            if (item.id == todoId) {
                item.volunteerUserIds = next;
                break;
            }
    } else {
        // A missing isCompleted counts as open, so the first tap sends true.
        value = !task.isCompleted.value_or(false);
        for (TodoItem& item : s.loadedTodos)
            if (item.id == todoId) {
                item.isCompleted = value;
                break;
            }
    }
    const QString messageId = *message.id;
    changed(messageId);
    std::weak_ptr<MessageBubbleState> weak = m_states.value(messageId);
    QPointer<MessageBubbleStates> self(this);
    const TodoWriter& writer = volunteer ? m_volunteerWriter : m_completeWriter;
    writer(*groupId, *todoId, userId, value, [weak, self, messageId](const std::optional<AppError>& error) {
        const auto st = weak.lock();
        if (!st || !self || !error)
            return;
        // Only the listener writes deliveredTodos, which makes it the last confirmed list. The
        // whole list is restored, not just the tapped row. On success nothing happens here; the
        // next delivery brings the stored values.
        st->loadedTodos = st->deliveredTodos;
        st->actionError = error->localizedDescription();
        self->changed(messageId);
    });
}
