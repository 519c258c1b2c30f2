/*
 * Supplies the fixed rights keys with their labels and decides from a member's role and rights map
 * whether they count as founder or hold rights.
 */
#include "viewmodels/admin/ChurchMember.h"

const QStringList& ChurchMember::permissionKeys()
{
    static const QStringList keys{
        QStringLiteral("canEditCalendar"),      QStringLiteral("canManageMembers"),
        QStringLiteral("canPostNews"),          QStringLiteral("canEditChurchDetails"),
        QStringLiteral("canCreateChannels"),    QStringLiteral("canReserveRooms"),
    };
    return keys;
}

const QStringList& ChurchMember::permissionLabels()
{
    static const QStringList labels{
        QStringLiteral("Kalender bearbeiten"),        QStringLiteral("Mitglieder verwalten"),
        QStringLiteral("News posten"),                QStringLiteral("Gemeindedetails bearbeiten"),
        QStringLiteral("Kanäle erstellen"),           QStringLiteral("Räume reservieren"),
    };
    return labels;
}

bool ChurchMember::isFounderRole(const QString& role)
{
    const QString lowered = role.toLower();
    return lowered == QStringLiteral("founder") || lowered == QStringLiteral("gründer");
}

bool ChurchMember::hasRights() const
{
    // The comparison is case-sensitive, and a founder role alone does not count here.
    if (role == QStringLiteral("admin"))
        return true;
    if (!customPermissions)
        return false;
    // A single true value is enough; a map holding only canPostNews = false gives no rights, the
    // same as having no map.
    for (const auto& [key, value] : *customPermissions) {
        if (value)
            return true;
    }
    return false;
}
