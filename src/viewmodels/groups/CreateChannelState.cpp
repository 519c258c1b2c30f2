/*
 * Holds the form for a new channel and saves it together with its chat. createChannel() uploads
 * the logo if there is one, asks for its URL and passes that to commit(), which writes the
 * channel, the chat group and the creator's profile in one batch. m_saving stays set through the
 * whole chain and is released by fail() or by the final answer. The uploaded logo and the document
 * ids are remembered, so a repeated attempt continues with them instead of starting afresh.
 */
#include "viewmodels/groups/CreateChannelState.h"

#include "services/DatabaseService.h"
#include "services/StorageService.h"
#include "viewmodels/profile/AvatarPipeline.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>

namespace {

// A storage backend given with the environment takes precedence over the shared service's.
std::shared_ptr<StorageBackend> storageOf(const ConversationEnvironment& env)
{
    return env.storage ? env.storage : StorageService::shared().backend();
}

// Storage and database answers pass through here before they touch the state. The call is queued,
// so the receiver can be gone by the time it runs and has to be checked inside the work.
void onMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

} // namespace

CreateChannelState::CreateChannelState(QString churchId, QString creatorId, ConversationEnvironment environment,
                                       QObject* parent)
    : QObject(parent)
    , m_churchId(std::move(churchId))
    , m_creatorId(std::move(creatorId))
    , m_env(std::move(environment))
{
}

QString CreateChannelState::modeTitle(ChannelJoinMode mode)
{
    switch (mode) {
    case ChannelJoinMode::publicAccess: return QStringLiteral("Öffentlich");
    case ChannelJoinMode::inviteCode: return QStringLiteral("Mit Einladungscode");
    case ChannelJoinMode::requestApproval: return QStringLiteral("Mit Anfrage");
    }
    return {};
}

QString CreateChannelState::modeCaption(ChannelJoinMode mode)
{
    switch (mode) {
    case ChannelJoinMode::publicAccess: return QStringLiteral("Jeder in der Gemeinde kann beitreten");
    case ChannelJoinMode::inviteCode: return QStringLiteral("Beitritt nur mit Code");
    case ChannelJoinMode::requestApproval: return QStringLiteral("Besitzer oder Admin muss annehmen");
    }
    return {};
}

void CreateChannelState::setName(const QString& name)
{
    if (m_name != name) {
        m_name = name;
        emit changed();
    }
}

void CreateChannelState::setDescriptionText(const QString& text)
{
    if (m_description != text) {
        m_description = text;
        emit changed();
    }
}

void CreateChannelState::setJoinMode(ChannelJoinMode mode)
{
    if (m_joinMode != mode) {
        m_joinMode = mode;
        emit changed();
    }
}

void CreateChannelState::setInviteCode(const QString& code)
{
    if (m_inviteCode != code) {
        m_inviteCode = code;
        emit changed();
    }
}

void CreateChannelState::setLogoFromData(const QByteArray& data)
{
    // Starts with a general error that pictureFrom() can replace with a more exact one, so a
    // message exists either way. A picture that cannot be read leaves the previously chosen logo
    // in place.
    AppError decodeError = AvatarPipeline::unreadableImageError();
    const std::optional<QImage> picture = AvatarPipeline::pictureFrom(data, &decodeError);
    if (!picture) {
        m_error = decodeError.localizedDescription();
        emit changed();
        return;
    }
    const QImage scaled = *picture;
    const auto jpeg = AvatarPipeline::jpeg(scaled);
    if (!jpeg)
        return;
    // The bytes to upload and the image to show are replaced together, and only once encoding has
    // succeeded, so the preview matches what is stored.
    m_logoData = *jpeg;
    m_logoImage = scaled;
    m_error.reset();
    emit changed();
}

bool CreateChannelState::canSave() const
{
    return !m_name.trimmed().isEmpty() && !m_saving;
}

Channel CreateChannelState::channelRecord(const QString& channelId, const std::optional<QString>& logoUrl) const
{
    // Builds the record from the form as it stands when commit() runs, which is after the logo
    // upload, not when saving was started. The creator is entered as the first member.
    Channel channel;
    channel.id = channelId;
    channel.churchId = m_churchId;
    channel.name = m_name.trimmed();
    channel.description = m_description;
    channel.isPublic = m_joinMode == ChannelJoinMode::publicAccess;
    // A code typed before the mode was changed stays in the form but is not stored: with "abc"
    // entered and the mode set back to public, the record has no invite code.
    if (m_joinMode == ChannelJoinMode::inviteCode)
        channel.inviteCode = m_inviteCode.trimmed();
    channel.memberIds = {m_creatorId};
    channel.createdBy = m_creatorId;
    channel.createdAt = docdb::Timestamp::fromDateTime(m_env.service().now());
    channel.logoUrl = logoUrl;
    channel.joinMode = rawValue(m_joinMode);
    channel.filesEnabled = true;
    return channel;
}

// Derives the chat from the finished channel record, so name, members, description and logo agree
// in both documents. The channel's id must be set by then, because it becomes the link from the
// chat to its channel.
ChatGroup CreateChannelState::chatGroupRecord(const Channel& channel, const docdb::Timestamp& now)
{
    ChatGroup group;
    group.churchId = channel.churchId;
    group.name = channel.name;
    group.memberIds = channel.memberIds;
    group.isDirect = false;
    group.lastMessageAt = now;
    // Gives the chat a first preview line; a channel named "Musik" yields "Kanal Musik wurde
    // erstellt." The sender fields are empty because no user wrote it.
    group.lastMessageText = QStringLiteral("Kanal ") + channel.name + QStringLiteral(" wurde erstellt.");
    group.lastMessageSenderName = QString();
    group.lastMessageSenderId = QString();
    // The creator is the sole member at this point and counts as having read that first line.
    group.lastMessageReadBy = channel.memberIds;
    group.adminIds = QStringList{channel.createdBy};
    group.description = channel.description;
    group.groupImageUrl = channel.logoUrl;
    group.isReadOnlyForMembers = true;
    // AddMembersState reads this flag and the channel id to decide that added members must join
    // the channel too.
    group.isChannel = true;
    group.channelId = channel.id;
    group.filesEnabled = channel.filesEnabled.value_or(true);
    return group;
}

void CreateChannelState::fail(const QString& prefix, const AppError& error)
{
    // Without this reset canSave() would stay false and createChannel() would return early, so no
    // second attempt would be possible.
    m_saving = false;
    m_error = prefix + error.localizedDescription();
    emit changed();
}

void CreateChannelState::createChannel()
{
    // Repeats the test of canSave(), so a second call during a running save cannot start another
    // upload or batch.
    if (m_name.trimmed().isEmpty() || m_saving)
        return;
    m_saving = true;
    m_error.reset();
    emit changed();

    if (!m_logoData) {
        commit(std::nullopt);
        return;
    }
    // Applies when the logo was uploaded but the save failed afterwards. The bytes are compared,
    // so a logo changed in the meantime is uploaded again.
    if (m_uploadedLogoUrl && m_uploadedLogo == *m_logoData) {
        commit(m_uploadedLogoUrl);
        return;
    }
    // A fresh UUID per upload keeps two logos of the same church from sharing a path.
    const QString path = QStringLiteral("channel_logos/") + m_churchId + QLatin1Char('_')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    const QByteArray bytes = *m_logoData;
    std::shared_ptr<StorageBackend> storage = storageOf(m_env);
    QPointer<CreateChannelState> self(this);
    // The callback keeps its own reference to the backend, because the URL request is made on it
    // after this method has returned.
    storage->putData(path, bytes, {QStringLiteral("image/jpeg"), {}}, {},
                     [self, storage, path, bytes](const std::optional<AppError>& error) {
                         if (error) {
                             onMain([self, error] {
                                 if (self)
                                     self->fail(QStringLiteral("Logo-Upload fehlgeschlagen: "), *error);
                             });
                             return;
                         }
                         storage->downloadUrl(path, [self, bytes](const std::optional<QString>& url,
                                                                  const std::optional<AppError>& urlError) {
                             onMain([self, bytes, url, urlError] {
                                 if (!self)
                                     return;
                                 if (urlError) {
                                     self->fail(QStringLiteral("Logo-URL konnte nicht geladen werden: "), *urlError);
                                     return;
                                 }
                                 // Remembered before commit(), so the upload is not lost if the
                                 // batch fails.
                                 self->m_uploadedLogo = bytes;
                                 self->m_uploadedLogoUrl = url;
                                 self->commit(url);
                             });
                         });
                     });
}

void CreateChannelState::commit(const std::optional<QString>& logoUrl)
{
    docdb::Database& db = m_env.database();
    // Both ids are chosen before the records are built, since the chat and the profile refer to
    // the channel's id. They are chosen once: a retry writes to the same two documents and does
    // not create a second channel.
    if (m_channelId.isEmpty())
        m_channelId = db.collection(QStringLiteral("channels")).document().id();
    if (m_groupId.isEmpty())
        m_groupId = db.collection(QStringLiteral("groups")).document().id();
    const Channel channel = channelRecord(m_channelId, logoUrl);
    const ChatGroup group = chatGroupRecord(channel, docdb::Timestamp::fromDateTime(m_env.service().now()));

    docdb::WriteBatch batch = db.batch();
    batch.setData(db.document(QStringLiteral("channels/") + m_channelId), channel.toDocument());
    batch.setData(db.document(QStringLiteral("groups/") + m_groupId), group.toDocument());
    // The profile is updated, not set, so its other fields stay, and the new id is added to the
    // channels already joined.
    batch.updateData(db.document(QStringLiteral("profiles/") + m_creatorId),
                     {{QStringLiteral("joinedChannelIds"), docdb::Value::arrayUnion({m_channelId})}});
    QPointer<CreateChannelState> self(this);
    batch.commit([self](const std::optional<docdb::Error>& error) {
        onMain([self, error] {
            if (!self)
                return;
            if (error) {
                self->fail(QStringLiteral("Fehler beim Speichern: "), DatabaseService::databaseError(*error));
                return;
            }
            // The state is complete before the signals go out, with finished() last.
            self->m_saving = false;
            self->m_finished = true;
            emit self->changed();
            emit self->finished();
        });
    });
}
