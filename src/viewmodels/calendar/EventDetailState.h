#pragma once

#include "models/Event.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;

// The detail sheet's rules and its delete: who may manage an event, the
// German period text, and the delete through the service.
class EventDetailState : public QObject {
    Q_OBJECT
public:
    EventDetailState(Event event, DatabaseService& service, QObject* parent = nullptr);

    // Signed in, of the event's congregation, not a feed event, with an id;
    // then an admin or founder (any case) or the event's creator.
    static bool canManage(const Event& event, const QString& uid, const std::optional<QString>& role,
                          const std::optional<QString>& profileChurchId, bool hasProfile);
    // "Sonntag, 04. Januar 2026\n10:00 – 11:30" or the three-line form with "bis".
    static QString dateRangeText(const QDateTime& start, const QDateTime& end);

    const Event& event() const { return m_event; }
    bool isDeleting() const { return m_deleting; }
    std::optional<QString> mutationError() const { return m_error; }
    void clearError();
    // Deletes the event, its bookings and, once they are gone, its picture
    // (unless the picture was shared with it into a chat, see below).
    void deleteEvent();
    // Whether the picture at `downloadUrl` goes with its event. A picture
    // of an event shared into a chat ("events/{c}/…") is shown by the
    // event's cards there as well: it stays, and the host removes it once
    // no document names it any more.
    static bool pictureGoesWithEvent(const QString& downloadUrl);
    // How a stored file is removed by its download address (default: the
    // app's storage; an address of another store is left alone).
    void setFileRemover(std::function<void(const QString& downloadUrl)> remove) { m_removeFile = std::move(remove); }

signals:
    void changed();
    void deleted();

private:
    Event m_event;
    DatabaseService& m_service;
    bool m_deleting = false;
    std::optional<QString> m_error;
    std::function<void(const QString&)> m_removeFile;
};
