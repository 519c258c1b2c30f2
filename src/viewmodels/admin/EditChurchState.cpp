/*
 * Drives the editing of a congregation's details and logo and, in permissions-only mode, the list
 * of its members with their rights. appeared() attaches a live listener to the congregation's
 * document and, for the member list, fetches the members once and then follows each one's profile
 * document; disappeared() removes them all. Snapshots are copied into the state or into a row of
 * ChurchMemberModel, and changed() tells the screen to read again. Saving details, opening a
 * member's rights and the edit checks rest on the founder rule combined with PermissionManager. A
 * generation counter discards member fetches that outlive the appearance that started them.
 */
#include "viewmodels/admin/EditChurchState.h"

#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "services/StorageService.h"
#include "viewmodels/profile/AvatarPipeline.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QPointer>
#include <QUuid>

// --- Member rows -------------------------------------------------------------

void ChurchMemberModel::setMembers(const QList<ChurchMember>& members)
{
    // A full reset, so views discard their indexes and selection; single rows go through replace()
    // instead.
    beginResetModel();
    m_members = members;
    endResetModel();
}

bool ChurchMemberModel::replace(const ChurchMember& member)
{
    // Only a listed member is updated; an unknown id returns false and adds no row.
    const int row = rowOf(member.id);
    if (row < 0)
        return false;
    m_members[row] = member;
    emit dataChanged(index(row), index(row));
    return true;
}

int ChurchMemberModel::rowOf(const QString& id) const
{
    for (int i = 0; i < m_members.size(); ++i) {
        if (m_members[i].id == id)
            return i;
    }
    return -1;
}

int ChurchMemberModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, meaning a row, has no children.
    return parent.isValid() ? 0 : int(m_members.size());
}

QVariant ChurchMemberModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the present size as well, since an index may date from before the
    // list became shorter.
    if (!index.isValid() || index.row() >= m_members.size())
        return {};
    const ChurchMember& member = m_members[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return member.fullName;
    case MemberRole:
        return QVariant::fromValue(member);
    default:
        return {};
    }
}

// --- Editor ------------------------------------------------------------------

namespace {

QString text(const docdb::Map& data, const QString& key)
{
    // A missing field and a field of another type both come back as an empty string, so callers
    // cannot tell them apart.
    const auto it = data.find(key);
    return it != data.end() && it->second.isString() ? it->second.toString() : QString();
}

} // namespace

EditChurchState::EditChurchState(const QString& churchId, bool permissionsOnly, AuthService& auth,
                                 PermissionManager& permissions, Services services, QObject* parent)
    : QObject(parent)
    , m_churchId(churchId)
    , m_permissionsOnly(permissionsOnly)
    , m_auth(auth)
    , m_permissions(permissions)
    , m_services(std::move(services))
    , m_members(new ChurchMemberModel(this))
{
    // applyProfile() calls the clock without checking it, so it must be set from here on.
    if (!m_services.clock)
        m_services.clock = [] { return QDateTime::currentDateTime(); };
    // The permission answers are computed on request and not stored, so the screen has to be told
    // whenever one of their inputs changes: the role, either right or the signed-in user.
    const auto notify = [this] { emit changed(); };
    connect(&m_permissions, &PermissionManager::roleChanged, this, notify);
    connect(&m_permissions, &PermissionManager::canEditChurchDetailsChanged, this, notify);
    connect(&m_permissions, &PermissionManager::canManageMembersChanged, this, notify);
    connect(&m_auth, &AuthService::currentUserChanged, this, notify);
}

EditChurchState::~EditChurchState()
{
    for (auto& listener : m_listeners)
        listener.remove();
}

docdb::Database& EditChurchState::db() const
{
    return m_services.db ? *m_services.db : docdb::Database::instance();
}

bool EditChurchState::founderRule(const QString& uid, const QString& role, const QString& founderId)
{
    if (uid.isEmpty())
        return false;
    // The role decides first: a founder role counts even when founderId names someone else.
    // Otherwise the ids must match, so uid "u1" with role "member" is a founder only if founderId
    // is "u1".
    if (ChurchMember::isFounderRole(role))
        return true;
    return !founderId.isEmpty() && founderId == uid;
}

QString EditChurchState::founderIdOf(const docdb::Map& church)
{
    // The order is the precedence, and the first key that holds a string wins. With a number in
    // founderId and "u1" in createdBy the result is "u1".
    for (const char* key : {"founderId", "createdBy", "founder"}) {
        const auto it = church.find(QString::fromLatin1(key));
        if (it != church.end() && it->second.isString())
            return it->second.toString();
    }
    return {};
}

QString EditChurchState::logoPath(const QString& churchId)
{
    // A fresh UUID gives each upload its own path, so a new logo does not overwrite an earlier
    // file of the same congregation.
    return QStringLiteral("church_logos/") + churchId + QLatin1Char('_')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
}

// Overwrites only the role, the rights map and the expiry of the given row; id and names are
// carried over unchanged.
ChurchMember EditChurchState::memberFromProfile(ChurchMember row, const docdb::Map& profile, const QDateTime& now)
{
    std::optional<std::map<QString, bool>> permissions;
    const auto map = profile.find(QStringLiteral("customPermissions"));
    if (map != profile.end() && map->second.isMap()) {
        std::map<QString, bool> flags;
        // The map is taken whole or not at all: canPostNews = true next to canEditCalendar = "yes"
        // leaves the row without custom permissions rather than with half of them.
        bool allBooleans = true;
        for (const auto& [key, value] : map->second.toMap()) {
            if (!value.isBool()) {
                allBooleans = false;
                break;
            }
            flags[key] = value.toBool();
        }
        if (allBooleans)
            permissions = flags;
    }
    std::optional<QDateTime> validUntil;
    const auto until = profile.find(QStringLiteral("permissionsValidUntil"));
    if (until != profile.end() && until->second.isTimestamp())
        validUntil = until->second.toTimestamp().toDateTime();
    const auto role = profile.find(QStringLiteral("role"));
    QString roleText = role != profile.end() && role->second.isString() ? role->second.toString()
                                                                         : QStringLiteral("member");
    // An expired role falls back to "member": an admin valid until 12:00 is a member at 12:01, but
    // still an admin at exactly 12:00 because the comparison is strict. Without an expiry the role
    // stands.
    if (validUntil && *validUntil < now)
        roleText = QStringLiteral("member");
    row.role = roleText;
    row.customPermissions = permissions;
    row.permissionsValidUntil = validUntil;
    return row;
}

QString EditChurchState::currentUid() const
{
    return m_auth.uid();
}

bool EditChurchState::isFounder() const
{
    // Joins the role known to PermissionManager with the founder id from the congregation's
    // document, so the id can only count once applyChurch() has run.
    return founderRule(currentUid(), m_permissions.role(), m_founderId);
}

bool EditChurchState::mayEditData() const
{
    return isFounder() || m_permissions.canEditChurchDetails();
}

bool EditChurchState::mayManageMembers() const
{
    return isFounder() || m_permissions.canManageMembers();
}

void EditChurchState::appeared()
{
    // Raised before the listeners start, so that the member fetch below captures the new number.
    // Calls are to be paired with disappeared(), since this one adds to m_listeners without
    // clearing it.
    ++m_generation;
    m_shown = true;
    m_permissions.startListening();
    startLiveChurchDataListener();
    if (m_permissionsOnly)
        startLiveMembersListener();
}

void EditChurchState::disappeared()
{
    // Makes a member fetch still under way outdated; otherwise its answer would attach new profile
    // listeners after the old ones were removed.
    ++m_generation;
    m_shown = false;
    for (auto& listener : m_listeners)
        listener.remove();
    m_listeners.clear();
}

void EditChurchState::startLiveChurchDataListener()
{
    QPointer<EditChurchState> self(this);
    m_listeners.push_back(db().document(QStringLiteral("churches/") + m_churchId)
                              .addSnapshotListener([self](const docdb::DocumentSnapshot& snapshot,
                                                          const std::optional<docdb::Error>& error) {
                                  // On an error or a missing document the values shown so far stay
                                  // as they are.
                                  if (error || !snapshot.exists() || !self)
                                      return;
                                  self->applyChurch(snapshot.data());
                              }));
}

void EditChurchState::applyChurch(const docdb::Map& data)
{
    m_founderId = founderIdOf(data);
    m_churchName = text(data, QStringLiteral("name"));
    m_city = text(data, QStringLiteral("city"));
    m_address = text(data, QStringLiteral("address"));
    m_website = text(data, QStringLiteral("website"));
    m_phoneNumber = text(data, QStringLiteral("phoneNumber"));
    const auto logo = data.find(QStringLiteral("logoUrl"));
    m_logoUrl = logo != data.end() && logo->second.isString() ? std::optional<QString>(logo->second.toString())
                                                              : std::nullopt;
    // Unlike the logo address, which is reset when absent, the calendar addresses keep their last
    // value if the field is missing or is not a list of strings.
    const auto ics = data.find(QStringLiteral("icsUrls"));
    if (ics != data.end()) {
        if (const auto list = ics->second.asStringList())
            m_icsUrls = *list;
    }
    emit changed();
}

void EditChurchState::startLiveMembersListener()
{
    const QString uid = currentUid();
    if (uid.isEmpty())
        return;
    DatabaseService& service = m_services.database ? *m_services.database : DatabaseService::shared();
    QPointer<EditChurchState> self(this);
    // Remembers which appearance asked. If the fetch starts at generation 5 and the screen is
    // closed and reopened, the counter stands at 7 and the answer is dropped, although m_shown is
    // true again.
    const int generation = m_generation;
    service.fetchMembers(m_churchId, uid, [self, generation](const QList<UserProfile>& profiles) {
        // The answer is moved to the application object's thread, where the model and the
        // listeners are touched. qApp serves as the receiver because the editor may be gone by
        // then, which the QPointer check catches.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, profiles] {
                // The list has disappeared (or appeared again) since.
                if (!self || self->m_generation != generation || !self->m_shown)
                    return;
                QList<ChurchMember> rows;
                for (const UserProfile& profile : profiles) {
                    // A profile without an id gets a random one, so that rows stay distinguishable
                    // by id. Rights and expiry remain unset until the member's profile snapshot
                    // arrives.
                    rows.push_back({profile.id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
                                    profile.fullName, profile.username, profile.role, std::nullopt, std::nullopt});
                }
                // The rows have to be in the model before the listeners are attached, because
                // applyProfile() ignores ids it cannot find there.
                self->m_members->setMembers(rows);
                for (const ChurchMember& row : rows) {
                    const QString id = row.id;
                    // Kept in the same list as the congregation's listener, so disappeared() and
                    // the destructor end them all together.
                    self->m_listeners.push_back(
                        self->db()
                            .document(QStringLiteral("profiles/") + id)
                            .addSnapshotListener([self, id](const docdb::DocumentSnapshot& snapshot,
                                                            const std::optional<docdb::Error>& error) {
                                if (error || !snapshot.exists() || !self)
                                    return;
                                self->applyProfile(id, snapshot.data());
                            }));
                }
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

void EditChurchState::applyProfile(const QString& id, const docdb::Map& data)
{
    const int row = m_members->rowOf(id);
    if (row < 0)
        return;
    // Starts from the row as it is now, not as it was when the listener was attached, and reads
    // the clock at each snapshot to judge the expiry.
    m_members->replace(memberFromProfile(m_members->members()[row], data, m_services.clock()));
    emit changed();
}

bool EditChurchState::isFounderRow(const ChurchMember& member) const
{
    // Checks the row's own role and id, not those of the signed-in user, which is what isFounder()
    // answers.
    return member.hasFounderRole() || (!m_founderId.isEmpty() && member.id == m_founderId);
}

void EditChurchState::openPermissions(const ChurchMember& member)
{
    // A founder's rights cannot be opened from the list, whoever asks; the request is dropped
    // without a message.
    if (!mayManageMembers() || isFounderRow(member))
        return;
    emit permissionSheetRequested(member);
}

void EditChurchState::onSave(const ChurchMember& member)
{
    // Only refreshes the displayed row with the values handed in; nothing is written to the
    // database here.
    if (m_members->replace(member))
        emit changed();
}

void EditChurchState::saveChurchDetails()
{
    // The flag also blocks a second save while the first is running; it is released in the
    // callback whether the write succeeded or not.
    if (!mayEditData() || m_isSaving)
        return;
    m_isSaving = true;
    emit changed();
    QPointer<EditChurchState> self(this);
    // Names just the five text fields, so the update leaves others of the document, such as
    // logoUrl and icsUrls, untouched.
    db().document(QStringLiteral("churches/") + m_churchId)
        .updateData({{QStringLiteral("name"), m_churchName},
                     {QStringLiteral("city"), m_city},
                     {QStringLiteral("address"), m_address},
                     {QStringLiteral("website"), m_website},
                     {QStringLiteral("phoneNumber"), m_phoneNumber}},
                    [self](const std::optional<docdb::Error>& error) {
                        QMetaObject::invokeMethod(
                            qApp,
                            [self, error] {
                                if (!self)
                                    return;
                                // The flag is cleared and announced first; finished() follows only
                                // on success, so after a failure the editor stays open and can
                                // save again.
                                self->m_isSaving = false;
                                emit self->changed();
                                if (error)
                                    qInfo().noquote() << "❌ Fehler beim Speichern der Gemeindedaten:" << error->message;
                                else
                                    emit self->finished();
                            },
                            Qt::QueuedConnection);
                    });
}

void EditChurchState::setUploading(bool uploading)
{
    m_isUploadingLogo = uploading;
    emit changed();
}

void EditChurchState::uploadLogo(const std::optional<QByteArray>& picked)
{
    // No value means that nothing was picked. A pick during a running upload is ignored, so two
    // uploads cannot compete for logoUrl.
    if (!picked || m_isUploadingLogo)
        return;
    setUploading(true);
    AppError decodeError = AvatarPipeline::unreadableImageError();
    const std::optional<QImage> image = AvatarPipeline::pictureFrom(*picked, &decodeError);
    const auto jpeg = image ? AvatarPipeline::jpeg(*image) : std::nullopt;
    // An earlier error text is dropped with each new attempt. Only a picture that cannot be read
    // or encoded sets it again; later upload failures are just logged.
    m_logoError.reset();
    if (!jpeg) {
        qInfo().noquote() << QStringLiteral("❌ Fehler beim Laden der Bilddaten: ") + decodeError.localizedDescription();
        m_logoError = decodeError.localizedDescription();
        setUploading(false);
        return;
    }
    // Checked before the upload, because the id becomes part of the storage path and of the
    // document path that receives the address afterwards.
    if (!docdb::Database::isValidId(m_churchId)) {
        qInfo().noquote() << QStringLiteral("❌ Fehler beim Upload: ungültige Gemeinde-ID");
        setUploading(false);
        return;
    }
    StorageService& storage = m_services.storage ? *m_services.storage : StorageService::shared();
    QPointer<EditChurchState> self(this);
    // The id and the database are captured on their own so that the logo address is still saved if
    // the editor is closed during the upload. An injected database must therefore outlive the
    // upload.
    const QString churchId = m_churchId;
    docdb::Database* database = &db();
    storage.uploadFileWithProgress(
        *jpeg, logoPath(churchId), QStringLiteral("image/jpeg"), {},
        [self, churchId, database](const std::optional<QString>& url, const std::optional<AppError>& error) {
            // A missing address counts as a failure even without an error; the document is then
            // left alone and the flag released.
            if (error || !url) {
                if (error)
                    qInfo().noquote() << QStringLiteral("❌ Fehler beim Upload: ") + error->localizedDescription();
                if (self)
                    self->setUploading(false);
                return;
            }
            database->document(QStringLiteral("churches/") + churchId)
                .updateData({{QStringLiteral("logoUrl"), *url}}, [self, url](const std::optional<docdb::Error>& error) {
                    if (!self)
                        return;
                    // Set directly instead of through setUploading(), so that the flag and the new
                    // address are announced by one changed(). The address is taken over only once
                    // the document holds it.
                    self->m_isUploadingLogo = false;
                    if (error)
                        qInfo().noquote() << QStringLiteral("❌ Fehler beim Speichern der Logo-URL in der Datenbank: ")
                                + error->message;
                    else
                        self->m_logoUrl = *url;
                    emit self->changed();
                });
        });
}
