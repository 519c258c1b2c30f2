#pragma once

#include "platform/docdb/Client.h"
#include "viewmodels/admin/ChurchMember.h"

#include <QAbstractListModel>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class AuthService;
class DatabaseService;
class PermissionManager;
class StorageService;

// The members of the rights list, one row each, in the order of the fetch.
class ChurchMemberModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MemberRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    const QList<ChurchMember>& members() const { return m_members; }
    void setMembers(const QList<ChurchMember>& members);
    // Replaces the first row with the member's id; false when there is none.
    bool replace(const ChurchMember& member);
    // The row of a member id; -1 when it is not listed.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<ChurchMember> m_members;
};

// What the congregation screens read and write through.
struct ChurchScreenServices {
    docdb::Database* db = nullptr;       // default: the app's database
    StorageService* storage = nullptr;   // default: the shared storage
    DatabaseService* database = nullptr; // default: the shared service
    std::function<QDateTime()> clock;    // default: the system clock
};

// The congregation editor in both its modes: the congregation's data and
// logo, read live from churches/{id} (data mode), and the live list of its
// members with their rights (rights mode). Listeners run from appeared() to
// disappeared(). Main thread.
class EditChurchState : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    using Services = ChurchScreenServices;

    EditChurchState(const QString& churchId, bool permissionsOnly, AuthService& auth, PermissionManager& permissions,
                    Services services = {}, QObject* parent = nullptr);
    ~EditChurchState() override;

    // Whether the signed-in user is the congregation's founder: a founder
    // role, else the user named by the document.
    static bool founderRule(const QString& uid, const QString& role, const QString& founderId);
    // The founder named by a congregation document: the first of
    // "founderId", "createdBy", "founder" that holds a text.
    static QString founderIdOf(const docdb::Map& church);
    // The storage path of a new logo of the congregation.
    static QString logoPath(const QString& churchId);
    // A member listed from the profile document's current fields.
    static ChurchMember memberFromProfile(ChurchMember row, const docdb::Map& profile, const QDateTime& now);

    const QString& churchId() const { return m_churchId; }
    bool permissionsOnly() const { return m_permissionsOnly; }
    QString currentUid() const;
    bool isFounder() const;
    bool mayEditData() const;
    bool mayManageMembers() const;

    void appeared();
    void disappeared();

    // Form fields.
    const QString& churchName() const { return m_churchName; }
    const QString& city() const { return m_city; }
    const QString& address() const { return m_address; }
    const QString& website() const { return m_website; }
    const QString& phoneNumber() const { return m_phoneNumber; }
    void setChurchName(const QString& value) { m_churchName = value; }
    void setCity(const QString& value) { m_city = value; }
    void setAddress(const QString& value) { m_address = value; }
    void setWebsite(const QString& value) { m_website = value; }
    void setPhoneNumber(const QString& value) { m_phoneNumber = value; }
    const QStringList& icsUrls() const { return m_icsUrls; }
    const std::optional<QString>& logoUrl() const { return m_logoUrl; }
    const QString& churchFounderId() const { return m_founderId; }
    bool isSaving() const { return m_isSaving; }
    bool isUploadingLogo() const { return m_isUploadingLogo; }
    // Why the last picked logo was not taken (no picture, or too large to
    // decode), in German; nothing after a logo that could be read.
    const std::optional<QString>& logoError() const { return m_logoError; }
    bool hasListeners() const { return !m_listeners.empty(); }
    int listenerCount() const { return int(m_listeners.size()); }

    // Writes the five fields as typed; finished() follows success.
    void saveChurchDetails();
    // Stores a picked picture as the congregation's logo: decoded, stored as
    // JPEG under "church_logos/" and entered as "logoUrl". None does nothing.
    void uploadLogo(const std::optional<QByteArray>& picked);

    // Rights mode.
    ChurchMemberModel& members() { return *m_members; }
    bool isFounderRow(const ChurchMember& member) const;
    // Asks for the rights sheet of a member when the user may manage members.
    void openPermissions(const ChurchMember& member);
    // The sheet's write succeeded: the member's row shows it at once.
    void onSave(const ChurchMember& member);

signals:
    // Data, rights or progress changed.
    void changed();
    // The save succeeded: the screen closes.
    void finished();
    void permissionSheetRequested(const ChurchMember& member);

private:
    void startLiveChurchDataListener();
    void startLiveMembersListener();
    void applyChurch(const docdb::Map& data);
    void applyProfile(const QString& id, const docdb::Map& data);
    void setUploading(bool uploading);
    docdb::Database& db() const;

    QString m_churchId;
    bool m_permissionsOnly;
    AuthService& m_auth;
    PermissionManager& m_permissions;
    Services m_services;
    QString m_churchName;
    QString m_address;
    QString m_website;
    QString m_phoneNumber;
    QString m_city;
    QStringList m_icsUrls;
    std::optional<QString> m_logoUrl;
    QString m_founderId;
    bool m_isSaving = false;
    bool m_isUploadingLogo = false;
    std::optional<QString> m_logoError;
    ChurchMemberModel* m_members;
    std::vector<docdb::ListenerRegistration> m_listeners;
    // Raised at every appearance and disappearance: a member fetch of an
    // earlier showing attaches nothing.
    int m_generation = 0;
    bool m_shown = false;
};
