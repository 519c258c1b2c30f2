/*
 * Saves and loads a congregation's events as one list through CacheFiles; both directions take
 * their path from eventsFile, so a list is found again under the id it was saved with.
 */
#include "cache/EventCacheStore.h"

#include "cache/CacheFiles.h"

namespace {

std::optional<QString> eventsFile(const QString& churchId)
{
    // The last argument is the log text for a path that cannot be made.
    return CacheFiles::documentFile(QStringLiteral("events_"), { churchId },
                                    QStringLiteral("⚠ EventCache: Fehler beim Pfad: "));
}

} // namespace

EventCacheStore& EventCacheStore::shared()
{
    static EventCacheStore store;
    return store;
}

void EventCacheStore::saveEvents(const QList<Event>& events, const QString& churchId)
{
    CacheFiles::saveList(eventsFile(churchId), events, QStringLiteral("⚠ EventCache: Fehler beim Speichern: "));
}

QList<Event> EventCacheStore::loadEvents(const QString& churchId)
{
    return CacheFiles::loadList<Event>(eventsFile(churchId),
                                       QStringLiteral("⚠ EventCache: Fehler beim Laden: "));
}
