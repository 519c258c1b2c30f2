#include "viewmodels/shell/ContentController.h"

const QList<ContentController::Destination>& ContentController::destinations()
{
    static const QList<Destination> list = {
        {QStringLiteral("Feed"), QStringLiteral("newspaper")},
        {QStringLiteral("Kalender"), QStringLiteral("calendar")},
        {QStringLiteral("Chat"), QStringLiteral("bubble.left.and.bubble.right")},
        {QStringLiteral("Gruppen"), QStringLiteral("person.3")},
        {QStringLiteral("Menü"), QStringLiteral("square.grid.2x2")},
        {QStringLiteral("Mein Profil"), QStringLiteral("person.crop.circle")},
        {QStringLiteral("Gemeinde beitreten"), QStringLiteral("building.columns")},
        {QStringLiteral("Hilfe & Support"), QStringLiteral("questionmark.circle")},
    };
    return list;
}

ContentController::ContentController(ContentServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
}

int ContentController::shownDestination() const
{
    return m_selectedTab >= 0 && m_selectedTab < destinationCount ? m_selectedTab : 0;
}

void ContentController::setSelectedTab(int tab)
{
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    emit selectedTabChanged(tab);

    if (!m_profile || !m_profile->churchId)
        return;
    const QString churchId = *m_profile->churchId;
    m_services.markTabAsRead(tab, churchId);
    if (tab == 1)
        m_services.syncEvents(churchId, m_userId.value_or(QString()));
    else if ((tab == 2 || tab == 3) && m_userId)
        m_services.syncGroups(*m_userId);
}

void ContentController::setUserId(const std::optional<QString>& userId)
{
    if (userId == m_userId)
        return;
    m_userId = userId;
    emit userIdChanged();
}

void ContentController::setProfile(const std::optional<ProfileSummary>& profile)
{
    if (profile == m_profile)
        return;
    const std::optional<QString> oldChurch = m_profile ? m_profile->churchId : std::nullopt;
    m_profile = profile;
    emit profileChanged();

    const std::optional<QString> newChurch = m_profile ? m_profile->churchId : std::nullopt;
    if (!m_appeared || newChurch == oldChurch || !newChurch)
        return;
    m_services.startUnreadListening(*newChurch);
    syncCongregation(*newChurch);
}

void ContentController::setRights(bool canEditChurchDetails, bool canManageMembers)
{
    if (canEditChurchDetails == m_canEditChurchDetails && canManageMembers == m_canManageMembers)
        return;
    m_canEditChurchDetails = canEditChurchDetails;
    m_canManageMembers = canManageMembers;
    emit profileChanged();
}

void ContentController::setBadgeCounts(int feed, int chat, int groups)
{
    if (feed == m_feedCount && chat == m_chatCount && groups == m_groupCount)
        return;
    m_feedCount = feed;
    m_chatCount = chat;
    m_groupCount = groups;
    emit badgesChanged();
}

int ContentController::badge(int destination) const
{
    switch (destination) {
    case 0: return m_feedCount;
    case 2: return m_chatCount;
    case 3: return m_groupCount;
    default: return 0;
    }
}

void ContentController::appeared()
{
    m_appeared = true;
    m_services.preloadAllContactAvatars();
    if (!m_profile || !m_profile->churchId)
        return;
    const QString churchId = *m_profile->churchId;
    m_services.startUnreadListening(churchId);
    m_services.markTabAsRead(m_selectedTab, churchId);
    syncCongregation(churchId);
}

void ContentController::syncCongregation(const QString& churchId)
{
    if (churchId.isEmpty() || !m_userId || m_userId->isEmpty())
        return;
    m_services.syncGroups(*m_userId);
    m_services.syncEvents(churchId, *m_userId);
    m_services.preloadAllMedia(churchId, *m_userId);
}

QString ContentController::sidebarName() const
{
    return m_profile ? m_profile->fullName : QStringLiteral("Vantorell");
}
