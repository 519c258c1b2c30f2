/*
 * Keeps the info screen of a direct chat, group or channel: its header, shared media and links,
 * members with their rights, picture, and leaving or deleting. Most edits of the group change the
 * local copy first and go through writeGroup(), which puts the old value back if the write fails;
 * removing a member and changing channel writers wait for the answer instead. The channel and the
 * member profiles load separately, so rights and names fill in as they arrive. changed() refreshes
 * the screen and membersChanged() the member list. Callbacks hold a weak reference to m_alive and
 * do nothing to this object once it is gone.
 */
#include "viewmodels/chat/ChatDetailInfoState.h"

#include "cache/FeedMediaCacheStore.h"
#include "cache/ImageCacheStore.h"
#include "core/utilities/TextDetection.h"
#include "platform/docdb/AccessRuleFields.h"
#include "services/StorageService.h"
#include "viewmodels/profile/AvatarPipeline.h"

#include <QDebug>

namespace {

// An absent list holds nobody, so a missing admin or writer field grants no right.
bool holds(const std::optional<QStringList>& list, const QString& id)
{
    return list && list->contains(id);
}

// Writers send such a change instead of their whole local list, so an entry that the local copy
// doesn't know yet isn't overwritten by a stale list.
docdb::Value unionOf(const QStringList& ids)
{
    return docdb::Value::arrayUnion(docdb::Array(ids.cbegin(), ids.cend()));
}

docdb::Value removalOf(const QString& id)
{
    return docdb::Value::arrayRemove({id});
}

} // namespace

ChatDetailInfoState::ChatDetailInfoState(ChatGroup group, bool isDirect, QList<Message> messages,
                                         ChatDetailContext context, QObject* parent)
    : QObject(parent)
    , m_group(std::move(group))
    , m_isDirect(isDirect)
    , m_messages(std::move(messages))
    , m_context(std::move(context))
{
}

ChatDetailInfoState::~ChatDetailInfoState()
{
    *m_alive = false;
}

// A service given in the context takes precedence over the shared one. Code in this class should
// go through db(), storage() and uid() so that such a replacement applies throughout.
DatabaseService& ChatDetailInfoState::db() const
{
    return m_context.db ? *m_context.db : DatabaseService::shared();
}

StorageService& ChatDetailInfoState::storage() const
{
    return m_context.storage ? *m_context.storage : StorageService::shared();
}

QString ChatDetailInfoState::uid() const
{
    return m_context.currentUid ? m_context.currentUid() : db().currentUserId();
}

void ChatDetailInfoState::setMessages(const QList<Message>& messages)
{
    m_messages = messages;
    emit changed();
}

void ChatDetailInfoState::setGroup(const ChatGroup& group)
{
    // Only the same conversation, as stored now: members, admins, name and
    // the rest replace the copy the screen opened with.
    if (group.id != m_group.id || group == m_group)
        return;
    // Compared before m_group is replaced, since afterwards the old members are gone. A mere
    // change of order counts as moved too.
    const bool membersMoved = group.memberIds != m_group.memberIds;
    m_group = group;
    emit changed();
    // loadMemberProfiles() emits membersChanged() itself once the names are in. Without new
    // members no profiles are read, but admin or file rights may differ, so the list is refreshed
    // directly.
    if (membersMoved)
        loadMemberProfiles();
    else
        emit membersChanged();
}

// --- Rights -----------------------------------------------------------------------------------

bool ChatDetailInfoState::isAdmin() const
{
    const QString me = uid();
    return !me.isEmpty() && holds(m_group.adminIds, me);
}

// The first entry of adminIds stands for the creator, so the order of that list carries meaning.
// grantAdmin() appends at the end and thereby leaves the first place alone.
bool ChatDetailInfoState::isGroupCreator() const
{
    const QString me = uid();
    return !me.isEmpty() && m_group.adminIds && !m_group.adminIds->isEmpty() && m_group.adminIds->first() == me;
}

// False until the channel has been loaded, so the owner's menu entry appears only after
// fetchChannel() has answered.
bool ChatDetailInfoState::currentUserIsChannelOwner() const
{
    const QString me = uid();
    return isChannel() && m_relatedChannel && !me.isEmpty() && m_relatedChannel->createdBy == me;
}

QString ChatDetailInfoState::placeholderSymbol() const
{
    if (isChannel())
        return QStringLiteral("megaphone.fill");
    return m_isDirect ? QStringLiteral("person.fill") : QStringLiteral("person.3.fill");
}

// --- Appearance ---------------------------------------------------------------------------------

void ChatDetailInfoState::appear()
{
    loadChannelIfNeeded();
    loadMemberProfiles();
}

void ChatDetailInfoState::loadChannelIfNeeded()
{
    // Does nothing for plain groups and direct chats, nor for a channel chat that names no
    // channel.
    if (!isChannel() || !m_group.channelId)
        return;
    m_channelError.reset();
    emit changed();
    // A weak reference taken before the call lets the callback find out whether this object still
    // exists. The raw this pointer must not be used before that check.
    std::weak_ptr<bool> alive = m_alive;
    db().fetchChannel(*m_group.channelId, [this, alive](const std::optional<Channel>& channel) {
        if (alive.expired())
            return;
        if (channel)
            m_relatedChannel = channel;
        else
            m_channelError = channelLoadError;
        emit changed();
        // Writer marks and the owner's rights are derived from the channel, so the member list has
        // to be redrawn along with the header.
        emit membersChanged();
    });
}

// --- Writes ---------------------------------------------------------------------------------------

void ChatDetailInfoState::writeDone(const std::optional<AppError>& error, const std::function<void()>& revert)
{
    // Success needs no signal, because the local copy already shows the new value.
    if (!error)
        return;
    // The revert runs before the signals, so listeners read the restored value together with the
    // error text.
    if (revert)
        revert();
    m_channelError = error->localizedDescription();
    emit changed();
    emit membersChanged();
}

// Callers change m_group first, then pass the fields to write and a revert that restores the value
// they saved. The revert captures this, which is fine only because it is run here directly or
// after the alive check; don't hand it to a callback that lacks that check.
void ChatDetailInfoState::writeGroup(const docdb::Map& updates, std::function<void()> revert)
{
    const QString id = groupId();
    if (id.isEmpty()) {
        // A conversation without a document id: nothing can be written.
        writeDone(AppError{QStringLiteral("Chat"), 400, QStringLiteral("Die Unterhaltung ist nicht gespeichert.")},
                  revert);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    db().updateGroupDetails(id, updates, [this, alive, revert](const std::optional<AppError>& error) {
        if (!alive.expired())
            writeDone(error, revert);
    });
}

// --- Header edits -----------------------------------------------------------------------------------

void ChatDetailInfoState::beginNameEdit()
{
    m_groupNameInput = m_group.name;
    m_isEditingName = true;
    emit changed();
}

// The host keeps a chat's name and description short: a longer one is
// refused here with its reason, before anything is written.
bool ChatDetailInfoState::fitsOrSays(const QString& text, int longest, const QString& what)
{
    // A text of exactly the allowed length passes. size() counts UTF-16 units, so an emoji outside
    // the basic plane counts as two.
    if (text.size() <= longest)
        return true;
    m_channelError = QStringLiteral("%1 darf höchstens %2 Zeichen lang sein.").arg(what).arg(longest);
    emit changed();
    return false;
}

void ChatDetailInfoState::saveName()
{
    // A refused name leaves the editor open with the input untouched, so the user can shorten it.
    if (!fitsOrSays(m_groupNameInput, docdb::rulefields::kMaxChatNameLength, QStringLiteral("Der Name")))
        return;
    const QString old = m_group.name;
    m_group.name = m_groupNameInput;
    m_isEditingName = false;
    emit changed();
    // Only the name is restored after a failed write; the editor stays closed and the error text
    // gives the reason.
    writeGroup({{QStringLiteral("name"), m_groupNameInput}}, [this, old] { m_group.name = old; });
}

void ChatDetailInfoState::beginDescriptionEdit()
{
    m_newDescription = m_group.description.value_or(QString());
    m_isEditingDescription = true;
    emit changed();
}

void ChatDetailInfoState::saveDescription()
{
    if (!fitsOrSays(m_newDescription, docdb::rulefields::kMaxChatDescriptionLength,
                    QStringLiteral("Die Beschreibung")))
        return;
    // Kept as an optional, so a failed write brings back an absent description as absent and not
    // as an empty one.
    const std::optional<QString> old = m_group.description;
    m_group.description = m_newDescription;
    m_isEditingDescription = false;
    emit changed();
    writeGroup({{QStringLiteral("description"), m_newDescription}}, [this, old] { m_group.description = old; });
}

QString ChatDetailInfoState::descriptionText() const
{
    return m_group.description.value_or(QStringLiteral("Keine Beschreibung."));
}

void ChatDetailInfoState::setReadOnlyForMembers(bool on)
{
    const std::optional<bool> old = m_group.isReadOnlyForMembers;
    m_group.isReadOnlyForMembers = on;
    emit changed();
    writeGroup({{QStringLiteral("isReadOnlyForMembers"), on}}, [this, old] { m_group.isReadOnlyForMembers = old; });
}

// --- Tabs ---------------------------------------------------------------------------------------------

void ChatDetailInfoState::setSelectedTab(int tab)
{
    m_selectedTab = tab;
    emit changed();
}

QStringList ChatDetailInfoState::tabTitles() const
{
    QStringList titles{QStringLiteral("Medien"), QStringLiteral("Links"), QStringLiteral("Doks")};
    // The extra tab goes last, so the indexes 0 to 2 mean the same tabs in both kinds of
    // conversation.
    if (!m_isDirect)
        titles << QStringLiteral("Termine");
    return titles;
}

// Flattens the messages in their given order. An address sent twice appears twice, and messages
// without media add nothing.
QStringList ChatDetailInfoState::mediaUrls(const QList<Message>& messages)
{
    QStringList out;
    for (const Message& m : messages)
        out << m.mediaUrls.value_or(QStringList());
    return out;
}

QStringList ChatDetailInfoState::documentUrls(const QList<Message>& messages)
{
    QStringList out;
    for (const Message& m : messages)
        out << m.attachmentUrls.value_or(QStringList());
    return out;
}

QStringList ChatDetailInfoState::linkUrls(const QList<Message>& messages)
{
    QStringList out;
    for (const Message& m : messages) {
        if (!m.text)
            continue;
        for (const TextDetection::Detected& found : TextDetection::detectLinks(*m.text)) {
            // Ranges that don't lie within the text are skipped, so mid() doesn't return a
            // shortened link.
            if (found.range.start < 0 || found.range.end() > m.text->size())
                continue;
            // The link is taken as it was written and may lack a scheme; linkDestination() makes
            // an address that can be opened out of it.
            out << m.text->mid(found.range.start, found.range.length);
        }
    }
    return out;
}

QUrl ChatDetailInfoState::linkDestination(const QString& text)
{
    // Strict parsing rejects malformed text instead of repairing it, and the fallback address
    // takes its place. An address with a scheme of its own, such as mailto, is returned unchanged.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty())
        return QUrl(linkFallback);
    if (url.scheme().isEmpty()) {
        // Written without a scheme ("gemeinde.de/plan"): a web address.
        const QUrl web(QStringLiteral("https://") + text, QUrl::StrictMode);
        return web.isValid() ? web : QUrl(linkFallback);
    }
    return url;
}

bool ChatDetailInfoState::isVideoUrl(const QString& url)
{
    return FeedMediaCacheStore::isVideoURL(url);
}

ChatDetailAttachmentItem ChatDetailInfoState::openDocument(const QString& url) const
{
    const QString name = StorageService::getFilename(url);
    // The name is lowercased for the test, so "Plan.PDF" counts as a PDF as well.
    const bool pdf = name.toLower().endsWith(QStringLiteral(".pdf"));
    // A fresh id is made on each call, so opening the same address twice yields two distinct
    // items.
    return ChatDetailAttachmentItem{QUuid::createUuid(), url, name, pdf,
                                    pdf ? ChatDetailAttachmentItem::Kind::pdf : ChatDetailAttachmentItem::Kind::document};
}

ChatDetailAttachmentItem ChatDetailInfoState::openMedia(const QString& url) const
{
    return ChatDetailAttachmentItem{QUuid::createUuid(), url, StorageService::getFilename(url), false,
                                    isVideoUrl(url) ? ChatDetailAttachmentItem::Kind::video
                                                    : ChatDetailAttachmentItem::Kind::image};
}

// --- Members ---------------------------------------------------------------------------------------------

void ChatDetailInfoState::loadMemberProfiles()
{
    // Every load takes a new number, and answers belonging to an older one are dropped. Otherwise
    // a slow load for the former members could overwrite the names of the current ones.
    const int generation = ++m_profileGeneration;
    const QStringList ids = m_group.memberIds;
    // With no members there is no read whose answer could finish the load, so the maps are cleared
    // and the signal is sent here.
    if (ids.isEmpty()) {
        m_memberNameMap.clear();
        m_memberAvatarMap.clear();
        emit membersChanged();
        return;
    }
    struct Join {
        int pending = 0;
        QMap<QString, QString> names;
        QMap<QString, QString> avatars;
    };
    auto join = std::make_shared<Join>();
    // Set to the full count before the first read, so an answer that arrives during the loop can't
    // bring it to zero early. With three members, one of them with an invalid id, it goes from 3
    // to 2 at once and reaches 0 with the second answer.
    join->pending = int(ids.size());
    std::weak_ptr<bool> alive = m_alive;
    auto finishOne = [this, alive, join, generation] {
        // The order of the tests matters: each answer has to be counted, and the alive check must
        // come before m_profileGeneration is read, as that is a member of an object that may be
        // gone.
        if (--join->pending > 0 || alive.expired() || generation != m_profileGeneration)
            return;
        // Both maps are replaced as a whole by the last answer, so the list is refreshed once per
        // load and names of former members disappear.
        m_memberNameMap = join->names;
        m_memberAvatarMap = join->avatars;
        emit membersChanged();
    };
    for (const QString& id : ids) {
        // An invalid id is not built into a document path, but it still has to be counted, else
        // the load would never complete.
        if (!docdb::Database::isValidId(id)) {
            finishOne();
            continue;
        }
        db().db().document(QStringLiteral("profiles/") + id)
            .getDocument([join, id, finishOne](const docdb::DocumentSnapshot& snapshot,
                                               const std::optional<docdb::Error>&) {
                if (snapshot.exists()) {
                    const docdb::Map fields = snapshot.data();
                    const auto name = fields.find(QStringLiteral("fullName"));
                    const QString trimmed = name != fields.end() && name->second.isString()
                        ? name->second.asString().value_or(QString()).trimmed()
                        : QString();
                    // A profile without a usable name is left out along with its avatar, and
                    // displayName() then falls back to the id. A failed read ends the same way
                    // when its snapshot doesn't exist.
                    if (!trimmed.isEmpty()) {
                        join->names.insert(id, trimmed);
                        const auto avatar = fields.find(QStringLiteral("avatarUrl"));
                        if (avatar != fields.end() && avatar->second.isString())
                            join->avatars.insert(id, avatar->second.asString().value_or(QString()));
                    }
                }
                finishOne();
            });
    }
}

QString ChatDetailInfoState::displayName(const QString& memberId) const
{
    if (memberId == uid())
        return QStringLiteral("Du");
    if (m_memberNameMap.contains(memberId))
        return m_memberNameMap.value(memberId);
    // While no name is known, the first four characters of the id tell members apart: "k7Qp2x"
    // becomes "Mitglied k7Qp".
    return QStringLiteral("Mitglied ") + memberId.left(4);
}

QString ChatDetailInfoState::membersHeader() const
{
    return QStringLiteral("Mitglieder (%1)").arg(m_group.memberIds.size());
}

bool ChatDetailInfoState::isWriter(const QString& memberId) const
{
    return isChannel() && m_relatedChannel && holds(m_relatedChannel->writerIds, memberId);
}

// Rows are built anew from the group, the channel and the loaded names, so they are only as
// current as the last membersChanged(). The user's own row offers no menu and no admin switch, and
// for the others at most one of the two admin switches is set.
QList<MemberRowInfo> ChatDetailInfoState::memberRows() const
{
    const QString me = uid();
    const bool manager = isMemberManager();
    QList<MemberRowInfo> rows;
    for (const QString& id : m_group.memberIds) {
        MemberRowInfo row;
        row.id = id;
        row.name = displayName(id);
        row.isAdmin = holds(m_group.adminIds, id);
        row.showsRevokeAdmin = row.isAdmin && manager && id != me;
        row.showsGrantAdmin = !row.isAdmin && manager && id != me;
        row.isWriter = isWriter(id);
        row.showsMenu = manager && id != me;
        rows << row;
    }
    return rows;
}

// The entries rest on separate rights: admins get the admin, removal and file entries, while the
// writer entry depends on owning the channel. The user's own id yields an empty menu.
QList<MemberMenuEntry> ChatDetailInfoState::memberMenu(const QString& memberId) const
{
    QList<MemberMenuEntry> out;
    if (!isMemberManager() || memberId == uid())
        return out;
    const bool admin = isAdmin();
    const bool memberIsAdmin = holds(m_group.adminIds, memberId);
    if (admin && !memberIsAdmin)
        out << MemberMenuEntry::makeAdmin;
    if (admin && memberIsAdmin && !isGroupCreator())
        out << MemberMenuEntry::revokeAdmin;
    if (admin)
        out << MemberMenuEntry::remove;
    if (isChannel() && currentUserIsChannelOwner())
        out << MemberMenuEntry::toggleWriter;
    // For an admin a note replaces the two file switches; runMenuEntry() does nothing when it is
    // chosen.
    if (admin && !m_isDirect) {
        if (memberIsAdmin)
            out << MemberMenuEntry::adminFileNote;
        else
            out << MemberMenuEntry::toggleFileReader << MemberMenuEntry::toggleFileWriter;
    }
    return out;
}

QString ChatDetailInfoState::menuText(MemberMenuEntry entry, const QString& memberId) const
{
    switch (entry) {
    case MemberMenuEntry::makeAdmin: return QStringLiteral("Zum Admin machen");
    case MemberMenuEntry::revokeAdmin: return QStringLiteral("Admin-Recht entziehen");
    case MemberMenuEntry::remove: return QStringLiteral("Entfernen");
    case MemberMenuEntry::toggleWriter:
        return isWriter(memberId) ? QStringLiteral("Schreibrecht entziehen") : QStringLiteral("Zum Schreiber ernennen");
    case MemberMenuEntry::adminFileNote: return QStringLiteral("⚠️ Admins haben immer Dateizugriff");
    case MemberMenuEntry::toggleFileReader:
        return holds(m_group.fileReaderIds, memberId) ? QStringLiteral("Dateizugriff entziehen")
                                                       : QStringLiteral("Dateizugriff (lesen) geben");
    case MemberMenuEntry::toggleFileWriter:
        return holds(m_group.fileWriterIds, memberId) ? QStringLiteral("Datei-Schreibrecht entziehen")
                                                       : QStringLiteral("Datei-Schreibrecht geben");
    }
    return {};
}

// The toggles receive the state that menuText() words its entry by, so the action matches the
// label as long as the lists haven't changed in between.
void ChatDetailInfoState::runMenuEntry(MemberMenuEntry entry, const QString& memberId)
{
    switch (entry) {
    case MemberMenuEntry::makeAdmin: grantAdmin(memberId); break;
    case MemberMenuEntry::revokeAdmin: revokeAdmin(memberId); break;
    case MemberMenuEntry::remove: removeMember(memberId); break;
    case MemberMenuEntry::toggleWriter: toggleWriter(memberId, isWriter(memberId)); break;
    case MemberMenuEntry::toggleFileReader: toggleFileReader(memberId, holds(m_group.fileReaderIds, memberId)); break;
    case MemberMenuEntry::toggleFileWriter: toggleFileWriter(memberId, holds(m_group.fileWriterIds, memberId)); break;
    case MemberMenuEntry::adminFileNote: break;
    }
}

void ChatDetailInfoState::grantAdmin(const QString& memberId)
{
    const std::optional<QStringList> old = m_group.adminIds;
    QStringList admins = old.value_or(QStringList());
    if (!admins.contains(memberId))
        admins << memberId;
    // The list is changed locally before the write, with duplicates avoided as a union would. The
    // saved optional lets a failure restore an absent list too.
    m_group.adminIds = admins;
    emit membersChanged();
    emit changed();
    writeGroup({{QStringLiteral("adminIds"), unionOf({memberId})}}, [this, old] { m_group.adminIds = old; });
}

void ChatDetailInfoState::revokeAdmin(const QString& memberId)
{
    const std::optional<QStringList> old = m_group.adminIds;
    QStringList admins = old.value_or(QStringList());
    admins.removeAll(memberId);
    // When the last admin goes, the local field becomes absent rather than empty; the stored list
    // is changed by the removal of this one id.
    m_group.adminIds = admins.isEmpty() ? std::nullopt : std::optional(admins);
    emit membersChanged();
    emit changed();
    writeGroup({{QStringLiteral("adminIds"), removalOf(memberId)}}, [this, old] { m_group.adminIds = old; });
}

void ChatDetailInfoState::removeMember(const QString& memberId)
{
    const QString id = groupId();
    std::weak_ptr<bool> alive = m_alive;
    // Unlike the admin and file rights, the member leaves the local lists only after the service
    // has confirmed, so there is nothing to revert on an error. All three ways out of this method
    // end in this handler, including the direct call for a conversation without an id.
    auto done = [this, alive, memberId](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        if (error) {
            m_channelError = error->localizedDescription();
            emit changed();
            return;
        }
        m_group.memberIds.removeAll(memberId);
        if (m_group.adminIds)
            m_group.adminIds->removeAll(memberId);
        emit membersChanged();
        emit changed();
    };
    if (id.isEmpty()) {
        done(AppError{QStringLiteral("Chat"), 400, QStringLiteral("Die Unterhaltung ist nicht gespeichert.")});
        return;
    }
    // In a channel's chat the member leaves the channel too (its member and
    // writer lists and the member's joined channels), else joining the chat
    // from the channel would bring them straight back.
    if (isChannel() && m_group.channelId && !m_group.channelId->isEmpty())
        db().leaveGroupOrChannel(id, m_group.channelId, memberId, done);
    else
        db().removeMemberFromGroup(id, memberId, done);
}

void ChatDetailInfoState::toggleWriter(const QString& memberId, bool isCurrentlyWriter)
{
    // The channel has to be loaded and carry an id, since an empty one would leave the path
    // "channels/" without a document.
    if (!m_relatedChannel || !m_relatedChannel->id || m_relatedChannel->id->isEmpty())
        return;
    const QString channelId = *m_relatedChannel->id;
    std::weak_ptr<bool> alive = m_alive;
    db().db().document(QStringLiteral("channels/") + channelId)
        .updateData({{QStringLiteral("writerIds"), isCurrentlyWriter ? removalOf(memberId) : unionOf({memberId})}},
                    [this, alive, memberId, isCurrentlyWriter](const std::optional<docdb::Error>& error) {
                        if (alive.expired())
                            return;
                        if (error) {
                            m_channelError = writerErrorPrefix
                                + DatabaseService::databaseError(*error).localizedDescription();
                            emit changed();
                            return;
                        }
                        // The local writers are updated only after the write succeeded, starting
                        // from the list as it is now, which may have been reloaded while the write
                        // ran.
                        if (m_relatedChannel) {
                            QStringList writers = m_relatedChannel->writerIds.value_or(QStringList());
                            if (isCurrentlyWriter)
                                writers.removeAll(memberId);
                            else if (!writers.contains(memberId))
                                writers << memberId;
                            m_relatedChannel->writerIds = writers;
                        }
                        emit membersChanged();
                        emit changed();
                    });
}

void ChatDetailInfoState::toggleFileReader(const QString& memberId, bool isCurrentlyReader)
{
    const std::optional<QStringList> old = m_group.fileReaderIds;
    // An absent reader list starts out as all members. With members A, B and C and no list,
    // granting B keeps all three and writes all three; with the list {A}, granting B gives {A, B}
    // locally and writes B alone.
    QStringList readers = old.value_or(m_group.memberIds);
    docdb::Value change;
    if (isCurrentlyReader) {
        readers.removeAll(memberId);
        change = removalOf(memberId);
    } else {
        if (!readers.contains(memberId))
            readers << memberId;
        // From an absent list the first grant names every member, as shown.
        change = unionOf(old ? QStringList{memberId} : readers);
    }
    m_group.fileReaderIds = readers;
    emit membersChanged();
    writeGroup({{QStringLiteral("fileReaderIds"), change}}, [this, old] { m_group.fileReaderIds = old; });
}

void ChatDetailInfoState::toggleFileWriter(const QString& memberId, bool isCurrentlyWriter)
{
    const std::optional<QStringList> old = m_group.fileWriterIds;
    // An absent writer list starts out empty, in contrast to the reader list, and a list that
    // becomes empty is treated as absent again.
    QStringList writers = old.value_or(QStringList());
    if (isCurrentlyWriter)
        writers.removeAll(memberId);
    else if (!writers.contains(memberId))
        writers << memberId;
    m_group.fileWriterIds = writers.isEmpty() ? std::nullopt : std::optional(writers);
    const docdb::Value change = isCurrentlyWriter ? removalOf(memberId) : unionOf({memberId});
    emit membersChanged();
    writeGroup({{QStringLiteral("fileWriterIds"), change}}, [this, old] { m_group.fileWriterIds = old; });
    // A channel keeps its own copy of the file writers, which gets the same change. This write
    // runs beside the group's; if it fails, the failure is logged and the local list stays as it
    // is.
    if (isChannel() && m_group.channelId && docdb::Database::isValidId(*m_group.channelId)) {
        db().db().document(QStringLiteral("channels/") + *m_group.channelId)
            .updateData({{QStringLiteral("fileWriterIds"), change}}, [](const std::optional<docdb::Error>& error) {
                if (error)
                    qWarning().noquote() << "Datei-Schreibrecht des Kanals: " + error->message;
            });
    }
}

QMap<QString, QString> ChatDetailInfoState::todoMemberNames() const
{
    // The loaded profiles win as soon as there is at least one name. The names stored with the
    // group serve only until then, and the two are not merged.
    if (!m_memberNameMap.isEmpty())
        return m_memberNameMap;
    return m_group.memberNames.value_or(QMap<QString, QString>());
}

// --- Leaving and deleting -----------------------------------------------------------------------------------

QString ChatDetailInfoState::leaveText() const
{
    return isChannel() ? QStringLiteral("Kanal verlassen") : QStringLiteral("Gruppe verlassen");
}

QString ChatDetailInfoState::leaveTitle() const
{
    return isChannel() ? QStringLiteral("Kanal wirklich verlassen?") : QStringLiteral("Gruppe wirklich verlassen?");
}

QString ChatDetailInfoState::leaveMessage() const
{
    return isChannel() ? QStringLiteral("Du wirst aus dem Kanal und allen zugehörigen Nachrichten entfernt.")
                       : QStringLiteral("Du wirst aus der Gruppe und allen zugehörigen Chatnachrichten entfernt.");
}

QString ChatDetailInfoState::deleteText() const
{
    return isChannel() ? QStringLiteral("Kanal löschen") : QStringLiteral("Gruppe löschen");
}

QString ChatDetailInfoState::deleteTitle() const
{
    return isChannel() ? QStringLiteral("Kanal wirklich löschen?") : QStringLiteral("Gruppe wirklich löschen?");
}

QString ChatDetailInfoState::deleteMessage() const
{
    return isChannel() ? QStringLiteral("Der Kanal und der zugehörige Chat werden unwiderruflich gelöscht.")
                       : QStringLiteral("Die Gruppe und alle zugehörigen Daten werden unwiderruflich gelöscht.");
}

void ChatDetailInfoState::leaveCurrentGroupOrChannel()
{
    if (!m_group.id)
        return;
    // The channel id is passed on only for a channel chat, so leaving a plain group doesn't touch
    // a channel.
    const std::optional<QString> channelId = isChannel() ? m_group.channelId : std::nullopt;
    std::weak_ptr<bool> alive = m_alive;
    m_busy = true;
    emit changed();
    db().leaveGroupOrChannel(*m_group.id, channelId, uid(), [this, alive](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        // The busy flag is lowered before any signal, on failure as well. The screen is asked to
        // close only after success; otherwise it stays open with the reason.
        m_busy = false;
        if (error) {
            m_channelError = error->localizedDescription();
            emit changed();
            return;
        }
        emit changed();
        emit dismissRequested();
    });
}

void ChatDetailInfoState::deleteGroupOrChannel()
{
    if (!m_group.id)
        return;
    const QString id = *m_group.id;
    std::weak_ptr<bool> alive = m_alive;
    m_busy = true;
    emit changed();
    auto finish = [this, alive](const std::optional<AppError>& error) {
        if (!alive.expired())
            finishDelete(error);
    };
    // The service marks the conversation first, so a run broken off midway
    // leaves it hidden and a second press finishes it.
    const std::optional<QString> channelId =
        isChannel() && m_group.channelId ? m_group.channelId : std::optional<QString>();
    db().deleteConversationWithContents(id, channelId, finish);
}

// After an error the screen stays open, so that the deletion can be started again. On success
// changed() goes first, so the busy state has ended before the screen closes.
void ChatDetailInfoState::finishDelete(const std::optional<AppError>& error)
{
    m_busy = false;
    if (error) {
        m_channelError = error->localizedDescription();
        emit changed();
        return;
    }
    emit changed();
    emit dismissRequested();
}

// --- Picture -------------------------------------------------------------------------------------------------

void ChatDetailInfoState::reportUnreadablePicture()
{
    qWarning("Gewähltes Gruppenbild nicht lesbar");
    m_channelError = pictureUnreadable;
    emit changed();
}

// Decodes the picked bytes, stores them again as JPEG, uploads that and only then writes the new
// address to the group and, for a channel, to its logo. No document is given the address before
// the upload has succeeded, so neither points at a picture that wasn't stored.
void ChatDetailInfoState::uploadGroupImage(const QByteArray& picked)
{
    if (!m_group.id || m_group.id->isEmpty())
        return;
    const QString id = *m_group.id;
    // Marks this pick as the newest, so the answer of an upload started earlier is ignored.
    const int generation = ++m_imageGeneration;
    m_uploadingImage = true;
    emit changed();
    AppError decodeError = AvatarPipeline::unreadableImageError();
    const std::optional<QImage> picture = AvatarPipeline::pictureFrom(picked, &decodeError);
    std::optional<QByteArray> jpeg;
    QImage stored;
    if (picture) {
        stored = *picture;
        jpeg = AvatarPipeline::jpeg(stored);
    }
    // Reached when the bytes can't be decoded as well as when the decoded picture can't be turned
    // into JPEG.
    if (!jpeg) {
        // Not a picture: nothing is stored, and the user learns why.
        m_uploadingImage = false;
        // An empty pick ends quietly. For code 413 the decoder's own text is shown; other failures
        // get the general one.
        if (!picked.isEmpty())
            m_channelError = decodeError.code == 413 ? decodeError.localizedDescription() : pictureUnreadable;
        emit changed();
        return;
    }
    // A new UUID goes into each file name, so a new picture gets its own path, and images cached
    // under the previous address aren't mistaken for it.
    const QString path = QStringLiteral("group_images/") + id + QLatin1Char('_')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
    std::weak_ptr<bool> alive = m_alive;
    storage().uploadFileWithProgress(
        *jpeg, path, QStringLiteral("image/jpeg"), {},
        [this, alive, generation, id, stored](const std::optional<QString>& url, const std::optional<AppError>& error) {
            // The alive check has to come first, because the generation is a member. The uploading
            // flag is left alone here, since it now belongs to the newer pick.
            if (alive.expired() || generation != m_imageGeneration)
                return; // a newer pick took over
            m_uploadingImage = false;
            if (error) {
                m_channelError = error->localizedDescription();
                emit changed();
                return;
            }
            if (!url) {
                emit changed();
                return;
            }
            // The picture is cached under its new address before changed() goes out, so the header
            // can find it there when it redraws.
            if (m_context.cacheImage)
                m_context.cacheImage(stored, QUrl(*url));
            else
                ImageCacheStore::shared().save(stored, QUrl(*url));
            m_group.groupImageUrl = *url;
            emit changed();
            db().updateGroupDetails(id, {{QStringLiteral("groupImageUrl"), *url}}, {});
            // The channel id is checked before the logo is written, so a missing or invalid one
            // limits the change to the chat itself.
            if (isChannel() && m_group.channelId && docdb::Database::isValidId(*m_group.channelId))
                db().updateChannelLogo(*m_group.channelId, *url, {});
        });
}
