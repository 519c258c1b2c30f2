/*
 * Gathers what a notifications sheet shows from several asynchronous reads and publishes each part
 * through changed(). fetchNotificationsData starts it all: a shared countdown joins the
 * congregation, post, event and profile answers into one list, while join requests and unread
 * chats travel on their own paths and publish when they are ready. Chats come from a running
 * listener, and each delivery is turned into items by buildChatItems. Callbacks hold a QPointer to
 * the state, so an answer that arrives after its destruction changes nothing. Numbered deliveries
 * and loads keep late answers from replacing newer chat and request lists.
 */
#include "viewmodels/feed/NotificationsSheetState.h"

#include "services/DatabaseService.h"

#include <QLocale>
#include <QPointer>
#include <QUuid>

#include <algorithm>

namespace {

// A missing key and a value that is not text both give nullopt, so callers choose one fallback for
// the two cases with value_or.
std::optional<QString> textOf(const docdb::Map& data, const char* key)
{
    const auto it = data.find(QString::fromLatin1(key));
    return it == data.end() ? std::nullopt : it->second.asString();
}

std::optional<docdb::Timestamp> stampOf(const docdb::Map& data, const char* key)
{
    const auto it = data.find(QString::fromLatin1(key));
    return it == data.end() ? std::nullopt : it->second.asTimestamp();
}

// Works for any item type with a `date`. The strict comparison is what std::stable_sort requires,
// and items with equal dates keep the order in which they were gathered.
template <typename T>
void sortNewestFirst(QList<T>& items)
{
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.date > b.date; });
}

} // namespace

std::optional<CalendarEvent> CalendarEvent::fromDocument(const QString& documentId, const docdb::Map& fields)
{
    const auto churchId = textOf(fields, "churchId");
    const auto title = textOf(fields, "title");
    const auto start = stampOf(fields, "startDate");
    const auto end = stampOf(fields, "endDate");
    const auto created = stampOf(fields, "createdAt");
    if (documentId.isEmpty() || !churchId || !title || !start || !end || !created)
        return std::nullopt;
    // Returns whether the field is acceptable, not whether it is there: absent or null leaves
    // `out` empty and passes, while a value of another type fails and so rejects the whole event.
    const auto optionalText = [&](const char* key, std::optional<QString>* out) {
        const auto it = fields.find(QString::fromLatin1(key));
        if (it == fields.end() || it->second.isNull())
            return true;
        *out = it->second.asString();
        return out->has_value();
    };
    CalendarEvent event;
    event.id = documentId;
    event.churchId = *churchId;
    event.title = *title;
    event.startDate = *start;
    event.endDate = *end;
    event.createdAt = *created;
    if (!optionalText("description", &event.description) || !optionalText("channelId", &event.channelId))
        return std::nullopt;
    return event;
}

// One run of fetchNotificationsData: the members still to answer, the items
// gathered and the congregation's name as far as it is known.
struct NotificationsSheetState::Fetch {
    // Counts down once for each answer, failed ones included; the list is published when it
    // reaches zero.
    int pending = 0;
    QList<FeedActivityItem> items;
    QString churchName = QStringLiteral("Gemeinde");
};

NotificationsSheetState::NotificationsSheetState(QString churchId, UidProvider uid, docdb::Database* db,
                                                 DatabaseService* service, Clock clock, QObject* parent)
    : QObject(parent)
    , m_churchId(std::move(churchId))
    , m_uid(std::move(uid))
    , m_db(db)
    , m_service(service)
    , m_clock(std::move(clock))
{
}

// The listener is removed here because its registration would otherwise go on delivering groups
// for a state that no longer exists.
NotificationsSheetState::~NotificationsSheetState() { m_groupsListener.remove(); }

QDateTime NotificationsSheetState::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

// Activities appear together, once the last counted read has answered; until then the previous
// list stays and isLoading is true. Without a signed-in uid, posts and events are still read, but
// the profile, join requests and chats are skipped and keep their earlier values.
void NotificationsSheetState::fetchNotificationsData()
{
    m_isLoading = true;
    emit changed();
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    DatabaseService* service = m_service ? m_service : &DatabaseService::shared();
    auto fetch = std::make_shared<Fetch>();
    const QString uid = m_uid ? m_uid() : QString();
    // Fixed once per run, so that posts and events are measured against the same moment. Both
    // comparisons are strict: an item exactly seven days old is left out.
    const QDateTime cutoff = now().addDays(-7);
    QPointer<NotificationsSheetState> self(this);

    // Each read must call this exactly once on every path, errors included; a path that skipped it
    // would leave isLoading true for good. The copies held by the callbacks share one Fetch
    // through the shared_ptr.
    const auto leave = [self, fetch] {
        if (--fetch->pending > 0 || !self)
            return;
        sortNewestFirst(fetch->items);
        self->m_activities = fetch->items;
        self->m_isLoading = false;
        emit self->changed();
    };

    // Congregation, posts and events make three, the profile a fourth. The count is set before the
    // first request, so an answer delivered at once cannot bring it to zero while other reads are
    // yet to start.
    fetch->pending = uid.isEmpty() ? 3 : 4;
    db.collection(QStringLiteral("churches"))
        .document(m_churchId)
        .getDocument([fetch, leave](const docdb::DocumentSnapshot& doc, const std::optional<docdb::Error>&) {
            if (doc.exists()) {
                if (const auto name = textOf(doc.data(), "name"))
                    fetch->churchName = *name;
            }
            leave();
        });
    db.collection(QStringLiteral("posts"))
        .whereEqualTo(QStringLiteral("churchId"), m_churchId)
        .getDocuments([self, fetch, leave, cutoff](const docdb::QuerySnapshot& snapshot,
                                                   const std::optional<docdb::Error>& error) {
            // postItem is a member and needs the living state, hence the check on `self`; the
            // event callback below works without it. After an error no posts are added, but the
            // read still counts as answered.
            if (self && !error) {
                for (const auto& doc : snapshot.documents()) {
                    FeedActivityItem item = self->postItem(doc, fetch->churchName);
                    if (item.date > cutoff)
                        fetch->items.append(item);
                }
            }
            leave();
        });
    db.collection(QStringLiteral("churches"))
        .document(m_churchId)
        .collection(QStringLiteral("events"))
        .getDocuments([fetch, leave, cutoff](const docdb::QuerySnapshot& snapshot,
                                             const std::optional<docdb::Error>& error) {
            if (!error) {
                for (const auto& doc : snapshot.documents()) {
                    const auto event = CalendarEvent::fromDocument(doc.id(), doc.data());
                    if (!event)
                        continue;
                    const QDateTime start = event->startDate.toDateTime().toLocalTime();
                    // An event counts when it starts after the cutoff, which includes everything
                    // ahead, or when it was entered after it. With a cutoff of 3 May, an event of
                    // 1 May entered on 4 May is listed; one of 1 May entered on 20 April is not.
                    if (!(start > cutoff) && !(event->createdAt.toDateTime() > cutoff))
                        continue;
                    // The item carries the start, not the creation time, so upcoming events sort
                    // above posts already written.
                    fetch->items.append({QStringLiteral("event-") + event->id, event->title, eventSubtitle(start),
                                         start, QStringLiteral("calendar"), std::nullopt});
                }
            }
            leave();
        });
    if (uid.isEmpty())
        return;
    // Not part of the countdown: the requests publish by themselves, and a slow answer does not
    // hold back the activities.
    loadJoinRequests();
    db.collection(QStringLiteral("profiles"))
        .document(uid)
        .getDocument([self, leave](const docdb::DocumentSnapshot& doc, const std::optional<docdb::Error>&) {
            if (self && doc.exists()) {
                // A profile without a role or expiry date clears the values of an earlier run; a
                // profile that could not be found leaves them as they were.
                self->m_userRole = textOf(doc.data(), "role").value_or(QString());
                const auto until = stampOf(doc.data(), "permissionsValidUntil");
                self->m_permissionsValidUntil =
                    until ? std::optional<QDateTime>(until->toDateTime().toLocalTime()) : std::nullopt;
            }
            leave();
        });
    // The old registration goes first, so that repeated appearances leave one chat listener
    // running instead of one for each.
    m_groupsListener.remove();
    m_groupsListener = service->listenToGroups(uid, [self, uid](const QList<ChatGroup>& groups) {
        if (self)
            self->buildChatItems(groups, uid);
    });
}

// Turns a post document into a list item even when FeedPost::fromDocument refuses it, by filling a
// FeedPost field by field with fallbacks. Every item made here therefore carries a post.
FeedActivityItem NotificationsSheetState::postItem(const docdb::DocumentSnapshot& doc,
                                                   const QString& churchName) const
{
    const docdb::Map& data = doc.data();
    const QString content = textOf(data, "content").value_or(QString());
    const auto stamp = stampOf(data, "createdAt");
    // A post without a readable createdAt is dated now, which places it inside the seven-day
    // window and near the top of the list.
    const QDateTime date = stamp ? stamp->toDateTime().toLocalTime() : now();
    std::optional<FeedPost> post = FeedPost::fromDocument(doc.id(), data);
    if (!post) {
        FeedPost p;
        p.id = doc.id();
        p.churchId = m_churchId;
        p.churchName = textOf(data, "churchName");
        p.authorId = textOf(data, "authorId").value_or(QString());
        p.authorName = textOf(data, "authorName").value_or(QStringLiteral("Gemeinde"));
        p.authorImageUrl = textOf(data, "authorImageUrl");
        p.content = content;
        p.createdAt = docdb::Timestamp::fromDateTime(date);
        if (const auto it = data.find(QStringLiteral("mediaUrls")); it != data.end())
            p.mediaUrls = it->second.asStringList().value_or(QStringList{});
        if (const auto it = data.find(QStringLiteral("attachmentUrls")); it != data.end())
            p.attachmentUrls = it->second.asStringList().value_or(QStringList{});
        // Attachments are taken whole or not at all: one entry that is not a map, or one value
        // that is not text, leaves the post's list unset.
        if (const auto it = data.find(QStringLiteral("attachments")); it != data.end() && it->second.isArray()) {
            QList<QMap<QString, QString>> list;
            bool ok = true;
            for (const auto& entry : it->second.toArray()) {
                if (!entry.isMap()) {
                    ok = false;
                    break;
                }
                QMap<QString, QString> map;
                for (const auto& [k, v] : entry.toMap()) {
                    const auto s = v.asString();
                    ok = ok && s.has_value();
                    map.insert(k, s.value_or(QString()));
                }
                list.append(map);
            }
            if (ok)
                p.attachments = list;
        }
        p.subject = textOf(data, "subject");
        p.taggedChannelId = textOf(data, "taggedChannelId");
        p.taggedChannelName = textOf(data, "taggedChannelName");
        post = p;
    }
    return {QStringLiteral("post-") + doc.id(), churchName, content, date, QStringLiteral("newspaper.fill"), post};
}

void NotificationsSheetState::buildChatItems(const QList<ChatGroup>& groups, const QString& uid)
{
    // Only the newest delivery publishes; an older one whose profile reads
    // finish later would bring back a stale list.
    const quint64 delivery = ++m_chatDelivery;
    struct Gather {
        // Starts at one for the loop itself, released by the last line of the function. Example: a
        // chat without a sender goes 1, 2, 1; a second chat with a sender makes it 2; the closing
        // leave() gives 1, and that sender's profile answer gives 0 and publishes. With no unread
        // chats the closing call alone publishes the empty list.
        int pending = 1;
        QList<FeedChatNotificationItem> items;
    };
    auto gather = std::make_shared<Gather>();
    QPointer<NotificationsSheetState> self(this);
    const auto leave = [self, gather, delivery] {
        // The countdown runs before the other checks, and a result overtaken by a later delivery
        // is dropped here.
        if (--gather->pending > 0 || !self || delivery != self->m_chatDelivery)
            return;
        sortNewestFirst(gather->items);
        self->m_chatItems = gather->items;
        emit self->changed();
    };
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    for (const auto& chat : groups) {
        const QString senderId = chat.lastMessageSenderId.value_or(QString());
        // Skips chats whose last message is the member's own or already lists them as a reader.
        // The uid is not empty here, so a chat without a sender cannot pass as the member's own.
        if (senderId == uid || chat.lastMessageReadBy.value_or(QStringList{}).contains(uid))
            continue;
        FeedChatNotificationItem item;
        item.id = QStringLiteral("chat-") +
                  (chat.id ? *chat.id : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        item.chatGroup = chat;
        item.chatName = chat.name;
        item.messagePreview = chat.lastMessageText.value_or(QStringLiteral("Neue Nachricht"));
        item.date = chat.lastMessageAt.toDateTime().toLocalTime();
        item.isGroup = true;
        // Counted before the profile read begins, so that the matching leave() always has
        // something to take away.
        ++gather->pending;
        if (senderId.isEmpty()) {
            gather->items.append(item);
            leave();
            continue;
        }
        db.collection(QStringLiteral("profiles"))
            .document(senderId)
            .getDocument([gather, leave, item](const docdb::DocumentSnapshot& doc,
                                               const std::optional<docdb::Error>&) mutable {
                const QString name = textOf(doc.data(), "fullName").value_or(QString());
                // A missing or empty fullName still yields a row, under a neutral name.
                item.senderName = name.isEmpty() ? QStringLiteral("Mitglied") : name;
                gather->items.append(item);
                leave();
            });
    }
    leave();
}

// Called on each fetch and again after every decision. Loads may overlap, so each takes a number
// and only the latest one may replace the list.
void NotificationsSheetState::loadJoinRequests()
{
    const QString uid = m_uid ? m_uid() : QString();
    if (uid.isEmpty())
        return;
    DatabaseService* service = m_service ? m_service : &DatabaseService::shared();
    const quint64 load = ++m_requestLoad;
    QPointer<NotificationsSheetState> self(this);
    service->fetchPendingJoinRequests(uid, [self, load](const QList<ChannelJoinRequest>& requests) {
        if (!self || load != self->m_requestLoad)
            return;
        self->m_joinRequests = requests;
        emit self->changed();
    });
}

void NotificationsSheetState::handleAccept(const ChannelJoinRequest& request) { decide(request, true); }

void NotificationsSheetState::handleReject(const ChannelJoinRequest& request) { decide(request, false); }

// Shared path of accept and reject; without a signed-in reviewer nothing is sent and no signal
// follows.
void NotificationsSheetState::decide(const ChannelJoinRequest& request, bool accept)
{
    const QString reviewerId = m_uid ? m_uid() : QString();
    if (reviewerId.isEmpty())
        return;
    DatabaseService* service = m_service ? m_service : &DatabaseService::shared();
    QPointer<NotificationsSheetState> self(this);
    // Copied out of the request, because the answer may come after the caller's reference has
    // gone. A request without an id reports an empty string.
    const QString requestId = request.id.value_or(QString());
    auto done = [self, requestId](bool success, const QString& message) {
        if (!self)
            return;
        if (!success)
            emit self->decisionFailed(requestId,
                                      message.isEmpty() ? QStringLiteral("Die Anfrage konnte nicht bearbeitet werden.")
                                                        : message);
        // Runs after success and failure alike, so the list again matches what the service holds.
        // On failure decisionFailed has already been emitted by then.
        self->loadJoinRequests();
    };
    if (accept)
        service->acceptChannelJoinRequest(request, reviewerId, done);
    else
        service->rejectChannelJoinRequest(request, reviewerId, done);
}

// Lists already gathered stay in place; the next fetchNotificationsData registers a new listener.
void NotificationsSheetState::disappear() { m_groupsListener.remove(); }

QString NotificationsSheetState::roleText(const QString& role)
{
    if (role.isEmpty())
        return QStringLiteral("Mitglied");
    // The stored role keys have German names, as the profile shows them.
    const QString key = role.trimmed().toLower();
    if (key == QLatin1String("member"))
        return QStringLiteral("Mitglied");
    if (key == QLatin1String("founder"))
        return QStringLiteral("Gründer");
    if (key == QLatin1String("admin"))
        return QStringLiteral("Admin");
    // Other roles are capitalised from the text as stored: "youth LEADER" becomes "Youth Leader".
    // Empty parts are passed over, so double spaces survive the join.
    QStringList words = role.split(QLatin1Char(' '));
    for (auto& w : words) {
        if (!w.isEmpty())
            w = w.left(1).toUpper() + w.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString NotificationsSheetState::validityText() const
{
    if (!m_permissionsValidUntil)
        return {};
    return QStringLiteral("Berechtigungen gültig bis: ") +
           QLocale(QLocale::German, QLocale::Germany).toString(*m_permissionsValidUntil, QStringLiteral("dd.MM.yyyy, HH:mm"));
}

QString NotificationsSheetState::formatDate(const QDateTime& date, const QDateTime& now)
{
    // Positive for the past, negative for what lies ahead.
    const qint64 seconds = date.secsTo(now);
    // From one hour ago on, and for what lies ahead (an event's start), the
    // date itself; "Gerade eben" only for the last minute and a clock that
    // runs a little behind.
    if (seconds >= 3600 || seconds < -60)
        return QLocale(QLocale::German, QLocale::Germany).toString(date.toLocalTime(), QStringLiteral("dd.MM.yyyy, HH:mm")) +
               QStringLiteral(" Uhr");
    // Here seconds lie between -60 and 3599. 59 gives 0 minutes and -60 gives -1, both "Gerade
    // eben"; 1800 gives "vor 30 Min." and 3599 gives "vor 59 Min.".
    const qint64 minutes = seconds / 60;
    if (minutes < 1)
        return QStringLiteral("Gerade eben");
    return QStringLiteral("vor %1 Min.").arg(minutes);
}

QString NotificationsSheetState::eventSubtitle(const QDateTime& start)
{
    // The fixed German locale keeps the month name in the language of the sentence, whatever the
    // device is set to.
    return QStringLiteral("Neuer Termin am ") +
           QLocale(QLocale::German, QLocale::Germany).toString(start.toLocalTime(), QStringLiteral("d. MMM, HH:mm"));
}
