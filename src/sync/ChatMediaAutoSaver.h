#pragma once

#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DatabaseService;
struct Message;

// Saves the photos and videos that others send in the chats where the member
// switched it on (ChatMediaSavePreferences) into the photo library. One live
// listener per enabled chat picks the media links of new messages; a queue of
// save jobs, at most two at a time, downloads each through the feed media
// cache, checks the chat and the message once more on the server, adds the
// file to the library and remembers it as saved, so nothing is saved twice.
// The last problem of each chat is published in errors(). Main thread only.
class ChatMediaAutoSaver : public QObject {
    Q_OBJECT
public:
    static ChatMediaAutoSaver& shared();
    // A saver on the given service (tests); without one, the shared service.
    explicit ChatMediaAutoSaver(DatabaseService* service = nullptr, QObject* parent = nullptr);
    ~ChatMediaAutoSaver() override;

    // Chat id -> the last problem there, in German.
    const QMap<QString, QString>& errors() const { return m_errors; }
    const std::optional<QString>& userId() const { return m_userId; }

    // Serves `userId` (nobody when absent). For another member than before,
    // first ends all work of the previous one (listeners, jobs, queue,
    // failure marks and errors). Then refresh().
    void start(const std::optional<QString>& userId);
    // Listens anew to every enabled chat of the served member (only while
    // that member is signed in), forgets errors and queued media of chats
    // no longer enabled and starts waiting jobs. Running jobs go on.
    void refresh();

    // The download hosts of the file storage, whose links alone are saved.
    void setAllowedMediaHosts(const QStringList& hosts);
    const QStringList& allowedMediaHosts() const { return m_allowedHosts; }
    // An https link to an allowed host; plain http only to an allowed
    // loopback address (the embedded storage), which never leaves the device.
    bool isAllowedMediaUrl(const QUrl& url) const;

    // Tests: the clock of the 30-second pause after a failed save.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void errorsChanged();

private:
    struct Item {
        QString uid;
        QString groupId;
        QString messageId;
        QString mediaId; // messageId ":" position in mediaUrls
        QUrl url;
        QDateTime enabledAt;

        QString jobKey() const { return uid + QLatin1Char(':') + groupId + QLatin1Char(':') + mediaId; }
    };
    struct Job {
        bool cancelled = false;
    };
    struct Outcome {
        enum Kind { Saved, Quiet, Cancelled, Failed } kind;
        QString error;
    };

    DatabaseService& service();
    void stop();
    void deliver(const QString& uid, const QString& groupId, const QDateTime& since,
                 const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error);
    void enqueue(const QList<Message>& messages, const QString& uid, const QString& groupId,
                 const QDateTime& since);
    void runNext();
    bool allowed(const Item& item) const;
    static QCoro::Task<Outcome> perform(QPointer<ChatMediaAutoSaver> self, Item item, std::shared_ptr<Job> job);
    static std::optional<Outcome> interrupted(const QPointer<ChatMediaAutoSaver>& self, const Item& item,
                                              const Job& job);
    void finish(const Item& item, const std::shared_ptr<Job>& job, const Outcome& outcome);
    void setError(const QString& groupId, const QString& text);
    void removeErrors(const std::function<bool(const QString& groupId)>& drop);

    DatabaseService* m_service;
    QStringList m_allowedHosts;
    std::function<QDateTime()> m_clock;

    QMap<QString, QString> m_errors;
    std::optional<QString> m_userId;
    QMap<QString, docdb::ListenerRegistration> m_listeners;
    QList<Item> m_pending;
    QMap<QString, std::shared_ptr<Job>> m_jobs;
    QMap<QString, QDateTime> m_failedAt;
};
