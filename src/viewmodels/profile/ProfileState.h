#pragma once

#include "platform/docdb/Client.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AuthService;
class PermissionManager;
class ProfileViewModel;
struct MemberRights;

// How the profile page names a member's standing: the German role name on
// the badge and whether the badge is highlighted.
namespace ProfileRules {
// "Gründer", "Admin", "Mitarbeiter" (one of the four editing rights) or
// "Mitglied"; the role is compared lower-cased and trimmed.
QString roleDisplayName(const QString& role, const MemberRights& rights);
// One of the four editing rights, or a founder or admin role (lower-cased,
// not trimmed).
bool hasAnyPrivileges(const QString& role, const MemberRights& rights);
// The upload progress as the progress card shows it: within 0 to 1.
double shownProgress(double progress);
// The letter of the initial circle: the name's first character, "U" without
// a profile.
QString initial(const std::optional<QString>& fullName);
} // namespace ProfileRules

// The state of the profile page: the account's profile and rights, the
// congregation's name and the avatar upload of its view model. Main thread.
class ProfileScreenState : public QObject {
    Q_OBJECT
public:
    // `viewModel` defaults to one of its own on the shared services.
    ProfileScreenState(AuthService& auth, PermissionManager& permissions, ProfileViewModel* viewModel = nullptr,
                       QObject* parent = nullptr);

    AuthService& auth() { return m_auth; }
    PermissionManager& permissions() { return m_permissions; }
    ProfileViewModel& viewModel() { return *m_viewModel; }

    // Every time the page is shown: the rights listener, then the
    // congregation's name for the profile's congregation.
    void appeared();
    // A picture file was read; none when it could not be. Every pick starts
    // an upload (the view model ignores one while another runs).
    void picturePicked(const std::optional<QByteArray>& bytes);
    void signOut();

    QString fullName() const;
    QString usernameLine() const;
    QString email() const;
    std::optional<QString> avatarUrl() const;
    QString roleDisplayName() const;
    bool hasAnyPrivileges() const;

signals:
    // Profile, rights, congregation name or upload state changed.
    void changed();

private:
    AuthService& m_auth;
    PermissionManager& m_permissions;
    ProfileViewModel* m_viewModel;
};

// The state of the profile editor: the full name and public user name being
// edited, the save and its outcome. Main thread.
class EditProfileState : public QObject {
    Q_OBJECT
public:
    static inline const QString invalidMessage = QStringLiteral(
        "Bitte gib einen Namen und einen öffentlichen Benutzernamen ohne E-Mail-Adresse oder Telefonnummer ein.");

    // `db` defaults to the app's database.
    explicit EditProfileState(AuthService& auth, docdb::Database* db = nullptr, QObject* parent = nullptr);

    // Fills both fields from the published profile (empty without one).
    void load();
    void setFullName(const QString& value);
    void setUsername(const QString& value);
    const QString& fullName() const { return m_fullName; }
    const QString& username() const { return m_username; }
    QString email() const;
    bool isLoading() const { return m_isLoading; }
    const QString& errorMessage() const { return m_errorMessage; }
    bool canSave() const { return !m_isLoading && !m_fullName.isEmpty() && !m_username.isEmpty(); }

    // Validates and writes "fullName" and "username" of the own profile.
    void save();

signals:
    void changed();
    // The write succeeded: the success alert comes up.
    void saved();

private:
    AuthService& m_auth;
    docdb::Database* m_db;
    QString m_fullName;
    QString m_username;
    bool m_isLoading = false;
    QString m_errorMessage;
};
