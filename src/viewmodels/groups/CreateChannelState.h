#pragma once

#include "core/AppError.h"
#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "viewmodels/conversations/MacConversationsState.h"

#include <QImage>
#include <QObject>

class CreateChannelState : public QObject {
    Q_OBJECT
public:
    CreateChannelState(QString churchId, QString creatorId, ConversationEnvironment environment,
                       QObject* parent = nullptr);

    static QString modeTitle(ChannelJoinMode mode);   // "Öffentlich", ...
    static QString modeCaption(ChannelJoinMode mode); // "Jeder in der Gemeinde kann beitreten", ...

    const QString& name() const { return m_name; }
    void setName(const QString& name);
    const QString& descriptionText() const { return m_description; }
    void setDescriptionText(const QString& text);
    ChannelJoinMode joinMode() const { return m_joinMode; }
    void setJoinMode(ChannelJoinMode mode);
    const QString& inviteCode() const { return m_inviteCode; }
    void setInviteCode(const QString& code);

    // A picked picture: decoded whatever its format and re-encoded as JPEG
    // without its metadata; a file that is no picture leaves the logo as it is.
    void setLogoFromData(const QByteArray& data);
    const std::optional<QByteArray>& logoData() const { return m_logoData; }
    const QImage& logoImage() const { return m_logoImage; }

    bool isSaving() const { return m_saving; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    bool canSave() const;
    bool isFinished() const { return m_finished; }
    // The id of the channel created (empty before).
    QString createdId() const { return m_finished ? m_channelId : QString(); }

    // The records the creation writes, for the ids it reserved.
    Channel channelRecord(const QString& channelId, const std::optional<QString>& logoUrl) const;
    static ChatGroup chatGroupRecord(const Channel& channel, const docdb::Timestamp& now);

    void createChannel();

signals:
    void changed();
    void finished();

private:
    void commit(const std::optional<QString>& logoUrl);
    void fail(const QString& prefix, const AppError& error);

    QString m_churchId;
    QString m_creatorId;
    ConversationEnvironment m_env;
    QString m_name;
    QString m_description;
    ChannelJoinMode m_joinMode = ChannelJoinMode::publicAccess;
    QString m_inviteCode;
    std::optional<QByteArray> m_logoData;
    QImage m_logoImage;
    bool m_saving = false;
    bool m_finished = false;
    std::optional<QString> m_error;
    // Reserved once, so that a retry writes the same channel again.
    QString m_channelId;
    QString m_groupId;
    // The address of the logo already uploaded, for the bytes it holds.
    std::optional<QString> m_uploadedLogoUrl;
    QByteArray m_uploadedLogo;
};
