/*
 * Derives a member's role and rights from the profile document and keeps them current as the
 * document and the clock change. Snapshots run through handleSnapshot to applyProfile, which asks
 * decide for the outcome, stores it through setRole and setRights and arms the expiry timer. When
 * the timer fires, refreshExpiry sends the kept m_lastProfile down the same path, so rights end
 * without a new snapshot. stopListening clears that copy along with the listener, timer, role and
 * rights.
 */
#include "services/PermissionManager.h"

#include <array>

namespace {

const QString kMember = QStringLiteral("member");

// The custom map, or nothing when it is absent, not a map, or holds any value
// that is not a Boolean.
std::optional<std::map<QString, bool>> customPermissions(const docdb::Map& profile)
{
    auto it = profile.find(QStringLiteral("customPermissions"));
    if (it == profile.end() || !it->second.isMap())
        return std::nullopt;
    std::map<QString, bool> out;
    // One wrong value discards the whole map: with canPostNews true and canReserveRooms stored as
    // text, a plain member gets neither right.
    for (const auto& [key, value] : it->second.toMap()) {
        if (!value.isBool())
            return std::nullopt;
        out.emplace(key, value.toBool());
    }
    return out;
}

} // namespace

PermissionManager::PermissionManager(docdb::Database* db, UidProvider currentUid, Clock clock, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_currentUid(std::move(currentUid))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    m_expiryTimer.setSingleShot(true);
    // Rights end at their moment, not up to 5 % later as a coarse timer would.
    m_expiryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_expiryTimer, &QTimer::timeout, this, &PermissionManager::refreshExpiry);
}

PermissionManager::~PermissionManager()
{
    m_listener.remove();
}

docdb::Database& PermissionManager::db()
{
    return m_db ? *m_db : docdb::Database::instance();
}

RightsDecision PermissionManager::decide(const docdb::Map& profile, const QDateTime& now)
{
    RightsDecision decision;
    auto roleIt = profile.find(QStringLiteral("role"));
    decision.role = roleIt != profile.end() && roleIt->second.isString() ? roleIt->second.toString() : kMember;

    std::optional<QDateTime> validUntil;
    auto untilIt = profile.find(QStringLiteral("permissionsValidUntil"));
    if (untilIt != profile.end() && untilIt->second.isTimestamp())
        validUntil = untilIt->second.toTimestamp().toDateTime();
    // The comparison is strict, so rights still hold at the exact moment stored in the profile;
    // without a timestamp nothing lapses.
    const bool lapsed = validUntil && *validUntil < now;

    // Only the comparison uses lower case; decision.role keeps the stored spelling. Founders
    // return before the lapse check and leave lapsesAfter empty, so no timer runs for them.
    const QString role = decision.role.toLower();
    if (role == QLatin1String("founder") || role == QStringLiteral("gründer")) {
        decision.rights = MemberRights::all(true);
        return decision;
    }
    if (lapsed)
        return decision;

    decision.lapsesAfter = validUntil;
    const auto map = customPermissions(profile);
    // A filled map narrows an admin: one holding only canPostNews as true leaves just that right.
    if (role == QLatin1String("admin") && (!map || map->empty())) {
        decision.rights = MemberRights::all(true);
        return decision;
    }
    auto granted = [&](const char* key) {
        if (!map)
            return false;
        auto it = map->find(QString::fromLatin1(key));
        return it != map->end() && it->second;
    };
    // The values are matched to MemberRights by position, so this order has to follow the order of
    // its fields.
    decision.rights = {granted("canEditCalendar"),   granted("canEditChurchDetails"), granted("canManageMembers"),
                       granted("canPostNews"),       granted("canCreateChannels"),    granted("canReserveRooms")};
    return decision;
}

void PermissionManager::startListening()
{
    const QString uid = m_currentUid ? m_currentUid() : db().authUid();
    if (uid.isEmpty())
        return;
    m_listener.remove();
    // Should the callback come after the manager is gone, the QPointer is null and the snapshot is
    // dropped.
    QPointer<PermissionManager> self(this);
    m_listener = db().collection(QStringLiteral("profiles"))
                     .document(uid)
                     .addSnapshotListener([self](const docdb::DocumentSnapshot& snapshot,
                                                 const std::optional<docdb::Error>& error) {
                         if (self)
                             self->handleSnapshot(snapshot, error);
                     });
}

// For a confirmed absence the empty map makes decide return "member" without rights or expiry,
// which also stops a running timer.
void PermissionManager::handleSnapshot(const docdb::DocumentSnapshot& snapshot,
                                       const std::optional<docdb::Error>& error)
{
    if (!error && snapshot.exists()) {
        applyProfile(snapshot.data());
        return;
    }
    qInfo().noquote() << "❌ PermissionManager: Fehler beim Laden der Profil-Daten oder Profil existiert nicht.";
    // A profile the server confirms missing grants nothing; an error or a
    // cached absence leaves the rights as they are.
    if (!error && !snapshot.metadata().isFromCache)
        applyProfile({});
}

void PermissionManager::applyProfile(const docdb::Map& profile)
{
    m_lastProfile = profile;
    const QDateTime now = m_clock();
    const RightsDecision decision = decide(profile, now);
    setRole(decision.role);
    setRights(decision.rights);

    m_expiryTimer.stop();
    // At exactly the stored moment the wait is 1 ms, which takes the next check past the strict
    // comparison in decide. With three days left it is 24 hours; the re-check then finds the same
    // rights, emits no signal and arms the timer again.
    if (decision.lapsesAfter) {
        // Fire just after the last valid moment; far-off expiries re-check
        // once a day, since a timer cannot wait arbitrarily long.
        const qint64 wait = std::clamp<qint64>(now.msecsTo(*decision.lapsesAfter) + 1, 0, 24LL * 3600 * 1000);
        m_expiryTimer.start(int(wait));
    }
}

void PermissionManager::refreshExpiry()
{
    if (m_lastProfile)
        applyProfile(*m_lastProfile);
}

void PermissionManager::stopListening()
{
    m_listener.remove();
    m_listener = {};
    m_expiryTimer.stop();
    // Without the kept profile, a later refreshExpiry has nothing to bring the rights back from.
    m_lastProfile.reset();
    setRights(MemberRights{});
    setRole(kMember);
}

void PermissionManager::setRole(const QString& role)
{
    if (m_role == role)
        return;
    m_role = role;
    emit roleChanged();
}

void PermissionManager::setRights(const MemberRights& rights)
{
    const MemberRights old = m_rights;
    // The whole set is stored before the first signal, so a slot that reads another right already
    // sees its new value.
    m_rights = rights;
    using Signal = void (PermissionManager::*)();
    const std::array<std::tuple<bool, bool, Signal>, 6> fields {{
        {old.canEditCalendar, rights.canEditCalendar, &PermissionManager::canEditCalendarChanged},
        {old.canEditChurchDetails, rights.canEditChurchDetails, &PermissionManager::canEditChurchDetailsChanged},
        {old.canManageMembers, rights.canManageMembers, &PermissionManager::canManageMembersChanged},
        {old.canPostNews, rights.canPostNews, &PermissionManager::canPostNewsChanged},
        {old.canCreateChannels, rights.canCreateChannels, &PermissionManager::canCreateChannelsChanged},
        {old.canReserveRooms, rights.canReserveRooms, &PermissionManager::canReserveRoomsChanged},
    }};
    for (const auto& [before, after, signal] : fields) {
        if (before != after)
            emit(this->*signal)();
    }
}
