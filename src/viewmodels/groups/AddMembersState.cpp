/*
 * Keeps the picker's member list, selection and search text, and writes the selection to a
 * conversation. Loading reads the group first and the church's members second, so that the present
 * ids are known when the list appears. Adding reads the group again and then takes one of two
 * paths: a plain group write through the database service, or, for a channel's chat, a batch that
 * also touches the channel and the profiles. The outcomes of adding end in addDone(), and views
 * follow the state through changed().
 */
#include "viewmodels/groups/AddMembersState.h"

#include "models/ChatGroup.h"
#include "services/AuthInputValidation.h"

#include <QDebug>

AddMembersState::AddMembersState(DatabaseService& database, QString groupId, ProfileProvider profile,
                                 QObject* parent)
    : QObject(parent)
    , m_db(database)
    , m_groupId(std::move(groupId))
    , m_profile(std::move(profile))
{
}

AddMembersState::~AddMembersState()
{
    *m_alive = false;
}

void AddMembersState::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit changed();
}

QList<UserProfile> AddMembersState::filteredMembers() const
{
    // Trimming decides only whether there is a search at all. Matching uses the text as typed, so
    // "ann " finds "Ann Lee" but not "Anna".
    if (m_searchText.trimmed().isEmpty())
        return m_members;
    QList<UserProfile> out;
    for (const UserProfile& member : m_members) {
        // A private user name (an e-mail address, a phone number) is not searched.
        if (member.fullName.contains(m_searchText, Qt::CaseInsensitive)
            || AuthInputValidation::publicUsername(member.username)
                   .value_or(QString())
                   .contains(m_searchText, Qt::CaseInsensitive))
            out.append(member);
    }
    return out;
}

bool AddMembersState::isSelected(const UserProfile& member) const
{
    return member.id && m_selected.contains(*member.id);
}

void AddMembersState::toggle(const UserProfile& member)
{
    if (!member.id)
        return;
    // remove() returns false when the id was not selected, and only then is it inserted. The
    // search text does not touch the selection, so a picked member who is currently filtered out
    // is still added.
    if (!m_selected.remove(*member.id))
        m_selected.insert(*member.id);
    emit changed();
}

void AddMembersState::loadCommunityMembers()
{
    const QString uid = m_db.currentUserId();
    const std::optional<UserProfile> own = m_profile ? m_profile() : std::nullopt;
    // The church id is needed for the member query and the uid is handed to it as well, so without
    // either one loading ends here with an error.
    if (uid.isEmpty() || !own || !own->churchId) {
        m_errorMessage = loadErrorText;
        m_isLoading = false;
        emit changed();
        return;
    }
    // m_alive is owned by this object alone, so the weak pointer expires with it. Each callback
    // has to test it before using a member, since the answers may arrive after the picker is
    // closed.
    std::weak_ptr<bool> alive = m_alive;
    const QString churchId = *own->churchId;
    // The conversation's members are read first: the picker marks them. A
    // failed read only leaves them unmarked (adding them again changes nothing).
    readGroup([this, alive, churchId, uid](const std::optional<ChatGroup>& group) {
        if (alive.expired())
            return;
        m_present = group ? group->memberIds : QStringList();
        m_db.fetchMembers(churchId, uid, [this, alive](const QList<UserProfile>& members) {
            if (alive.expired())
                return;
            m_members = members;
            m_isLoading = false;
            emit changed();
        });
    });
}

bool AddMembersState::isPresent(const UserProfile& member) const
{
    return member.id && m_present.contains(*member.id);
}

// Calls done once on each path. With an unusable id that happens before this method returns, so
// callers must have their state ready beforehand. A missing document and a failed read both give
// an empty result; only the log tells them apart.
void AddMembersState::readGroup(std::function<void(const std::optional<ChatGroup>&)> done)
{
    if (!docdb::Database::isValidId(m_groupId)) {
        qWarning().noquote() << "AddMembers: conversation without a usable id";
        done(std::nullopt);
        return;
    }
    m_db.db().document(QStringLiteral("groups/") + m_groupId)
        .getDocument([done](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error) {
                qWarning().noquote() << "AddMembers: conversation not readable: "
                        + DatabaseService::databaseError(*error).localizedDescription();
                done(std::nullopt);
                return;
            }
            done(snapshot.exists() ? ChatGroup::fromDocument(snapshot.id(), snapshot.data()) : std::nullopt);
        });
}

void AddMembersState::addMembers()
{
    if (m_selected.isEmpty())
        return;
    // Only an empty id ends here with 400. A non-empty but invalid one is caught by readGroup()
    // and ends as 404 below.
    if (m_groupId.isEmpty()) {
        // A conversation without an id names no document: nothing to write.
        qWarning().noquote() << "AddMembers: conversation without id, nothing added";
        addDone(AppError{QStringLiteral("Groups"), 400, addErrorText});
        return;
    }
    // The ids are copied now, so toggling members while the group is being read does not change
    // what gets written.
    const QStringList ids(m_selected.cbegin(), m_selected.cend());
    std::weak_ptr<bool> alive = m_alive;
    // A channel's chat is read first: its members belong to the channel too.
    // Without that answer nothing is written (never the chat alone).
    readGroup([this, alive, ids](const std::optional<ChatGroup>& group) {
        if (alive.expired())
            return;
        if (!group) {
            addDone(AppError{QStringLiteral("Groups"), 404, addErrorText});
            return;
        }
        // The flag alone is not enough: without a channel id there is no channel document to
        // update, and the group is then written like an ordinary one.
        if (group->isChannel.value_or(false) && group->channelId && !group->channelId->isEmpty()) {
            joinChannel(*group->channelId, ids);
            return;
        }
        m_db.addMembersToGroup(m_groupId, ids, [this, alive](const std::optional<AppError>& error) {
            if (!alive.expired())
                addDone(error);
        });
    });
}

void AddMembersState::joinChannel(const QString& channelId, const QStringList& ids)
{
    // Ids become document paths: one that is not a single segment is refused.
    const QStringList named = QStringList(ids) << channelId;
    for (const QString& id : named) {
        if (!docdb::Database::isValidId(id)) {
            qWarning().noquote() << "AddMembers: invalid id refused";
            addDone(AppError{QStringLiteral("Groups"), 400, addErrorText});
            return;
        }
    }
    const docdb::Array members(ids.cbegin(), ids.cend());
    // The member lists and profiles change in one commit, so they stay in step. Two picked members
    // make four updates: the group, the channel and two profiles. arrayUnion adds only values that
    // are not there yet, so members already present are not duplicated.
    docdb::WriteBatch batch = m_db.db().batch();
    batch.updateData(m_db.db().document(QStringLiteral("groups/") + m_groupId),
                     {{QStringLiteral("memberIds"), docdb::Value::arrayUnion(members)}});
    batch.updateData(m_db.db().document(QStringLiteral("channels/") + channelId),
                     {{QStringLiteral("memberIds"), docdb::Value::arrayUnion(members)}});
    for (const QString& id : ids) {
        batch.updateData(m_db.db().document(QStringLiteral("profiles/") + id),
                         {{QStringLiteral("joinedChannelIds"), docdb::Value::arrayUnion({channelId})}});
    }
    std::weak_ptr<bool> alive = m_alive;
    batch.commit([this, alive](const std::optional<docdb::Error>& error) {
        if (alive.expired())
            return;
        if (error) {
            const AppError appError = DatabaseService::databaseError(*error);
            qWarning().noquote() << "🔥 Fehler beim Hinzufügen von Mitgliedern: " + appError.localizedDescription();
            addDone(appError);
            return;
        }
        addDone(std::nullopt);
    });
}

void AddMembersState::addDone(const std::optional<AppError>& error)
{
    // The user sees the same fixed text for any error. The selection is left as it is, so the add
    // can be repeated.
    if (error) {
        m_errorMessage = addErrorText;
        emit changed();
        return;
    }
    // Set before the signals, so a slot that asks isFinished() already gets true.
    m_finished = true;
    emit changed();
    emit finished();
}
