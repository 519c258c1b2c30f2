#include "viewmodels/shell/UnreadViewModel.h"

#include "core/Settings.h"
#include "services/AuthBackend.h"
#include "services/DatabaseService.h"

#include <utility>

namespace {

QStringList textList(const docdb::DocumentSnapshot& doc, const QString& key)
{
    const docdb::Value* value = doc.get(key);
    return value ? value->asStringList().value_or(QStringList()) : QStringList();
}

} // namespace

UnreadViewModel::UnreadViewModel(DatabaseService* dbService, docdb::Database* db, std::function<QString()> currentUid,
                                 Clock clock, QObject* parent)
    : QObject(parent)
    , m_dbService(dbService)
    , m_db(db)
    , m_currentUid(currentUid ? std::move(currentUid)
                              : std::function<QString()>([] { return AuthBackend::shared()->currentUid(); }))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
}

UnreadViewModel::~UnreadViewModel()
{
    stopGroupsListening();
    m_feedListener.remove();
}

DatabaseService& UnreadViewModel::dbService()
{
    return m_dbService ? *m_dbService : DatabaseService::shared();
}

docdb::Database& UnreadViewModel::db()
{
    return m_db ? *m_db : docdb::Database::instance();
}

UnreadViewModel::MessageTally UnreadViewModel::tally(const std::vector<docdb::DocumentSnapshot>& messages,
                                                     const QString& memberId)
{
    MessageTally result;
    for (const auto& doc : messages) {
        const docdb::Value* sender = doc.get(QStringLiteral("senderId"));
        if (sender && sender->isString() && sender->toString() == memberId)
            continue;
        if (!textList(doc, QStringLiteral("readBy")).contains(memberId))
            ++result.unread;
        if (!doc.metadata().hasPendingWrites && !textList(doc, QStringLiteral("deliveredTo")).contains(memberId))
            result.undelivered.push_back(doc.id());
    }
    return result;
}

std::optional<docdb::Timestamp> UnreadViewModel::settledBefore(const std::vector<docdb::DocumentSnapshot>& messages,
                                                               const QString& memberId)
{
    std::optional<docdb::Timestamp> firstOpen, last;
    for (const auto& doc : messages) {
        const docdb::Value* sent = doc.get(QStringLiteral("sentAt"));
        const std::optional<docdb::Timestamp> at
            = sent && sent->isTimestamp() ? std::optional(sent->toTimestamp()) : std::nullopt;
        const docdb::Value* sender = doc.get(QStringLiteral("senderId"));
        const bool own = sender && sender->isString() && sender->toString() == memberId;
        // Others' messages with a pending write stay open: the write may
        // still be refused.
        const bool open = !own
            && (doc.metadata().hasPendingWrites || !textList(doc, QStringLiteral("readBy")).contains(memberId)
                || !textList(doc, QStringLiteral("deliveredTo")).contains(memberId));
        if (open && !at)
            return std::nullopt;
        if (!at)
            continue;
        if (open && (!firstOpen || *at < *firstOpen))
            firstOpen = at;
        if (!doc.metadata().hasPendingWrites && (!last || *at > *last))
            last = at;
    }
    return firstOpen ? firstOpen : last;
}

QString UnreadViewModel::settledKey(const QString& memberId, const QString& groupId)
{
    return QStringLiteral("unreadSettled_%1_%2").arg(memberId, groupId);
}

int UnreadViewModel::countNewPosts(const std::vector<docdb::DocumentSnapshot>& posts,
                                   const std::optional<QDateTime>& lastSeen, const QString& memberId)
{
    const docdb::Timestamp seen = lastSeen ? docdb::Timestamp::fromDateTime(*lastSeen) : docdb::Timestamp{};
    return int(std::count_if(posts.begin(), posts.end(), [&](const docdb::DocumentSnapshot& doc) {
        const docdb::Value* created = doc.get(QStringLiteral("createdAt"));
        if (!created || !created->isTimestamp() || (lastSeen && !(created->toTimestamp() > seen)))
            return false;
        const docdb::Value* author = doc.get(QStringLiteral("authorId"));
        return memberId.isEmpty() || !author || !author->isString() || author->toString() != memberId;
    }));
}

void UnreadViewModel::startListening(const QString& churchId)
{
    const QString uid = m_currentUid();
    if (uid.isEmpty())
        return;
    stopGroupsListening();
    QPointer<UnreadViewModel> self(this);
    m_groupsListener = dbService().listenToGroups(uid, [self, uid](const QList<ChatGroup>& groups) {
        if (!self)
            return;
        QHash<QString, bool> types;
        for (const ChatGroup& group : groups) {
            if (group.id)
                types.insert(*group.id, group.isDirect);
        }
        self->m_userGroupTypes = types;
        self->listenToAllMessages(uid);
    });
    listenToFeed(churchId);
}

void UnreadViewModel::listenToAllMessages(const QString& currentUid)
{
    for (auto it = m_messageListeners.begin(); it != m_messageListeners.end();) {
        if (m_userGroupTypes.contains(it->first)) {
            ++it;
            continue;
        }
        it->second.remove();
        m_unreadByGroup.remove(it->first);
        it = m_messageListeners.erase(it);
    }
    QPointer<UnreadViewModel> self(this);
    for (auto it = m_userGroupTypes.cbegin(); it != m_userGroupTypes.cend(); ++it) {
        const QString groupId = it.key();
        const QString path = QStringLiteral("groups/%1/messages").arg(groupId);
        if (m_messageListeners.count(groupId) || docdb::Database::checkPath(path, false))
            continue;
        // Counted before: only the messages from the conversation's mark on
        // can still count, so the listener reads no further back.
        docdb::Query messages = db().collection(path);
        const QStringList mark = Settings::shared().value(settledKey(currentUid, groupId)).toStringList();
        if (mark.size() == 2)
            messages = messages.whereGreaterThanOrEqualTo(
                QStringLiteral("sentAt"), docdb::Timestamp{mark[0].toLongLong(), int32_t(mark[1].toInt())});
        m_messageListeners[groupId] = messages.addSnapshotListener(
            docdb::MetadataChanges::Include,
            [self, groupId, currentUid](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
                if (self && !error)
                    self->messagesArrived(groupId, currentUid, snapshot);
            });
    }
    publishUnread();
}

void UnreadViewModel::messagesArrived(const QString& groupId, const QString& currentUid,
                                      const docdb::QuerySnapshot& snapshot)
{
    const MessageTally counted = tally(snapshot.documents(), currentUid);
    m_unreadByGroup.insert(groupId, counted.unread);
    publishUnread();
    // The server's state (a cached one may lack messages) sets the mark for
    // the next start.
    if (!snapshot.metadata().isFromCache) {
        if (const auto settled = settledBefore(snapshot.documents(), currentUid)) {
            const QStringList mark{QString::number(settled->seconds), QString::number(settled->nanoseconds)};
            const QString key = settledKey(currentUid, groupId);
            if (Settings::shared().value(key).toStringList() != mark)
                Settings::shared().setValue(key, mark);
        }
    }
    dbService().markMessagesDelivered(groupId, currentUid, counted.undelivered,
                                      [](const std::optional<AppError>& error) {
                                          if (error)
                                              qInfo().noquote()
                                                  << "Chat delivery receipt: " + error->localizedDescription();
                                      });
}

void UnreadViewModel::publishUnread()
{
    int chats = 0;
    int groups = 0;
    for (auto it = m_unreadByGroup.cbegin(); it != m_unreadByGroup.cend(); ++it) {
        const auto type = m_userGroupTypes.constFind(it.key());
        if (type == m_userGroupTypes.cend())
            continue;
        (type.value() ? chats : groups) += it.value();
    }
    // Both counters take their values before either change is announced, so
    // an observer never sees one new and one old count.
    const bool chatsChanged = std::exchange(m_chatCount, chats) != chats;
    const bool groupsChanged = std::exchange(m_groupCount, groups) != groups;
    if (chatsChanged)
        emit chatCountChanged();
    if (groupsChanged)
        emit groupCountChanged();
}

void UnreadViewModel::listenToFeed(const QString& churchId)
{
    if (churchId.isEmpty())
        return;
    const QVariant stored = Settings::shared().value(feedLastSeenKey);
    // Nothing stored: every post counts.
    const std::optional<QDateTime> lastSeen = stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid()
                                                  ? std::optional(stored.toDateTime())
                                                  : std::nullopt;
    m_feedListener.remove();
    QPointer<UnreadViewModel> self(this);
    const QString memberId = m_currentUid();
    m_feedListener = db().collection(QStringLiteral("posts"))
                         .whereEqualTo(QStringLiteral("churchId"), churchId)
                         .addSnapshotListener([self, lastSeen, memberId](const docdb::QuerySnapshot& snapshot,
                                                                         const std::optional<docdb::Error>& error) {
                             if (self && !error)
                                 self->setCount(self->m_feedCount,
                                                countNewPosts(snapshot.documents(), lastSeen, memberId),
                                                &UnreadViewModel::feedCountChanged);
                         });
}

void UnreadViewModel::markTabAsRead(int tabIndex, const QString& churchId)
{
    if (tabIndex != 0)
        return;
    Settings::shared().setValue(feedLastSeenKey, m_clock());
    setCount(m_feedCount, 0, &UnreadViewModel::feedCountChanged);
    listenToFeed(churchId);
}

void UnreadViewModel::stopGroupsListening()
{
    m_groupsListener.remove();
    m_groupsListener = {};
    for (auto& [id, listener] : m_messageListeners)
        listener.remove();
    m_messageListeners.clear();
    m_unreadByGroup.clear();
}

void UnreadViewModel::setCount(int& field, int value, void (UnreadViewModel::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}
