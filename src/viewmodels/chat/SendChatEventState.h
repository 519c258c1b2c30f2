/*
 * Holds the form for a calendar event shared from a chat, with the saving, finished and error
 * state a screen reads back. Input comes in through the setters and sendEvent(), and the changed()
 * and finished() signals report back. The uploader and the clock are passed in as functions, so
 * picture storage and the current time can be replaced separately from the database service.
 */
#pragma once

#include "core/AppError.h"
#include "models/Event.h"
#include "services/DatabaseService.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

class SendChatEventState : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QString groupId;
        QString churchId;
        std::optional<QString> channelId;
        bool isChannel = false;
        bool isDirect = false;
    };
    using UploadCompletion = std::function<void(const std::optional<QString>& url, const std::optional<AppError>& error)>;
    using Uploader = std::function<void(const QByteArray& jpeg, const QString& path, UploadCompletion completion)>;
    using Clock = std::function<QDateTime()>;

    // Where the card goes and whether a calendar event comes first.
    enum class Share { cardOnly, eventAndCardToGroup, eventAndCardToChannel };
    // Static and fed by four flags alone, so the choice of target can be worked out and tested
    // without an object, a database or a chat.
    static Share share(bool isDirect, bool isChannel, bool chatOnly, bool hasChannelId);

    // Without an uploader the shared storage service is used.
    SendChatEventState(DatabaseService& database, Inputs inputs, Uploader uploader = {}, Clock clock = {},
                       QObject* parent = nullptr);
    ~SendChatEventState() override;

    const Inputs& inputs() const { return m_inputs; }
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString description() const { return m_description; }
    void setDescription(const QString& description);
    QString location() const { return m_location; }
    void setLocation(const QString& location);
    QDateTime startDate() const { return m_start; }
    void setStartDate(const QDateTime& start);
    QDateTime endDate() const { return m_end; }
    void setEndDate(const QDateTime& end);
    bool chatOnly() const { return m_chatOnly; }
    void setChatOnly(bool on);
    // The picked picture's bytes; nothing clears the choice.
    void setSelectedImage(const std::optional<QByteArray>& bytes);
    bool hasImage() const { return m_image.has_value(); }
    QString imageLabel() const;

    // Either flag hides the switch: it appears just when isChannel and isDirect are both false,
    // which is also their default in Inputs.
    bool showsChatOnlySwitch() const { return !m_inputs.isChannel && !m_inputs.isDirect; }
    QString headerLabel() const;
    bool canSend() const;
    bool isSaving() const { return m_saving; }
    bool isFinished() const { return m_finished; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    void clearError();

    // The event the share writes and carries in its card.
    Event buildEvent(const std::optional<QString>& imageUrl) const;
    void sendEvent();

signals:
    void changed();
    void finished();

private:
    void postEvent(const std::optional<QString>& imageUrl);
    void sendCard(const Event& event, Share share);
    void fail(const AppError& error);

    // Held by reference and not owned, so the service has to outlive this object.
    DatabaseService& m_db;
    Inputs m_inputs;
    Uploader m_upload;
    Clock m_clock;
    QString m_title;
    QString m_description;
    QString m_location;
    QDateTime m_start;
    QDateTime m_end;
    bool m_chatOnly = false;
    // Empty means no picture was chosen. hasImage() tests presence alone, so a stored but
    // zero-length byte array still counts as an image.
    std::optional<QByteArray> m_image;
    bool m_saving = false;
    bool m_finished = false;
    std::optional<QString> m_error;
    // After a failed card: the event already stored (and its picture), so
    // that the next "Senden" sends the card alone.
    std::optional<std::pair<Event, Share>> m_cardOnlyRetry;
    // Lives on the heap, so a callback that holds a weak or shared pointer to it can still test it
    // after this object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
