#pragma once

// State and operations of a conversation's shared file area: who may read
// and write it, the live list of its folders and files, the open folder and
// its breadcrumb, creating folders, renaming, deleting, uploading, copy and
// paste through the app-wide file clipboard, moving by drop and through the
// move sheet, and opening a file. The screen only draws this state and
// forwards input; tests drive it without a window. Main thread only.

#include "models/Channel.h"
#include "models/ChatGroup.h"
#include "models/SharedFileItem.h"
#include "platform/storage/UploadLimit.h"
#include "services/DatabaseService.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class FileClipboardManager;
class StorageService;

// Where the file area reaches the rest of the app; absent members fall back
// to the shared instances.
struct ChatFilesContext {
    DatabaseService* db = nullptr;
    StorageService* storage = nullptr;
    FileClipboardManager* clipboard = nullptr;
    // The signed-in user's id; default: the database service's.
    std::function<QString()> currentUid;
    // Deletes the stored object a download address names (default: the
    // app's file storage); the completion runs whatever the outcome.
    std::function<void(const QString& downloadUrl, std::function<void()> done)> deleteStoredObject;
    std::function<QDateTime()> clock;
};

// One crumb of the breadcrumb: absent id is the top level.
struct FolderCrumb {
    std::optional<QString> id;
    QString name;
    bool operator==(const FolderCrumb&) const = default;
};

// A file to show in a viewer; a new id for every opening.
struct FilePreviewItem {
    QUuid id;
    QString urlString;
    QString fileName;
    bool isPdf = false;
};

enum class FileMenuAction { copy, rename, move, remove };

class ChatFilesState : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxUploadBytes = storage::kMaxUploadBytes;
    static_assert(maxUploadBytes == 104857600, "tooLargeText names the limit");
    static inline const QString rootName = QStringLiteral("Dateien");
    static inline const QString unreadableText = QStringLiteral("Datei konnte nicht gelesen werden.");
    static inline const QString tooLargeText = QStringLiteral("Einzelne Dateien dürfen höchstens 100 MiB groß sein.");
    static inline const QString folderNotEmptyText
        = QStringLiteral("Der Ordner ist nicht leer. Verschiebe oder lösche zuerst seinen Inhalt.");
    static inline const QString pasteErrorPrefix = QStringLiteral("Einfügen fehlgeschlagen: ");

    ChatFilesState(QString groupId, ChatGroup group, std::optional<Channel> relatedChannel,
                   ChatFilesContext context = {}, QObject* parent = nullptr);
    ~ChatFilesState() override;

    // --- Inputs and rights ------------------------------------------------------------
    const QString& groupId() const { return m_groupId; }
    const ChatGroup& group() const { return m_group; }
    const std::optional<Channel>& relatedChannel() const { return m_channel; }
    // A changed record: the rights are computed anew; losing read access
    // stops the list, closes what is open and empties the clipboard.
    void setGroup(const ChatGroup& group, const std::optional<Channel>& relatedChannel);
    QString uid() const;
    static bool canRead(const ChatGroup& group, const std::optional<Channel>& channel, const QString& uid);
    static bool canWrite(const ChatGroup& group, const std::optional<Channel>& channel, const QString& uid);
    bool canReadFiles() const { return canRead(m_group, m_channel, uid()); }
    bool canWriteFiles() const { return canWrite(m_group, m_channel, uid()); }
    // May write and is an admin or the record's uploader.
    bool isItemManager(const SharedFileItem& item) const;
    QList<FileMenuAction> menuActions(const SharedFileItem& item) const;

    // --- Listing ----------------------------------------------------------------------
    void startListening();
    void stopListening();
    bool isListening() const { return m_listener.isActive(); }
    const QList<SharedFileItem>& allItems() const { return m_allItems; }
    const QList<SharedFileItem>& items() const { return m_items; }
    void applyFolderFilter();
    // Folders first, then by name (German collation, case-insensitive); stable.
    static QList<SharedFileItem> sorted(QList<SharedFileItem> items);
    const std::optional<QString>& currentFolderId() const { return m_currentFolderId; }
    const QList<FolderCrumb>& folderPath() const { return m_folderPath; }
    void openFolder(const SharedFileItem& folder);
    void navigateToFolder(int index);

    // --- Folder, rename, delete ------------------------------------------------------
    const QString& newFolderName() const { return m_newFolderName; }
    void setNewFolderName(const QString& name) { m_newFolderName = name; }
    void createFolder();
    const std::optional<SharedFileItem>& itemToRename() const { return m_itemToRename; }
    const QString& renamedItemName() const { return m_renamedItemName; }
    void setRenamedItemName(const QString& name) { m_renamedItemName = name; }
    void beginRename(const SharedFileItem& item);
    void cancelRename();
    void renameSelectedItem();
    const std::optional<SharedFileItem>& itemToDelete() const { return m_itemToDelete; }
    void requestDelete(const SharedFileItem& item);
    void cancelDelete();
    void deleteSelectedItem();

    // --- Upload -------------------------------------------------------------------------
    // The picked files (local paths); the first one is uploaded.
    void handleUpload(const QStringList& paths);
    bool isUploading() const { return m_isUploading; }
    // The object name of an upload: "/", "\" and control characters become "_".
    static QString storageSafeName(const QString& name);
    static QString mimeTypeForName(const QString& name);
    // Whether a shared-file record of any conversation, in any congregation,
    // names the address; a failed or refused read answers true.
    static void urlInUse(DatabaseService& service, const QString& url, std::function<void(bool)> completion);

    // --- Clipboard ----------------------------------------------------------------------
    FileClipboardManager& clipboard() const;
    void copy(const SharedFileItem& item);
    bool showsPasteBar() const;
    void pasteCopiedItem();

    // --- Moving -------------------------------------------------------------------------
    // A drop of the texts the dragged rows carried onto a folder row; true
    // when the drop is taken (the move follows on the next turn).
    bool acceptDrop(const QStringList& droppedTexts, const SharedFileItem& target);
    bool isDescendant(const QString& folderId, const QString& ancestorId) const;
    const std::optional<SharedFileItem>& itemToMove() const { return m_itemToMove; }
    void requestMove(const SharedFileItem& item);
    void cancelMove();
    // The folders the move sheet offers for `item`, in the listener's order.
    QList<SharedFileItem> moveDestinations(const SharedFileItem& item) const;
    // Whether the sheet's button for `folderId` (absent: the top level) is disabled.
    static bool isCurrentParent(const SharedFileItem& item, const std::optional<QString>& folderId);
    void move(const SharedFileItem& item, const std::optional<QString>& destination);

    // --- Opening ------------------------------------------------------------------------
    void openFile(const SharedFileItem& item);
    const std::optional<FilePreviewItem>& activePreview() const { return m_activePreview; }
    void closePreview();
    static QString iconForFile(const QString& name);
    static QString sizeText(qint64 bytes);

    // --- Errors -------------------------------------------------------------------------
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

signals:
    void changed();
    void itemsChanged();
    // Everything open (viewer, prompts, sheets) closes.
    void closeAll();
    void previewRequested();
    // After a file's record was deleted: whether its stored object was kept.
    void storedObjectChecked(const QString& downloadUrl, bool kept);

private:
    void setError(const QString& text);
    void readAccessChanged(bool canRead);
    void dropArrived(const QString& text, const SharedFileItem& target);
    void deleteRecord(const SharedFileItem& item);
    DatabaseService& db() const;
    StorageService& storage() const;
    QDateTime now() const;
    docdb::Timestamp nowStamp() const;

    QString m_groupId;
    ChatGroup m_group;
    std::optional<Channel> m_channel;
    ChatFilesContext m_context;
    bool m_lastCanRead = false;

    QList<SharedFileItem> m_allItems;
    QList<SharedFileItem> m_items;
    std::optional<QString> m_currentFolderId;
    QList<FolderCrumb> m_folderPath{FolderCrumb{std::nullopt, rootName}};
    docdb::ListenerRegistration m_listener;
    QString m_newFolderName;
    QString m_renamedItemName;
    std::optional<SharedFileItem> m_itemToRename;
    std::optional<SharedFileItem> m_itemToDelete;
    std::optional<SharedFileItem> m_itemToMove;
    std::optional<FilePreviewItem> m_activePreview;
    bool m_isUploading = false;
    std::optional<QString> m_errorMessage;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
