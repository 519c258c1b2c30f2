#pragma once

#include "models/FeedComment.h"
#include "models/FeedPollDTO.h"
#include "models/FeedPost.h"
#include "models/UserProfile.h"
#include "platform/docdb/Client.h"
#include "viewmodels/feed/FeedPollViewModel.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class DatabaseService;

// The signed-in member as the post card needs it.
struct PostCardUser {
    QString uid; // empty: nobody signed in
    std::optional<QString> displayName;
    std::optional<UserProfile> profile;
};

// What the card's share dialog offers: a local file (a video) or a picture,
// and the address it came from.
struct PostShareItem {
    QString filePath;
    QImage image;
    QUrl sourceUrl;
};

// The one attachment a card shows: the first attachment entry with a "url"
// (a PDF card when its "type" is exactly "pdf", a document row otherwise),
// else the first of the attachment addresses as "Dokument".
struct PostAttachmentSlot {
    enum class Kind { None, Pdf, Document };
    Kind kind = Kind::None;
    QString url;
    QString fileName;
    std::optional<QString> pages;
    std::optional<QString> size;

    static PostAttachmentSlot of(const FeedPost& post);
};

// State and actions of one post card, without a window: the header read
// from the congregation's and the channel's documents, the reactions, the
// live comments, the poll with its votes and what the card presents (full
// screen media, PDF, document, share dialog, vote alert). It never writes
// back into its FeedPost. All calls on the main thread.
class InlinePostCardState : public QObject {
    Q_OBJECT
public:
    using UserProvider = std::function<PostCardUser()>;
    using Clock = std::function<QDateTime()>;

    inline static const QStringList availableEmojis{
        QStringLiteral("🙏"), QStringLiteral("❤️"), QStringLiteral("👍"), QStringLiteral("👏"), QStringLiteral("🎉")};

    // Without a service the shared one; without a user provider the default
    // one (see setDefaultUserProvider); without a clock the device clock.
    explicit InlinePostCardState(FeedPost post, DatabaseService* service = nullptr, UserProvider user = {},
                                 Clock clock = {}, QObject* parent = nullptr);
    ~InlinePostCardState() override;

    // The app sets who is signed in for every card once; until then the
    // shared database service's user id is taken, without a profile.
    static void setDefaultUserProvider(UserProvider provider);

    const FeedPost& post() const { return m_post; }
    PostCardUser currentUser() const;
    QDateTime now() const;

    // Appearing: reactions from the post (when it has them), the poll, the
    // comment listener and the two header reads, one after the other.
    void appear();
    // Disappearing: the comment listener stops.
    void disappear();
    // A later appearance of a card kept by a list: the comment listener and
    // the header reads start again, but reactions and the poll are taken from
    // the post again only when a newer copy of it was handed over since they
    // were last taken (the first appearance is a full appear()). The member's
    // own reactions and votes so stay while the list still holds an older
    // copy of the post.
    void resume();
    // A newer copy of the post, from the list; an equal one changes nothing.
    // Returns whether the post changed.
    bool setPost(const FeedPost& post);

    // --- Header
    static QString timeAgoString(const QDateTime& date, const QDateTime& now);
    QString timeText() const { return timeAgoString(m_post.createdAt.toDateTime(), now()); }
    QString displayName() const;
    // The first character of the display name, or empty.
    QString initial() const;
    // The channel's name when the post is tagged with a non-empty one.
    std::optional<QString> channelTag() const;
    std::optional<QUrl> logoUrl() const;
    std::optional<QUrl> channelLogoUrl() const;
    const QString& resolvedChurchName() const { return m_resolvedChurchName; }
    const std::optional<QString>& resolvedChurchImageUrl() const { return m_resolvedChurchImageUrl; }
    const std::optional<QString>& resolvedChannelLogoUrl() const { return m_resolvedChannelLogoUrl; }

    // --- Attachment and presentations
    PostAttachmentSlot attachmentSlot() const { return PostAttachmentSlot::of(m_post); }
    static bool isVideoUrl(const QString& text);
    static bool isWebAddress(const QString& text);
    // Opens the full-screen viewer for an http(s) media entry; anything else
    // opens nothing.
    void openMedia(const QString& entry);
    void closeMedia();
    const std::optional<QString>& activeMediaUrl() const { return m_activeMediaUrl; }
    void openPdf(const QString& url, const QString& name);
    void closePdf();
    const std::optional<QString>& activePdfUrl() const { return m_activePdfUrl; }
    const std::optional<QString>& activePdfName() const { return m_activePdfName; }
    void openDocument(const QString& url, const QString& name);
    void closeDocument();
    const std::optional<QString>& activeDocUrl() const { return m_activeDocUrl; }
    const std::optional<QString>& activeDocName() const { return m_activeDocName; }

    // Fetches the photo or video through the media cache (no download when
    // cached) and raises the share dialog; a failure does nothing.
    QCoro::Task<void> shareMedia(QUrl url, bool isVideo);
    const QList<PostShareItem>& shareItems() const { return m_shareItems; }
    bool showShareSheet() const { return m_showShareSheet; }
    void closeShareSheet();

    // --- Reactions
    const QMap<QString, QString>& localReactions() const { return m_localReactions; }
    std::optional<QString> userCurrentReaction() const;
    // Emoji and count, most frequent first (stable).
    QList<QPair<QString, int>> reactionCounts() const;
    bool showEmojiPicker() const { return m_showEmojiPicker; }
    void toggleEmojiPicker();
    // Sets, replaces or withdraws the member's one reaction, locally at once
    // and as the field "reactions.<uid>" of the post; closes the palette.
    // Without a post id or a signed-in member nothing happens.
    void selectEmoji(const QString& emoji);

    // --- Comments
    const QList<FeedComment>& inlineComments() const { return m_inlineComments; }
    bool showComments() const { return m_showComments; }
    void toggleComments();
    const QString& newCommentText() const { return m_newCommentText; }
    void setNewCommentText(const QString& text);
    bool canSendComment() const;
    void sendComment();
    // The German note after a failed comment write; empty otherwise.
    const QString& commentError() const { return m_commentError; }
    bool isListeningToComments() const { return m_commentsListener.isActive(); }
    static QString commentDateText(const QDateTime& date);

    // --- Poll
    const std::optional<FeedPollDTO>& feedPoll() const { return m_feedPoll; }
    const QList<FeedPollOptionViewModel>& pollOptionsForView() const { return m_pollOptionsForView; }
    bool showsPoll() const { return m_feedPoll && !m_pollOptionsForView.isEmpty(); }
    FeedPollViewModel pollViewModel() const;
    void decodePollIfNeeded();
    void castFeedVote(const QString& optionId);
    const std::optional<QString>& voteError() const { return m_voteError; }
    void clearVoteError();
    // The vote rule of the card on its own copy after a stored vote.
    static FeedPollDTO applyLocalVote(FeedPollDTO poll, const QString& optionId, const QString& userId);

signals:
    void headerChanged();
    void reactionsChanged();
    void commentsChanged();
    void pollChanged();
    void presentationChanged();

private:
    DatabaseService& service() const;
    docdb::Database& db() const;
    void fetchChurchDetails(std::function<void()> then);
    void fetchChannelLogo();
    void listenToComments();
    void applyCommentSnapshot(const docdb::QuerySnapshot& snapshot, const QString& postId);

    FeedPost m_post;
    bool m_appeared = false;
    bool m_postRenewed = false;
    // Counts the copies of the post handed over with other attachments (the
    // poll); a vote's completion tells by it whether one came meanwhile.
    quint64 m_pollCopies = 0;
    DatabaseService* m_service;
    UserProvider m_user;
    Clock m_clock;

    QString m_newCommentText;
    QList<FeedComment> m_inlineComments;
    bool m_showEmojiPicker = false;
    bool m_showComments = false;
    docdb::ListenerRegistration m_commentsListener;
    QString m_resolvedChurchName;
    std::optional<QString> m_resolvedChurchImageUrl;
    std::optional<QString> m_resolvedChannelLogoUrl;
    std::optional<QString> m_activeMediaUrl;
    std::optional<QString> m_activePdfUrl;
    std::optional<QString> m_activePdfName;
    std::optional<QString> m_activeDocUrl;
    std::optional<QString> m_activeDocName;
    std::optional<QString> m_voteError;
    std::optional<FeedPollDTO> m_feedPoll;
    QList<FeedPollOptionViewModel> m_pollOptionsForView;
    QMap<QString, QString> m_localReactions;
    QList<PostShareItem> m_shareItems;
    bool m_showShareSheet = false;
    QString m_commentError;
};
