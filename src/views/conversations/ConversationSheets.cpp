/*
 * Plain factories: each function returns a new sheet without giving it a parent, so the caller
 * must parent or delete it; groups and channels keep their concrete type, through which the caller
 * reaches the view's state.
 */
#include "views/conversations/ConversationSheets.h"

#include "views/groups/ChannelDiscoveryView.h"
#include "views/groups/CreateChannelView.h"
#include "views/groups/CreateGroupView.h"

#include <QDialog>

QWidget* MacSheets::emptySheet()
{
    return new QDialog;
}

CreateGroupView* MacSheets::createGroup(const ConversationEnvironment& environment)
{
    return new CreateGroupView(environment);
}

CreateChannelView* MacSheets::createChannel(const QString& churchId, const QString& creatorId,
                                            const ConversationEnvironment& environment)
{
    return new CreateChannelView(churchId, creatorId, environment);
}

QWidget* MacSheets::channelDiscovery(const ConversationEnvironment& environment)
{
    return new ChannelDiscoveryView(environment);
}
