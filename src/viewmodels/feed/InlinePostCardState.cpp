/*
 * Runs the card of one feed post: it takes the post handed in, fills header, reactions, poll and
 * comments, and sends the member's actions to the database. Appearing seeds the local state, opens
 * the live comment listener and fetches the church and after it the channel logo; resuming repeats
 * all of this or just the live part, depending on whether a changed post was set meanwhile.
 * Reactions and own comments change locally before their write ends, a poll vote after it
 * succeeded. Callbacks reach the card through a QPointer, so an answer arriving after its
 * destruction is dropped.
 */
#include "viewmodels/feed/InlinePostCardState.h"

#include "cache/FeedMediaCacheStore.h"
#include "services/DatabaseService.h"

#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace {

// One provider shared by all cards. As a function-local static it is built on first use, so
// setting it during start-up does not depend on the initialisation order of other globals.
InlinePostCardState::UserProvider& defaultUserProvider()
{
    static InlinePostCardState::UserProvider provider;
    return provider;
}

// Tells a missing field apart from a present one, so that callers can choose their own fallback
// with value_or or try the next key.
std::optional<QString> textField(const docdb::Map& data, const QString& key)
{
    const auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    return it->second.asString();
}

} // namespace

// Picks the one attachment the card shows. Only the first entry of attachments is looked at, and
// only if it has a "url"; otherwise the first of attachmentUrls is used, and with neither the slot
// stays as constructed. Example: {url, type "pdf"} without a name gives Kind::Pdf with the name
// "Angehängte Datei".
PostAttachmentSlot PostAttachmentSlot::of(const FeedPost& post)
{
    PostAttachmentSlot slot;
    if (post.attachments && !post.attachments->isEmpty()) {
        const QMap<QString, QString>& first = post.attachments->first();
        // The same list also carries the poll (see decodePollIfNeeded), so an entry without an
        // address is no error; it just leads on to attachmentUrls.
        if (first.contains(QStringLiteral("url"))) {
            slot.url = first.value(QStringLiteral("url"));
            slot.fileName = first.contains(QStringLiteral("name")) ? first.value(QStringLiteral("name"))
                                                                   : QStringLiteral("Angehängte Datei");
            if (first.contains(QStringLiteral("size")))
                slot.size = first.value(QStringLiteral("size"));
            if (first.contains(QStringLiteral("pages")))
                slot.pages = first.value(QStringLiteral("pages"));
            // The comparison is exact: a missing type or one written "PDF" makes the slot a plain
            // document.
            const bool pdf = first.contains(QStringLiteral("type")) && first.value(QStringLiteral("type")) == QLatin1String("pdf");
            slot.kind = pdf ? Kind::Pdf : Kind::Document;
            return slot;
        }
    }
    if (!post.attachmentUrls.isEmpty()) {
        slot.kind = Kind::Document;
        slot.url = post.attachmentUrls.first();
        slot.fileName = QStringLiteral("Dokument");
    }
    return slot;
}

InlinePostCardState::InlinePostCardState(FeedPost post, DatabaseService* service, UserProvider user, Clock clock,
                                         QObject* parent)
    : QObject(parent)
    , m_post(std::move(post))
    , m_service(service)
    , m_user(std::move(user))
    , m_clock(std::move(clock))
{
}

InlinePostCardState::~InlinePostCardState() { m_commentsListener.remove(); }

// Also reaches cards that already exist, as currentUser looks the provider up on each call; cards
// built with a provider of their own keep using that one.
void InlinePostCardState::setDefaultUserProvider(UserProvider provider) { defaultUserProvider() = std::move(provider); }

// The database is taken from the service too, so a service passed to the constructor redirects
// reads, comment writes and votes together.
DatabaseService& InlinePostCardState::service() const { return m_service ? *m_service : DatabaseService::shared(); }
docdb::Database& InlinePostCardState::db() const { return service().db(); }

// Order of precedence: the card's own provider, the shared default, then the service's user id
// alone. In the last case there is neither profile nor display name, and sendComment signs with
// "Benutzer".
PostCardUser InlinePostCardState::currentUser() const
{
    if (m_user)
        return m_user();
    if (defaultUserProvider())
        return defaultUserProvider()();
    return PostCardUser{service().currentUserId(), std::nullopt, std::nullopt};
}

QDateTime InlinePostCardState::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

void InlinePostCardState::appear()
{
    m_appeared = true;
    // The flag is cleared because everything below is read from the present m_post; a later resume
    // then needs the full setup again only if setPost sets it anew.
    m_postRenewed = false;
    if (m_post.reactions) {
        m_localReactions = *m_post.reactions;
        emit reactionsChanged();
    }
    decodePollIfNeeded();
    listenToComments();
    QPointer<InlinePostCardState> self(this);
    // The logo is fetched from the continuation, so the two reads run one after the other. The
    // continuation needs its own guard, since it is a separate callback holding the card.
    fetchChurchDetails([self] {
        if (self)
            self->fetchChannelLogo();
    });
}

// Ends the listener only. Reads and writes already under way still deliver their results, and the
// comments shown so far stay in the list.
void InlinePostCardState::disappear() { m_commentsListener.remove(); }

void InlinePostCardState::resume()
{
    // A card that never appeared, or whose post was replaced since, needs reactions and poll read
    // from the post. Otherwise these are left alone, so that local reactions and votes are not
    // overwritten by the older copy in m_post.
    if (!m_appeared || m_postRenewed) {
        appear();
        return;
    }
    listenToComments();
    QPointer<InlinePostCardState> self(this);
    fetchChurchDetails([self] {
        if (self)
            self->fetchChannelLogo();
    });
}

// Returns whether the post differed. Only the header is announced here; reactions and poll keep
// their local state until resume sees m_postRenewed and goes through appear.
bool InlinePostCardState::setPost(const FeedPost& post)
{
    if (post.toDocument() == m_post.toDocument() && post.id == m_post.id)
        return false;
    // Must be compared before m_post is overwritten. The counter tells a vote still under way that
    // the poll it was cast on may have been replaced; a change elsewhere in the post, such as its
    // text, does not raise it.
    if (post.attachments != m_post.attachments)
        ++m_pollCopies;
    m_post = post;
    m_postRenewed = true;
    emit headerChanged();
    return true;
}

// --- Header -----------------------------------------------------------------

QString InlinePostCardState::timeAgoString(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    // From one hour on the full date is shown: 3599 seconds still give "vor 59 Min.", 3600 give
    // the date and time.
    if (seconds >= 3600)
        return date.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm")) + QStringLiteral(" Uhr");
    // A date ahead of the clock gives negative seconds; it counts as zero minutes and reads
    // "Gerade eben", just like an age of up to 59 seconds.
    const qint64 minutes = seconds > 0 ? seconds / 60 : 0;
    if (minutes < 1)
        return QStringLiteral("Gerade eben");
    return QStringLiteral("vor ") + QString::number(minutes) + QStringLiteral(" Min.");
}

QString InlinePostCardState::displayName() const
{
    // The name fetched from the church document wins over the copy stored in the post, which may
    // be older; until the fetch answers, the post's own name shows.
    if (!m_resolvedChurchName.isEmpty())
        return m_resolvedChurchName;
    if (m_post.churchName)
        return *m_post.churchName;
    return m_post.authorName;
}

QString InlinePostCardState::initial() const
{
    const QString name = displayName();
    // Needed before name.at(0) below, which must not be called on an empty string.
    if (name.isEmpty())
        return {};
    // One user-perceived character: a surrogate pair stays whole.
    return name.left(name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1);
}

std::optional<QString> InlinePostCardState::channelTag() const
{
    if (m_post.taggedChannelName && !m_post.taggedChannelName->isEmpty())
        return m_post.taggedChannelName;
    return std::nullopt;
}

static std::optional<QUrl> parsedUrl(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Strict mode rejects malformed text instead of repairing it, so an address with a raw space
    // yields no logo rather than a guessed address.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> InlinePostCardState::logoUrl() const { return parsedUrl(m_resolvedChurchImageUrl); }
std::optional<QUrl> InlinePostCardState::channelLogoUrl() const { return parsedUrl(m_resolvedChannelLogoUrl); }

// Calls `then` once on each path while the card lives: at once without a church id, otherwise
// after the answer, even if that is an error or a missing document. The channel logo hangs on
// this, so a new early return must call it as well.
void InlinePostCardState::fetchChurchDetails(std::function<void()> then)
{
    if (m_post.churchId.isEmpty()) {
        then();
        return;
    }
    QPointer<InlinePostCardState> self(this);
    db().document(QStringLiteral("churches/") + m_post.churchId)
        .getDocument([self, then](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            if (error) {
                qWarning().noquote() << QStringLiteral("⚠ Fehler beim Abrufen der Gemeindedetails: ")
                                            + DatabaseService::databaseError(*error).localizedDescription();
                then();
                return;
            }
            if (snapshot.exists()) {
                const docdb::Map& data = snapshot.data();
                const auto name = textField(data, QStringLiteral("name"));
                std::optional<QString> logo;
                // The order is the priority: the first key that yields a value ends the search.
                // With avatarUrl and logoUrl present but no imageUrl, avatarUrl is taken.
                for (const char* key : {"imageUrl", "avatarUrl", "logoUrl"}) {
                    if ((logo = textField(data, QString::fromLatin1(key))))
                        break;
                }
                if (name)
                    self->m_resolvedChurchName = *name;
                else if (self->m_post.churchName && !self->m_post.churchName->isEmpty())
                    self->m_resolvedChurchName = *self->m_post.churchName;
                // Without a logo in the document the one resolved earlier stays, so a later fetch
                // does not blank the header.
                if (logo)
                    self->m_resolvedChurchImageUrl = logo;
                emit self->headerChanged();
            }
            then();
        });
}

void InlinePostCardState::fetchChannelLogo()
{
    if (!m_post.taggedChannelId || m_post.taggedChannelId->isEmpty())
        return;
    QPointer<InlinePostCardState> self(this);
    db().document(QStringLiteral("channels/") + *m_post.taggedChannelId)
        .getDocument([self](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            if (error) {
                qWarning().noquote() << QStringLiteral("⚠ Fehler beim Abrufen des Kanal-Logos: ")
                                            + DatabaseService::databaseError(*error).localizedDescription();
                return;
            }
            if (const auto logo = snapshot.exists() ? textField(snapshot.data(), QStringLiteral("logoUrl")) : std::nullopt) {
                self->m_resolvedChannelLogoUrl = logo;
                emit self->headerChanged();
            }
        });
}

// --- Presentations ------------------------------------------------------------

bool InlinePostCardState::isVideoUrl(const QString& text) { return FeedMediaCacheStore::isVideoURL(text); }

bool InlinePostCardState::isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void InlinePostCardState::openMedia(const QString& entry)
{
    if (!isWebAddress(entry))
        return;
    m_activeMediaUrl = entry;
    emit presentationChanged();
}

void InlinePostCardState::closeMedia()
{
    m_activeMediaUrl.reset();
    emit presentationChanged();
}

void InlinePostCardState::openPdf(const QString& url, const QString& name)
{
    m_activePdfUrl = url;
    m_activePdfName = name;
    emit presentationChanged();
}

void InlinePostCardState::closePdf()
{
    m_activePdfUrl.reset();
    m_activePdfName.reset();
    emit presentationChanged();
}

void InlinePostCardState::openDocument(const QString& url, const QString& name)
{
    m_activeDocUrl = url;
    m_activeDocName = name;
    emit presentationChanged();
}

void InlinePostCardState::closeDocument()
{
    m_activeDocUrl.reset();
    m_activeDocName.reset();
    emit presentationChanged();
}

// Puts the medium on the share sheet, from the cache if it is there, otherwise after loading it. A
// failed load ends quietly and leaves the sheet state unchanged. The address is taken by value
// because the coroutine still needs it after the caller has gone on.
QCoro::Task<void> InlinePostCardState::shareMedia(QUrl url, bool isVideo)
{
    QPointer<InlinePostCardState> self(this);
    FeedMediaCacheStore& cache = FeedMediaCacheStore::shared();
    PostShareItem item;
    item.sourceUrl = url;
    if (isVideo) {
        auto path = cache.cachedFileURL(url, QStringLiteral("mp4"));
        if (!path) {
            const auto loaded = co_await cache.loadFile(url, QStringLiteral("mp4"));
            if (!loaded.ok())
                co_return;
            path = loaded.value;
        }
        item.filePath = *path;
    } else {
        auto image = cache.cachedImage(url);
        if (!image) {
            const auto loaded = co_await cache.loadImage(url);
            if (!loaded.ok())
                co_return;
            image = loaded.value;
        }
        item.image = *image;
    }
    // The card may have been destroyed during either wait, so members are touched only from here
    // on, and through self.
    if (!self)
        co_return;
    self->m_shareItems = {item};
    self->m_showShareSheet = true;
    emit self->presentationChanged();
}

void InlinePostCardState::closeShareSheet()
{
    // Only the flag falls; m_shareItems keeps its content until the next share replaces it.
    m_showShareSheet = false;
    emit presentationChanged();
}

// --- Reactions ----------------------------------------------------------------

std::optional<QString> InlinePostCardState::userCurrentReaction() const
{
    const QString uid = currentUser().uid;
    const auto it = m_localReactions.find(uid);
    if (it == m_localReactions.end())
        return std::nullopt;
    return *it;
}

// Counts how many members chose each emoji, the most frequent first. The values a, b, b give (b,
// 2), (a, 1); the stable sort leaves equal counts in the order in which they were first met.
QList<QPair<QString, int>> InlinePostCardState::reactionCounts() const
{
    QList<QPair<QString, int>> counts;
    for (const QString& emoji : m_localReactions) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == emoji; });
        if (it == counts.end())
            counts.append({emoji, 1});
        else
            ++it->second;
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return counts;
}

void InlinePostCardState::toggleEmojiPicker()
{
    m_showEmojiPicker = !m_showEmojiPicker;
    emit reactionsChanged();
}

void InlinePostCardState::selectEmoji(const QString& emoji)
{
    if (!m_post.id)
        return;
    const QString uid = currentUser().uid;
    if (uid.isEmpty())
        return;
    // The path names this member's entry alone, so the write does not carry the reactions of
    // others, which may be out of date here.
    const QString field = QStringLiteral("reactions.") + uid;
    const docdb::DocumentReference ref = db().collection(QStringLiteral("posts")).document(*m_post.id);
    // Choosing the present emoji again withdraws it, another one replaces it. value() returns an
    // empty string for a missing key, so contains() keeps "no reaction" from matching an empty
    // emoji.
    if (m_localReactions.value(uid) == emoji && m_localReactions.contains(uid)) {
        m_localReactions.remove(uid);
        ref.updateData({{field, docdb::Value::deleteField()}});
    } else {
        m_localReactions.insert(uid, emoji);
        ref.updateData({{field, emoji}});
    }
    m_showEmojiPicker = false;
    emit reactionsChanged();
}

// --- Comments -----------------------------------------------------------------

void InlinePostCardState::toggleComments()
{
    m_showComments = !m_showComments;
    emit commentsChanged();
}

void InlinePostCardState::setNewCommentText(const QString& text)
{
    // An unchanged text sends no signal; otherwise an input field that writes back the text it was
    // just given could keep the two calling each other.
    if (m_newCommentText == text)
        return;
    m_newCommentText = text;
    emit commentsChanged();
}

bool InlinePostCardState::canSendComment() const
{
    // Trimming serves the check only: spaces alone cannot be sent, but sendComment stores the text
    // as typed. The id test here is also what allows sendComment to dereference m_post.id.
    return !m_newCommentText.trimmed().isEmpty() && m_post.id && !currentUser().uid.isEmpty();
}

QString InlinePostCardState::commentDateText(const QDateTime& date)
{
    return QLocale(QLocale::German, QLocale::Germany)
        .toString(date.toLocalTime(), QStringLiteral("dd.MM.yyyy, HH:mm"));
}

void InlinePostCardState::sendComment()
{
    if (!canSendComment())
        return;
    const PostCardUser user = currentUser();
    const QString postId = *m_post.id;
    QString authorName = QStringLiteral("Benutzer");
    if (user.profile)
        authorName = user.profile->fullName;
    else if (user.displayName)
        authorName = *user.displayName;
    const QString avatar = user.profile ? user.profile->avatarUrl.value_or(QString()) : QString();
    // Copied before the input is cleared below; the failure callback needs it to give the text
    // back.
    const QString text = m_newCommentText;
    // The local row and the stored document share this one time, so the comment sorts by the same
    // moment when the listener's list replaces the local row.
    const docdb::Timestamp created = docdb::Timestamp::fromDateTime(now());

    FeedComment local;
    // An id made up here, not the document's. It serves to find the row again if the write fails;
    // on success the row simply disappears with the whole list when the next snapshot is applied.
    local.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    local.postId = postId;
    local.authorId = user.uid;
    local.authorName = authorName;
    local.authorAvatarUrl = avatar;
    local.content = text;
    local.createdAt = created;
    m_inlineComments.append(local);
    m_newCommentText.clear();
    m_commentError.clear();
    emit commentsChanged();

    QPointer<InlinePostCardState> self(this);
    const QString localId = *local.id;
    db().collection(QStringLiteral("posts")).document(postId).collection(QStringLiteral("comments"))
        .addDocument({{QStringLiteral("postId"), postId},
                      {QStringLiteral("authorId"), user.uid},
                      {QStringLiteral("authorName"), authorName},
                      {QStringLiteral("authorAvatarUrl"), avatar},
                      {QStringLiteral("content"), text},
                      {QStringLiteral("createdAt"), docdb::Value(created)}},
                     [self, localId, text](const std::optional<docdb::Error>& error) {
                         if (!error)
                             return;
                         qWarning().noquote() << QStringLiteral("⚠ Fehler beim Speichern des Kommentars: ")
                                                     + DatabaseService::databaseError(*error).localizedDescription();
                         if (!self)
                             return;
                         self->m_inlineComments.removeIf([&](const FeedComment& c) { return c.id == localId; });
                         // The text returns to the input only if nothing new has been typed
                         // meanwhile; a comment already begun is not overwritten.
                         if (self->m_newCommentText.isEmpty())
                             self->m_newCommentText = text;
                         self->m_commentError = QStringLiteral("Dein Kommentar konnte nicht gespeichert werden.");
                         emit self->commentsChanged();
                     });
}

void InlinePostCardState::listenToComments()
{
    if (!m_post.id)
        return;
    // Called by appear and resume alike, so an earlier listener must end first; otherwise two
    // would run and each would rebuild the list.
    m_commentsListener.remove();
    const QString postId = *m_post.id;
    QPointer<InlinePostCardState> self(this);
    m_commentsListener = db().collection(QStringLiteral("posts")).document(postId).collection(QStringLiteral("comments"))
        .addSnapshotListener([self, postId](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // On an error the comments shown so far stay.
            if (!self || error)
                return;
            self->applyCommentSnapshot(snapshot, postId);
        });
}

void InlinePostCardState::applyCommentSnapshot(const docdb::QuerySnapshot& snapshot, const QString& postId)
{
    // Taken once for the whole snapshot: comments without a usable createdAt all get the same
    // time, sort after those with an earlier one, and keep their order among themselves thanks to
    // the stable sort.
    const docdb::Timestamp snapshotTime = docdb::Timestamp::fromDateTime(now());
    QList<FeedComment> comments;
    for (const docdb::DocumentSnapshot& doc : snapshot.documents()) {
        if (auto comment = FeedComment::fromDocument(doc.id(), doc.data())) {
            comments.append(*comment);
            continue;
        }
        const docdb::Map& data = doc.data();
        FeedComment c;
        c.id = doc.id();
        c.postId = postId;
        c.authorId = textField(data, QStringLiteral("authorId")).value_or(QString());
        c.authorName = textField(data, QStringLiteral("authorName")).value_or(QStringLiteral("Mitglied"));
        c.authorAvatarUrl = textField(data, QStringLiteral("authorAvatarUrl"));
        c.content = textField(data, QStringLiteral("content")).value_or(QString());
        const auto created = data.find(QStringLiteral("createdAt"));
        c.createdAt = created != data.end() && created->second.isTimestamp() ? created->second.toTimestamp() : snapshotTime;
        comments.append(c);
    }
    std::stable_sort(comments.begin(), comments.end(),
                     [](const FeedComment& a, const FeedComment& b) { return a.createdAt < b.createdAt; });
    m_inlineComments = comments;
    emit commentsChanged();
}

// --- Poll ---------------------------------------------------------------------

FeedPollViewModel InlinePostCardState::pollViewModel() const
{
    if (!m_feedPoll)
        return {};
    return {m_feedPoll->question, m_pollOptionsForView, m_feedPoll->allowMultipleAnswers, m_feedPoll->endsAt};
}

void InlinePostCardState::decodePollIfNeeded()
{
    const auto poll = FeedPollDTO::fromAttachments(m_post.attachments);
    if (!poll)
        return;
    // m_feedPoll and m_pollOptionsForView belong together: the options are derived from the poll
    // for the current user, so whoever changes the poll must rebuild them, as castFeedVote does.
    m_feedPoll = poll;
    m_pollOptionsForView = FeedPollViewModel::optionsFrom(*poll, currentUser().uid);
    emit pollChanged();
}

// Works out the poll after a vote, on a copy and without touching the card. With a single answer
// allowed, a member who chose A and taps B moves from A to B; tapping B again leaves the member
// without a vote.
FeedPollDTO InlinePostCardState::applyLocalVote(FeedPollDTO poll, const QString& optionId, const QString& userId)
{
    auto chosen = std::find_if(poll.options.begin(), poll.options.end(),
                               [&](const FeedPollOptionDTO& o) { return o.id == optionId; });
    // With several answers each option is a switch of its own: only the tapped one changes, and an
    // unknown option id leaves the poll as it was.
    if (poll.allowMultipleAnswers) {
        if (chosen == poll.options.end())
            return poll;
        if (chosen->voterIds.contains(userId))
            chosen->voterIds.removeAll(userId);
        else
            chosen->voterIds.append(userId);
        return poll;
    }
    // Must come before the loop that removes the member everywhere: after it no option would hold
    // the member, and a second tap would cast the vote again instead of withdrawing it.
    if (chosen != poll.options.end() && chosen->voterIds.contains(userId)) {
        chosen->voterIds.removeAll(userId);
        return poll;
    }
    for (FeedPollOptionDTO& option : poll.options)
        option.voterIds.removeAll(userId);
    if (chosen != poll.options.end())
        chosen->voterIds.append(userId);
    return poll;
}

void InlinePostCardState::castFeedVote(const QString& optionId)
{
    if (!m_post.id || !m_feedPoll)
        return;
    QPointer<InlinePostCardState> self(this);
    // Remembers the state of the poll at the tap. If setPost raises the counter from 3 to 4 before
    // the answer comes, the callback sees the difference and does not apply the vote a second
    // time.
    const quint64 copies = m_pollCopies;
    service().voteInFeedPoll(*m_post.id, currentUser().uid, optionId,
                             [self, optionId, copies](const std::optional<AppError>& error) {
                                 if (!self)
                                     return;
                                 // Nothing was changed locally before the answer, so a failure has
                                 // nothing to undo and only sets the message.
                                 if (error) {
                                     self->m_voteError = QStringLiteral("Deine Stimme konnte nicht gespeichert werden: ")
                                         + error->localizedDescription();
                                     emit self->pollChanged();
                                     return;
                                 }
                                 if (!self->m_feedPoll)
                                     return;
                                 // A copy of the post with another poll came
                                 // while the vote was under way (over a network
                                 // it often carries this very vote): it is
                                 // shown as it is. Repeating the vote on it
                                 // would withdraw it again; the copy written by
                                 // this vote follows it if it was not this one.
                                 if (self->m_pollCopies != copies)
                                     return;
                                 const QString uid = self->currentUser().uid;
                                 self->m_feedPoll = applyLocalVote(*self->m_feedPoll, optionId, uid);
                                 self->m_pollOptionsForView = FeedPollViewModel::optionsFrom(*self->m_feedPoll, uid);
                                 emit self->pollChanged();
                             });
}

void InlinePostCardState::clearVoteError()
{
    m_voteError.reset();
    emit pollChanged();
}
