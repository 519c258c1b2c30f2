/*
 * Merges database events and feed events into one list for one congregation and member. A start
 * shows the cached list, then registers three listeners whose deliveries are queued to this
 * object's thread; the handlers update the native events, joined channels or imported events, and
 * publish() merges them, emits and saves. The congregation document also starts an import run,
 * which loads the rooms once and then reads the feeds one after another. Two things mark work as
 * outdated: m_identity, renewed at every stop, and m_importTask, which points to the current run.
 */
#include "viewmodels/calendar/CalendarViewModel.h"

#include "cache/EventCacheStore.h"
#include "cache/UserDefaults.h"
#include "services/AuthBackend.h"
#include "services/DatabaseService.h"
#include "services/ICSParser.h"
#include "services/PermissionManager.h"

#include <QDebug>

#include <algorithm>

// One feed import: the addresses still to read and what they need. Deleting
// it aborts the download in flight.
struct CalendarViewModel::ImportRun : QObject {
    QStringList urls;
    // Index of the next address to read. It moves on before the download starts, so a failed feed
    // is not tried again within the run.
    qsizetype next = 0;
    QString churchId;
    QString key;
    // Filled once before the first feed is read; stays empty when the room query fails.
    QList<ChurchRoom> rooms;
};

CalendarViewModel::CalendarViewModel(DatabaseService* dbService, docdb::Database* db,
                                     std::function<QString()> currentUid, QObject* parent)
    : QObject(parent)
    , m_dbService(dbService)
    , m_db(db)
    , m_currentUid(currentUid ? std::move(currentUid)
                              : std::function<QString()>([] { return AuthBackend::shared()->currentUid(); }))
{
}

// The run is a child object and would otherwise be deleted only by the QObject base destructor,
// after the members here are gone.
CalendarViewModel::~CalendarViewModel()
{
    for (docdb::ListenerRegistration& registration : m_listeners)
        registration.remove();
    cancelImport();
}

DatabaseService& CalendarViewModel::dbService()
{
    return m_dbService ? *m_dbService : DatabaseService::shared();
}

docdb::Database& CalendarViewModel::db()
{
    // An explicitly given database wins, then the one of the given service, then the default
    // instance.
    if (m_db)
        return *m_db;
    return m_dbService ? m_dbService->db() : docdb::Database::instance();
}

QString CalendarViewModel::calendarKey(const QString& churchId, const QString& uid)
{
    return churchId + QLatin1Char('_') + uid;
}

QString CalendarViewModel::channelSettingKey(const QString& calendarKey)
{
    return QStringLiteral("calendarChannels_") + calendarKey;
}

// Only native events are filtered by channel. Because the imported ones are appended last and the
// sort is stable, a native event comes before a feed event with the same start.
QList<Event> CalendarViewModel::visibleEvents(const QList<Event>& native, const QStringList& joinedChannels,
                                              const QList<Event>& imported)
{
    QList<Event> visible;
    visible.reserve(native.size() + imported.size());
    for (const Event& event : native) {
        if (!event.channelId || event.channelId->isEmpty() || joinedChannels.contains(*event.channelId))
            visible.append(event);
    }
    visible.append(imported);
    std::stable_sort(visible.begin(), visible.end(),
                     [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
    return visible;
}

QStringList CalendarViewModel::feedAddresses(const docdb::Map& church)
{
    QStringList raw;
    const auto many = church.find(QStringLiteral("icsUrls"));
    std::optional<QStringList> list;
    if (many != church.end())
        list = many->second.asStringList();
    // Once a list was read, even an empty one, the single address is not consulted. For example, "
    // a " and "" in the list give just "a". Duplicates are kept.
    if (list) {
        raw = *list;
    } else {
        const auto one = church.find(QStringLiteral("icsUrl"));
        raw << (one != church.end() && one->second.isString() ? one->second.toString() : QString());
    }
    QStringList addresses;
    for (const QString& address : raw) {
        const QString trimmed = address.trimmed();
        if (!trimmed.isEmpty())
            addresses << trimmed;
    }
    return addresses;
}

void CalendarViewModel::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

// Deleting the run clears the QPointers to it at once, so callbacks still holding one find it null
// and return.
void CalendarViewModel::cancelImport()
{
    if (m_importTask)
        delete m_importTask.data();
    m_importTask.clear();
}

void CalendarViewModel::stopListening()
{
    // Deliveries already waiting in the event loop cannot be recalled by remove(). They carry the
    // old identity and are dropped when they compare it with the new one.
    m_identity = QUuid::createUuid();
    for (docdb::ListenerRegistration& registration : m_listeners)
        registration.remove();
    m_listeners.clear();
    cancelImport();
    // Without this reset, the next run would take an unchanged address list as already imported
    // and never read the feeds.
    m_importURLs.reset();
}

// The order matters: stop first, so that the token taken below is the new identity, then restore
// the cached state, and register listeners last, so that their deliveries meet restored lists.
void CalendarViewModel::startListeningToEvents(const QString& churchId)
{
    stopListening();
    const QString uid = m_currentUid();
    // Without a signed-in account there is no profile to listen to and no cache key, so the list
    // is emptied and no listener is registered.
    if (uid.isEmpty()) {
        m_events.clear();
        emit eventsChanged();
        return;
    }
    const QUuid token = m_identity;
    // The key holds the member as well as the congregation, because the saved list depends on the
    // channels that member has joined.
    const QString key = calendarKey(churchId, uid);
    setErrorMessage(std::nullopt);

    QList<Event> cached = EventCacheStore::shared().loadEvents(key);
    std::stable_sort(cached.begin(), cached.end(),
                     [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
    m_events = cached;
    emit eventsChanged();
    m_nativeEvents.clear();
    m_importedEvents.clear();
    // The cache holds one merged list. It is split again so that a later delivery of native events
    // replaces just those and the cached feed events survive the next publish().
    for (const Event& event : cached)
        (event.isImported.value_or(false) ? m_importedEvents : m_nativeEvents).append(event);
    // The channels saved by the last profile delivery bridge the time until the profile arrives;
    // with none, an earlier events delivery would hide the events of joined channels.
    m_joinedChannels = UserDefaults::stringList(channelSettingKey(key)).value_or(QStringList());

    QPointer<CalendarViewModel> self(this);
    m_listeners << db().collection(QStringLiteral("profiles")).document(uid).addSnapshotListener(
        [self, token, key](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // An error or an empty profile leaves the restored channels in force instead of hiding
            // their events.
            if (error || snapshot.data().empty())
                return;
            const docdb::Map data = snapshot.data();
            QMetaObject::invokeMethod(self, [self, token, key, data] {
                // Checked inside the queued call, not before it, since a stop can happen while the
                // call is waiting.
                if (self && self->m_identity == token)
                    self->profileArrived(data, key);
            }, Qt::QueuedConnection);
        });

    m_listeners << db().collection(QStringLiteral("events"))
                       .whereEqualTo(QStringLiteral("churchId"), churchId)
                       .addSnapshotListener(docdb::MetadataChanges::Include,
                                            [self, token, key](const docdb::QuerySnapshot& snapshot,
                                                               const std::optional<docdb::Error>& error) {
                                                QMetaObject::invokeMethod(self, [self, token, key, snapshot, error] {
                                                    if (!self || self->m_identity != token)
                                                        return;
                                                    // The error is only reported; the list shown so far
                                                    // stays.
                                                    if (error) {
                                                        self->setErrorMessage(
                                                            DatabaseService::databaseError(*error).localizedDescription());
                                                        return;
                                                    }
                                                    self->eventsArrived(snapshot, key);
                                                }, Qt::QueuedConnection);
                                            });

    // With metadata changes: after an offline start, the server's
    // confirmation of an unchanged document still starts the import.
    m_listeners << db().collection(QStringLiteral("churches")).document(churchId).addSnapshotListener(
        docdb::MetadataChanges::Include,
        [self, token, key, churchId](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error || snapshot.data().empty())
                return;
            const QStringList urls = feedAddresses(snapshot.data());
            const bool fromCache = snapshot.metadata().isFromCache;
            QMetaObject::invokeMethod(self, [self, token, key, churchId, urls, fromCache] {
                if (self && self->m_identity == token)
                    self->churchArrived(urls, fromCache, churchId, key);
            }, Qt::QueuedConnection);
        });
}

void CalendarViewModel::profileArrived(const docdb::Map& data, const QString& key)
{
    // A profile without a readable channel list counts as having joined none, which leaves only
    // native events without a channel visible.
    const auto channels = data.find(QStringLiteral("joinedChannelIds"));
    m_joinedChannels = channels != data.end() ? channels->second.asStringList().value_or(QStringList()) : QStringList();
    UserDefaults::setValue(channelSettingKey(key), m_joinedChannels);
    m_canImportBookings = PermissionManager::decide(data, dbService().now()).rights.canReserveRooms;
    // The channel filter may have changed, so the list is merged again even though no event did.
    publish(key);
}

void CalendarViewModel::eventsArrived(const docdb::QuerySnapshot& snapshot, const QString& key)
{
    // After an offline start the local database may know no events while the event cache has
    // restored some; that empty answer must not blank the list. An empty answer from the server
    // passes this check and does clear the native events.
    if (snapshot.metadata().isFromCache && snapshot.isEmpty() && !m_nativeEvents.isEmpty())
        return;
    QList<Event> native;
    for (const docdb::DocumentSnapshot& document : snapshot.documents()) {
        // Documents that cannot be read as an event are left out without failing the whole
        // delivery.
        if (auto event = Event::fromDocument(document.id(), document.data()))
            native.append(*event);
    }
    m_nativeEvents = native;
    publish(key);
}

void CalendarViewModel::churchArrived(const QStringList& urls, bool fromCache, const QString& churchId,
                                      const QString& key)
{
    // The listener also fires for mere metadata changes; the feeds are read again only when the
    // addresses differ from those of this run's last import.
    if (m_importURLs && *m_importURLs == urls)
        return;
    // With feed events already on show, a cached document does not start an import. m_importURLs
    // stays unset here, so the server's confirmation with the same addresses still gets past the
    // check above.
    if (fromCache && !m_importedEvents.isEmpty())
        return;
    m_importURLs = urls;
    // Drops events of feeds no longer listed. If A and B were imported and the list is now B and
    // C, A's events go at once, B's stay until B is read again and C's come with its download.
    // Events without a source address go too, as feedAddresses() yields no empty ones.
    m_importedEvents.erase(std::remove_if(m_importedEvents.begin(), m_importedEvents.end(),
                                          [&](const Event& event) { return !urls.contains(event.sourceURL.value_or(QString())); }),
                           m_importedEvents.end());
    publish(key);
    refreshImports(urls, churchId, key, m_identity);
}

// What gets saved is the filtered list, so events of channels not joined are missing from the
// cache and return only with an events delivery.
void CalendarViewModel::publish(const QString& key)
{
    m_events = visibleEvents(m_nativeEvents, m_joinedChannels, m_importedEvents);
    emit eventsChanged();
    EventCacheStore::shared().saveEvents(m_events, key);
}

void CalendarViewModel::refreshImports(const QStringList& urls, const QString& churchId, const QString& key,
                                       const QUuid& generation)
{
    // At most one run is current: a new address list replaces the import still under way.
    cancelImport();
    auto* run = new ImportRun;
    // Owned by this object as its child; m_importTask merely observes it.
    run->setParent(this);
    run->urls = urls;
    run->churchId = churchId;
    run->key = key;
    m_importTask = run;

    QPointer<QObject> task(run);
    QPointer<CalendarViewModel> self(this);
    db().collection(QStringLiteral("churches/") + churchId + QStringLiteral("/rooms"))
        .getDocuments([self, task, generation](const docdb::QuerySnapshot& snapshot,
                                               const std::optional<docdb::Error>& error) {
            if (!self || !task)
                return;
            auto* run = static_cast<ImportRun*>(task.data());
            // A failed room query does not stop the import; the feeds are then parsed with an
            // empty room list.
            if (!error) {
                for (const docdb::DocumentSnapshot& document : snapshot.documents()) {
                    if (auto room = ChurchRoom::fromDocument(document.id(), document.data()))
                        run->rooms.append(*room);
                }
            }
            self->importNext(task, generation);
        });
}

// Reads one feed and is called again from its completion. With two addresses, next goes from 0 to
// 1 to 2, and the third call emits importFinished; with an empty list the first call does.
void CalendarViewModel::importNext(QPointer<QObject> task, const QUuid& generation)
{
    // The run may have been deleted or replaced, or listening stopped, since the caller was
    // scheduled.
    if (!task || m_importTask != task || m_identity != generation)
        return;
    auto* run = static_cast<ImportRun*>(task.data());
    if (run->next >= run->urls.size()) {
        emit importFinished();
        return;
    }
    const QString url = run->urls.at(run->next++);
    QPointer<CalendarViewModel> self(this);
    // The run is the download's context: cancelling the run aborts it.
    ICSParser::parse(url, run->churchId, run->rooms, run,
                     [self, task, generation, url](const std::optional<ICSParser::Result>& result,
                                                   const std::optional<AppError>& error) {
                         // Same check as on entry, needed again because the download took time.
                         if (!self || !task || self->m_importTask != task || self->m_identity != generation)
                             return;
                         auto* run = static_cast<ImportRun*>(task.data());
                         // A failed feed keeps its earlier events. The general message goes to the
                         // screen, the specific reason into the signal, and the run continues with
                         // the next address.
                         if (!result) {
                             self->setErrorMessage(FeedFailedMessage);
                             emit self->feedRead(url, 0, error ? error->localizedDescription() : FeedFailedMessage);
                         } else {
                             emit self->feedRead(url, int(result->events.size()), QString());
                             auto& imported = self->m_importedEvents;
                             // Replaces only this feed's events, so reading it again does not
                             // double them and other feeds are untouched.
                             imported.erase(std::remove_if(imported.begin(), imported.end(),
                                                           [&](const Event& e) { return e.sourceURL == url; }),
                                            imported.end());
                             imported.append(result->events);
                             // Published after each successful feed, so a slow one later in the
                             // list does not hold back those already read.
                             self->publish(run->key);
                             if (self->m_canImportBookings) {
                                 const docdb::Timestamp now = docdb::Timestamp::fromDateTime(self->dbService().now());
                                 QList<RoomReservation> future;
                                 for (const RoomReservation& reservation : result->reservations) {
                                     // A booking in progress is kept; one ending exactly now
                                     // counts as past.
                                     if (reservation.endDate > now)
                                         future.append(reservation);
                                 }
                                 // One after another: bookings of the same room
                                 // started at once would compete for its lock.
                                 if (!future.isEmpty())
                                     self->dbService().saveRoomReservationsInTurn(
                                         future,
                                         [self](const AppError& error) {
                                             if (self)
                                                 self->setErrorMessage(BookingFailedPrefix + error.localizedDescription());
                                         },
                                         {});
                             }
                         }
                         // Reached after success and failure alike; this is what keeps the run
                         // going to its end.
                         self->importNext(task, generation);
                     });
}
