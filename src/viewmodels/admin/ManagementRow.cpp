/*
 * Builds the administration menu anew on each call, so the two rights passed in alone decide which
 * rows appear.
 */
#include "viewmodels/admin/ManagementRow.h"

QList<ManagementRow> ManagementRow::rows(bool canEditChurchDetails, bool canManageMembers)
{
    QList<ManagementRow> rows;
    if (canEditChurchDetails)
        rows.push_back({QStringLiteral("slider.horizontal.3"), QStringLiteral("Gemeinde verwalten"),
                        QStringLiteral("Gemeindedaten, Logo, Tageslosung und Gemeindebrief"), Target::ChurchData});
    if (canManageMembers)
        rows.push_back({QStringLiteral("lock.shield"), QStringLiteral("Rechteverwaltung"),
                        QStringLiteral("Mitglieder, Rollen und zeitlich begrenzte Rechte"), Target::Permissions});
    // The details right is tested a second time so that the room row follows the rights row: with
    // both rights the order is ChurchData, Permissions, Rooms.
    if (canEditChurchDetails)
        rows.push_back({QStringLiteral("building.2.fill"), QStringLiteral("Raumverwaltung"),
                        QStringLiteral("Räume verwalten, bearbeiten und entfernen"), Target::Rooms});
    return rows;
}
