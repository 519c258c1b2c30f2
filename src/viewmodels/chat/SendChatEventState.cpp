/*
 * Collects the form data of an event and shares it in a chat. sendEvent() checks the input and
 * re-encodes the picture, then runs a chain in which each step starts the next on success: upload,
 * postEvent(), sendCard(). share() decides whether an event is stored before the card is sent. A
 * failed step ends in fail(), which frees the form for another try; if only the card failed,
 * m_cardOnlyRetry remembers it so that the next try starts there.
 */
#include "viewmodels/chat/SendChatEventState.h"

#include "cache/ImageCodec.h"
#include "platform/os/MediaPicker.h"
#include "platform/os/PictureDecoder.h"
#include "services/StorageService.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QUuid>

namespace {

const QString kUnreadable = QStringLiteral("Ausgewähltes Bild konnte nicht gelesen werden.");
constexpr int kJpegQuality = 90;

} // namespace

// Direct chats get the card alone, and so do groups with chatOnly set. In a channel chatOnly has
// no effect: with a channel id the card goes to the channel, without one it goes the way of a
// group.
SendChatEventState::Share SendChatEventState::share(bool isDirect, bool isChannel, bool chatOnly, bool hasChannelId)
{
    if (isDirect || (!isChannel && chatOnly))
        return Share::cardOnly;
    if (isChannel && hasChannelId)
        return Share::eventAndCardToChannel;
    return Share::eventAndCardToGroup;
}

SendChatEventState::SendChatEventState(DatabaseService& database, Inputs inputs, Uploader uploader, Clock clock,
                                       QObject* parent)
    : QObject(parent)
    , m_db(database)
    , m_inputs(std::move(inputs))
    , m_upload(std::move(uploader))
    , m_clock(std::move(clock))
{
    // Without an uploader of its own the object uses the shared storage service.
    if (!m_upload) {
        m_upload = [](const QByteArray& jpeg, const QString& path, UploadCompletion completion) {
            StorageService::shared().uploadFileWithProgress(jpeg, path, QStringLiteral("image/jpeg"), {},
                                                            std::move(completion));
        };
    }
    m_start = m_clock ? m_clock() : QDateTime::currentDateTime();
    // The proposed end is one hour after the start, so a start at 10:00 gives 11:00.
    m_end = m_start.addSecs(3600);
}

SendChatEventState::~SendChatEventState()
{
    *m_alive = false;
}

void SendChatEventState::setTitle(const QString& title)
{
    m_title = title;
    emit changed();
}

void SendChatEventState::setDescription(const QString& description)
{
    m_description = description;
    emit changed();
}

void SendChatEventState::setLocation(const QString& location)
{
    m_location = location;
    emit changed();
}

// The end does not move along with the start; sendEvent() compares the two when sending.
void SendChatEventState::setStartDate(const QDateTime& start)
{
    m_start = start;
    emit changed();
}

void SendChatEventState::setEndDate(const QDateTime& end)
{
    m_end = end;
    emit changed();
}

void SendChatEventState::setChatOnly(bool on)
{
    m_chatOnly = on;
    emit changed();
}

void SendChatEventState::setSelectedImage(const std::optional<QByteArray>& bytes)
{
    m_image = bytes;
    emit changed();
}

QString SendChatEventState::imageLabel() const
{
    return m_image ? QStringLiteral("Bild ausgewählt") : QStringLiteral("Bild auswählen");
}

QString SendChatEventState::headerLabel() const
{
    return m_inputs.isChannel ? QStringLiteral("Neuer Termin im Kanal") : QStringLiteral("Geteilter Termin");
}

bool SendChatEventState::canSend() const
{
    // A running save blocks a second one, and a title of spaces alone counts as empty.
    return !m_saving && !m_title.trimmed().isEmpty();
}

void SendChatEventState::clearError()
{
    m_error.reset();
    emit changed();
}

Event SendChatEventState::buildEvent(const std::optional<QString>& imageUrl) const
{
    Event event;
    event.churchId = m_inputs.churchId;
    event.title = m_title.trimmed();
    event.description = m_description;
    event.startDate = docdb::Timestamp::fromDateTime(m_start);
    event.endDate = docdb::Timestamp::fromDateTime(m_end);
    // The time of building, not the time the form was opened.
    event.createdAt = docdb::Timestamp::fromDateTime(m_clock ? m_clock() : QDateTime::currentDateTime());
    // An empty location is left unset rather than stored as an empty text.
    if (!m_location.isEmpty())
        event.location = m_location;
    event.imageUrl = imageUrl;
    event.channelId = m_inputs.channelId;
    return event;
}

void SendChatEventState::fail(const AppError& error)
{
    // Must be cleared, since canSend() refuses while it is true and no retry would be possible.
    m_saving = false;
    m_error = error.localizedDescription();
    emit changed();
}

void SendChatEventState::sendEvent()
{
    if (m_db.currentUserId().isEmpty() || !canSend())
        return;
    // The earlier steps already succeeded, so running them again would create the event a second
    // time. The event is sent as it was built then, without form changes made since.
    if (m_cardOnlyRetry) {
        m_saving = true;
        m_error.reset();
        emit changed();
        sendCard(m_cardOnlyRetry->first, m_cardOnlyRetry->second);
        return;
    }
    // An end equal to the start is refused as well.
    if (m_end <= m_start) {
        m_error = QStringLiteral("Das Ende des Termins muss nach dem Beginn liegen.");
        emit changed();
        return;
    }
    QByteArray jpeg;
    // The picture is prepared before m_saving is set, so the failures in this block need only an
    // error text.
    if (m_image) {
        // The picture stands as the camera meant it, at most as large as a
        // picked photo is sent.
        const DecodedPicture decoded = PictureDecoder::decodeData(*m_image, MediaPicker::maxPhotoSide);
        const QImage& image = decoded.image;
        if (decoded.tooLarge) {
            m_error = decoded.error;
            emit changed();
            return;
        }
        if (!image.isNull()) {
            // Only the pixels are kept: drawn onto a fresh opaque picture, so
            // that no text, location or camera data of the file travels on.
            QImage pixels(image.size(), QImage::Format_RGB32);
            // JPEG has no transparency; transparent parts of the picture come out white.
            pixels.fill(Qt::white);
            QPainter painter(&pixels);
            painter.drawImage(0, 0, image);
            // Painting has to end before the image is encoded.
            painter.end();
            jpeg = ImageCodec::encode(pixels, "JPG", kJpegQuality);
        }
        // Covers both a picture that could not be decoded and one that could not be encoded.
        if (jpeg.isEmpty()) {
            m_error = kUnreadable;
            emit changed();
            return;
        }
    }
    m_saving = true;
    m_error.reset();
    emit changed();
    if (!m_image) {
        postEvent(std::nullopt);
        return;
    }
    // A new UUID for each upload keeps pictures from overwriting one another.
    const QString path = QStringLiteral("events/") + m_inputs.churchId + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    std::weak_ptr<bool> alive = m_alive;
    m_upload(jpeg, path, [this, alive](const std::optional<QString>& url, const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        // A reply without a URL counts as a failure even when it brings no error, because the
        // event would lose its picture unnoticed.
        if (error || !url) {
            fail(error.value_or(DatabaseService::urlError(-1011)));
            return;
        }
        postEvent(url);
    });
}

void SendChatEventState::postEvent(const std::optional<QString>& imageUrl)
{
    const Event event = buildEvent(imageUrl);
    const Share kind = share(m_inputs.isDirect, m_inputs.isChannel, m_chatOnly, m_inputs.channelId.has_value());
    if (kind == Share::cardOnly) {
        // The card carries the event itself, and nothing is stored through createEvent().
        sendCard(event, kind);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The event is captured by value, since the local one is gone when the reply arrives.
    m_db.createEvent(event, [this, alive, event, kind](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        if (error) {
            fail(*error);
            return;
        }
        sendCard(event, kind);
    });
}

void SendChatEventState::sendCard(const Event& event, Share kind)
{
    std::weak_ptr<bool> alive = m_alive;
    // Event and kind are copied here. On a retry the arguments refer into m_cardOnlyRetry, which
    // this callback overwrites or resets.
    const auto done = [this, alive, event, kind](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        if (error) {
            // Kept for the next sendEvent(), which then goes straight to this step.
            m_cardOnlyRetry = std::pair{event, kind};
            fail(*error);
            return;
        }
        m_cardOnlyRetry.reset();
        m_saving = false;
        m_finished = true;
        emit changed();
        emit finished();
    };
    // The channel id has a value here, because share() picks this kind only if one is given.
    if (kind == Share::eventAndCardToChannel)
        m_db.sendEventCardToChannel(m_inputs.churchId, *m_inputs.channelId, event, headerLabel(), done);
    else
        m_db.sendEventCardToGroup(m_inputs.groupId, event, kind == Share::cardOnly, headerLabel(), done);
}
