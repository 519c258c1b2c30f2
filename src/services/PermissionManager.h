#pragma once

#include "platform/docdb/Client.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// The six rights of a member in the congregation, in field order.
struct MemberRights {
    bool canEditCalendar = false;
    bool canEditChurchDetails = false;
    bool canManageMembers = false;
    bool canPostNews = false;
    bool canCreateChannels = false;
    bool canReserveRooms = false;

    static MemberRights all(bool value) { return {value, value, value, value, value, value}; }
    bool operator==(const MemberRights&) const = default;
};

// What a profile document grants at a given moment.
struct RightsDecision {
    QString role; // as stored; "member" when absent or not a text
    MemberRights rights;
    // The moment after which the custom rights lapse, while they are still in
    // force and matter (not for founders).
    std::optional<QDateTime> lapsesAfter;
    bool operator==(const RightsDecision&) const = default;
};

// What the signed-in member may do: the role and the six rights read from the
// member's own profile document ("role", "customPermissions",
// "permissionsValidUntil"). Rights that expire stop at that moment. Belongs to
// the main thread.
class PermissionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canEditCalendar READ canEditCalendar NOTIFY canEditCalendarChanged)
    Q_PROPERTY(bool canEditChurchDetails READ canEditChurchDetails NOTIFY canEditChurchDetailsChanged)
    Q_PROPERTY(bool canManageMembers READ canManageMembers NOTIFY canManageMembersChanged)
    Q_PROPERTY(bool canPostNews READ canPostNews NOTIFY canPostNewsChanged)
    Q_PROPERTY(bool canCreateChannels READ canCreateChannels NOTIFY canCreateChannelsChanged)
    Q_PROPERTY(bool canReserveRooms READ canReserveRooms NOTIFY canReserveRoomsChanged)
    Q_PROPERTY(QString role READ role NOTIFY roleChanged)
public:
    using Clock = std::function<QDateTime()>;
    using UidProvider = std::function<QString()>;

    // Without arguments: the default database, the signed-in account of the
    // accounts client and the system clock.
    explicit PermissionManager(docdb::Database* db = nullptr, UidProvider currentUid = {}, Clock clock = {},
                               QObject* parent = nullptr);
    ~PermissionManager() override;

    // The decision table: founders get everything; lapsed custom rights give
    // nothing; an admin without a usable custom map gets everything; everyone
    // else gets exactly the rights of the map.
    static RightsDecision decide(const docdb::Map& profile, const QDateTime& now);

    // Attaches (or re-attaches) the listener on the signed-in member's
    // profile; does nothing while signed out.
    void startListening();
    // Removes the listener and resets role and rights.
    void stopListening();
    // Applies a profile document's fields at the current time; the listener
    // calls it for every document event.
    void applyProfile(const docdb::Map& profile);
    // Re-applies the last profile at the current time; the expiry timer calls
    // it when the custom rights lapse.
    void refreshExpiry();

    bool canEditCalendar() const { return m_rights.canEditCalendar; }
    bool canEditChurchDetails() const { return m_rights.canEditChurchDetails; }
    bool canManageMembers() const { return m_rights.canManageMembers; }
    bool canPostNews() const { return m_rights.canPostNews; }
    bool canCreateChannels() const { return m_rights.canCreateChannels; }
    bool canReserveRooms() const { return m_rights.canReserveRooms; }
    MemberRights rights() const { return m_rights; }
    QString role() const { return m_role; }
    bool isListening() const { return m_listener.isActive(); }
    // Milliseconds until the expiry timer fires; -1 when it is not running.
    int expiryTimerRemaining() const { return m_expiryTimer.isActive() ? m_expiryTimer.remainingTime() : -1; }

signals:
    void canEditCalendarChanged();
    void canEditChurchDetailsChanged();
    void canManageMembersChanged();
    void canPostNewsChanged();
    void canCreateChannelsChanged();
    void canReserveRoomsChanged();
    void roleChanged();

private:
    void handleSnapshot(const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error);
    void setRole(const QString& role);
    void setRights(const MemberRights& rights);
    docdb::Database& db();

    docdb::Database* m_db = nullptr;
    UidProvider m_currentUid;
    Clock m_clock;
    MemberRights m_rights;
    QString m_role = QStringLiteral("member");
    docdb::ListenerRegistration m_listener;
    std::optional<docdb::Map> m_lastProfile;
    QTimer m_expiryTimer;
};
