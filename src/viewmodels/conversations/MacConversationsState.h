#pragma once

// The state of the desktop conversation screen: the member's direct chats,
// or the member's groups and joined channels, with a search, a remembered
// selection per kind, the name lookup of direct-chat partners, the detail
// target of the selection and the sheet to show. Tests drive it without a
// window; MacConversationsView shows it.

#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "models/UserProfile.h"
#include "platform/docdb/Client.h"
#include "viewmodels/conversations/ConversationRows.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class ChatViewModel;
class DatabaseService;
class StorageBackend;

// What the conversation screens read of the account and the services.
struct ConversationEnvironment {
    DatabaseService* dbService = nullptr; // null: the shared service
    docdb::Database* db = nullptr;        // null: the default database
    std::function<QString()> uid;         // empty: nobody signed in
    std::function<std::optional<UserProfile>()> profile;
    std::function<bool()> canCreateChannels;
    std::function<QDateTime()> now; // the clock of the time labels
    std::shared_ptr<StorageBackend> storage; // null: the shared storage's backend
    std::function<QString()> accountDisplayName; // the signed-in account's, empty without one

    // The service and database above, or the shared ones where none is given.
    DatabaseService& service() const;
    docdb::Database& database() const;
    // The signed-in account's id: from `uid`, else from the service.
    QString currentUid() const;
};

class MacConversationsState : public QObject {
    Q_OBJECT
public:
    enum class Kind { direct, communities };
    enum class Composer { chat, group, channel, discovery };
    static QString composerText(Composer composer);
    static std::optional<Composer> composerFromText(const QString& text);

    // The setting that keeps the selection of a kind.
    static QString selectionKey(Kind kind);
    static inline const QString hiddenRevisionKey = QStringLiteral("hidden-chat-messages-revision");

    MacConversationsState(Kind kind, ConversationEnvironment environment, QObject* parent = nullptr);
    ~MacConversationsState() override;

    Kind kind() const { return m_kind; }
    QString uid() const;
    std::optional<UserProfile> profile() const;
    std::optional<QString> churchId() const;
    ChatViewModel& viewModel() { return *m_viewModel; }
    DatabaseService& database() const;
    docdb::Database& db() const;
    const ConversationEnvironment& environment() const { return m_env; }

    // The selected row's id ("group:" + id or "channel:" + id), kept in the
    // settings store; an empty stored text is no selection.
    std::optional<QString> selection() const;
    void setSelection(const std::optional<QString>& id);

    const QString& search() const { return m_search; }
    void setSearch(const QString& text);

    // The congregation's channels the member belongs to, as delivered.
    const QList<Channel>& channels() const { return m_channels; }
    // The view model's groups (newest first) that list the member.
    QList<ChatGroup> memberGroups() const;
    // The groups of this kind, searched.
    QList<ChatGroup> groups() const;
    // The channels, searched and sorted newest first (stable).
    QList<Channel> visibleChannels() const;
    // The first of the member's groups that is the channel's chat.
    std::optional<ChatGroup> channelGroup(const Channel& channel) const;

    // The display name of a conversation: a direct chat is named after its
    // partner (stored names, then fetched ones, then the chat's own name, or
    // "Kontakt" when that is the member's own name).
    QString name(const ChatGroup& group) const;
    // The first member of the chat's preview that is not the member.
    std::optional<QString> partnerId(const ChatGroup& group) const;

    // Direct-chat rows.
    static QString timestamp(const QDateTime& date, const QDateTime& now);
    ConversationRowContent directRow(const ChatGroup& group) const;
    // The name task of a direct row: fetches the partner's name once at a
    // time per partner unless the chat or an earlier fetch already has it.
    void requestName(const ChatGroup& group);
    const QHash<QString, QString>& resolvedNames() const { return m_resolvedNames; }
    const QSet<QString>& loadingNames() const { return m_loadingNames; }

    // The detail pane for the current selection.
    struct Detail {
        enum class Type { placeholder, room, channel } type = Type::placeholder;
        ChatGroup group;    // room
        QString name;       // room
        Channel channel;    // channel
        QString identity;   // "empty", the group id or the channel id
    };
    Detail selectedConversation() const;

    struct EmptyText {
        QString title;
        QString symbol;
        QString description;
    };
    // Whether the list shows rows; else the empty text.
    bool hasRows() const;
    EmptyText emptyText() const;

    bool canCreateChannels() const;
    const std::optional<Composer>& composer() const { return m_composer; }
    void setComposer(const std::optional<Composer>& composer);

    // (Re)starts the groups listener and, for communities, the channels:
    // cached first, then live.
    void startListening();
    void stopListening();
    // The account's key ("uid:churchId"); starts again when it changed.
    QString listeningKey() const;
    void accountChanged();

signals:
    void changed();
    void selectionChanged();
    void composerChanged();

private:
    QList<Channel> ownChannels(const QList<Channel>& all, const QString& uid) const;
    QDateTime now() const;

    Kind m_kind;
    ConversationEnvironment m_env;
    std::unique_ptr<ChatViewModel> m_viewModel;
    QString m_search;
    QList<Channel> m_channels;
    docdb::ListenerRegistration m_channelListener;
    QHash<QString, QString> m_resolvedNames;
    QSet<QString> m_loadingNames;
    std::optional<Composer> m_composer;
    std::optional<QString> m_listeningKey;
};
