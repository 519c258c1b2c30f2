#pragma once

#include "models/Event.h"

#include <QList>
#include <QString>

// The events of a congregation, in "events_<churchId>.json".
class EventCacheStore {
public:
    static EventCacheStore& shared();

    void saveEvents(const QList<Event>& events, const QString& churchId);
    QList<Event> loadEvents(const QString& churchId);
};
