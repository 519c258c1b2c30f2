#pragma once

// State and actions of the member picker of an existing conversation: the
// congregation's members (without the signed-in user; those already in the
// conversation are marked) with a search, a
// selection, and one write that adds the picked members. In a channel's chat
// the picked members join the channel as well (the channel's and the chat's
// member lists and each member's joined channels). Main thread only.

#include "models/ChatGroup.h"
#include "models/UserProfile.h"
#include "services/DatabaseService.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AddMembersState : public QObject {
    Q_OBJECT
public:
    // The signed-in user's profile; absent while none is loaded.
    using ProfileProvider = std::function<std::optional<UserProfile>()>;

    static inline const QString loadErrorText = QStringLiteral("Fehler beim Laden der Benutzerdaten.");
    static inline const QString addErrorText = QStringLiteral("Aktion fehlgeschlagen. Bitte erneut versuchen.");
    static inline const QString emptyText = QStringLiteral("Keine weiteren Mitglieder verfügbar.");

    AddMembersState(DatabaseService& database, QString groupId, ProfileProvider profile, QObject* parent = nullptr);
    ~AddMembersState() override;

    const QString& groupId() const { return m_groupId; }
    const QList<UserProfile>& members() const { return m_members; }
    const QSet<QString>& selectedMemberIds() const { return m_selected; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    // The members whose full or user name contains the search text (as typed,
    // case-insensitive); all members while the trimmed text is empty.
    QList<UserProfile> filteredMembers() const;
    bool isSelected(const UserProfile& member) const;
    // Whether the member is in the conversation already (as read on loading).
    bool isPresent(const UserProfile& member) const;
    void toggle(const UserProfile& member);
    bool canAdd() const { return !m_selected.isEmpty(); }

    // Runs each time the picker comes on screen.
    void loadCommunityMembers();
    // Adds the selection; `finished` follows a successful write.
    void addMembers();
    bool isFinished() const { return m_finished; }

signals:
    void changed();
    void finished();

private:
    void addDone(const std::optional<AppError>& error);
    // The conversation; none when it is missing or could not be read.
    void readGroup(std::function<void(const std::optional<ChatGroup>&)> done);
    void joinChannel(const QString& channelId, const QStringList& ids);

    DatabaseService& m_db;
    QString m_groupId;
    ProfileProvider m_profile;
    QList<UserProfile> m_members;
    QStringList m_present;
    QSet<QString> m_selected;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    QString m_searchText;
    bool m_finished = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
