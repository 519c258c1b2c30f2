#pragma once

// The sheets the conversation list opens to create a group or a channel or
// to find channels, each built for the screen's services and account.

#include "viewmodels/conversations/MacConversationsState.h"

class CreateChannelView;
class CreateGroupView;
class QWidget;

namespace MacSheets {
CreateGroupView* createGroup(const ConversationEnvironment& environment);
CreateChannelView* createChannel(const QString& churchId, const QString& creatorId, const ConversationEnvironment& environment);
QWidget* channelDiscovery(const ConversationEnvironment& environment);
// An empty sheet (a channel sheet without congregation or account).
QWidget* emptySheet();
} // namespace MacSheets
