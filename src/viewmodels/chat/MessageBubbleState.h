#pragma once

// Per-message view state of chat bubbles, kept by the message list for as
// long as it holds the row (a bubble is painted, not a live widget), and the
// actions that change it: edits, deletes for everyone and reactions with
// their optimistic display.

#include "core/AppError.h"
#include "models/Message.h"
#include "models/TodoItem.h"
#include "platform/docdb/Client.h"
#include "viewmodels/chat/MessageBubbleRules.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct MessageBubbleState {
    std::optional<QMap<QString, QString>> optimisticReactions;
    bool actionInProgress = false;
    std::optional<QString> actionError;
    QString editText;
    bool showMessageEdit = false;
    qreal replyDrag = 0;
    QList<TodoItem> loadedTodos;
    std::optional<docdb::ListenerRegistration> todoListener;
    // The stored reactions last seen, to notice a change delivered by the list.
    std::optional<QMap<QString, QString>> lastStoredReactions;
    bool reactionsSeen = false;
    // The to-dos as the listener last delivered them, for rolling back.
    QList<TodoItem> deliveredTodos;
    // Raised on every change, so laid-out bubbles know they are stale.
    quint64 generation = 0;
};

// The write behind performAction: DatabaseService::changeMessage's form.
using ChangeMessageWriter = std::function<void(const QString& groupId, const QString& messageId,
                                               const std::optional<QString>& text, bool deleting,
                                               const std::optional<QString>& reaction, bool forceReaction,
                                               std::function<void(const std::optional<AppError>&)> completion)>;

// The state objects of one message list, keyed by message id. Emits
// `stateChanged(messageId)` whenever a bubble must be painted again.
class MessageBubbleStates : public QObject {
    Q_OBJECT
public:
    explicit MessageBubbleStates(QObject* parent = nullptr);
    ~MessageBubbleStates() override;

    // The writer used by performAction; DatabaseService::shared() by default.
    void setWriter(ChangeMessageWriter writer);

    MessageBubbleState& state(const QString& messageId);
    const MessageBubbleState* find(const QString& messageId) const;
    void remove(const QString& messageId);

    // Edit (text), delete for everyone (deleting) or reaction (reaction set;
    // then the call is a reaction whatever else is given). Silently does
    // nothing for a running action, a deleted or pending message, no group,
    // no id, or a reaction on the member's own message.
    void performAction(const Message& message, const MessageBubbleFacts& facts, const std::optional<QString>& text,
                       bool deleting, const std::optional<QString>& reaction, bool forceReaction);

    // The list delivered `message` again: drops the optimistic reactions once
    // the stored ones match them, or on any change while no action runs.
    void messageDelivered(const Message& message);

    // The to-do card of `message` scrolled into view / out of view: one
    // listener per visible card, removed when the row leaves.
    using TodoListenerStart = std::function<docdb::ListenerRegistration(
        const QString& groupId, std::function<void(const QList<TodoItem>&)> onItems)>;
    void setTodoListenerStart(TodoListenerStart start);
    void rowBecameVisible(const Message& message, const MessageBubbleFacts& facts);
    void rowLeftView(const QString& messageId);
    int activeTodoListeners() const;

    // The to-do rows of a card: mark done or open again, volunteer or
    // withdraw, for the signed-in member `userId` (nothing without one).
    // The live copy changes at once; a failed write puts the row back to the
    // last delivered state and sets actionError. Without a resolvable task
    // id, `openTodoList(groupId)` is called instead.
    using TodoWriter = std::function<void(const QString& groupId, const QString& todoId, const QString& userId,
                                          bool value,
                                          std::function<void(const std::optional<AppError>&)> completion)>;
    void setTodoWriters(TodoWriter complete, TodoWriter volunteer);
    void toggleTodoCompletion(const Message& message, const MessageBubbleFacts& facts, int taskIndex,
                              const QString& userId, const std::function<void(const QString&)>& openTodoList);
    void toggleVolunteer(const Message& message, const MessageBubbleFacts& facts, int taskIndex,
                         const QString& userId, const std::function<void(const QString&)>& openTodoList);
    void clearActionError(const QString& messageId);
    // Something the bubble shows beside its message changed (a link preview
    // came): its laid-out bubble and height are stale.
    void invalidate(const QString& messageId);

signals:
    void stateChanged(const QString& messageId);

private:
    QHash<QString, std::shared_ptr<MessageBubbleState>> m_states;
    ChangeMessageWriter m_writer;
    TodoListenerStart m_todoStart;
    TodoWriter m_completeWriter;
    TodoWriter m_volunteerWriter;

    void changed(const QString& messageId);
    void writeTodo(const Message& message, const MessageBubbleFacts& facts, int taskIndex, const QString& userId,
                   const std::function<void(const QString&)>& openTodoList, bool volunteer);
};
