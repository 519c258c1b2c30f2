/*
 * Backs the profile page and the profile editor. The page state keeps no copies: its getters read
 * the account, the rights and the view model afresh, and a change in any of them is passed on as
 * one changed() signal. The editor works on its own copies of two fields, filled by load() and
 * written by save(). After a successful save or picture upload the account's profile is fetched
 * again, which is how the new values get back to the page.
 */
#include "viewmodels/profile/ProfileState.h"

#include "services/AuthInputValidation.h"
#include "services/AuthService.h"
#include "services/PermissionManager.h"
#include "viewmodels/profile/ProfileViewModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtGlobal>

#include <cmath>

namespace ProfileRules {

namespace {

bool editsSomething(const MemberRights& rights)
{
    return rights.canEditCalendar || rights.canEditChurchDetails || rights.canManageMembers || rights.canPostNews;
}

} // namespace

QString roleDisplayName(const QString& role, const MemberRights& rights)
{
    // The role is tested before the rights, so an admin who may also post news is shown as
    // "Admin". Any other role with at least one editing right gives "Mitarbeiter".
    const QString normalized = role.toLower().trimmed();
    if (normalized == QStringLiteral("founder") || normalized == QStringLiteral("gründer"))
        return QStringLiteral("Gründer");
    if (normalized == QStringLiteral("admin"))
        return QStringLiteral("Admin");
    if (editsSomething(rights))
        return QStringLiteral("Mitarbeiter");
    return QStringLiteral("Mitglied");
}

bool hasAnyPrivileges(const QString& role, const MemberRights& rights)
{
    // One right is enough whatever the role says; the role comparison below covers founders and
    // admins for whom no right is set.
    if (editsSomething(rights))
        return true;
    const QString lowered = role.toLower();
    return lowered == QStringLiteral("founder") || lowered == QStringLiteral("gründer")
        || lowered == QStringLiteral("admin");
}

double shownProgress(double progress)
{
    // NaN compares false with every number, so qBound cannot be relied on to bring it into range.
    // Other values are clamped: 1.2 becomes 1 and -0.1 becomes 0.
    if (std::isnan(progress))
        return 0;
    return qBound(0.0, progress, 1.0);
}

QString initial(const std::optional<QString>& fullName)
{
    // No name at all gives "U", but an empty name gives an empty initial. The empty case must be
    // settled here because at(0) below needs a first character.
    if (!fullName)
        return QStringLiteral("U");
    if (fullName->isEmpty())
        return {};
    // A character outside the basic plane is two code units.
    const int length = fullName->at(0).isHighSurrogate() && fullName->size() > 1 ? 2 : 1;
    return fullName->left(length);
}

} // namespace ProfileRules

// --- Profile page ------------------------------------------------------------

ProfileScreenState::ProfileScreenState(AuthService& auth, PermissionManager& permissions,
                                       ProfileViewModel* viewModel, QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_permissions(permissions)
    , m_viewModel(viewModel ? viewModel : new ProfileViewModel(nullptr, nullptr, nullptr, this))
{
    // One signal serves all sources, as views simply read the getters again. With this object as
    // context, the connections end when it is destroyed.
    const auto notify = [this] { emit changed(); };
    connect(&m_auth, &AuthService::userProfileChanged, this, notify);
    connect(&m_auth, &AuthService::currentUserChanged, this, notify);
    connect(&m_permissions, &PermissionManager::roleChanged, this, notify);
    connect(&m_permissions, &PermissionManager::canEditCalendarChanged, this, notify);
    connect(&m_permissions, &PermissionManager::canEditChurchDetailsChanged, this, notify);
    connect(&m_permissions, &PermissionManager::canManageMembersChanged, this, notify);
    connect(&m_permissions, &PermissionManager::canPostNewsChanged, this, notify);
    connect(m_viewModel, &ProfileViewModel::churchNameChanged, this, notify);
    connect(m_viewModel, &ProfileViewModel::isUploadingPhotoChanged, this, notify);
    connect(m_viewModel, &ProfileViewModel::uploadProgressChanged, this, notify);
    connect(m_viewModel, &ProfileViewModel::errorMessageChanged, this, notify);
}

void ProfileScreenState::appeared()
{
    m_permissions.startListening();
    const auto& profile = m_auth.userProfile();
    // Without a loaded profile the view model is still called, with no congregation id.
    m_viewModel->fetchChurch(profile ? profile->churchId : std::nullopt);
}

void ProfileScreenState::picturePicked(const std::optional<QByteArray>& bytes)
{
    const QString uid = m_auth.uid();
    // Without a signed-in member there is no profile to attach the picture to, so the pick is
    // dropped.
    if (uid.isEmpty())
        return;
    // The callback holds the account service and not this page, so the refresh does not depend on
    // the page still existing. The uid is captured as well, so the profile fetched is the one the
    // picture was uploaded for, even if the account changes meanwhile.
    QPointer<AuthService> auth(&m_auth);
    m_viewModel->uploadAvatar(bytes, uid, [auth, uid] {
        if (auth)
            auth->fetchUserProfile(uid);
    });
}

void ProfileScreenState::signOut()
{
    m_auth.signOut();
}

QString ProfileScreenState::fullName() const
{
    return m_auth.userProfile() ? m_auth.userProfile()->fullName : QString();
}

QString ProfileScreenState::usernameLine() const
{
    return QStringLiteral("@") + (m_auth.userProfile() ? m_auth.userProfile()->username : QStringLiteral("username"));
}

QString ProfileScreenState::email() const
{
    const auto& user = m_auth.currentUser();
    // A missing user and a user with an empty address, as a phone sign-in may leave it, both show
    // the placeholder.
    return user && !user->email.isEmpty() ? user->email : QStringLiteral("Keine Angabe");
}

std::optional<QString> ProfileScreenState::avatarUrl() const
{
    return m_auth.userProfile() ? m_auth.userProfile()->avatarUrl : std::nullopt;
}

QString ProfileScreenState::roleDisplayName() const
{
    return ProfileRules::roleDisplayName(m_permissions.role(), m_permissions.rights());
}

bool ProfileScreenState::hasAnyPrivileges() const
{
    return ProfileRules::hasAnyPrivileges(m_permissions.role(), m_permissions.rights());
}

// --- Profile editor ----------------------------------------------------------

EditProfileState::EditProfileState(AuthService& auth, docdb::Database* db, QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_db(db)
{
}

void EditProfileState::load()
{
    // Whatever was typed but not saved is overwritten. The signal is sent even when the values
    // stay the same, unlike in the setters.
    const auto& profile = m_auth.userProfile();
    m_fullName = profile ? profile->fullName : QString();
    m_username = profile ? profile->username : QString();
    emit changed();
}

void EditProfileState::setFullName(const QString& value)
{
    // An unchanged value sends no signal, so a view that writes its field back on changed() does
    // not start a loop.
    if (m_fullName == value)
        return;
    m_fullName = value;
    emit changed();
}

void EditProfileState::setUsername(const QString& value)
{
    if (m_username == value)
        return;
    m_username = value;
    emit changed();
}

QString EditProfileState::email() const
{
    return m_auth.currentUser() ? m_auth.currentUser()->email : QString();
}

void EditProfileState::save()
{
    // Only one write runs at a time; a second call during it has no effect.
    if (m_isLoading)
        return;
    // The value returned by the validation is what gets written, not the raw field. The full name
    // is trimmed before it is tested, so a name of blanks is refused here although canSave()
    // accepts it.
    const std::optional<QString> username = AuthInputValidation::publicUsername(m_username);
    const QString fullName = m_fullName.trimmed();
    if (!username || fullName.isEmpty()) {
        m_errorMessage = invalidMessage;
        emit changed();
        return;
    }
    // The length is checked on the trimmed name, so surrounding blanks do not count against the
    // limit.
    if (const auto tooLong = AuthInputValidation::nameTooLong(fullName)) {
        m_errorMessage = *tooLong;
        emit changed();
        return;
    }
    m_isLoading = true;
    // The message of an earlier attempt is cleared before the signal, so it is not shown beside
    // the running save.
    m_errorMessage.clear();
    emit changed();
    const QString uid = m_auth.uid();
    if (uid.isEmpty()) {
        m_isLoading = false;
        emit changed();
        return;
    }
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    // The two objects are guarded separately because the editor may be closed while the write is
    // running.
    QPointer<EditProfileState> self(this);
    QPointer<AuthService> auth(&m_auth);
    db.document(QStringLiteral("profiles/") + uid)
        .updateData({{QStringLiteral("fullName"), fullName}, {QStringLiteral("username"), *username}},
                    [self, auth, uid](const std::optional<docdb::Error>& error) {
                        // The outcome is handled on the main thread, where the guards are tested
                        // and the signals are sent.
                        QMetaObject::invokeMethod(
                            qApp,
                            [self, auth, uid, error] {
                                if (self) {
                                    // Loading ends before the signal, so a view reacting to
                                    // changed() finds saving possible again. On failure the fields
                                    // keep what was typed, ready for another attempt.
                                    self->m_isLoading = false;
                                    if (error)
                                        self->m_errorMessage = error->message;
                                    emit self->changed();
                                    if (!error)
                                        emit self->saved();
                                }
                                // This stands outside the editor's block on purpose: the profile
                                // is refreshed after a successful write even when the editor is
                                // already gone.
                                if (!error && auth)
                                    auth->fetchUserProfile(uid);
                            },
                            Qt::QueuedConnection);
                    });
}
