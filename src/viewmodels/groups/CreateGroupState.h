#pragma once

#include "models/UserProfile.h"
#include "viewmodels/conversations/MacConversationsState.h"

#include <QObject>
#include <QSet>

class CreateGroupState : public QObject {
    Q_OBJECT
public:
    static inline const QString alertTitle = QStringLiteral("Gruppe konnte nicht erstellt werden");

    explicit CreateGroupState(ConversationEnvironment environment, QObject* parent = nullptr);

    const QString& groupName() const { return m_groupName; }
    void setGroupName(const QString& name);
    const QList<UserProfile>& members() const { return m_members; }
    const QSet<QString>& selectedMemberIds() const { return m_selected; }
    bool isSelected(const UserProfile& member) const;
    // Adds or removes the member; a member without id is ignored.
    void toggle(const UserProfile& member);
    bool isLoading() const { return m_loading; }
    bool isCreating() const { return m_creating; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    void clearErrorMessage();
    // "Erstellen" is enabled: a name, a member, no write running.
    bool canCreate() const;
    bool isFinished() const { return m_finished; }
    // The id of the conversation created (empty before).
    const QString& createdId() const { return m_createdId; }

    // Each time the sheet comes on screen.
    void loadCommunityMembers();
    void createGroup();

signals:
    void changed();
    void finished();

private:
    ConversationEnvironment m_env;
    QString m_groupName;
    QString m_createdId;
    QList<UserProfile> m_members;
    QSet<QString> m_selected;
    bool m_loading = true;
    bool m_creating = false;
    bool m_finished = false;
    std::optional<QString> m_error;
};
