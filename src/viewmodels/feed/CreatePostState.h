#pragma once

// The post composer without a window: subject, text, a tagged channel, up to
// five photos or videos, one document and one poll; the author's posting
// right, read live from the profile; and publishing, which uploads the files,
// writes posts/{id} and ends the composer. All calls on the main thread.

#include "core/AppError.h"
#include "models/Channel.h"
#include "models/FeedPollDTO.h"
#include "platform/docdb/Client.h"
#include "viewmodels/feed/SelectedFileItem.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DatabaseService;
class StorageService;
class MediaPicker;

// The signed-in account as the composer needs it.
struct ComposerAccount {
    QString uid; // empty: nobody signed in
    std::optional<QString> displayName;
    QString churchId; // the member's congregation; empty when none
};

// The services the composer works with; what is left empty is taken from
// the app (the shared database and storage services, the default account
// provider, the device clock, the shared media picker).
struct CreatePostContext {
    DatabaseService* service = nullptr;
    StorageService* storage = nullptr;
    std::function<ComposerAccount()> account;
    std::function<QDateTime()> clock;
    MediaPicker* mediaPicker = nullptr;
};

// The sheets the composer presents.
enum class ComposerSheet { None, QuickActions, PhotoPicker, FileImporter, ChannelPicker, FeedPoll };

class CreatePostState : public QObject {
    Q_OBJECT
public:
    static constexpr int maxMedia = 5;
    inline static const QString unknownChurchName = QStringLiteral("Unbekannte Gemeinde");
    inline static const QString noChurchMessage = QStringLiteral("Keine Gemeinde-Information verfügbar.");

    CreatePostState(QString churchId, QString authorId, CreatePostContext context = {}, QObject* parent = nullptr);
    ~CreatePostState() override;

    // The app says once who is signed in; without it, the shared database
    // service's user id, no name and no congregation.
    static void setDefaultAccountProvider(std::function<ComposerAccount()> provider);
    static ComposerAccount defaultAccount();

    const QString& churchId() const { return m_churchId; }
    const QString& authorId() const { return m_authorId; }

    // --- Inputs (ignored while a share runs)
    const QString& postSubject() const { return m_postSubject; }
    void setPostSubject(const QString& text);
    const QString& postText() const { return m_postText; }
    void setPostText(const QString& text);
    const std::optional<Channel>& selectedChannel() const { return m_selectedChannel; }
    void setSelectedChannel(const std::optional<Channel>& channel);
    const std::optional<FeedPollDTO>& createdFeedPoll() const { return m_createdFeedPoll; }
    void setCreatedFeedPoll(const std::optional<FeedPollDTO>& poll);

    // --- Posting right
    bool canPostNews() const;
    bool canShare() const;
    // The inputs may be edited: no share runs and the author may post.
    bool canEdit() const { return !m_isUploading && canPostNews(); }
    // The banner shows: the profile was read and the author may not post.
    bool showsPermissionBanner() const { return m_profileLoaded && !canPostNews(); }
    bool profileLoaded() const { return m_profileLoaded; }
    const QString& currentUserRole() const { return m_currentUserRole; }
    static bool isLeadingRole(const QString& role);
    // The rule of canPostNews on given values.
    static bool evaluatePostingRight(bool profileLoaded, const QString& role, const QMap<QString, bool>& permissions,
                                     const std::optional<QDateTime>& validUntil,
                                     const QMap<QString, QDateTime>& expirations, const QDateTime& now);

    // Showing: (re)starts the listener on the signed-in member's profile.
    void appear();
    // Hiding: stops it.
    void disappear();
    void startLivePermissionListener();
    bool isListeningToProfile() const { return m_profileListener.isActive(); }

    // --- Sheets
    ComposerSheet presentedSheet() const { return m_sheet; }
    void present(ComposerSheet sheet);
    void dismissSheet() { m_sheet = ComposerSheet::None; }

    // --- Photos and videos
    const QStringList& selectedPickerItems() const { return m_selectedPickerItems; }
    const QList<SelectedFileItem>& selectedMediaFiles() const { return m_selectedMediaFiles; }
    // A new, complete picker selection: processed in order, replacing the
    // media as a whole. A newer selection always wins over an older one
    // still loading. An empty selection starts nothing.
    void setPickerSelection(const QStringList& items);
    bool isProcessingMedia() const { return m_processing; }
    void removeMedia(int index);
    void removeAllMedia();
    // "image_" + six characters of a new UUID + ".jpg".
    static QString newPhotoName();

    // --- Document
    const std::optional<SelectedFileItem>& currentFile() const { return m_currentFile; }
    // The importer's result: the chosen files, or its error text.
    void processImportedFile(const QStringList& paths, const std::optional<QString>& error = std::nullopt);
    // Attaches a document read elsewhere, replacing the one attached.
    void attachDocument(const SelectedFileItem& file);
    void removeDocument();

    // --- Publishing
    bool isUploading() const { return m_isUploading; }
    double uploadProgress() const { return m_uploadProgress; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // "Teilen".
    void share();
    // The post id of the last share attempt.
    const QString& lastPostId() const { return m_postId; }
    // A storage object name from a document's name: control characters,
    // "/" and "\" become "_".
    static QString storageSafeName(const QString& name);
    // The page count of PDF bytes; nothing when they do not open as one.
    static std::optional<int> pdfPageCount(const QByteArray& data);
    // The same for a picked document, from its file when it has one.
    static std::optional<int> pdfPageCount(const SelectedFileItem& item);

signals:
    void changed();
    // The post document was written; the composer closes.
    void posted();

private:
    struct Publishing {
        QString churchId;
        QString authorId;
        QString subject;
        QString text;
        std::optional<Channel> channel;
        QList<SelectedFileItem> media;
        std::optional<SelectedFileItem> document;
        std::optional<FeedPollDTO> poll;
        QString postId;
        QString churchName;
        QList<QMap<QString, QString>> attachments;
        QMap<int, double> fractions;
        QMap<int, QString> urls;
        std::optional<AppError> mediaError;
        int pendingMedia = 0;
    };

    DatabaseService& service() const;
    StorageService& storage() const;
    MediaPicker& mediaPicker() const;
    ComposerAccount account() const;
    QDateTime now() const;

    void processPickerItems(const QStringList& items);
    void loadNextPickerItem(int generation, QStringList items, int index, QList<SelectedFileItem> result);
    void publishPostReal();
    void uploadMediaAndSavePost();
    void upload(const SelectedFileItem& item, const QString& path, std::function<void(double)> progress,
                std::function<void(const std::optional<QString>&, const std::optional<AppError>&)> completion);
    void savePostDocument(const QStringList& mediaUrls);
    void fail(const QString& text);
    void setProgress(double progress);

    QString m_churchId;
    QString m_authorId;
    CreatePostContext m_context;

    QString m_postSubject;
    std::optional<Channel> m_selectedChannel;
    QString m_postText;
    QStringList m_selectedPickerItems;
    QList<SelectedFileItem> m_selectedMediaFiles;
    std::optional<SelectedFileItem> m_currentFile;
    bool m_isUploading = false;
    double m_uploadProgress = 0;
    std::optional<QString> m_errorMessage;
    QString m_currentUserRole;
    QMap<QString, bool> m_currentUserPermissions;
    std::optional<QDateTime> m_permissionsValidUntil;
    QMap<QString, QDateTime> m_permissionExpirations;
    bool m_profileLoaded = false;
    docdb::ListenerRegistration m_profileListener;
    ComposerSheet m_sheet = ComposerSheet::None;
    std::optional<FeedPollDTO> m_createdFeedPoll;

    int m_pickerGeneration = 0;
    bool m_processing = false;
    std::optional<Publishing> m_publishing;
    QString m_postId;
};
