#pragma once

#include "core/AppError.h"
#include "models/ChurchRoom.h"
#include "platform/docdb/Value.h"
#include "viewmodels/calendar/EventSheetForm.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class CalendarViewModel;
class DatabaseService;

// The new-event form without widgets: title, description, period, cover and
// the rooms to book, the rules of "Speichern", and the save that uploads the
// cover and hands the event and its bookings to the booking commit. Whether a
// room is free comes from the room availability the caller supplies (the
// rooms screens' live store). Belongs to the main thread.
class AddEventForm : public EventSheetForm {
    Q_OBJECT
public:
    // Room availability: whether the store is verified, and whether a room
    // is free for the whole period.
    struct Availability {
        std::function<bool(const QString& roomId, const QDateTime& start, const QDateTime& end)> canSelect;
    };
    // What the save reaches outside.
    struct Services {
        DatabaseService* database = nullptr; // the shared one when none
        // Stores the cover bytes under `path`; the completion gets the error
        // when nothing was stored.
        std::function<void(const QByteArray& jpeg, const QString& path, std::function<void(double)> progress,
                           std::function<void(const std::optional<AppError>&)> done)>
            uploadCover;
        // The download address of the stored cover, or the error.
        std::function<void(const QString& path,
                           std::function<void(const std::optional<QString>&, const std::optional<AppError>&)> done)>
            coverUrl;
        std::function<void(const QString& path)> deleteCover; // not awaited
        std::function<QString()> newEventId;
        std::function<QString()> currentUid;
        std::function<QString()> displayName;
        std::function<QDateTime()> clock;
    };

    static constexpr qint64 MaxCoverBytes = 25 * 1024 * 1024;
    static constexpr int MaxCoverSide = 4096;
    static inline const QString SelectionHint = QStringLiteral(
        "Bitte ändere den Zeitraum oder entferne die belegten Räume aus der Auswahl. Es wird kein Termin ohne die "
        "ausgewählten Räume erstellt.");

    AddEventForm(QString churchId, std::optional<QString> channelId, Availability availability, Services services,
                 CalendarViewModel* viewModel = nullptr, QObject* parent = nullptr);

    QString title;
    QString description;
    QDateTime startDate;
    QDateTime endDate;

    void setAvailableRooms(const QList<ChurchRoom>& rooms);
    const QList<ChurchRoom>& availableRooms() const { return m_rooms; }
    const QSet<QString>& selectedRooms() const { return m_selected; }
    // A tap on a room row: deselects, or selects only a free room.
    void toggleRoom(const ChurchRoom& room);
    bool isSelected(const ChurchRoom& room) const { return m_selected.contains(room.id.value_or(QString())); }
    bool selectedRoomsAreAvailable() const override;
    bool canSave() const override;

    // Reads a picked picture with a size cap and keeps it as JPEG without
    // metadata; false (nothing changed) when it is too big or no picture.
    bool setCoverFromFile(const QString& path) override;
    bool setCoverImage(const QImage& image);
    QImage coverPreview() const override { return m_preview; }
    const QByteArray& coverJpeg() const { return m_coverJpeg; }

    void saveEventWithImage();
    bool isSaving() const override { return m_saving; }
    double uploadProgress() const override { return m_progress; }
    std::optional<QString> errorMessage() const { return m_error; }

    // The sheet's view of the draft.
    QString draftTitle() const override { return title; }
    void setDraftTitle(const QString& text) override { title = text; }
    QString draftDescription() const override { return description; }
    void setDraftDescription(const QString& text) override { description = text; }
    QDateTime draftStart() const override { return startDate; }
    void setDraftStart(const QDateTime& start) override { startDate = start; }
    QDateTime draftEnd() const override { return endDate; }
    void setDraftEnd(const QDateTime& end) override { endDate = end; }
    QList<RoomChoice> roomChoices() const override;
    void setRoomSelected(const QString& roomId, bool selected) override;
    void save() override { saveEventWithImage(); }
    std::optional<QString> saveError() const override { return m_error; }

    // The event data map written for an event id and cover address.
    docdb::Map eventData(const std::optional<QString>& imageUrl) const;
    static QString coverPath(const QString& churchId, const QString& eventId);

private:
    void writeEventDocument(const QString& eventId, const std::optional<QString>& imageUrl);
    void finishWithError(const QString& message);
    DatabaseService& database();

    QString m_churchId;
    std::optional<QString> m_channelId;
    Availability m_availability;
    Services m_services;
    CalendarViewModel* m_viewModel;
    QList<ChurchRoom> m_rooms;
    QSet<QString> m_selected;
    QImage m_preview;
    QByteArray m_coverJpeg;
    bool m_saving = false;
    double m_progress = 0;
    std::optional<QString> m_error;
};
