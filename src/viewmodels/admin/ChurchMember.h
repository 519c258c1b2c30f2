#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// One member as the congregation's rights list holds them and the rights
// sheet edits them; never stored itself.
struct ChurchMember {
    QString id; // the member's user id = the profile document's id
    QString fullName;
    QString username;
    QString role; // as stored; "member" while the stored expiry lies in the past
    std::optional<std::map<QString, bool>> customPermissions;
    std::optional<QDateTime> permissionsValidUntil;

    bool operator==(const ChurchMember&) const = default;

    // The six rights keys in the order the sheet shows and writes them.
    static const QStringList& permissionKeys();
    // The sheet's label of each key, in the same order.
    static const QStringList& permissionLabels();
    // "founder" or "gründer" in any letter case (not trimmed).
    static bool isFounderRole(const QString& role);

    bool hasFounderRole() const { return isFounderRole(role); }
    // The role "admin" exactly, or a true value in the rights map.
    bool hasRights() const;
};

Q_DECLARE_METATYPE(ChurchMember)
