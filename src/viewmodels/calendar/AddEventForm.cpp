/*
 * Holds the draft of a new event and saves it in steps that wait for each other: store the cover,
 * fetch its address, then hand over the event together with its room bookings. Without a cover the
 * save goes straight to the last step. The event id is drawn first, because the cover's storage
 * path contains it. A failing step ends in finishWithError(), and a cover that was already stored
 * is deleted again. Answers come back through a QPointer and are dropped once the form is gone.
 */
#include "viewmodels/calendar/AddEventForm.h"

#include "models/RoomReservation.h"
#include "platform/docdb/Client.h"
#include "platform/storage/StorageClient.h"
#include "services/AuthBackend.h"
#include "services/DatabaseService.h"
#include "services/StorageService.h"
#include "viewmodels/calendar/CalendarViewModel.h"
#include "viewmodels/rooms/ReservationFormState.h"
#include "viewmodels/rooms/SheetState.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

AddEventForm::AddEventForm(QString churchId, std::optional<QString> channelId, Availability availability,
                           Services services, CalendarViewModel* viewModel, QObject* parent)
    : EventSheetForm(parent)
    , m_churchId(std::move(churchId))
    , m_channelId(std::move(channelId))
    , m_availability(std::move(availability))
    , m_services(std::move(services))
    , m_viewModel(viewModel)
{
    // Only functions the caller left empty get a default, so a caller can replace single ones and
    // keep the rest. This has to come before the clock is read for the start date at the end of
    // the constructor.
    if (!m_services.clock)
        m_services.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_services.currentUid)
        m_services.currentUid = [] { return AuthBackend::shared()->currentUid(); };
    // Without a signed-in user the name is empty; writeEventDocument() then puts "Mitglied" in its
    // place.
    if (!m_services.displayName)
        m_services.displayName = [] {
            const auto user = AuthBackend::shared()->currentUser();
            return user ? user->displayName : QString();
        };
    if (!m_services.newEventId)
        m_services.newEventId = [] { return docdb::Database::generateId(); };
    // The two steps of the upload stay apart: a cover that was stored but
    // has no address must be removed again, one that was not stored not.
    if (!m_services.uploadCover)
        m_services.uploadCover = [](const QByteArray& jpeg, const QString& path, std::function<void(double)> progress,
                                    std::function<void(const std::optional<AppError>&)> done) {
            QPointer<StorageService> storage(&StorageService::shared());
            storage->backend()->putData(
                path, jpeg, {QStringLiteral("image/jpeg"), {}},
                [storage, progress](qint64 completed, qint64 total) {
                    if (!progress || !storage)
                        return;
                    const double fraction = StorageService::progressFraction(completed, total);
                    // Queued to the storage service's thread, so the progress callback does not
                    // run inside the backend's own call.
                    QMetaObject::invokeMethod(storage, [progress, fraction] { progress(fraction); },
                                              Qt::QueuedConnection);
                },
                [done](const std::optional<AppError>& error) {
                    if (error)
                        qInfo().noquote() << "🔥 Storage Upload Fehler: " + error->localizedDescription();
                    done(error);
                });
        };
    if (!m_services.coverUrl)
        m_services.coverUrl = [](const QString& path, auto done) {
            StorageService::shared().backend()->downloadUrl(
                path, [done](const std::optional<QString>& url, const std::optional<AppError>& error) {
                    if (error)
                        qInfo().noquote() << "🔥 Storage URL Fehler: " + error->localizedDescription();
                    // An error wins over an address: when both arrive, the address is dropped.
                    done(error ? std::optional<QString>() : url, error);
                });
        };
    if (!m_services.deleteCover)
        m_services.deleteCover = [](const QString& path) {
            // Without a storage client the removal is skipped. The result of the delete is
            // ignored, as the caller has already moved on to reporting its own error.
            if (storage::StorageClient::hasInstance())
                storage::StorageClient::instance().reference().child(path).deleteObject([](const auto&) { });
        };
    // A fresh draft lasts one hour: a start of 10:15 gives an end of 11:15.
    startDate = RoomSheets::wholeMinute(m_services.clock());
    endDate = startDate.addSecs(3600);
}

DatabaseService& AddEventForm::database()
{
    return m_services.database ? *m_services.database : DatabaseService::shared();
}

// One path per event: church "c1" and event "e1" give "churches/c1/events/e1.jpg". The upload and
// the removal after a failed commit both build it here, so they reach the same file.
QString AddEventForm::coverPath(const QString& churchId, const QString& eventId)
{
    return QStringLiteral("churches/") + churchId + QStringLiteral("/events/") + eventId + QStringLiteral(".jpg");
}

void AddEventForm::setAvailableRooms(const QList<ChurchRoom>& rooms)
{
    m_rooms = rooms;
    // A room that left the list can no longer be deselected: drop it.
    QSet<QString> known;
    for (const ChurchRoom& room : rooms)
        known.insert(room.id.value_or(QString()));
    // With A and B selected and a new list of B and C, only B stays selected. The period is not
    // looked at here; selectedRoomsAreAvailable() does that.
    m_selected.intersect(known);
    emit changed();
}

// Deselecting does not ask for availability, so a room that was booked by others in the meantime
// can still be taken out. Selecting asks for the current period, and a missing canSelect function
// counts as "not free". During a save the selection is frozen, because writeEventDocument() reads
// it only after the upload.
void AddEventForm::toggleRoom(const ChurchRoom& room)
{
    if (!room.id || m_saving)
        return;
    if (m_selected.contains(*room.id)) {
        m_selected.remove(*room.id);
    } else {
        if (!m_availability.canSelect || !m_availability.canSelect(*room.id, startDate, endDate))
            return;
        m_selected.insert(*room.id);
    }
    emit changed();
}

QList<EventSheetForm::RoomChoice> AddEventForm::roomChoices() const
{
    QList<RoomChoice> choices;
    for (const ChurchRoom& room : m_rooms)
        choices.append({room.id.value_or(QString()), room.name, room.details, room.capacity, false, isSelected(room),
                        true});
    return choices;
}

// toggleRoom() flips the state, so it is called only when the wanted state differs; otherwise
// selecting a selected room would deselect it. An unknown id changes nothing, and a room that is
// not free stays unselected.
void AddEventForm::setRoomSelected(const QString& roomId, bool selected)
{
    const auto room = std::find_if(m_rooms.begin(), m_rooms.end(),
                                   [&](const ChurchRoom& r) { return r.id.value_or(QString()) == roomId; });
    if (room != m_rooms.end() && isSelected(*room) != selected)
        toggleRoom(*room);
}

// Asks again for each selected room, since the period or the bookings may have changed after the
// tap. One refused room fails the whole selection; an empty selection passes.
bool AddEventForm::selectedRoomsAreAvailable() const
{
    for (const QString& id : m_selected) {
        const bool listed = std::any_of(m_rooms.begin(), m_rooms.end(),
                                        [&](const ChurchRoom& room) { return room.id == id; });
        if (!listed || !m_availability.canSelect || !m_availability.canSelect(id, startDate, endDate))
            return false;
    }
    return true;
}

bool AddEventForm::canSave() const
{
    return draftIsComplete();
}

// The checks run from cheap to costly: file size first, then the picture's dimensions, and only
// then the decoding. A side may have at most 4 * 4096 = 16384 pixels; a picture whose format does
// not tell its size beforehand is refused.
bool AddEventForm::setCoverFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxCoverBytes)
        return false;
    QImageReader reader(&file);
    // Applies the rotation noted in the file, which would otherwise be lost, as the JPEG is built
    // from the pixels alone.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 4 * MaxCoverSide || size.height() > 4 * MaxCoverSide)
        return false;
    // 8000 by 6000 is read as 4096 by 3072; smaller pictures are not enlarged. The box is square,
    // so a later turn by 90 degrees still fits.
    if (size.width() > MaxCoverSide || size.height() > MaxCoverSide)
        reader.setScaledSize(size.scaled(MaxCoverSide, MaxCoverSide, Qt::KeepAspectRatio));
    // A failed read gives a null image, which setCoverImage() turns into false.
    const QImage image = reader.read();
    return setCoverImage(image);
}

bool AddEventForm::setCoverImage(const QImage& image)
{
    if (image.isNull())
        return false;
    // Only the pixels are carried over (on white, for transparent parts): the
    // JPEG holds no text, location or camera block of the picked file.
    QImage pixels(image.size(), QImage::Format_RGB32);
    pixels.fill(Qt::white);
    {
        QPainter painter(&pixels);
        painter.drawImage(0, 0, image);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Both members are set only after the encoding has worked, so a failure keeps the previous
    // cover and its preview.
    if (!pixels.save(&buffer, "JPEG", 88))
        return false;
    m_coverJpeg = jpeg;
    m_preview = image;
    emit changed();
    return true;
}

// Optional values are left out of the map instead of being written empty: no "createdBy" without a
// user, no "imageUrl" without a cover, no "channelId" without a channel. The title is trimmed, the
// description stays as typed.
docdb::Map AddEventForm::eventData(const std::optional<QString>& imageUrl) const
{
    docdb::Map data{{QStringLiteral("churchId"), m_churchId},
                    {QStringLiteral("title"), title.trimmed()},
                    {QStringLiteral("description"), description},
                    {QStringLiteral("startDate"), docdb::Timestamp::fromDateTime(startDate)},
                    {QStringLiteral("endDate"), docdb::Timestamp::fromDateTime(endDate)},
                    {QStringLiteral("createdAt"), docdb::Timestamp::fromDateTime(m_services.clock())}};
    const QString uid = m_services.currentUid();
    if (!uid.isEmpty())
        data[QStringLiteral("createdBy")] = uid;
    if (imageUrl)
        data[QStringLiteral("imageUrl")] = *imageUrl;
    if (m_channelId)
        data[QStringLiteral("channelId")] = *m_channelId;
    return data;
}

// The saving flag is cleared before the signals, so whoever handles failed() finds the form ready
// for another try.
void AddEventForm::finishWithError(const QString& message)
{
    m_saving = false;
    m_error = message;
    emit changed();
    emit failed(message);
}

// An incomplete draft or a missing user ends the call silently, with no error set. From here on
// the saving flag stays on until the commit succeeds or finishWithError() runs.
void AddEventForm::saveEventWithImage()
{
    if (!canSave() || m_services.currentUid().isEmpty())
        return;
    m_saving = true;
    m_progress = 0;
    m_error.reset();
    emit changed();
    // Each try draws a new id, so a repeated save does not reuse the path of a cover that is being
    // deleted.
    const QString eventId = m_services.newEventId();
    if (m_coverJpeg.isEmpty()) {
        m_progress = 1.0;
        emit changed();
        writeEventDocument(eventId, std::nullopt);
        return;
    }
    QPointer<AddEventForm> self(this);
    const QString path = coverPath(m_churchId, eventId);
    m_services.uploadCover(
        m_coverJpeg, path,
        [self](double fraction) {
            if (self) {
                self->m_progress = std::clamp(fraction, 0.0, 1.0);
                emit self->changed();
            }
        },
        [self, eventId, path](const std::optional<AppError>& uploadError) {
            if (!self)
                return;
            // Nothing was stored: the storage's own words, nothing to remove.
            if (uploadError) {
                self->finishWithError(uploadError->localizedDescription());
                return;
            }
            self->m_services.coverUrl(path, [self, eventId, path](const std::optional<QString>& url,
                                                                  const std::optional<AppError>& urlError) {
                if (!self)
                    return;
                // An empty address is treated like a missing one. No event has been written at
                // this point, so removing the cover is all there is to undo.
                if (urlError || !url || url->isEmpty()) {
                    // Stored, but no event can point at it: it goes again.
                    self->m_services.deleteCover(path);
                    self->finishWithError(
                        QStringLiteral("Das Titelbild konnte nicht gespeichert werden. Es wurde kein Termin erstellt."));
                    return;
                }
                self->writeEventDocument(eventId, url);
            });
        });
}

void AddEventForm::writeEventDocument(const QString& eventId, const std::optional<QString>& imageUrl)
{
    const QString uid = m_services.currentUid();
    const QString name = m_services.displayName();
    QList<RoomReservation> bookings = confirmedBookings(
        {m_churchId, title, description, startDate, endDate, uid, name.isEmpty() ? QStringLiteral("Mitglied") : name,
         m_services.clock(), eventId},
        m_rooms, m_selected);
    // Sorted by room id, so the order handed to the commit does not depend on the room list or on
    // the hash set of selected ids.
    std::sort(bookings.begin(), bookings.end(),
              [](const RoomReservation& a, const RoomReservation& b) { return a.roomId < b.roomId; });
    QPointer<AddEventForm> self(this);
    const QString churchId = m_churchId;
    database().saveRoomReservations(
        bookings, m_churchId, eventId, eventData(imageUrl), m_selected, {},
        [self, imageUrl, churchId, eventId](const std::optional<AppError>& error) {
            if (!self)
                return;
            self->m_progress = 1.0;
            // The form is out of its saving state before the calendar is told to listen for this
            // congregation and before saved() goes out.
            if (!error) {
                self->m_saving = false;
                emit self->changed();
                if (self->m_viewModel)
                    self->m_viewModel->startListeningToEvents(churchId);
                emit self->saved();
                return;
            }
            // An address was passed only if a cover was stored, so its presence decides whether
            // there is a file to remove.
            if (imageUrl)
                self->m_services.deleteCover(coverPath(churchId, eventId));
            self->finishWithError(QStringLiteral("Der Termin wurde nicht erstellt. ") + error->localizedDescription());
        });
}
