/*
 * Holds the toggles and expiry of one member's rights and turns them into a partial update of that
 * member's profile document. load() fills the state from the member, the setters change it, and
 * the two saving methods each build a pair: the update for the database and the member as it will
 * look afterwards. write() sends the first and hands the second to the callback once the database
 * has accepted it. Founders are turned back before write() is reached.
 */
#include "viewmodels/admin/PermissionEditState.h"

#include <QCoreApplication>
#include <QPointer>

PermissionEditState::PermissionEditState(const ChurchMember& member, const QString& churchId, OnSave onSave,
                                         docdb::Database* db, Clock clock, QObject* parent)
    : QObject(parent)
    , m_member(member)
    , m_churchId(churchId)
    , m_onSave(std::move(onSave))
    , m_db(db)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    // Set even while no limit is on, so that switching the limit on has a date to start from. The
    // injected clock is used, hence after m_clock is initialised.
    m_expiry = m_clock().addSecs(7 * 24 * 3600);
}

// The role follows from the flags: one set flag gives "staff", none gives "member". Every key is
// written, the false ones too, so a right that was switched off is stored as false.
docdb::Map PermissionEditState::permissionsUpdate(const Flags& flags, bool timeLimited, const QDateTime& expiry)
{
    bool any = false;
    docdb::Map permissions;
    for (int i = 0; i < int(flags.size()); ++i) {
        permissions[ChurchMember::permissionKeys()[i]] = flags[i];
        any = any || flags[i];
    }
    docdb::Map update{
        {QStringLiteral("role"), any ? QStringLiteral("staff") : QStringLiteral("member")},
        {QStringLiteral("customPermissions"), permissions},
    };
    // An update leaves unnamed fields as they are, so an expiry from an earlier save has to be
    // deleted explicitly. With a limit but no right set, the field is deleted as well.
    update[QStringLiteral("permissionsValidUntil")] =
        timeLimited && any ? docdb::Value(docdb::Timestamp::fromDateTime(expiry)) : docdb::Value::deleteField();
    return update;
}

// Unlike saving with all toggles off, which stores a map of false values, this removes the map
// itself.
docdb::Map PermissionEditState::resetUpdate()
{
    return {
        {QStringLiteral("role"), QStringLiteral("member")},
        {QStringLiteral("customPermissions"), docdb::Value::deleteField()},
        {QStringLiteral("permissionsValidUntil"), docdb::Value::deleteField()},
    };
}

void PermissionEditState::load()
{
    if (isFounder()) {
        m_flags.fill(true);
        emit changed();
        return;
    }
    if (m_member.customPermissions) {
        const auto& map = *m_member.customPermissions;
        for (int i = 0; i < int(m_flags.size()); ++i) {
            const auto it = map.find(ChurchMember::permissionKeys()[i]);
            // A key missing from the stored map counts as off.
            m_flags[i] = it != map.end() && it->second;
        }
        // An admin without a usable map holds every right (the reading
        // rule); the toggles show that, so that saving unchanged keeps them.
        if (map.empty() && m_member.role.toLower() == QStringLiteral("admin"))
            m_flags.fill(true);
    } else if (m_member.role.toLower() == QStringLiteral("admin")) {
        m_flags.fill(true);
    }
    if (m_member.permissionsValidUntil) {
        m_timeLimited = true;
        m_expiry = *m_member.permissionsValidUntil;
    }
    emit changed();
}

void PermissionEditState::setFlag(int index, bool on)
{
    // An index out of range is ignored, and an unchanged value sends no signal.
    if (index < 0 || index >= int(m_flags.size()) || m_flags[index] == on)
        return;
    m_flags[index] = on;
    emit changed();
}

void PermissionEditState::setTimeLimited(bool on)
{
    if (m_timeLimited == on)
        return;
    m_timeLimited = on;
    emit changed();
}

void PermissionEditState::setExpiryDate(const QDateTime& expiry)
{
    if (m_expiry == expiry)
        return;
    m_expiry = expiry;
    emit changed();
}

void PermissionEditState::savePermissions()
{
    if (isFounder())
        return;
    const bool any = std::find(m_flags.begin(), m_flags.end(), true) != m_flags.end();
    // This copy must match what permissionsUpdate() stores, because the list shows it without
    // reading the document again. A change to the role or expiry rule belongs in both places. An
    // admin saved with at least one right becomes "staff" here too.
    ChurchMember result = m_member;
    result.role = any ? QStringLiteral("staff") : QStringLiteral("member");
    std::map<QString, bool> map;
    for (int i = 0; i < int(m_flags.size()); ++i)
        map[ChurchMember::permissionKeys()[i]] = m_flags[i];
    result.customPermissions = map;
    result.permissionsValidUntil = m_timeLimited && any ? std::optional<QDateTime>(m_expiry) : std::nullopt;
    write(permissionsUpdate(m_flags, m_timeLimited, m_expiry), result);
}

void PermissionEditState::resetToNormalMember()
{
    if (isFounder())
        return;
    ChurchMember result = m_member;
    result.role = QStringLiteral("member");
    result.customPermissions.reset();
    result.permissionsValidUntil.reset();
    write(resetUpdate(), result);
}

void PermissionEditState::write(const docdb::Map& update, const ChurchMember& result)
{
    m_isSaving = true;
    emit changed();
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    QPointer<PermissionEditState> self(this);
    // The member's listed row follows a write even when the sheet was closed
    // meanwhile, so the callback is held by the completion itself.
    OnSave onSave = m_onSave;
    db.document(QStringLiteral("profiles/") + m_member.id)
        .updateData(update, [self, onSave, result](const std::optional<docdb::Error>& error) {
            // Queued on the application object and not on this one: a call bound to a destroyed
            // sheet would be dropped, and the callback with it.
            QMetaObject::invokeMethod(
                qApp,
                [self, onSave, result, error] {
                    if (self) {
                        self->m_isSaving = false;
                        emit self->changed();
                    }
                    // After a failure the sheet stays open with its toggles as they were, and the
                    // listed row is not touched.
                    if (error)
                        return;
                    if (onSave)
                        onSave(result);
                    // Tested again because a slot of changed() or the callback may have deleted
                    // the sheet in the meantime.
                    if (self)
                        emit self->finished();
                },
                Qt::QueuedConnection);
        });
}
