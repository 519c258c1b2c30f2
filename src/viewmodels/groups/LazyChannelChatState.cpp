#include "viewmodels/groups/LazyChannelChatState.h"

#include "services/DatabaseService.h"

#include <QCoreApplication>
#include <QPointer>

LazyChannelChatState::LazyChannelChatState(Channel channel, ConversationEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_channel(std::move(channel))
    , m_env(std::move(environment))
{
}

QString LazyChannelChatState::errorText() const
{
    return m_error.value_or(QStringLiteral("Kanal-Chat konnte nicht geladen werden."));
}

void LazyChannelChatState::loadChannelGroup()
{
    if (!m_channel.id) {
        m_error = QStringLiteral("Ungültige Kanal-ID.");
        m_loading = false;
        emit changed();
        return;
    }
    DatabaseService& service = m_env.service();
    docdb::Database& db = m_env.db ? *m_env.db : service.db();
    const QString uid = m_env.currentUid();
    const Channel channel = m_channel;
    QPointer<LazyChannelChatState> self(this);
    DatabaseService* servicePtr = &service;
    db.collection(QStringLiteral("groups"))
        .whereEqualTo(QStringLiteral("channelId"), *channel.id)
        .getDocuments([self, servicePtr, channel, uid](const docdb::QuerySnapshot& snapshot,
                                                      const std::optional<docdb::Error>& error) {
            std::optional<QString> failure;
            std::optional<ChatGroup> found;
            if (error) {
                failure = DatabaseService::databaseError(*error).localizedDescription();
            } else if (snapshot.isEmpty() || DatabaseService::isBeingDeleted(snapshot.documents().front().data())) {
                // A chat whose deletion has begun counts as gone.
                failure = QStringLiteral("Kein Gruppen-Chat für diesen Kanal registriert.");
            } else {
                const docdb::DocumentSnapshot& first = snapshot.documents().front();
                found = ChatGroup::fromDocument(first.id(), first.data());
                if (!found) {
                    // A document that does not decode still opens, from its raw fields.
                    ChatGroup raw;
                    raw.id = first.id();
                    const auto name = first.data().find(QStringLiteral("name"));
                    raw.name = name != first.data().end() && name->second.asString() ? *name->second.asString()
                                                                                      : channel.name;
                    const auto members = first.data().find(QStringLiteral("memberIds"));
                    if (members != first.data().end())
                        raw.memberIds = members->second.asStringList().value_or(QStringList{});
                    found = raw;
                }
                if (!uid.isEmpty() && !found->memberIds.contains(uid))
                    servicePtr->addMembersToGroup(found->id.value_or(first.id()), {uid}, {});
            }
            QMetaObject::invokeMethod(
                qApp,
                [self, failure, found] {
                    if (!self)
                        return;
                    if (failure)
                        self->m_error = failure;
                    else
                        self->m_chatGroup = found;
                    self->m_loading = false;
                    emit self->changed();
                },
                Qt::QueuedConnection);
        });
}
