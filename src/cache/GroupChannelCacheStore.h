#pragma once

#include "models/Channel.h"
#include "models/ChatGroup.h"

#include <QList>
#include <QString>

// The member's chat groups ("cache_groups_<userId>.json") and the channels of
// a congregation ("cache_channels_<churchId>.json").
class GroupChannelCacheStore {
public:
    static GroupChannelCacheStore& shared();

    void saveGroups(const QList<ChatGroup>& groups, const QString& userId);
    QList<ChatGroup> loadGroups(const QString& userId);
    void saveChannels(const QList<Channel>& channels, const QString& churchId);
    QList<Channel> loadChannels(const QString& churchId);
};
