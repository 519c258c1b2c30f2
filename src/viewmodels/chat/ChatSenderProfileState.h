/*
 * Declares the state behind a sender's contact card: getters for the view, the actions that change
 * it and one changed() signal for all of them. The database service is held by reference and has
 * to outlive the object.
 */
#pragma once

#include "models/UserProfile.h"
#include "services/DatabaseService.h"

#include <QObject>

#include <functional>
#include <optional>

class ChatSenderProfileState : public QObject {
    Q_OBJECT
public:
    ChatSenderProfileState(DatabaseService& database, QString userId, QString name, std::optional<QString> avatarURL,
                           QObject* parent = nullptr);
    ~ChatSenderProfileState() override;

    const QString& userId() const { return m_userId; }
    const std::optional<UserProfile>& profile() const { return m_profile; }
    const std::optional<QString>& chatId() const { return m_chatId; }
    bool isOpening() const { return m_opening; }
    const std::optional<QString>& errorText() const { return m_errorText; }

    QString displayName() const;
    std::optional<QString> avatarAddress() const;
    std::optional<QString> publicHandle() const; // without "@"
    bool isButtonDisabled() const;
    QString buttonTitle() const;

    void loadProfile();
    void openChat();
    // Back from the chat room to the card.
    void closeChat();

signals:
    void changed();

private:
    DatabaseService& m_db;
    QString m_userId;
    QString m_name;
    std::optional<QString> m_avatarURL;
    // Empty until loadProfile succeeds; openChat and the button depend on it.
    std::optional<UserProfile> m_profile;
    std::optional<QString> m_chatId;
    bool m_opening = false;
    std::optional<QString> m_errorText;
    // Callbacks hold it weakly: it expires with the object, and they then return before touching a
    // member.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
