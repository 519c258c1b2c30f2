#pragma once

// State and operations of a conversation's details screen: the header edits
// (picture, name, description, write restriction), the media, link and
// document lists of the loaded messages, the members with their roles and
// rights, leaving and deleting. Works on its own copy of the conversation.
// Role and right lists are written as array unions and removals, so two
// admins changing rights at once lose nothing; a failed write puts the old
// value back and shows the error. Main thread only; tests drive it without
// a window.

#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "models/Message.h"
#include "services/DatabaseService.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class StorageService;

struct ChatDetailContext {
    DatabaseService* db = nullptr;
    StorageService* storage = nullptr;
    // The signed-in user's id; default: the database service's.
    std::function<QString()> currentUid;
    // Keeps a freshly uploaded picture under its address (default: the
    // app's image cache).
    std::function<void(const QImage&, const QUrl&)> cacheImage;
};

// An entry of the media or "Doks" tab, opened in a viewer; a new id per
// opening.
struct ChatDetailAttachmentItem {
    enum class Kind { image, video, pdf, document };
    QUuid id;
    QString urlString;
    QString fileName;
    bool isPdf = false;
    Kind kind = Kind::document;
};

enum class MemberMenuEntry { makeAdmin, revokeAdmin, remove, toggleWriter, adminFileNote, toggleFileReader, toggleFileWriter };

// What one member row shows.
struct MemberRowInfo {
    QString id;
    QString name;
    bool isAdmin = false;
    bool showsRevokeAdmin = false; // "Admin entfernen"
    bool showsGrantAdmin = false;  // "+ Admin"
    bool isWriter = false;
    bool showsMenu = false;
};

class ChatDetailInfoState : public QObject {
    Q_OBJECT
public:
    static inline const QString channelLoadError = QStringLiteral("Kanal-Details konnten nicht geladen werden.");
    static inline const QString writerErrorPrefix = QStringLiteral("Schreibrechte konnten nicht aktualisiert werden: ");
    static inline const QString linkFallback = QStringLiteral("https://duckduckgo.com/");
    static inline const QString pictureUnreadable =
        QStringLiteral("Das Bild konnte nicht gelesen werden. Bitte wähle ein Foto (JPEG, PNG, WebP) bis 50 MiB.");

    ChatDetailInfoState(ChatGroup group, bool isDirect, QList<Message> messages, ChatDetailContext context = {},
                        QObject* parent = nullptr);
    ~ChatDetailInfoState() override;

    // --- Inputs -------------------------------------------------------------------------
    const ChatGroup& group() const { return m_group; }
    bool isDirect() const { return m_isDirect; }
    bool isChannel() const { return m_group.isChannel.value_or(false); }
    QString groupId() const { return m_group.id.value_or(QString()); }
    const QList<Message>& messages() const { return m_messages; }
    void setMessages(const QList<Message>& messages);
    // The conversation as it is stored now (the room listens to it).
    void setGroup(const ChatGroup& group);
    QString uid() const;
    DatabaseService& db() const;

    // --- Rights -------------------------------------------------------------------------
    bool isAdmin() const;
    bool isGroupCreator() const;
    bool currentUserIsChannelOwner() const;
    bool isMemberManager() const { return isAdmin() || currentUserIsChannelOwner(); }
    bool showsPictureControl() const { return isAdmin() && !m_isDirect; }
    bool showsNameEditor() const { return m_isEditingName && isAdmin() && !m_isDirect; }
    bool canDelete() const { return !m_isDirect && isMemberManager(); }
    // The header's placeholder symbol.
    QString placeholderSymbol() const;

    // --- The appearance action -------------------------------------------------------------
    void appear();
    void loadChannelIfNeeded();
    const std::optional<Channel>& relatedChannel() const { return m_relatedChannel; }
    const std::optional<QString>& channelError() const { return m_channelError; }

    // --- Header edits ------------------------------------------------------------------------
    bool isEditingName() const { return m_isEditingName; }
    const QString& groupNameInput() const { return m_groupNameInput; }
    void setGroupNameInput(const QString& text) { m_groupNameInput = text; }
    void beginNameEdit();
    void saveName();
    bool isEditingDescription() const { return m_isEditingDescription; }
    const QString& newDescription() const { return m_newDescription; }
    void setNewDescription(const QString& text) { m_newDescription = text; }
    void beginDescriptionEdit();
    void saveDescription();
    QString descriptionText() const; // "Keine Beschreibung." when absent
    bool isReadOnlyForMembers() const { return m_group.isReadOnlyForMembers.value_or(false); }
    void setReadOnlyForMembers(bool on);

    // --- Tabs ---------------------------------------------------------------------------------
    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int tab);
    QStringList tabTitles() const;
    static QStringList mediaUrls(const QList<Message>& messages);
    static QStringList documentUrls(const QList<Message>& messages);
    static QStringList linkUrls(const QList<Message>& messages);
    // The address a link row opens: the text as a URL, else the fallback.
    static QUrl linkDestination(const QString& text);
    static bool isVideoUrl(const QString& url);
    ChatDetailAttachmentItem openDocument(const QString& url) const;
    // A photo or video of the media tab.
    ChatDetailAttachmentItem openMedia(const QString& url) const;

    // --- Members ---------------------------------------------------------------------------------
    void loadMemberProfiles();
    const QMap<QString, QString>& memberNameMap() const { return m_memberNameMap; }
    const QMap<QString, QString>& memberAvatarMap() const { return m_memberAvatarMap; }
    QString displayName(const QString& memberId) const;
    QString membersHeader() const; // "Mitglieder (3)"
    QList<MemberRowInfo> memberRows() const;
    bool isWriter(const QString& memberId) const;
    QList<MemberMenuEntry> memberMenu(const QString& memberId) const;
    // The German label of a menu entry for a member.
    QString menuText(MemberMenuEntry entry, const QString& memberId) const;
    void runMenuEntry(MemberMenuEntry entry, const QString& memberId);
    void grantAdmin(const QString& memberId);
    void revokeAdmin(const QString& memberId);
    void removeMember(const QString& memberId);
    void toggleWriter(const QString& memberId, bool isCurrentlyWriter);
    void toggleFileReader(const QString& memberId, bool isCurrentlyReader);
    void toggleFileWriter(const QString& memberId, bool isCurrentlyWriter);
    // The names the to-do list gets.
    QMap<QString, QString> todoMemberNames() const;

    // --- Leaving, deleting, the picture ---------------------------------------------------------------
    QString leaveText() const;
    QString leaveTitle() const;
    QString leaveMessage() const;
    QString deleteText() const;
    QString deleteTitle() const;
    QString deleteMessage() const;
    void leaveCurrentGroupOrChannel();
    void deleteGroupOrChannel();
    bool isBusy() const { return m_busy; }
    // A picked picture (its file's bytes): re-encoded as JPEG and stored; a
    // newer pick supersedes a running one.
    void uploadGroupImage(const QByteArray& picked);
    bool isUploadingGroupImage() const { return m_uploadingImage; }
    // A picked file that could not be read (or is too large) as a picture:
    // shows `pictureUnreadable` in the error line; nothing is stored.
    void reportUnreadablePicture();

signals:
    void changed();
    void membersChanged();
    void dismissRequested();

private:
    void writeGroup(const docdb::Map& updates, std::function<void()> revert);
    void writeDone(const std::optional<AppError>& error, const std::function<void()>& revert);
    bool fitsOrSays(const QString& text, int longest, const QString& what);
    void finishDelete(const std::optional<AppError>& error);
    StorageService& storage() const;

    ChatGroup m_group;
    bool m_isDirect;
    QList<Message> m_messages;
    ChatDetailContext m_context;

    int m_selectedTab = 0;
    bool m_isEditingDescription = false;
    QString m_newDescription;
    QString m_groupNameInput;
    bool m_isEditingName = false;
    std::optional<Channel> m_relatedChannel;
    std::optional<QString> m_channelError;
    QMap<QString, QString> m_memberNameMap;
    QMap<QString, QString> m_memberAvatarMap;
    int m_profileGeneration = 0;
    int m_imageGeneration = 0;
    bool m_uploadingImage = false;
    bool m_busy = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
