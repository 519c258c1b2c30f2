#pragma once

// What the conversation list shows for a selected channel: it looks up the
// channel's chat group, adds the member to it when missing (without waiting
// for the write) and then shows the chat room; a spinner while it looks,
// an error when there is no chat group.

#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "viewmodels/conversations/MacConversationsState.h"
#include "viewmodels/groups/LazyChannelChatState.h"

#include <QObject>
#include <QWidget>

#include <optional>

struct ChatRoomContext;
class QLabel;
class QStackedWidget;

// The chat room's services and account, taken from the screen's.
ChatRoomContext conversationRoomContext(const ConversationEnvironment& environment);

class LazyChannelChatView : public QWidget {
    Q_OBJECT
public:
    explicit LazyChannelChatView(const Channel& channel, ConversationEnvironment environment = {},
                                 QWidget* parent = nullptr);

    LazyChannelChatState& state() { return *m_state; }
    // The chat room once it shows; null before.
    QWidget* room() const { return m_room; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    LazyChannelChatState* m_state;
    ConversationEnvironment m_env;
    QStackedWidget* m_stack;
    QLabel* m_errorLabel;
    QWidget* m_room = nullptr;
    QString m_roomGroupId;
};
