/*
 * Lists a church's channels and runs the three ways of joining one. loadChannels() fetches the
 * list and then looks up the user's waiting requests, which arrive one by one and fill
 * m_requested. A tap stores the channel in m_selected, and performJoin() works from that copy,
 * either at once for a public channel or after the alert. Service answers are queued to the
 * application's thread, where the object's existence is checked before its state is touched; a
 * successful join reloads the list.
 */
#include "viewmodels/groups/ChannelDiscoveryState.h"

#include "platform/docdb/Client.h"
#include "services/DatabaseService.h"
#include "viewmodels/conversations/ConversationRows.h"

#include <QCoreApplication>

namespace {

// Queued even when called on the main thread, so the work runs later from the event loop and never
// inside the caller's own stack.
void onMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

} // namespace

QString ChannelDiscoveryRow::modeLabel() const
{
    switch (channel.effectiveJoinMode()) {
    case ChannelJoinMode::requestApproval: return QStringLiteral("Mit Anfrage");
    case ChannelJoinMode::inviteCode: return QStringLiteral("Mit Einladungscode");
    case ChannelJoinMode::publicAccess: return QStringLiteral("Öffentlich");
    }
    return {};
}

QString ChannelDiscoveryRow::buttonTitle() const
{
    // Membership is tested before an open request, so a member never reads "Angefragt".
    // Invite-code channels share "Beitreten" with public ones, as the code is asked for in the
    // alert.
    if (isMember)
        return QStringLiteral("Beigetreten");
    if (isRequested)
        return QStringLiteral("Angefragt");
    return channel.effectiveJoinMode() == ChannelJoinMode::requestApproval ? QStringLiteral("Anfragen")
                                                                            : QStringLiteral("Beitreten");
}

QString ChannelDiscoveryRow::initial() const
{
    if (channel.name.isEmpty())
        return {};
    // A character outside the basic plane, such as an emoji, takes two UTF-16 units; cutting after
    // one would leave half a character. The size check covers a name that consists of a lone high
    // surrogate.
    const int length = channel.name.at(0).isHighSurrogate() && channel.name.size() > 1 ? 2 : 1;
    return channel.name.left(length).toUpper();
}

std::optional<QUrl> ChannelDiscoveryRow::logoUrl() const
{
    return parsedImageUrl(channel.logoUrl);
}

// --- State -------------------------------------------------------------------------

ChannelDiscoveryState::ChannelDiscoveryState(ConversationEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
}

void ChannelDiscoveryState::dismissJoinAlert()
{
    if (!m_showJoinAlert)
        return;
    // Hides the alert only. The selected channel, the message and the typed code stay until the
    // next tap replaces them.
    m_showJoinAlert = false;
    emit changed();
}

void ChannelDiscoveryState::setInviteCodeInput(const QString& code)
{
    if (m_inviteCode != code) {
        m_inviteCode = code;
        emit changed();
    }
}

std::optional<QString> ChannelDiscoveryState::alertMessage() const
{
    // The reason for a failed join takes the place of the question. alertAsksForCode() does not
    // look at it, so the code field stays available for another try.
    if (m_joinMessage)
        return m_joinMessage;
    if (!m_selected)
        return std::nullopt;
    switch (m_selected->effectiveJoinMode()) {
    case ChannelJoinMode::publicAccess: return QStringLiteral("Diesem Kanal beitreten?");
    case ChannelJoinMode::inviteCode: return QStringLiteral("Bitte Einladungscode eingeben.");
    case ChannelJoinMode::requestApproval: return QStringLiteral("Beitrittsanfrage an den Kanalbesitzer senden?");
    }
    return std::nullopt;
}

bool ChannelDiscoveryState::alertAsksForCode() const
{
    return m_selected && m_selected->effectiveJoinMode() == ChannelJoinMode::inviteCode;
}

void ChannelDiscoveryState::loadChannels()
{
    const auto profile = m_env.profile ? m_env.profile() : std::nullopt;
    // Channels are fetched by church, so without one the old list is dropped instead of being left
    // on screen.
    if (!profile || !profile->churchId) {
        m_loading = false;
        m_channels.clear();
        m_error = QStringLiteral("Keine Gemeinde zugeordnet.");
        emit changed();
        return;
    }
    QPointer<ChannelDiscoveryState> self(this);
    m_env.service().fetchChannels(*profile->churchId, [self](const QList<Channel>& channels) {
        onMain([self, channels] {
            if (!self)
                return;
            self->m_channels = channels;
            self->m_loading = false;
            emit self->changed();
            self->loadOpenRequests();
        });
    });
}

QString ChannelDiscoveryState::currentUid() const
{
    return m_env.currentUid();
}

bool ChannelDiscoveryState::isMember(const Channel& channel) const
{
    const QString uid = currentUid();
    return !uid.isEmpty() && channel.memberIds.contains(uid);
}

bool ChannelDiscoveryState::isRequested(const Channel& channel) const
{
    // An id can remain in m_requested after the request was accepted, because loadOpenRequests()
    // skips channels the user belongs to. Membership therefore has to win here.
    return channel.id && m_requested.contains(*channel.id) && !isMember(channel);
}

void ChannelDiscoveryState::loadOpenRequests()
{
    // The member may read their own requests: a waiting one shows as
    // "Angefragt" also after the sheet was closed.
    const QString uid = currentUid();
    if (uid.isEmpty())
        return;
    QPointer<ChannelDiscoveryState> self(this);
    for (const Channel& channel : std::as_const(m_channels)) {
        if (!channel.id || channel.effectiveJoinMode() != ChannelJoinMode::requestApproval || isMember(channel))
            continue;
        // A request's document name joins channel and user: channel "k1" and user "u7" give
        // "channelJoinRequests/k1_u7". That allows a direct read per channel without a query.
        const QString id = *channel.id;
        m_env.service().db().document(QStringLiteral("channelJoinRequests/") + id + QLatin1Char('_') + uid)
            .getDocument([self, id](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>&) {
                const docdb::Map& data = snapshot.data();
                // A missing status, a value that is not a string and any other status all count as
                // not waiting.
                const auto status = data.find(QStringLiteral("status"));
                const bool pending = status != data.end()
                    && status->second.asString().value_or(QString()) == QStringLiteral("pending");
                onMain([self, id, pending] {
                    // Skips answers that agree with what is already known, so views are not told
                    // to update for nothing. Otherwise the set is corrected in either direction,
                    // which also removes a request that is no longer pending.
                    if (!self || self->m_requested.contains(id) == pending)
                        return;
                    if (pending)
                        self->m_requested.insert(id);
                    else
                        self->m_requested.remove(id);
                    emit self->changed();
                });
            });
    }
}

void ChannelDiscoveryState::handleJoinTapped(const Channel& channel)
{
    // Must be set before performJoin(), which takes no argument and reads the channel from here.
    // Being a copy, it also outlives a reload of m_channels.
    m_selected = channel;
    m_joinMessage.reset();
    if (channel.effectiveJoinMode() == ChannelJoinMode::publicAccess) {
        emit changed();
        performJoin();
        return;
    }
    // Each tap starts with an empty code, so one typed for another channel is not carried over.
    // After a failed join the code is kept, as performJoin() does not clear it.
    m_inviteCode.clear();
    m_showJoinAlert = true;
    emit changed();
}

void ChannelDiscoveryState::performJoin()
{
    DatabaseService& service = m_env.service();
    const QString uid = m_env.currentUid();
    if (!m_selected || !m_selected->id || uid.isEmpty()) {
        m_joinMessage = QStringLiteral("Fehlende Benutzer- oder Kanal-ID.");
        m_showJoinAlert = true;
        emit changed();
        return;
    }
    m_showJoinAlert = false;
    // Counted up before the service is called and down once in done, on success and failure alike.
    // This relies on the service calling done exactly once.
    ++m_pending;
    emit changed();
    QPointer<ChannelDiscoveryState> self(this);
    // The id and the mode are captured by value, since the user may tap another channel and change
    // m_selected before the answer comes.
    const QString channelId = *m_selected->id;
    const bool asking = m_selected->effectiveJoinMode() == ChannelJoinMode::requestApproval;
    const auto done = [self, channelId, asking](bool success, const QString& message) {
        onMain([self, success, message, channelId, asking] {
            if (!self)
                return;
            --self->m_pending;
            if (success) {
                // Marks the row as requested right away, without waiting for the reload and the
                // request lookup that follows it.
                if (asking)
                    self->m_requested.insert(channelId);
                // No changed() is emitted here; loadChannels() emits it when it finishes, and that
                // also announces the lower pending count.
                self->loadChannels();
                return;
            }
            // A join that fails says why, so a wrong code is not silent.
            self->m_joinMessage = message;
            self->m_showJoinAlert = true;
            emit self->changed();
        });
    };
    switch (m_selected->effectiveJoinMode()) {
    case ChannelJoinMode::publicAccess:
        service.joinChannel(channelId, uid, std::nullopt, done);
        break;
    case ChannelJoinMode::inviteCode:
        // The code is not judged here. It goes to the service without surrounding spaces, and a
        // refusal comes back through done with its message.
        service.joinChannel(channelId, uid, m_inviteCode.trimmed(), done);
        break;
    case ChannelJoinMode::requestApproval: {
        const auto profile = m_env.profile ? m_env.profile() : std::nullopt;
        // A request can be sent without a loaded profile; it then carries the general name
        // "Mitglied" and no picture.
        service.requestChannelJoin(channelId, uid, profile ? profile->fullName : QStringLiteral("Mitglied"),
                                   profile ? profile->avatarUrl : std::nullopt, done);
        break;
    }
    }
}
