#pragma once

#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "viewmodels/conversations/MacConversationsState.h"

#include <QObject>

#include <optional>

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
