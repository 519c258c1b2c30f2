#pragma once

#include "platform/docdb/Client.h"
#include "viewmodels/admin/ChurchMember.h"

#include <QObject>

#include <array>
#include <functional>

// The rights sheet of one member: six rights, an optional expiry, and the
// two writes that store them in the member's profile document ("role",
// "customPermissions", "permissionsValidUntil"). A founder's rights are
// never written. Main thread.
class PermissionEditState : public QObject {
    Q_OBJECT
public:
    using Flags = std::array<bool, 6>; // in the order of ChurchMember::permissionKeys()
    using Clock = std::function<QDateTime()>;
    using OnSave = std::function<void(const ChurchMember&)>;

    static inline const QString founderNotice = QStringLiteral(
        "⚠ Die Rechte des Gemeindegründers sind absolut und können weder eingeschränkt noch entzogen werden.");

    // `db` defaults to the app's database, `clock` to the system clock. The
    // expiry starts one week after the moment of construction.
    PermissionEditState(const ChurchMember& member, const QString& churchId, OnSave onSave,
                        docdb::Database* db = nullptr, Clock clock = {}, QObject* parent = nullptr);

    // The fields of the update "Übernehmen" writes for these choices.
    static docdb::Map permissionsUpdate(const Flags& flags, bool timeLimited, const QDateTime& expiry);
    // The fields of the update "Alle Rechte entziehen" writes.
    static docdb::Map resetUpdate();

    const ChurchMember& member() const { return m_member; }
    bool isFounder() const { return m_member.hasFounderRole(); }
    // Sets the toggles from the member; run each time the sheet is shown.
    void load();

    const Flags& flags() const { return m_flags; }
    void setFlag(int index, bool on);
    bool isTimeLimited() const { return m_timeLimited; }
    void setTimeLimited(bool on);
    const QDateTime& expiryDate() const { return m_expiry; }
    void setExpiryDate(const QDateTime& expiry);
    bool isSaving() const { return m_isSaving; }
    QDateTime now() const { return m_clock(); }

    // "Übernehmen".
    void savePermissions();
    // "Alle Rechte entziehen".
    void resetToNormalMember();

signals:
    void changed();
    // A write succeeded: the sheet closes.
    void finished();

private:
    void write(const docdb::Map& update, const ChurchMember& result);

    ChurchMember m_member;
    QString m_churchId;
    OnSave m_onSave;
    docdb::Database* m_db;
    Clock m_clock;
    Flags m_flags{};
    bool m_timeLimited = false;
    QDateTime m_expiry;
    bool m_isSaving = false;
};
