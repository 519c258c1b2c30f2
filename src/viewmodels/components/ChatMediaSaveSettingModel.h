#pragma once

#include "platform/os/PhotoLibrary.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ChatMediaAutoSaver;

// The state of the media-saving card of one chat: the switch follows the
// stored preference; turning it on asks for add-only photo access first,
// then records the chat (from now on) and wakes the auto-saver; turning it
// off records that and lets the saver drop the chat.
class ChatMediaSaveSettingModel : public QObject {
    Q_OBJECT
public:
    using Status = PhotoLibrary::AuthorizationStatus;
    using StatusReader = std::function<Status()>;
    // Asks for add-only access and answers once, on the main thread.
    using AccessRequest = std::function<void(std::function<void(Status)> answer)>;

    // `groupId` and `userId` may be empty (no chat, nobody signed in); the
    // switch then cannot be used. Without a saver, the shared one.
    ChatMediaSaveSettingModel(QString groupId, QString userId, ChatMediaAutoSaver* saver = nullptr,
                              QObject* parent = nullptr);

    bool isOn() const;
    bool canToggle() const;
    bool isRequestingPermission() const { return m_requestingPermission; }
    // The refusal of photo access, else the saver's last problem in this chat.
    std::optional<QString> message() const;
    // Whether the way to the photo-access setting is offered under the message.
    bool showsSettingsLink() const;

    // The switch's action.
    void setEnabled(bool on);

    // Replaces how photo access is read and asked for (tests, other desktops).
    void setPhotoAccess(StatusReader status, AccessRequest request);

signals:
    void changed();

private:
    QString m_groupId;
    QString m_userId;
    ChatMediaAutoSaver& m_saver;
    StatusReader m_status;
    AccessRequest m_request;
    bool m_requestingPermission = false;
    std::optional<QString> m_permissionError;
};
