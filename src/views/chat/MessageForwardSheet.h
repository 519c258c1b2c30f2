#pragma once

// The sheet that forwards chat messages into one of the member's chats or
// into a new direct chat with another member of the congregation. It loads
// the recipients once, filters them by the search text and reports success
// only through `onForwarded`.

#include "models/ChatGroup.h"
#include "models/Message.h"
#include "models/UserProfile.h"
#include "services/DatabaseService.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>

class QLineEdit;
class QListView;
class QPushButton;
class QLabel;
class QMessageBox;

class MessageForwardState : public QObject {
    Q_OBJECT
public:
    using ProfileProvider = std::function<std::optional<UserProfile>()>;

    MessageForwardState(DatabaseService& database, QList<Message> messages, QString sourceGroupId,
                        std::function<void()> onForwarded, ProfileProvider profile, QObject* parent = nullptr);
    ~MessageForwardState() override;

    // The preview: "Nachricht" or "<n> Nachrichten", the first three
    // messages' previews and, for more, "und <n-3> weitere …".
    QString previewHeader() const;
    QStringList previewRows() const;
    std::optional<QString> moreRow() const;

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
    bool m_loading = true;
    bool m_sending = false;
    bool m_finished = false;
    std::optional<QString> m_errorText;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The rows of the sheet's list.
class ForwardListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Section, Preview, More, Loading, Group, Contact, Empty };
    struct Row {
        Kind kind;
        QString text;
        QString symbol;
        std::optional<QString> groupId;
        std::optional<UserProfile> contact;
    };
    explicit ForwardListModel(MessageForwardState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    const Row& row(int i) const { return m_rows[i]; }
    void reload();

private:
    MessageForwardState& m_state;
    QList<Row> m_rows;
};

class MessageForwardSheet : public QDialog {
    Q_OBJECT
public:
    MessageForwardSheet(MessageForwardState& state, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void refresh();
    MessageForwardState& m_state;
    ForwardListModel* m_model = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_overlay = nullptr;
    QLabel* m_error = nullptr;
    QMessageBox* m_alert = nullptr;
    bool m_started = false;
};
