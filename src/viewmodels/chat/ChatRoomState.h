#pragma once

// State and actions of one open conversation: its messages and members, the
// write rule, the composer, replies, uploads, polls, read receipts and the
// read marker, selection mode and the sheets it opens. The room's widgets
// only show this state and forward input; tests drive it without a window.
// Belongs to the main thread.

#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "models/Message.h"
#include "viewmodels/chat/ChatRoomTypes.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ChatViewModel;
class DatabaseService;
class StorageService;
namespace docdb {
class Database;
}

// Where a room reaches the rest of the app. The account (currentUid and
// profileName) is required: a room without it refuses to be made. Absent
// services fall back to the shared instances.
struct ChatRoomContext {
    DatabaseService* dbService = nullptr;
    docdb::Database* db = nullptr;
    StorageService* storage = nullptr;
    // The signed-in user's id; empty when nobody is signed in.
    std::function<QString()> currentUid;
    // The signed-in user's profile name; absent while no profile is loaded.
    std::function<std::optional<QString>()> profileName;
    // The signed-in account's display name; empty when it has none.
    std::function<QString()> accountDisplayName;
    // The signed-in user's congregation; absent without one.
    std::function<std::optional<QString>()> profileChurchId;
    // Starts the avatar preload of the given members.
    std::function<void(const QStringList&)> preloadAvatars;
    // Starts background downloads of media into the caches.
    std::function<void(const QList<QUrl>& images, const QList<QUrl>& videos, const QList<QUrl>& documents)> prefetch;
    // Addresses of our own storage service; only those are fetched
    // automatically. Default: absolute http(s) addresses with a host.
    std::function<bool(const QUrl&)> isStorageAddress;
    // A view model to use instead of a new one (not owned).
    ChatViewModel* viewModel = nullptr;

    // Whether the opener handed over the signed-in account.
    bool hasAccount() const { return bool(currentUid) && bool(profileName); }
};

class ChatRoomState : public QObject {
    Q_OBJECT
public:
    // Throws std::invalid_argument when `context` has no account.
    ChatRoomState(QString groupId, QString groupName, bool isDirect, ChatRoomContext context,
                  QObject* parent = nullptr);
    ~ChatRoomState() override;

    static inline const QString sendErrorPrefix = QStringLiteral("Fehler beim Senden: ");
    // An upload the storage refused (too large, storage full, no
    // connection): its reason, the entry is marked failed.
    static inline const QString uploadErrorPrefix = QStringLiteral("Upload fehlgeschlagen: ");
    static inline const QString voteErrorPrefix = QStringLiteral("Deine Stimme konnte nicht gespeichert werden: ");
    static inline const QString receiptErrorPrefix = QStringLiteral("Lesebestätigung: ");
    static inline const QString selectionLimitMessage
        = QStringLiteral("Du kannst bis zu 100 Nachrichten gleichzeitig auswählen.");
    static inline const QString lockedNotice
        = QStringLiteral("In diesem Kanal können nur berechtigte Personen schreiben.");
    static constexpr int selectionLimit = 100;

    // --- Inputs ----------------------------------------------------------------
    const QString& groupId() const { return m_groupId; }
    const QString& groupName() const { return m_groupName; }
    // A name known only later (a partner's name fetched after the room opened).
    void setGroupName(const QString& name);
    bool isDirect() const { return m_isDirect; }
    ChatViewModel& viewModel() { return *m_viewModel; }
    const ChatViewModel& viewModel() const { return *m_viewModel; }
    QString uid() const;

    // --- Lifecycle ---------------------------------------------------------------
    // Starts the message and conversation listeners (again when the user's
    // profile changes).
    void start();
    // The room came on screen: members, channel, and 0.5 s later receipts
    // and prefetch.
    void appear();
    // The room left the screen: no more receipts until rows are reported again.
    void disappear();
    // Whether the window is in the foreground.
    void setWindowActive(bool active);
    bool windowActive() const { return m_windowActive; }
    // The platform's Reduce Transparency and Reduce Motion settings.
    void setReduceTransparency(bool on);
    bool reduceTransparency() const { return m_reduceTransparency; }
    void setReduceMotion(bool on) { m_reduceMotion = on; }
    bool reduceMotion() const { return m_reduceMotion; }
    bool roomIsVisible() const { return m_roomIsVisible; }

    // --- The conversation ----------------------------------------------------------
    std::optional<ChatGroup> currentGroup() const;
    const std::optional<Channel>& relatedChannel() const { return m_relatedChannel; }
    bool isChatLocked() const;
    // The write rule on its own, for any group, channel and user.
    static bool isLocked(bool isDirect, const std::optional<ChatGroup>& group, const std::optional<Channel>& channel,
                         const QString& uid);
    void loadMemberProfiles();
    void loadChannelIfNeeded();
    const QMap<QString, QString>& memberNameMap() const { return m_memberNameMap; }
    const QMap<QString, QString>& memberAvatars() const { return m_memberAvatars; }
    const QList<MentionMember>& mentionMembers() const { return m_mentionMembers; }
    // The names given to bubbles and the to-do list: the loaded ones, else the
    // group document's.
    QMap<QString, QString> effectiveMemberNames() const;
    QMap<QString, QString> effectiveMemberAvatars() const;

    // --- Tabs, quick actions, sheets --------------------------------------------------
    ChatRoomTab selectedRoomTab() const { return m_selectedRoomTab; }
    void setSelectedRoomTab(ChatRoomTab tab);
    QList<ChatQuickAction> actionListForCurrentChat() const;
    void handleQuickAction(ChatQuickAction action);
    // Asks the window to present a sheet (the widget decides how).
    void openSheet(ChatRoomSheet sheet);
    // The text of the event-card sheet when the user has no congregation.
    static inline const QString noChurchText = QStringLiteral("Keine Gemeinde-Information verfügbar.");

    // --- Composer ------------------------------------------------------------------------
    const QString& messageText() const { return m_messageText; }
    void setMessageText(const QString& text);
    const std::optional<MessageReply>& replyTo() const { return m_replyTo; }
    // A bubble's reply action; refused in a locked room.
    void startReply(const MessageReply& reply);
    void cancelReply();
    bool composerFocused() const { return m_composerFocused; }
    void setComposerFocused(bool focused);
    // Changes whenever the composer should take the focus.
    QUuid composerFocusRequest() const { return m_composerFocusRequest; }
    void sendTextMessage();
    void sendPoll(const Poll& poll);
    void voteInPoll(const Message& message, const QString& optionId);

    // --- Uploads -------------------------------------------------------------------------
    void startUploadForSelectedMedia(const QList<PickedMedia>& items);
    void handleFileImport(const QList<PickedFile>& files);
    // The importer's failure: logged only.
    void handleFileImportError(const QString& description);
    const QList<PendingMediaItem>& pendingMedia() const { return m_pendingMedia; }
    const QList<PendingFileItem>& pendingFiles() const { return m_pendingFiles; }
    bool isUploadingAny() const { return !m_runningPicks.isEmpty(); }
    bool showsUploadPreview() const
    {
        return isUploadingAny() && (!m_pendingMedia.isEmpty() || !m_pendingFiles.isEmpty());
    }
    // A storage object name from a picked file's name: control characters,
    // "/" and "\" become "_"; an empty name becomes "Datei".
    static QString cleanedFileName(const QString& name);

    // --- Receipts, visibility, prefetch -------------------------------------------------------
    const QSet<QString>& visibleMessageIds() const { return m_visibleMessageIds; }
    // The list reports the rows that are at least half visible.
    void setVisibleMessageIds(const QSet<QString>& ids);
    void markIncoming();
    void prefetchMediaForCurrentMessages();
    bool isNearLatestMessage() const { return m_isNearLatestMessage; }
    void setNearLatestMessage(bool near) { m_isNearLatestMessage = near; }
    // Whether the list follows to the newest message after the number of
    // messages changed.
    bool shouldFollowNewMessages() const;

    // --- Loaded history ----------------------------------------------------------------
    // The room holds its newest messages; the list asks for older ones when
    // its top is reached, a page at a time.
    void loadOlderMessages();
    // A jump to a message that may lie before the loaded ones (a reply's
    // original): loads the history back to the page around it.
    void loadMessagesAround(const QString& messageId);
    bool hasOlderMessages() const;
    bool isLoadingOlderMessages() const;

    // --- Selection -----------------------------------------------------------------------
    bool isSelectingMessages() const { return m_isSelectingMessages; }
    const QSet<QString>& selectedMessageIds() const { return m_selectedMessageIds; }
    QList<Message> selectedMessages() const;
    void selectMessage(const Message& message); // enters selection mode with that one message
    void toggleMessageSelection(const Message& message);
    void selectAll();
    void cancelSelection();
    QString selectionTitle() const; // "3 ausgewählt"
    bool canDeleteSelection() const { return !m_selectedMessageIds.isEmpty(); }
    bool canForwardSelection() const;
    void requestDeleteForMe();
    void requestForward();
    const QSet<QString>& deleteForMeIds() const { return m_deleteForMeIds; }
    const QList<Message>& forwardingMessages() const { return m_forwardingMessages; }
    QString deleteForMeMessage() const;
    void confirmDeleteForMe();
    void cancelDeleteForMe();
    void forwardCompleted();
    void deleteForMe(const Message& message); // a bubble's own action, already confirmed
    // A bubble's "Weiterleiten": opens the forward sheet with that message
    // (nothing for a deleted one).
    void forwardMessage(const Message& message);

    // --- Sender profiles ----------------------------------------------------------------------
    struct ProfileTarget {
        QString userId;
        QString name;
        std::optional<QString> avatarUrl;
    };
    // A bubble's avatar: opens the contact card of that member (not of
    // oneself, and not without an id).
    void openSenderProfile(const QString& userId, const QString& name, const std::optional<QString>& avatarUrl);
    const std::optional<ProfileTarget>& senderProfileTarget() const { return m_profileTarget; }

    // The services the room's sheets work with.
    DatabaseService& databaseService() { return db(); }
    StorageService& storageService() { return storage(); }
    // The signed-in member's profile name, "Unbekannt" without one.
    QString currentUserName() const { return senderName(); }
    // The account's display name (empty without one).
    QString accountDisplayName() const;
    // The context the room was opened with; rooms opened from this one
    // (a contact's chat) take it over.
    const ChatRoomContext& context() const { return m_context; }
    // Whether an address belongs to our own storage service.
    bool isStorageAddress(const QUrl& url) const;

    // --- Header ------------------------------------------------------------------------------
    // The member whose avatar stands in a direct chat's header; absent: the group picture.
    std::optional<QString> headerAvatarUserId() const;
    QString headerPlaceholderSymbol() const;
    QString headerSubtitle() const;
    bool headerEnabled() const { return currentGroup().has_value(); }
    QString headerAccessibleName() const;
    bool showsMembersButton() const;

    // --- Errors ---------------------------------------------------------------------------------
    QString errorMessage() const;
    void clearError();

signals:
    void changed();
    void composerChanged();
    void uploadsChanged();
    void selectionChanged();
    void membersChanged();
    void errorChanged();
    void messagesChanged();
    void sheetRequested(ChatRoomSheet sheet);
    void focusRequested();
    void endEditingRequested();

private:
    void messagesArrived();
    void groupsArrived();
    void processMemberIds(const QStringList& ids);
    void setError(const QString& text);
    void finishPick(int pickId);
    void sendMediaMessage(int pickId, const QString& sender, const QStringList& urls, bool media);
    DatabaseService& db();
    docdb::Database& database();
    StorageService& storage();
    QString senderName() const;

    QString m_groupId;
    QString m_groupName;
    bool m_isDirect;
    ChatRoomContext m_context;
    std::unique_ptr<ChatViewModel> m_ownViewModel;
    ChatViewModel* m_viewModel;

    bool m_roomIsVisible = false;
    bool m_windowActive = true;
    bool m_reduceTransparency = false;
    bool m_reduceMotion = false;
    QSet<QString> m_visibleMessageIds;
    QString m_messageText;
    std::optional<MessageReply> m_replyTo;
    QUuid m_composerFocusRequest;
    bool m_composerFocused = false;
    bool m_isSelectingMessages = false;
    QSet<QString> m_selectedMessageIds;
    QSet<QString> m_deleteForMeIds;
    QList<Message> m_forwardingMessages;
    QList<PendingMediaItem> m_pendingMedia;
    QList<PendingFileItem> m_pendingFiles;
    QSet<int> m_runningPicks;
    int m_nextPickId = 1;
    std::optional<Channel> m_relatedChannel;
    bool m_isNearLatestMessage = true;
    ChatRoomTab m_selectedRoomTab = ChatRoomTab::chat;
    QMap<QString, QString> m_memberNameMap;
    QMap<QString, QString> m_memberAvatars;
    QList<MentionMember> m_mentionMembers;
    qsizetype m_groupCount = -1;
    QString m_listenIdentity;
    quint64 m_memberLoad = 0;
    std::optional<ProfileTarget> m_profileTarget;
};
