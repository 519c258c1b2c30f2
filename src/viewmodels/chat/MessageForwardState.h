/*
 * Declares the state object for a sheet that forwards a fixed set of messages. The view reads its
 * values through the getters and reads them again on changed(), which carries no detail about what
 * changed. Recipients come from loadRecipients(), and the sending is started by forward() or
 * startChat().
 */
#pragma once

#include "models/ChatGroup.h"
#include "models/Message.h"
#include "models/UserProfile.h"
#include "services/DatabaseService.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class MessageForwardState : public QObject {
    Q_OBJECT
public:
    using ProfileProvider = std::function<std::optional<UserProfile>()>;

    // The database is kept by reference and must outlive this object. The profile provider and
    // onForwarded may be empty; both are tested before they are called.
    MessageForwardState(DatabaseService& database, QList<Message> messages, QString sourceGroupId,
                        std::function<void()> onForwarded, ProfileProvider profile, QObject* parent = nullptr);
    ~MessageForwardState() override;

    // The preview: "Nachricht" or "<n> Nachrichten", the first three
    // messages' previews and, for more, "und <n-3> weitere …".
    QString previewHeader() const;
    QStringList previewRows() const;
    std::optional<QString> moreRow() const;

    // The full list, untouched by the search; matchingGroups() is the filtered one.
    const QList<ChatGroup>& groups() const { return m_groups; }
    const QList<UserProfile>& members() const { return m_members; }
    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    bool isLoading() const { return m_loading; }
    bool isSending() const { return m_sending; }
    bool isFinished() const { return m_finished; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    void clearError();

    QString title(const ChatGroup& group) const;
    QList<ChatGroup> matchingGroups() const;
    // Computed anew from members(), groups() and search() on each call, so the result is a copy
    // that does not follow later changes.
    QList<UserProfile> contacts() const;
    bool showsNoRecipients() const;

    void loadRecipients();
    void forward(const QString& targetGroupId);
    void startChat(const UserProfile& member);

signals:
    void changed();
    // The sheet closes: after a successful forwarding.
    void finished();

private:
    QCoro::Task<void> loadRecipientsTask();
    bool matches(const QString& text) const;

    DatabaseService& m_db;
    QList<Message> m_messages;
    QString m_sourceGroupId;
    std::function<void()> m_onForwarded;
    ProfileProvider m_profile;
    QList<ChatGroup> m_groups;
    QList<UserProfile> m_members;
    QString m_search;
    // Starts true, so that showsNoRecipients() does not report an empty result before the first
    // load has ended.
    bool m_loading = true;
    bool m_sending = false;
    bool m_finished = false;
    std::optional<QString> m_errorText;
    // Sole owner of the flag: callbacks and the coroutine hold weak pointers, which expire when
    // this object is destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
