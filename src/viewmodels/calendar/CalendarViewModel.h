#pragma once

#include "models/ChurchRoom.h"
#include "models/Event.h"
#include "models/RoomReservation.h"
#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class DatabaseService;

// The state behind the calendar: for one congregation and the signed-in
// member it listens to the member's profile, the congregation's events and
// the congregation document, merges the own events (filtered by the member's
// joined channels) with the events of the congregation's iCalendar feeds and
// publishes them ordered by start. The cached list shows at once; every
// published list is written back to the cache. Feed events whose place names
// a room become room bookings when the member may book rooms. Belongs to the
// main thread.
class CalendarViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Event> events READ events NOTIFY eventsChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    static inline const QString FeedFailedMessage = QStringLiteral(
        "Der importierte Kalender konnte nicht aktualisiert werden. Die gespeicherten Termine bleiben sichtbar.");
    static inline const QString BookingFailedPrefix = QStringLiteral("ICS-Raumbelegung: ");

    // Without arguments: the shared DatabaseService, the default database and
    // the signed-in account of the accounts client.
    explicit CalendarViewModel(DatabaseService* dbService = nullptr, docdb::Database* db = nullptr,
                               std::function<QString()> currentUid = {}, QObject* parent = nullptr);
    ~CalendarViewModel() override;

    // Ends the current run and starts a new one for the congregation.
    void startListeningToEvents(const QString& churchId);
    // Ends the current run: later deliveries of it and its feed import do
    // nothing, running downloads are aborted. The lists stay.
    void stopListening();

    QList<Event> events() const { return m_events; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool canImportBookings() const { return m_canImportBookings; }
    QStringList joinedChannels() const { return m_joinedChannels; }
    // The feed addresses of the current run's import; nothing before one started.
    std::optional<QStringList> importURLs() const { return m_importURLs; }

    // The visibility rule: own events without a channel or of a joined
    // channel, then all feed events; stable by start (own before feed).
    static QList<Event> visibleEvents(const QList<Event>& native, const QStringList& joinedChannels,
                                      const QList<Event>& imported);
    // The feed addresses of a congregation document: "icsUrls" when it is a
    // list of texts, else "icsUrl"; trimmed, empty ones dropped.
    static QStringList feedAddresses(const docdb::Map& church);
    static QString calendarKey(const QString& churchId, const QString& uid);
    static QString channelSettingKey(const QString& calendarKey);

signals:
    void eventsChanged();
    void errorMessageChanged();
    // A feed import of the current run has ended (tests wait for it).
    void importFinished();
    // One feed of the current run was read: the number of its events, or
    // the German reason it could not be read (`error` not empty).
    void feedRead(const QString& url, int eventCount, const QString& error);

private:
    struct ImportRun;

    void profileArrived(const docdb::Map& data, const QString& key);
    void eventsArrived(const docdb::QuerySnapshot& snapshot, const QString& key);
    void churchArrived(const QStringList& urls, bool fromCache, const QString& churchId, const QString& key);
    void publish(const QString& key);
    void refreshImports(const QStringList& urls, const QString& churchId, const QString& key, const QUuid& generation);
    void importNext(QPointer<QObject> task, const QUuid& generation);
    void setErrorMessage(const std::optional<QString>& message);
    void cancelImport();
    DatabaseService& dbService();
    docdb::Database& db();

    QList<Event> m_events;
    std::optional<QString> m_errorMessage;
    DatabaseService* m_dbService;
    docdb::Database* m_db;
    std::function<QString()> m_currentUid;
    QList<docdb::ListenerRegistration> m_listeners;
    // The running import; destroying it aborts its downloads.
    QPointer<QObject> m_importTask;
    QList<Event> m_nativeEvents;
    QList<Event> m_importedEvents;
    QStringList m_joinedChannels;
    std::optional<QStringList> m_importURLs;
    QUuid m_identity = QUuid::createUuid();
    bool m_canImportBookings = false;
};
