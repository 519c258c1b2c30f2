#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

// What the event sheet reads and changes of the form behind it: the draft's
// texts and period, the rooms to book, the save rules and the save. The
// new-event form and the edit form each answer it in their own terms; the
// cover belongs to the new event only. Main thread only.
class EventSheetForm : public QObject {
    Q_OBJECT
public:
    // One room row of the sheet.
    struct RoomChoice {
        QString id;
        QString name;
        QString details;
        std::optional<int64_t> capacity;
        bool deleted = false;    // booked, but its room document is gone
        bool selected = false;
        bool selectable = false; // a tap may change it
    };

    using QObject::QObject;

    virtual QString draftTitle() const = 0;
    virtual void setDraftTitle(const QString& title) = 0;
    virtual QString draftDescription() const = 0;
    virtual void setDraftDescription(const QString& description) = 0;
    virtual QString draftLocation() const { return {}; }
    virtual void setDraftLocation(const QString&) { }
    virtual QDateTime draftStart() const = 0;
    virtual void setDraftStart(const QDateTime& start) = 0;
    virtual QDateTime draftEnd() const = 0;
    virtual void setDraftEnd(const QDateTime& end) = 0;

    // Reads the rooms when they are not at hand yet (the sheet appears).
    virtual void loadRooms() { }
    virtual bool roomsLoaded() const { return true; }
    virtual QList<RoomChoice> roomChoices() const = 0;
    // Switches a room on (only a free, existing one) or off (always).
    virtual void setRoomSelected(const QString& roomId, bool selected) = 0;
    // The event whose own bookings count as free.
    virtual std::optional<QString> ownEventId() const { return std::nullopt; }

    virtual bool selectedRoomsAreAvailable() const = 0;
    virtual bool canSave() const = 0;
    virtual void save() = 0;
    virtual bool isSaving() const = 0;
    virtual std::optional<QString> saveError() const = 0;

    virtual QImage coverPreview() const { return {}; }
    virtual bool setCoverFromFile(const QString&) { return false; }
    virtual double uploadProgress() const { return 0; }

protected:
    // What both forms ask of "Speichern": no save running, a title, a period
    // that ends after it starts, and only free rooms picked.
    bool draftIsComplete() const
    {
        return !isSaving() && !draftTitle().trimmed().isEmpty() && draftEnd() > draftStart()
            && selectedRoomsAreAvailable();
    }

signals:
    void changed();
    void saved();                             // the sheet closes
    void failed(const QString& errorMessage); // a save was refused
};
