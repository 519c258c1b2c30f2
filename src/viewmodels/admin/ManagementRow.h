#pragma once

#include <QList>
#include <QString>

// The rows of the administration menu a member's two rights offer.
struct ManagementRow {
    enum class Target { ChurchData, Permissions, Rooms };
    QString symbol;
    QString title;
    QString subtitle;
    Target target;
    bool operator==(const ManagementRow&) const = default;

    // "Gemeinde verwalten" and "Raumverwaltung" with the details right,
    // "Rechteverwaltung" with the members right, in menu order.
    static QList<ManagementRow> rows(bool canEditChurchDetails, bool canManageMembers);
};
