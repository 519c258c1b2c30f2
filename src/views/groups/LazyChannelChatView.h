#pragma once

// What the conversation list shows for a selected channel: it looks up the
// channel's chat group, adds the member to it when missing (without waiting
// for the write) and then shows the chat room; a spinner while it looks,
// an error when there is no chat group.

#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "viewmodels/conversations/MacConversationsState.h"

#include <QObject>
#include <QWidget>

#include <optional>

struct ChatRoomContext;
class QLabel;
class QStackedWidget;

// The chat room's services and account, taken from the screen's.
ChatRoomContext conversationRoomContext(const ConversationEnvironment& environment);

class LazyChannelChatState : public QObject {
    Q_OBJECT
public:
    LazyChannelChatState(Channel channel, ConversationEnvironment environment, QObject* parent = nullptr);

    const Channel& channel() const { return m_channel; }
    const std::optional<ChatGroup>& chatGroup() const { return m_chatGroup; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    // The text of the error state.
    QString errorText() const;

    // Runs each time the view comes on screen; keeps what it shows until
    // the new answer arrives.
    void loadChannelGroup();

signals:
    void changed();

private:
    Channel m_channel;
    ConversationEnvironment m_env;
    std::optional<ChatGroup> m_chatGroup;
    bool m_loading = true;
    std::optional<QString> m_error;
};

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
