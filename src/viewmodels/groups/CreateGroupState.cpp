#include "viewmodels/groups/CreateGroupState.h"

#include "services/DatabaseService.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

std::optional<UserProfile> profileOf(const ConversationEnvironment& env)
{
    return env.profile ? env.profile() : std::nullopt;
}

} // namespace

CreateGroupState::CreateGroupState(ConversationEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
}

void CreateGroupState::setGroupName(const QString& name)
{
    if (m_groupName == name)
        return;
    m_groupName = name;
    emit changed();
}

bool CreateGroupState::isSelected(const UserProfile& member) const
{
    return member.id && m_selected.contains(*member.id);
}

void CreateGroupState::toggle(const UserProfile& member)
{
    if (!member.id)
        return;
    if (m_selected.contains(*member.id))
        m_selected.remove(*member.id);
    else
        m_selected.insert(*member.id);
    emit changed();
}

void CreateGroupState::clearErrorMessage()
{
    if (!m_error)
        return;
    m_error.reset();
    emit changed();
}

bool CreateGroupState::canCreate() const
{
    return !m_groupName.trimmed().isEmpty() && !m_selected.isEmpty() && !m_creating;
}

void CreateGroupState::loadCommunityMembers()
{
    const QString uid = m_env.currentUid();
    const auto profile = profileOf(m_env);
    if (uid.isEmpty() || !profile || !profile->churchId) {
        m_loading = false;
        m_error = QStringLiteral("Bitte tritt zuerst einer Gemeinde bei.");
        emit changed();
        return;
    }
    QPointer<CreateGroupState> self(this);
    m_env.service().fetchMembers(*profile->churchId, uid, [self](const QList<UserProfile>& members) {
        QMetaObject::invokeMethod(
            qApp,
            [self, members] {
                if (!self)
                    return;
                self->m_members = members;
                self->m_loading = false;
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

void CreateGroupState::createGroup()
{
    const QString name = m_groupName.trimmed();
    if (name.isEmpty() || m_creating)
        return;
    const QString uid = m_env.currentUid();
    if (uid.isEmpty())
        return;
    const auto profile = profileOf(m_env);
    if (!profile || !profile->churchId)
        return;
    m_creating = true;
    emit changed();

    ChatGroup group;
    group.churchId = *profile->churchId;
    group.name = name;
    group.memberIds = QStringList(m_selected.cbegin(), m_selected.cend());
    group.memberIds.removeAll(uid);
    group.memberIds.append(uid);
    group.isDirect = false;
    group.lastMessageAt = docdb::Timestamp::fromDateTime(m_env.service().now());
    group.adminIds = QStringList{uid};
    group.description = QString();
    group.isReadOnlyForMembers = false;

    QPointer<CreateGroupState> self(this);
    m_createdId = m_env.service().createGroup(group, [self](const std::optional<AppError>& error) {
        QMetaObject::invokeMethod(
            qApp,
            [self, error] {
                if (!self)
                    return;
                self->m_creating = false;
                if (error) {
                    self->m_error = alertTitle + QStringLiteral(": ") + error->localizedDescription();
                    emit self->changed();
                    return;
                }
                self->m_finished = true;
                emit self->changed();
                emit self->finished();
            },
            Qt::QueuedConnection);
    });
}
