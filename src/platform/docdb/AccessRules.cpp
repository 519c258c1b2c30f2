#include "platform/docdb/AccessRules.h"
#include "platform/docdb/QueryMatcher.h"

#include "platform/docdb/AccessRuleFields.h"
#include "platform/docdb/Codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <set>

namespace docdb {

namespace {

using namespace rulefields;

const QString kFounder = QStringLiteral("founder");
const QString kLockPrefix = QStringLiteral("_bookingLock_");
// "reservedBy" of a booking imported from the congregation's calendar feed.
const QString kFeedImport = QStringLiteral("ics_import");

const QString kChurchesPrefix = QStringLiteral("churches/");

// "churches/{c}" itself (not what lies below it).
bool isChurchDocument(const QString& path)
{
    return path.startsWith(kChurchesPrefix) && path.size() > kChurchesPrefix.size()
        && path.indexOf(u'/', kChurchesPrefix.size()) < 0;
}

// A direct chat's id names its two members (see directChatId).
const QString kDirectPrefix = QStringLiteral("direct_");
// What everyone signed in sees of a congregation: what the list shown while
// joining needs (the app's congregation record), and nothing else.
const QSet<QString> kPublicChurchFields{QStringLiteral("name"),        QStringLiteral("address"),
                                        QStringLiteral("city"),        QStringLiteral("website"),
                                        QStringLiteral("phoneNumber"), QStringLiteral("denomination"),
                                        QStringLiteral("logoUrl"),     QStringLiteral("imageUrl"),
                                        QStringLiteral("founderId"),   QStringLiteral("createdAt")};

// The fields only the founder or a member with the right to manage members
// change; joining a congregation resets them.
const QStringList kRightsFields{QStringLiteral("role"), QStringLiteral("customPermissions"),
                                QStringLiteral("permissionsValidUntil"), QStringLiteral("permissionExpirations")};

// ---- direct chats ----

bool isDirectId(const QString& groupId)
{
    return groupId.startsWith(kDirectPrefix);
}

// The id the app gives the direct chat of two accounts: both ids in code
// point order. Account ids hold no '_', so the id names its pair exactly.
QString directChatId(const QString& a, const QString& b)
{
    const bool ordered = compareCodePoints(a, b) <= 0;
    return kDirectPrefix + (ordered ? a : b) + QLatin1Char('_') + (ordered ? b : a);
}

// The other member of the direct chat `groupId` when `uid` is one of its
// two; empty when it is not (decided from the id alone).
QString directPeer(const QString& groupId, const QString& uid)
{
    if (uid.isEmpty() || !isDirectId(groupId))
        return {};
    const QString head = kDirectPrefix + uid + QLatin1Char('_');
    const QString tail = QLatin1Char('_') + uid;
    QStringList candidates;
    if (groupId.startsWith(head))
        candidates << groupId.mid(head.size());
    if (groupId.endsWith(tail))
        candidates << groupId.mid(kDirectPrefix.size(), groupId.size() - kDirectPrefix.size() - tail.size());
    for (const QString& other : candidates)
        if (!other.isEmpty() && other != uid && !other.contains(QLatin1Char('_')) && directChatId(uid, other) == groupId)
            return other;
    return {};
}

// ---- the rights of a member ----

struct Rights {
    bool editCalendar = false;
    bool editChurchDetails = false;
    bool manageMembers = false;
    bool postNews = false;
    bool createChannels = false;
    bool reserveRooms = false;

    static Rights all()
    {
        return {true, true, true, true, true, true};
    }
};

// A name shown as one line: no line breaks or other control characters,
// no characters that turn the direction of what follows.
bool plainLine(const Value* value)
{
    if (!value || !value->isString())
        return true;
    for (const QChar ch : value->toString()) {
        const char16_t u = ch.unicode();
        if (ch.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)
            || u == 0x200E || u == 0x200F || u == 0x061C)
            return false;
    }
    return true;
}

// The rights fields as who manages members writes them: a role, a map of
// rights to switches, when they all end and when single ones end (times).
bool rightsFieldsWellFormed(const std::optional<Map>& before, const std::optional<Map>& profile)
{
    constexpr size_t kMostRights = 16;
    static const QSet<QString> kRoles{QStringLiteral("member"), QStringLiteral("staff"), QStringLiteral("admin")};
    static const QSet<QString> kRights{QStringLiteral("canEditCalendar"),   QStringLiteral("canEditChurchDetails"),
                                       QStringLiteral("canManageMembers"),  QStringLiteral("canPostNews"),
                                       QStringLiteral("canCreateChannels"), QStringLiteral("canReserveRooms")};
    // What a commit changes is of its form: a role the app gives, spelled as
    // it spells it; rights by their names.
    const auto changedHere = [&](const char* key) {
        const Value* was = field(before, QLatin1String(key));
        const Value* now = field(profile, QLatin1String(key));
        return (was == nullptr) != (now == nullptr) || (was && !(was->kind() == now->kind() && *was == *now));
    };
    const Value* role = field(profile, QStringLiteral("role"));
    if (changedHere("role") && role && !role->isNull() && !(role->isString() && kRoles.contains(role->toString())))
        return false;
    const Value* until = field(profile, QStringLiteral("permissionsValidUntil"));
    if (until && !until->isNull() && !until->isTimestamp())
        return false;
    const auto mapOf = [&](const char* key, Value::Kind kind) {
        const Value* v = field(profile, QLatin1String(key));
        if (!v || v->isNull())
            return true;
        if (!v->isMap() || v->toMap().size() > kMostRights)
            return false;
        const Map& entries = v->toMap();
        const bool named = !changedHere(key)
            || std::all_of(entries.begin(), entries.end(), [&](const auto& e) { return kRights.contains(e.first); });
        return named && std::all_of(entries.begin(), entries.end(), [&](const auto& entry) {
                   return entry.first.size() <= 64 && entry.second.kind() == kind;
               });
    };
    return mapOf("customPermissions", Value::Kind::Bool) && mapOf("permissionExpirations", Value::Kind::Timestamp);
}

// The same reading of a profile as the app's own: the founder holds every
// right; rights past "permissionsValidUntil" are gone, and each right past
// its own end in "permissionExpirations"; an admin without a usable custom
// map holds every right; otherwise the custom map decides.
Rights rightsOf(const Map* profile, const QDateTime& now)
{
    const QString role = text(profile, QStringLiteral("role")).toLower();
    if (role == kFounder || role == QStringLiteral("gründer"))
        return Rights::all();
    if (const Value* until = field(profile, QStringLiteral("permissionsValidUntil"));
        until && until->isTimestamp() && until->toTimestamp().toDateTime() < now)
        return {};
    const Map* custom = nullptr;
    if (const Value* map = field(profile, QStringLiteral("customPermissions")); map && map->isMap()) {
        custom = &map->toMap();
        if (std::any_of(custom->begin(), custom->end(), [](const auto& entry) { return !entry.second.isBool(); }))
            custom = nullptr;
    }
    // Per-right ends, read as the app reads them: only a map of times counts.
    const Map* ends = nullptr;
    if (const Value* map = field(profile, QStringLiteral("permissionExpirations")); map && map->isMap()) {
        ends = &map->toMap();
        if (std::any_of(ends->begin(), ends->end(), [](const auto& entry) { return !entry.second.isTimestamp(); }))
            ends = nullptr;
    }
    const auto ended = [&](const char* key) {
        const Value* end = field(ends, QString::fromLatin1(key));
        return end && end->toTimestamp().toDateTime() < now;
    };
    if (role == QStringLiteral("admin") && (!custom || custom->empty())) {
        Rights all = Rights::all();
        if (ends) {
            all = {!ended("canEditCalendar"), !ended("canEditChurchDetails"), !ended("canManageMembers"),
                   !ended("canPostNews"),     !ended("canCreateChannels"),    !ended("canReserveRooms")};
        }
        return all;
    }
    auto granted = [&](const char* key) {
        const Value* v = field(custom, QString::fromLatin1(key));
        return v && v->isBool() && v->toBool() && !ended(key);
    };
    return {granted("canEditCalendar"), granted("canEditChurchDetails"), granted("canManageMembers"),
            granted("canPostNews"),     granted("canCreateChannels"),    granted("canReserveRooms")};
}

// ---- one check: the account and what it may look at ----

class Check {
public:
    Check(const QString& uid, const DocumentReader& reader, const QDateTime& now)
        : uid(uid), reader(reader), m_now(now)
    {
    }

    const QString& uid;
    const DocumentReader& reader;

    // The time the commit under check will carry (the host's, never the
    // client's): what times written into it are held against.
    Timestamp commitTime() const { return reader.commitTime().value_or(Timestamp::fromDateTime(m_now)); }

    // The name the account's profile gives it, as stored before the commit.
    QString name() { return text(me(), QStringLiteral("fullName")).trimmed(); }

    bool signedIn() const { return !uid.isEmpty(); }

    // The account's own profile as stored (before the commit under check):
    // read once per check; null when it has none.
    const Map* me()
    {
        if (!m_meLoaded) {
            m_meLoaded = true;
            if (signedIn())
                m_me = reader.stored(QStringLiteral("profiles/") + uid);
        }
        return m_me;
    }
    QString church() { return text(me(), QStringLiteral("churchId")); }
    bool inChurch(const QString& churchId) { return !churchId.isEmpty() && church() == churchId; }
    const Rights& rights()
    {
        if (!m_rights) {
            m_rights = rightsOf(me(), m_now);
            // The founder named by the congregation itself holds every right there.
            const QString c = church();
            if (!c.isEmpty() && text(reader.stored(QStringLiteral("churches/") + c), QStringLiteral("founderId")) == uid)
                m_rights = Rights::all();
        }
        return *m_rights;
    }

    // The channel's owner, or an admin of its chat group.
    bool managesChannel(const QString& channelId, const Map* channel)
    {
        if (!channel || !signedIn())
            return false;
        if (text(channel, QStringLiteral("createdBy")) == uid)
            return true;
        QuerySpec groups;
        groups.collectionPath = QStringLiteral("groups");
        groups.filters.push_back(QueryFilter{QStringLiteral("channelId"), QueryFilter::Op::Equal, Value(channelId)});
        groups.limit = 1;
        for (const StoredDocument& g : reader.query(groups)) {
            if (lists(reader.read(g.path), QStringLiteral("adminIds"), uid))
                return true;
        }
        return false;
    }

private:
    QDateTime m_now;
    bool m_meLoaded = false;
    const Map* m_me = nullptr; // lent by the reader
    std::optional<Rights> m_rights;
};

// ---- reads ----

// Whether the account's profile names a congregation other than `church`,
// or none (it left or moved on from a chat's congregation). An account
// without any profile was never listed by a commit the rules allowed.
bool inAnotherChurch(Check& c, const QString& church)
{
    return !church.isEmpty() && c.me() && !c.inChurch(church);
}

// A member of a chat: listed in it (in a direct chat: one of the pair its id
// names) and in no other congregation than the chat's, so that moving to
// another congregation leaves this one's chats too. What lies below a chat is its members' only while
// the chat itself is there; a direct chat's own document is its pair's to
// read whether it exists or not (`mayBeMissing`). A chat stored without a
// congregation (older data) keeps its listed members.
bool isGroupMember(Check& c, const QString& groupId, bool afterCommit = false, bool mayBeMissing = false)
{
    const bool direct = isDirectId(groupId);
    if (direct && directPeer(groupId, c.uid).isEmpty())
        return false;
    const QString path = QStringLiteral("groups/") + groupId;
    const auto group = afterCommit ? c.reader.read(path) : c.reader.stored(path);
    if (!group)
        return direct && mayBeMissing;
    if (!direct && !lists(group, QStringLiteral("memberIds"), c.uid))
        return false;
    return !inAnotherChurch(c, text(group, QStringLiteral("churchId")));
}

bool canRead(Check& c, const QString& path, const Map* doc)
{
    const QStringList s = segments(path);
    const QString& top = s.front();
    if (!c.signedIn())
        return false;
    // The list of congregations is shown while joining one.
    if (top == u"churches")
        return s.size() == 2 || c.inChurch(s[1]);
    if (top == u"users")
        return s.size() == 2 && s[1] == c.uid;
    if (top == u"profiles") {
        if (s[1] == c.uid)
            return true;
        if (s.size() > 2)
            return false; // hidden messages are private
        // Others' profiles are read within their congregation only; one in
        // no congregation is its owner's alone.
        return !doc || c.inChurch(text(doc, QStringLiteral("churchId")));
    }
    if (top == u"events" || top == u"channels") {
        if (s.size() != 2)
            return false;
        return !doc || c.inChurch(text(doc, QStringLiteral("churchId")));
    }
    if (top == u"posts") {
        if (s.size() == 2)
            return !doc || c.inChurch(text(doc, QStringLiteral("churchId")));
        const auto post = c.reader.stored(QStringLiteral("posts/") + s[1]);
        return post && c.inChurch(text(post, QStringLiteral("churchId")));
    }
    if (top == u"groups") {
        // A direct chat's id says who reads it, whether it exists or not.
        if (s.size() > 2 || isDirectId(s[1])) {
            if (isGroupMember(c, s[1], false, s.size() == 2))
                return true;
            // What a chat that is gone left behind stays its writer's.
            return s.size() > 2 && doc && !c.reader.stored(QStringLiteral("groups/") + s[1])
                && (text(doc, QStringLiteral("senderId")) == c.uid || text(doc, QStringLiteral("createdBy")) == c.uid);
        }
        if (!doc
            || (lists(doc, QStringLiteral("memberIds"), c.uid)
                && !inAnotherChurch(c, text(doc, QStringLiteral("churchId")))))
            return true;
        // A channel's chat is found by every member of its congregation.
        return !text(doc, QStringLiteral("channelId")).isEmpty() && c.inChurch(text(doc, QStringLiteral("churchId")));
    }
    if (top == u"chats") // older one-to-one chats: read by their members, written by no one
        return s.size() == 2 && (!doc || lists(doc, QStringLiteral("memberIds"), c.uid));
    if (top == u"channelJoinRequests") {
        // The id names channel and requester ("{channel}_{user}"; account ids
        // hold no '_'): the requester and the channel's managers read it
        // whether it exists or not.
        if (s.size() != 2)
            return false;
        const qsizetype cut = s[1].lastIndexOf(QLatin1Char('_'));
        if (cut <= 0)
            return false;
        if (s[1].mid(cut + 1) == c.uid)
            return true;
        // Its approvers read it even once its channel is gone, so that a stale
        // request does not hide the others from them.
        if (lists(doc, QStringLiteral("approverIds"), c.uid))
            return true;
        const QString channelId = s[1].left(cut);
        const auto channel = c.reader.stored(QStringLiteral("channels/") + channelId);
        return c.inChurch(text(channel, QStringLiteral("churchId"))) && c.managesChannel(channelId, channel);
    }
    return false;
}

// The query selects its candidates by documents whose `field` is `value`
// (an equality, or an array holding it when `op` says so): the filter the
// store scans by (query::anchor) names it, so that what the query reads is
// what this constraint allows, whatever other filters follow.
bool constrainedTo(const QuerySpec& query, const QString& field, QueryFilter::Op op, const QString& value)
{
    const QueryFilter* f = query::anchor(query);
    return !value.isEmpty() && f && f->field == field && f->op == op && f->value.isString()
        && f->value.toString() == value;
}

// The query selects the documents of one channel (by its "channelId"): a
// channel has a handful of chats, made only by its managers, and one join
// request per account. Which channel it names decides nothing, so that the
// answer never tells whether another congregation's channel exists (its
// documents are left out of the answer), and a channel's chats are still
// found to clear them away once the channel is gone.
bool constrainedToOneChannel(const QuerySpec& query)
{
    const QueryFilter* f = query::anchor(query);
    return f && f->field == u"channelId" && f->op == QueryFilter::Op::Equal && f->value.isString()
        && !f->value.toString().isEmpty();
}

// Queries are decided from their own constraints, before anything is read
// for the answer. A query of a collection below a document (a chat's
// messages, a post's comments, a congregation's rooms, a profile's hidden
// chats) is allowed when the account may read that collection's documents
// at all, which never depends on the document read. A query of a top-level
// collection must name the part of it the account may read, so that what it
// costs the host never grows with documents the account may not read:
// - churches: all of them (the list shown while joining one);
// - profiles, events, posts, channels: "churchId" == the account's congregation;
// - groups: "memberIds" holding the account, "churchId" == its congregation,
//   or "channelId" == one channel;
// - chats: "memberIds" holding the account;
// - channelJoinRequests: "approverIds" holding the account, "userId" == the
//   account, or "channelId" == one channel.
// Whatever such a query finds, documents the account may not read are left
// out of its answer.
bool queryAllowed(Check& c, const QuerySpec& query)
{
    const QString& collection = query.collectionPath;
    if (collection.contains(QLatin1Char('/')))
        return canRead(c, collection + QStringLiteral("/_"), nullptr);
    using Op = QueryFilter::Op;
    const bool ownChurch = constrainedTo(query, QStringLiteral("churchId"), Op::Equal, c.church());
    const bool ownMembership = constrainedTo(query, QStringLiteral("memberIds"), Op::ArrayContains, c.uid);
    // Every account reads the congregations, most of them only in their
    // public fields: a query filters and orders by those alone (a cursor
    // names values of its order), so that what it finds, in which order,
    // says nothing about the rest.
    if (collection == u"churches") {
        const auto shown = [](const QString& field) { return kPublicChurchFields.contains(field.section(u'.', 0, 0)); };
        return std::all_of(query.filters.begin(), query.filters.end(), [&](const QueryFilter& f) { return shown(f.field); })
            && std::all_of(query.orders.begin(), query.orders.end(), [&](const QueryOrder& o) { return shown(o.field); });
    }
    if (collection == u"profiles" || collection == u"events" || collection == u"posts" || collection == u"channels")
        return ownChurch;
    // Chats by the caller's membership or by one channel: a scan of the
    // congregation's chats would pass over every private chat of others.
    if (collection == u"groups")
        return ownMembership || constrainedToOneChannel(query);
    if (collection == u"chats")
        return ownMembership;
    if (collection == u"channelJoinRequests")
        return constrainedTo(query, QStringLiteral("approverIds"), Op::ArrayContains, c.uid)
            || constrainedTo(query, QStringLiteral("userId"), Op::Equal, c.uid) || constrainedToOneChannel(query);
    return false;
}

// ---- writes: one function per collection ----

struct Change {
    const QString& path;
    const std::optional<Map>& before;
    const std::optional<Map>& after;
    bool creates() const { return !before && after; }
    bool deletes() const { return before && !after; }
    // The state that names owner and congregation: before, or after on create.
    const std::optional<Map>& existing() const { return before ? before : after; }
};

using Changes = std::vector<CommittedChange>;

// How far a time the writer sets ("sentAt") may lie from the commit time.
// The app writes it as a server timestamp, which is the commit time itself,
// also for messages written offline and sent later; other clients keep
// their clocks this close.
constexpr int64_t kClockWindowSeconds = 5 * 60;

// The name a member's copy of a profile name shows ("senderName",
// "reservedByName", "lastMessageSenderName"): the name the profile of
// `account` gives, as stored before the commit; else none at all, the
// account id, or a placeholder the app writes while it knows no name
// ("Unbekannt", "Mitglied", "System"). No other name stands for them.
bool nameFits(Check& c, const QString& account, const Value* written)
{
    if (!written || written->isNull())
        return true;
    if (!written->isString())
        return false;
    const QString name = written->toString().trimmed();
    // Nobody, or the placeholders the app writes while it knows no name.
    if (name.isEmpty() || name == u"Unbekannt" || name == u"Mitglied" || name == u"System" || name == u"Benutzer"
        || name == account)
        return true;
    // Only a name the writer may read is compared: another congregation's
    // member's name is refused whether it matches or not, so that no commit
    // tells whether it does.
    QString profileName;
    if (account == c.uid) {
        profileName = c.name();
    } else {
        const Map* profile = c.reader.stored(QStringLiteral("profiles/") + account);
        const QString church = text(profile, QStringLiteral("churchId"));
        if (!church.isEmpty() && c.inChurch(church))
            profileName = text(profile, QStringLiteral("fullName")).trimmed();
    }
    return !profileName.isEmpty() && name == profileName;
}

// The picture a writer's copy shows of herself ("authorAvatarUrl"): her
// profile's, or none.
bool ownPictureFits(Check& c, const Value* written)
{
    if (!written || written->isNull() || (written->isString() && written->toString().isEmpty()))
        return true;
    return written->isString()
        && written->toString() == text(c.reader.stored(QStringLiteral("profiles/") + c.uid), QStringLiteral("avatarUrl"));
}

// A time the writer sets lies within the window around the commit time.
bool timeFits(Check& c, const Value* written)
{
    if (!written || written->isNull())
        return true;
    if (!written->isTimestamp())
        return false;
    const Timestamp now = c.commitTime();
    const int64_t at = written->toTimestamp().seconds;
    return at >= now.seconds - kClockWindowSeconds && at <= now.seconds + kClockWindowSeconds;
}

// The copies a message carries of its sender's name and of its send time,
// checked where the commit sets them. A new message has a send time (the
// chat's unread counts follow it). The time it was written ("createdAt")
// is the writer's clock, which may be off by days: it is left to it.
bool messageCopiesFit(Check& c, const Change& w)
{
    const QSet<QString> changed = changedKeys(w.before, w.after);
    if (changed.contains(QStringLiteral("senderName"))
        && !nameFits(c, c.uid, field(w.after, QStringLiteral("senderName"))))
        return false;
    if (changed.contains(QStringLiteral("senderAvatarUrl"))
        && !ownPictureFits(c, field(w.after, QStringLiteral("senderAvatarUrl"))))
        return false;
    const Value* sent = field(w.after, QStringLiteral("sentAt"));
    if (!w.creates() && !changed.contains(QStringLiteral("sentAt")))
        return true;
    return sent && sent->isTimestamp() && timeFits(c, sent);
}

// A to-do names its creator as she wrote it once: herself, under her
// profile name, never changed afterwards; whoever ticks it off is named as
// herself, and an assignee under the assignee's own name.
bool todoCopiesFit(Check& c, const Change& w)
{
    if (w.deletes())
        return true;
    const QSet<QString> changed = changedKeys(w.before, w.after);
    if (w.creates()) {
        if (text(w.after, QStringLiteral("createdBy")) != c.uid
            || !nameFits(c, c.uid, field(w.after, QStringLiteral("createdByName"))))
            return false;
    } else if (changed.contains(QStringLiteral("createdBy")) || changed.contains(QStringLiteral("createdByName"))
               || changed.contains(QStringLiteral("createdAt"))) {
        return false;
    }
    if (changed.contains(QStringLiteral("completedBy"))) {
        const Value* by = field(w.after, QStringLiteral("completedBy"));
        if (by && !by->isNull() && (!by->isString() || by->toString() != c.uid))
            return false;
    }
    if (changed.contains(QStringLiteral("assignedUserId")) || changed.contains(QStringLiteral("assignedUserName")))
        return nameFits(c, text(w.after, QStringLiteral("assignedUserId")),
                        field(w.after, QStringLiteral("assignedUserName")));
    return true;
}

// What others change in a to-do, a shared file or a chat's settings counts
// against who wrote it first (its "createdBy", "uploadedBy"; settings have
// none): whoever else changes it leaves it no larger than a few KiB, or
// than it was. Its creator writes what she likes within her share.
constexpr qsizetype kOthersDocumentBytes = 16 * 1024;

bool othersKeepItSmall(Check& c, const Change& w, const QString& collection)
{
    if (!w.before || !w.after)
        return true;
    const QString creator = collection == u"todos"     ? text(w.before, QStringLiteral("createdBy"))
        : collection == u"sharedFiles" ? text(w.before, QStringLiteral("uploadedBy"))
                                       : QString();
    if (!creator.isEmpty() && creator == c.uid)
        return true;
    const qsizetype after = codec::encodeFields(*w.after).size();
    return after <= kOthersDocumentBytes || after <= codec::encodeFields(*w.before).size();
}

bool profileWrite(Check& c, const Change& w, const QStringList& s)
{
    const QString owner = s[1];
    if (s.size() == 4) // profiles/{uid}/hiddenChats/{groupId}
        return s[2] == u"hiddenChats" && owner == c.uid;
    if (s.size() != 2)
        return false;
    const QSet<QString> changed = changedKeys(w.before, w.after);
    bool rightsChanged = false;
    for (const QString& k : kRightsFields)
        rightsChanged = rightsChanged || changed.contains(k);

    if (owner == c.uid) {
        if (w.deletes())
            return true;
        // Chats, bookings and messages carry copies of it, bounded alike.
        if (changed.contains(QStringLiteral("fullName"))
            && (!shortTextOrNothing(field(w.after, QStringLiteral("fullName")), kMaxMemberNameLength)
                || !plainLine(field(w.after, QStringLiteral("fullName")))))
            return false;
        const QString churchId = text(w.after, QStringLiteral("churchId"));
        // Joining a congregation (or creating the profile) sets the role the
        // congregation gives and no rights.
        if (changed.contains(QStringLiteral("churchId")) || (w.creates() && rightsChanged)) {
            // Only a congregation that exists is joined: a made-up one
            // would hold what its member stores outside every quota.
            if (!churchId.isEmpty()
                && (churchId.contains(QLatin1Char('/')) || !c.reader.read(QStringLiteral("churches/") + churchId)))
                return false;
            const QString role = text(w.after, QStringLiteral("role"));
            const QString founder = churchId.isEmpty()
                ? QString()
                : text(c.reader.read(QStringLiteral("churches/") + churchId), QStringLiteral("founderId"));
            const bool roleOk = role == u"member" || (role == kFounder && founder == c.uid)
                || (role.isEmpty() && !field(w.after, QStringLiteral("role")));
            // Stale per-right expiries may stay: without rights they end nothing.
            return roleOk && !field(w.after, QStringLiteral("customPermissions"))
                && !field(w.after, QStringLiteral("permissionsValidUntil"))
                && !changed.contains(QStringLiteral("permissionExpirations"));
        }
        return !rightsChanged;
    }

    // Another member's profile: only inside one's own congregation.
    if (!w.before || !w.after || !c.inChurch(text(w.before, QStringLiteral("churchId"))))
        return false;
    if (changed.contains(QStringLiteral("churchId")))
        return false;
    for (const QString& k : changed) {
        if (kRightsFields.contains(k)) {
            if (!c.rights().manageMembers)
                return false;
            const QString before = text(w.before, QStringLiteral("role")).toLower();
            const QString after = text(w.after, QStringLiteral("role")).toLower();
            if (before == kFounder || after == kFounder || after == QStringLiteral("gründer"))
                return false;
            if (!rightsFieldsWellFormed(w.before, w.after))
                return false;
        } else if (k == u"joinedChannelIds") {
            // Follows the channel's member list: added only when the channel
            // lists the member, removed only when it does not.
            const QStringList was = strings(w.before, k);
            const QStringList now = strings(w.after, k);
            for (const QString& id : now + was) {
                const bool added = now.contains(id) && !was.contains(id);
                const bool removed = was.contains(id) && !now.contains(id);
                if (!added && !removed)
                    continue;
                const auto channel = c.reader.read(QStringLiteral("channels/") + id);
                if (!c.inChurch(text(channel, QStringLiteral("churchId"))) && added)
                    return false;
                if (strings(channel, QStringLiteral("memberIds")).contains(owner) != added)
                    return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool eventCreatorWrite(Check& c, const Change& w);

// The booking (a state of it) belongs to a calendar event of the
// congregation that the account created, as stored before the commit.
bool createdEventOf(Check& c, const QString& churchId, const std::optional<Map>& booking)
{
    const QString eventId = text(booking, QStringLiteral("eventId"));
    return !eventId.isEmpty() && !eventId.contains(QLatin1Char('/'))
        && text(c.reader.stored(QStringLiteral("churches/%1/events/%2").arg(churchId, eventId)),
                QStringLiteral("createdBy"))
        == c.uid;
}

// How many booked periods a room's lock keeps in its log of recent commits
// beyond the newest one (as the app's booking commit keeps them).
constexpr qsizetype kLoggedPeriods = 256;

// A room's booking lock moves as the booking commit moves it: one revision
// per commit, only with bookings of that room the commit writes, each by who
// may book it (the rooms or calendar right, or the creator of the event it
// belongs to; its booker only removes it), and its log ("recent", newest first) gains exactly one
// entry: this revision with the confirmed periods the commit writes in the
// room, naming those bookings. The older entries are the log as stored, cut
// short while the whole log stays within its bound.
bool lockWrite(Check& c, const Change& w, const QString& churchId, const QString& room, const Changes& all)
{
    if (!w.after || text(w.after, QStringLiteral("kind")) != u"bookingLock"
        || !onlyKeys(changedKeys(std::nullopt, w.after),
                     {QStringLiteral("kind"), QStringLiteral("revision"), QStringLiteral("recent")}))
        return false;
    const Value* was = field(w.before, QStringLiteral("revision"));
    const Value* now = field(w.after, QStringLiteral("revision"));
    const int64_t from = was && was->isInteger() ? was->toInteger() : 0;
    if (!now || !now->isInteger() || now->toInteger() != from + 1)
        return false;

    // The bookings of the room this commit writes; each passes its own row.
    const QString collection = QStringLiteral("churches/%1/roomReservations/").arg(churchId);
    bool mayBook = true;
    bool touched = false;
    const bool booksRooms = c.rights().reserveRooms || c.rights().editCalendar;
    std::map<QString, const std::optional<Map>*> confirmed; // booking id -> its state after the commit
    for (const CommittedChange& x : all) {
        const QString id = x.path.mid(collection.size());
        if (!x.path.startsWith(collection) || id.startsWith(kLockPrefix) || id.contains(QLatin1Char('/')))
            continue;
        if (text(x.before, QStringLiteral("roomId")) != room && text(x.after, QStringLiteral("roomId")) != room)
            continue;
        touched = true;
        // Removing a booking (its booker may) frees the room and books nothing.
        mayBook = mayBook
            && (booksRooms || !x.after || createdEventOf(c, churchId, x.before) || createdEventOf(c, churchId, x.after));
        if (x.after && text(x.after, QStringLiteral("roomId")) == room
            && text(x.after, QStringLiteral("status")) == u"confirmed")
            confirmed[id] = &x.after;
    }
    if (!touched || !mayBook)
        return false;

    const Value* recent = field(w.after, QStringLiteral("recent"));
    if (!recent)
        return true; // a lock without a log: later commits check the room afresh
    if (!recent->isArray() || recent->toArray().empty())
        return false;
    const Array& log = recent->toArray();
    const Value& newest = log.front();
    if (!newest.isMap() || newest.toMap().size() != 2)
        return false;
    const Map& entry = newest.toMap();
    const auto revision = entry.find(QStringLiteral("revision"));
    const auto periods = entry.find(QStringLiteral("periods"));
    if (revision == entry.end() || !(revision->second == *now) || periods == entry.end() || !periods->second.isArray())
        return false;
    QSet<QString> named;
    for (const Value& period : periods->second.toArray()) {
        if (!period.isMap() || period.toMap().size() != 3)
            return false;
        const Map& p = period.toMap();
        const auto id = p.find(QStringLiteral("id"));
        const auto start = p.find(QStringLiteral("startDate"));
        const auto end = p.find(QStringLiteral("endDate"));
        if (id == p.end() || !id->second.isString() || start == p.end() || end == p.end())
            return false;
        const auto booking = confirmed.find(id->second.toString());
        if (booking == confirmed.end() || named.contains(booking->first))
            return false;
        const Value* bookedStart = field(*booking->second, QStringLiteral("startDate"));
        const Value* bookedEnd = field(*booking->second, QStringLiteral("endDate"));
        if (!bookedStart || !bookedEnd || !(*bookedStart == start->second) || !(*bookedEnd == end->second))
            return false;
        named.insert(booking->first);
    }
    if (qsizetype(named.size()) != qsizetype(confirmed.size()))
        return false;

    // The older entries: the stored log from its newest, within the bound.
    if (log.size() == 1)
        return true;
    const Value* stored = field(w.before, QStringLiteral("recent"));
    if (!stored || !stored->isArray() || log.size() - 1 > stored->toArray().size())
        return false;
    qsizetype total = named.size();
    for (size_t i = 1; i < log.size(); ++i) {
        const Value& older = stored->toArray()[i - 1];
        if (!(log[i] == older))
            return false;
        const Value* olderPeriods = older.isMap() && older.toMap().count(QStringLiteral("periods"))
            ? &older.toMap().at(QStringLiteral("periods"))
            : nullptr;
        if (!olderPeriods || !olderPeriods->isArray())
            return false;
        total += qsizetype(olderPeriods->toArray().size());
    }
    return total <= kLoggedPeriods;
}

bool churchWrite(Check& c, const Change& w, const QStringList& s, const Changes& all)
{
    const QString churchId = s[1];
    if (!c.inChurch(churchId))
        return false;
    if (s.size() == 2) {
        if (!w.before || !w.after)
            return false; // congregations are founded and removed by the host
        for (const QString& k : changedKeys(w.before, w.after)) {
            if (k == u"founderId" || k == u"createdAt")
                return false;
            const bool calendar = k == u"icsUrl" || k == u"icsUrls" || k == u"eventLocations";
            if (!(c.rights().editChurchDetails || (calendar && c.rights().editCalendar)))
                return false;
        }
        return true;
    }
    const QString& sub = s[2];
    // Rooms and calendar events are documents of their own, with nothing
    // below them.
    if ((sub == u"rooms" || sub == u"events") && s.size() != 4)
        return false;
    if (sub == u"rooms")
        return c.rights().reserveRooms || c.rights().editChurchDetails;
    if (sub == u"events")
        return c.rights().editCalendar || eventCreatorWrite(c, w);
    if (sub != u"roomReservations" || s.size() != 4)
        return false;

    const QString collection = QStringLiteral("churches/%1/roomReservations/").arg(churchId);
    if (s[3].startsWith(kLockPrefix))
        return lockWrite(c, w, churchId, s[3].mid(kLockPrefix.size()), all);
    // A reservation: through the commit that moves the room's booking lock,
    // never over another confirmed one. A new booking needs a right the app
    // books with: the rooms right (booking form, a booking's edit), the
    // calendar right (an event's rooms), or being the creator of the event
    // it belongs to (who edits that event). Its booker changes and removes
    // it; so do those who manage rooms or the calendar.
    // Bookings taken from the congregation's calendar feed are marked as the
    // feed's, not a member's; members who may reserve rooms write them.
    // Every right here is judged on the state before the commit: an event
    // the same commit creates lends none. The creator of an event in the
    // congregation's calendar (written there by who may edit the calendar)
    // books the rooms of that event.
    const QString owner = text(w.existing(), QStringLiteral("reservedBy"));
    const bool booksRooms = c.rights().reserveRooms || c.rights().editCalendar;
    auto createdEvent = [&](const std::optional<Map>& state) { return createdEventOf(c, churchId, state); };
    if (owner != c.uid && !booksRooms)
        return false;
    if (w.creates()) {
        const bool mayBook = booksRooms || createdEvent(w.after);
        if (owner == c.uid ? !mayBook : !(owner == kFeedImport && c.rights().reserveRooms))
            return false;
    } else if (w.after && !booksRooms) {
        // Its booker changes it only while still allowed to book it.
        if (!createdEvent(w.before) || !createdEvent(w.after) || text(w.after, QStringLiteral("reservedBy")) != c.uid)
            return false;
    }
    if (w.after && text(w.after, QStringLiteral("churchId")) != churchId)
        return false;
    // The booker's name it shows is the one the booker's profile gives (the
    // feed's bookings: "ICS Import").
    if (w.after) {
        const QSet<QString> changed = changedKeys(w.before, w.after);
        const QString booker = text(w.after, QStringLiteral("reservedBy"));
        const Value* name = field(w.after, QStringLiteral("reservedByName"));
        if ((changed.contains(QStringLiteral("reservedBy")) || changed.contains(QStringLiteral("reservedByName")))
            && (booker == kFeedImport ? name && !(name->isString() && name->toString() == u"ICS Import")
                                      : !nameFits(c, booker, name)))
            return false;
    }
    // Removing a reservation frees its room and cannot clash: it needs no lock.
    if (w.deletes())
        return true;
    QSet<QString> rooms;
    for (const auto* state : {&w.before, &w.after})
        if (*state)
            rooms.insert(text(*state, QStringLiteral("roomId")));
    for (const QString& room : rooms) {
        const QString lock = collection + kLockPrefix + room;
        const bool locked = std::any_of(all.begin(), all.end(), [&](const CommittedChange& x) { return x.path == lock; });
        if (!locked)
            return false;
    }
    if (!w.after || text(w.after, QStringLiteral("status")) != u"confirmed")
        return true;
    const Value* start = field(w.after, QStringLiteral("startDate"));
    const Value* end = field(w.after, QStringLiteral("endDate"));
    if (!start || !end || !start->isTimestamp() || !end->isTimestamp() || !(start->toTimestamp() < end->toTimestamp()))
        return false;
    const QString room = text(w.after, QStringLiteral("roomId"));
    std::set<QString> others;
    QuerySpec sameRoom;
    sameRoom.collectionPath = collection.chopped(1);
    sameRoom.filters.push_back(QueryFilter{QStringLiteral("roomId"), QueryFilter::Op::Equal, Value(room)});
    for (const StoredDocument& d : c.reader.query(sameRoom))
        others.insert(d.path);
    for (const CommittedChange& x : all)
        if (x.path.startsWith(collection))
            others.insert(x.path);
    others.erase(w.path);
    for (const QString& other : others) {
        const auto o = c.reader.read(other);
        if (!o || text(o, QStringLiteral("roomId")) != room || text(o, QStringLiteral("status")) != u"confirmed")
            continue;
        const Value* os = field(o, QStringLiteral("startDate"));
        const Value* oe = field(o, QStringLiteral("endDate"));
        if (!os || !oe || !os->isTimestamp() || !oe->isTimestamp())
            continue;
        if (start->toTimestamp() < oe->toTimestamp() && os->toTimestamp() < end->toTimestamp())
            return false;
    }
    return true;
}

// An event's creator changes and removes it without the calendar right; it
// stays theirs.
bool eventCreatorWrite(Check& c, const Change& w)
{
    return w.before && text(w.before, QStringLiteral("createdBy")) == c.uid
        && (!w.after || text(w.after, QStringLiteral("createdBy")) == c.uid);
}

// Any member of the congregation puts an event in its calendar when sharing
// one into a group chat; it names them as its creator.
bool eventWrite(Check& c, const Change& w)
{
    for (const auto* state : {&w.before, &w.after})
        if (*state && !c.inChurch(text(*state, QStringLiteral("churchId"))))
            return false;
    // It names its creator as the creator's profile does.
    if (w.after && changedKeys(w.before, w.after).contains(QStringLiteral("createdByName"))
        && !nameFits(c, text(w.after, QStringLiteral("createdBy")), field(w.after, QStringLiteral("createdByName"))))
        return false;
    if (w.creates() && text(w.after, QStringLiteral("createdBy")) == c.uid)
        return true;
    return c.rights().editCalendar || eventCreatorWrite(c, w);
}

bool postWrite(Check& c, const Change& w, const QStringList& s)
{
    if (s.size() == 4) { // posts/{id}/comments/{id}
        if (s[2] != u"comments")
            return false;
        const auto post = c.reader.read(QStringLiteral("posts/") + s[1]);
        if (!post || !c.inChurch(text(post, QStringLiteral("churchId"))))
            return w.deletes() && text(w.before, QStringLiteral("authorId")) == c.uid;
        // A comment names its author as her profile does.
        const auto namesItsAuthor = [&] {
            const QSet<QString> changed = changedKeys(w.before, w.after);
            return (!changed.contains(QStringLiteral("authorName"))
                    || nameFits(c, c.uid, field(w.after, QStringLiteral("authorName"))))
                && (!changed.contains(QStringLiteral("authorAvatarUrl"))
                    || ownPictureFits(c, field(w.after, QStringLiteral("authorAvatarUrl"))));
        };
        if (w.creates())
            return text(w.after, QStringLiteral("authorId")) == c.uid && namesItsAuthor();
        const QString author = text(w.before, QStringLiteral("authorId"));
        if (w.deletes())
            return author == c.uid || text(post, QStringLiteral("authorId")) == c.uid || c.rights().postNews;
        return author == c.uid && text(w.after, QStringLiteral("authorId")) == c.uid && namesItsAuthor();
    }
    if (s.size() != 2)
        return false;
    const QString church = text(w.existing(), QStringLiteral("churchId"));
    if (!c.inChurch(church) || (w.after && text(w.after, QStringLiteral("churchId")) != church))
        return false;
    // Its author's picture is her profile's (or none).
    if (w.after && changedKeys(w.before, w.after).contains(QStringLiteral("authorImageUrl"))
        && !ownPictureFits(c, field(w.after, QStringLiteral("authorImageUrl"))))
        return false;
    // Feed polls count each voter once (in one option, unless several may be picked).
    if (w.after && !same(field(w.before, QStringLiteral("attachments")), field(w.after, QStringLiteral("attachments")))
        && !attachmentVotesWellFormed(field(w.after, QStringLiteral("attachments"))))
        return false;
    if (w.creates())
        return text(w.after, QStringLiteral("authorId")) == c.uid && c.rights().postNews;
    // An ended poll takes no more votes, not even its author's.
    if (w.after
        && endedAttachmentPollChanged(field(w.before, QStringLiteral("attachments")),
                                      field(w.after, QStringLiteral("attachments")), c.commitTime()))
        return false;
    const QString author = text(w.before, QStringLiteral("authorId"));
    if (w.deletes())
        return author == c.uid || c.rights().postNews;
    const QSet<QString> changed = changedKeys(w.before, w.after);
    if (changed.contains(QStringLiteral("authorId")))
        return false;
    if (author == c.uid)
        return true;
    // Any member: their own reaction and their own poll vote.
    for (const QString& k : changed) {
        const Value* was = field(w.before, k);
        const Value* now = field(w.after, k);
        if (k == u"reactions" ? !mapChangedOnlyAt(was, now, c.uid) || !entryIsShortText(now, c.uid, kMaxReactionLength)
            : k == u"attachments" ? !attachmentVotesChangedOnlyBy(was, now, c.uid)
                                  : true)
            return false;
    }
    return true;
}

// An admin of a chat: listed in its "adminIds", or the owner of the channel
// the chat belongs to.
bool isChatAdmin(Check& c, const Map* group)
{
    if (strings(group, QStringLiteral("adminIds")).contains(c.uid))
        return true;
    const QString channelId = text(group, QStringLiteral("channelId"));
    // The owner as stored before the commit: a channel deleted together with
    // its chat still names who may clear the chat away.
    return !channelId.isEmpty()
        && text(c.reader.stored(QStringLiteral("channels/") + channelId), QStringLiteral("createdBy")) == c.uid;
}

// The keys whose entry differs between two maps keyed by member id (with
// the entries after, none when removed); none at all when `after` is no map.
std::optional<std::map<QString, const Value*>> changedEntries(const Value* before, const Value* after)
{
    if (after && !after->isMap() && !after->isNull())
        return std::nullopt;
    static const Map empty;
    const Map& was = before && before->isMap() ? before->toMap() : empty;
    const Map& now = after && after->isMap() ? after->toMap() : empty;
    std::map<QString, const Value*> changed;
    for (const auto* side : {&was, &now})
        for (const auto& [id, v] : *side) {
            const auto a = was.find(id);
            const auto b = now.find(id);
            if (a == was.end() || b == now.end() || !(a->second == b->second))
                changed[id] = b == now.end() ? nullptr : &b->second;
        }
    return changed;
}

// A map of member ids to a profile field ("memberNames": "fullName",
// "memberAvatars": "avatarUrl"): every entry a commit sets says what that
// member's profile says (one's own name may also be a placeholder, one's
// own picture none); only admins take entries out.
bool memberMapChangedFairly(Check& c, const Value* before, const Value* after, const QString& profileField,
                            bool admin)
{
    const auto changed = changedEntries(before, after);
    if (!changed)
        return false;
    for (const auto& [id, now] : *changed) {
        if (!now) {
            if (id == c.uid || admin)
                continue;
            return false;
        }
        if (id == c.uid) {
            if (profileField == u"fullName" ? !nameFits(c, c.uid, now) : !ownPictureFits(c, now))
                return false;
            continue;
        }
        // The profile stays alive while its field is compared. Only one the
        // member may read is compared: the answer never tells what another
        // congregation's (or no congregation's) profile says.
        const auto profile = c.reader.read(QStringLiteral("profiles/") + id);
        if (!c.inChurch(text(profile, QStringLiteral("churchId"))))
            return false;
        const Value* current = field(profile, profileField);
        if (!current || !(*current == *now))
            return false;
    }
    return true;
}

// A map keyed by member id ("memberNames", "memberAvatars") whose changed
// entries all name one of `members` and hold a short text (or nothing):
// nobody keeps names of outsiders in a chat, whoever writes them. An entry
// taken out (of a member who left) may go.
bool entriesNameMembers(const Value* before, const Value* after, const QStringList& members, int longest)
{
    const auto changed = changedEntries(before, after);
    if (!changed)
        return false;
    for (const auto& [id, now] : *changed) {
        if (!now || now->isNull())
            continue;
        if (!members.contains(id) || !now->isString() || now->toString().size() > longest)
            return false;
    }
    return true;
}

// A map keyed by member id changed only in the entries of `members`.
bool onlyEntriesOf(const Value* before, const Value* after, const QStringList& members)
{
    const auto changed = changedEntries(before, after);
    if (!changed)
        return false;
    for (const auto& [id, now] : *changed)
        if (!members.contains(id))
            return false;
    return true;
}

// Whether a chat's messages, shared files, to-do lists or settings hold a
// document as the commit leaves them (what it deletes is gone). A commit
// deletes at most a page of them with the chat, so a page more answers.
bool anythingBelowChat(Check& c, const QString& groupId)
{
    for (const char* collection : {"messages", "sharedFiles", "todos", "settings"}) {
        QuerySpec left;
        left.collectionPath = QStringLiteral("groups/") + groupId + u'/' + QLatin1String(collection);
        left.limit = 501;
        for (const StoredDocument& document : c.reader.query(left))
            if (c.reader.read(document.path))
                return true;
    }
    return false;
}

// A document as stored before the commit, or as the commit creates it.
const Map* storedOrCreated(Check& c, const QString& path)
{
    const Map* document = c.reader.stored(path);
    return document ? document : c.reader.read(path);
}

// Who posts in a chat, as the app shows it: everyone in a direct or plain
// chat; in a chat only admins write to ("isReadOnlyForMembers"), its
// admins; in a channel's chat ("isChannel", its channel stored) the
// channel's owner, its writers ("writerIds") and the chat's admins. Judged on the
// chat and channel as stored before the commit (as the commit leaves them
// only when the commit creates them, which only their managers may).
bool mayPost(Check& c, const QString& groupId)
{
    if (isDirectId(groupId))
        return true;
    const QString path = QStringLiteral("groups/") + groupId;
    auto group = storedOrCreated(c, path);
    const bool admin = strings(group, QStringLiteral("adminIds")).contains(c.uid);
    const QString channelId = text(group, QStringLiteral("channelId"));
    if (flag(group, QStringLiteral("isChannel")) && !channelId.isEmpty() && !channelId.contains(QLatin1Char('/'))) {
        const QString channelPath = QStringLiteral("channels/") + channelId;
        auto channel = storedOrCreated(c, channelPath);
        if (channel)
            return admin || text(channel, QStringLiteral("createdBy")) == c.uid
                || strings(channel, QStringLiteral("writerIds")).contains(c.uid);
    }
    if (flag(group, QStringLiteral("isReadOnlyForMembers")))
        return admin;
    return true;
}

// Who fills a chat's shared files, to-do lists and settings: its members;
// in a channel's chat (its channel stored) only who posts there, and for
// its files also whom its managers let write files ("fileWriterIds" of the
// chat or the channel).
bool mayFill(Check& c, const QString& groupId, const QString& collection)
{
    if (isDirectId(groupId))
        return true;
    const QString path = QStringLiteral("groups/") + groupId;
    auto group = storedOrCreated(c, path);
    const QString channelId = text(group, QStringLiteral("channelId"));
    if (!flag(group, QStringLiteral("isChannel")) || channelId.isEmpty() || channelId.contains(QLatin1Char('/')))
        return true;
    const QString channelPath = QStringLiteral("channels/") + channelId;
    auto channel = storedOrCreated(c, channelPath);
    if (!channel)
        return true;
    if (mayPost(c, groupId))
        return true;
    return collection == u"sharedFiles"
        && (strings(group, QStringLiteral("fileWriterIds")).contains(c.uid)
            || strings(channel, QStringLiteral("fileWriterIds")).contains(c.uid));
}

// A message's poll as the commit leaves it: no option lists a voter twice,
// and a single-choice poll lists each voter in one option at most.
bool pollWellFormed(const std::optional<Map>& message)
{
    const Value* poll = field(message, QStringLiteral("poll"));
    if (!poll || poll->isNull())
        return true;
    if (!poll->isMap())
        return false;
    const Map& m = poll->toMap();
    // It ends at a time, or never; several answers are allowed or not.
    if (const auto end = m.find(QStringLiteral("endsAt"));
        end != m.end() && !end->second.isNull() && !end->second.isTimestamp())
        return false;
    if (const auto several = m.find(QStringLiteral("allowMultipleAnswers"));
        several != m.end() && !several->second.isNull() && !several->second.isBool())
        return false;
    const auto options = m.find(QStringLiteral("options"));
    const auto multiple = m.find(QStringLiteral("allowMultipleAnswers"));
    return votesWellFormed(options == m.end() ? nullptr : &options->second,
                           multiple != m.end() && multiple->second.isBool() && multiple->second.toBool());
}

// The summary of the last message ("lastMessage…" of a chat or channel)
// changes with a message its writer posts: by who may post there, naming
// themselves as its sender. Everyone else only adds or removes themselves
// as a reader of it.
bool lastMessageChangeAllowed(Check& c, const Change& w, const QSet<QString>& changed, bool mayPostHere)
{
    bool summary = false;
    for (const QString& k : changed) {
        if (!k.startsWith(QStringLiteral("lastMessage")))
            continue;
        summary = summary || k != u"lastMessageReadBy";
        // The summary's fields and nothing else, each of its form: the
        // document counts against who made it, whoever writes the summary.
        const Value* now = field(w.after, k);
        if (k == u"lastMessageText") {
            if (!shortTextOrNothing(now, kMaxSummaryTextLength))
                return false;
        } else if (k == u"lastMessageId") {
            if (!shortTextOrNothing(now, kMaxSummaryIdLength))
                return false;
        } else if (k == u"lastMessageAt") {
            if (now && !now->isNull() && !now->isTimestamp())
                return false;
        } else if (k == u"lastMessageSenderName") {
            if (!shortTextOrNothing(now, kMaxMemberNameLength))
                return false;
        } else if (k != u"lastMessageSenderId" && k != u"lastMessageReadBy") {
            return false;
        }
    }
    // A new last message is read by its sender only.
    if (summary)
        return mayPostHere && text(w.after, QStringLiteral("lastMessageSenderId")) == c.uid
            && (!changed.contains(QStringLiteral("lastMessageSenderName"))
                || nameFits(c, c.uid, field(w.after, QStringLiteral("lastMessageSenderName"))))
            && (!changed.contains(QStringLiteral("lastMessageReadBy"))
                || listChangedOnlyBy(nullptr, field(w.after, QStringLiteral("lastMessageReadBy")), c.uid));
    return !changed.contains(QStringLiteral("lastMessageReadBy"))
        || listChangedOnlyBy(field(w.before, QStringLiteral("lastMessageReadBy")),
                             field(w.after, QStringLiteral("lastMessageReadBy")), c.uid);
}

// Every account in `members` belongs to the congregation `church`, as its
// profile is stored before the commit: a chat never reaches (nor pushes to)
// anyone outside its congregation.
bool allInChurch(Check& c, const QString& church, const QStringList& members)
{
    if (church.isEmpty())
        return false;
    for (const QString& id : members)
        if (id.isEmpty() || text(c.reader.stored(QStringLiteral("profiles/") + id), QStringLiteral("churchId")) != church)
            return false;
    return true;
}

// What a chat keeps besides its members, admins, names and summary: its
// name, picture (older chats: "avatarUrl"), description and settings, and
// when it was made.
const QSet<QString> kChatSettings{QStringLiteral("name"),
                                  QStringLiteral("description"),
                                  QStringLiteral("groupImageUrl"),
                                  QStringLiteral("avatarUrl"),
                                  QStringLiteral("isReadOnlyForMembers"),
                                  QStringLiteral("filesEnabled"),
                                  QStringLiteral("fileReaderIds"),
                                  QStringLiteral("fileWriterIds"),
                                  QStringLiteral("createdAt")};

bool groupWrite(Check& c, const Change& w, const QStringList& s, const Changes& all)
{
    const QString groupId = s[1];
    if (s.size() > 2) {
        const auto group = c.reader.stored(QStringLiteral("groups/") + groupId);
        // What a chat that is gone left behind, its writer may still take away.
        if (!group && w.deletes()
            && (text(w.before, QStringLiteral("senderId")) == c.uid
                || text(w.before, QStringLiteral("createdBy")) == c.uid))
            return true;
        // Content of a chat: its members only; its admins clear it away
        // before the chat is deleted.
        if (!isGroupMember(c, groupId, true) && !(w.deletes() && (isGroupMember(c, groupId) || isChatAdmin(c, group))))
            return false;
        // A chat being deleted takes no new content; what it has only goes.
        if (!w.deletes() && flag(group, QStringLiteral("isBeingDeleted")))
            return false;
        // A chat holds its messages, shared files, to-do lists and settings,
        // one level deep; anything else below it only goes.
        const bool known = s.size() == 4
            && (s[2] == u"messages" || s[2] == u"sharedFiles" || s[2] == u"todos" || s[2] == u"settings");
        if (!known)
            return w.deletes();
        // A shared file names its uploader as who wrote it first, for good.
        if (s[2] == u"sharedFiles" && w.after
            && (w.creates() ? text(w.after, QStringLiteral("uploadedBy")) != c.uid
                            : changedKeys(w.before, w.after).contains(QStringLiteral("uploadedBy"))))
            return false;
        if (s[2] != u"messages")
            return (w.deletes() && flag(group, QStringLiteral("isBeingDeleted")))
                || (mayFill(c, groupId, s[2]) && (s[2] != u"todos" || todoCopiesFit(c, w))
                    && othersKeepItSmall(c, w, s[2]));
        const QString sender = text(w.existing(), QStringLiteral("senderId"));
        if (w.creates())
            return sender == c.uid && mayPost(c, groupId) && pollWellFormed(w.after) && messageCopiesFit(c, w);
        if (w.deletes())
            return sender == c.uid || isChatAdmin(c, group);
        const QSet<QString> changed = changedKeys(w.before, w.after);
        if (changed.contains(QStringLiteral("senderId")))
            return false;
        if (changed.contains(QStringLiteral("poll")) && !pollWellFormed(w.after))
            return false;
        // An ended poll takes no more votes, not even its sender's.
        if (changed.contains(QStringLiteral("poll"))
            && endedPollChanged(field(w.before, QStringLiteral("poll")), field(w.after, QStringLiteral("poll")),
                                c.commitTime()))
            return false;
        if (sender == c.uid)
            return messageCopiesFit(c, w);
        // Others: their own receipt, reaction and vote.
        for (const QString& k : changed) {
            const Value* was = field(w.before, k);
            const Value* now = field(w.after, k);
            bool ok = false;
            if (k == u"readBy" || k == u"deliveredTo")
                ok = listChangedOnlyBy(was, now, c.uid);
            else if (k == u"reactions")
                ok = mapChangedOnlyAt(was, now, c.uid) && entryIsShortText(now, c.uid, kMaxReactionLength);
            else if (k == u"poll" && was && now && was->isMap() && now->isMap()) {
                Map a = was->toMap();
                Map b = now->toMap();
                const QString options = QStringLiteral("options");
                const Value va = a.count(options) ? a[options] : Value();
                const Value vb = b.count(options) ? b[options] : Value();
                a.erase(options);
                b.erase(options);
                ok = a == b && votesChangedOnlyBy(&va, &vb, c.uid);
            }
            if (!ok)
                return false;
        }
        return true;
    }

    const bool direct = isDirectId(groupId);
    if (w.creates()) {
        if (!strings(w.after, QStringLiteral("memberIds")).contains(c.uid))
            return false;
        // What kind of chat it is reads one way only (they never change).
        for (const QString kind : {QStringLiteral("isDirect"), QStringLiteral("isChannel")})
            if (const Value* v = field(w.after, kind); v && !v->isNull() && !v->isBool())
                return false;
        // A chat is never made anew over what an earlier chat of that id
        // left behind: its messages, files, to-dos and settings stay out of
        // reach of a new owner.
        if (!direct && anythingBelowChat(c, groupId))
            return false;
        // A new chat's summary names nobody but its creator (or no one, as
        // "Der Chat wurde gestartet." does): it never claims another
        // member wrote something.
        const QString summarySender = text(w.after, QStringLiteral("lastMessageSenderId"));
        if ((!summarySender.isEmpty() && summarySender != c.uid)
            || !nameFits(c, c.uid, field(w.after, QStringLiteral("lastMessageSenderName"))))
            return false;
        // A direct chat lives at the id of its two members, holds exactly
        // them and is created by one of them; no other chat is direct.
        if (direct || flag(w.after, QStringLiteral("isDirect"))) {
            const QString peer = directPeer(groupId, c.uid);
            const Value* members = field(w.after, QStringLiteral("memberIds"));
            const QStringList listed = strings(w.after, QStringLiteral("memberIds"));
            if (peer.isEmpty() || !flag(w.after, QStringLiteral("isDirect")) || !members || !members->isArray()
                || members->toArray().size() != 2 || listed.size() != 2 || !listed.contains(peer)
                || !strings(w.after, QStringLiteral("adminIds")).isEmpty() || flag(w.after, QStringLiteral("isChannel"))
                || field(w.after, QStringLiteral("channelId")))
                return false;
        }
        const QString church = text(w.after, QStringLiteral("churchId"));
        if (!c.inChurch(church) || !allInChurch(c, church, strings(w.after, QStringLiteral("memberIds"))))
            return false;
        const QString channelId = text(w.after, QStringLiteral("channelId"));
        return channelId.isEmpty()
            || c.managesChannel(channelId, c.reader.read(QStringLiteral("channels/") + channelId));
    }
    const QString channelId = text(w.before, QStringLiteral("channelId"));
    const Map* channel = channelId.isEmpty() ? nullptr : c.reader.read(QStringLiteral("channels/") + channelId);
    const bool owner = !channelId.isEmpty()
        && text(c.reader.stored(QStringLiteral("channels/") + channelId), QStringLiteral("createdBy")) == c.uid;
    const QStringList admins = strings(w.before, QStringLiteral("adminIds"));
    // Who left the chat's congregation is neither its member nor its admin.
    const bool inChatChurch = !inAnotherChurch(c, text(w.before, QStringLiteral("churchId")));
    const bool admin = (admins.contains(c.uid) && inChatChurch) || owner;
    const bool member = isGroupMember(c, groupId);
    // Direct chats the host stored at other ids keep their flag.
    const bool oneToOne = direct || flag(w.before, QStringLiteral("isDirect"));
    const QStringList pair = direct ? QStringList{c.uid, directPeer(groupId, c.uid)}
                                    : strings(w.before, QStringLiteral("memberIds"));
    // A channel's chats go after the channel itself: once it is gone, its
    // members clear them away.
    const bool mayDelete = admin || (member && (channelId.isEmpty() ? admins.isEmpty() : !channel));
    if (w.deletes()) {
        if (!mayDelete)
            return false;
        // A chat goes only with what it holds, in this commit or before, so
        // that nothing is left out of every member's reach (the app deletes
        // it in pages and the chat with the last one).
        return !anythingBelowChat(c, groupId);
    }

    const QSet<QString> changed = changedKeys(w.before, w.after);
    // Whoever joins a chat belongs to its congregation.
    if (changed.contains(QStringLiteral("memberIds"))) {
        QStringList added;
        const QStringList before = strings(w.before, QStringLiteral("memberIds"));
        for (const QString& id : strings(w.after, QStringLiteral("memberIds")))
            if (!before.contains(id))
                added << id;
        if (!added.isEmpty() && !allInChurch(c, text(w.before, QStringLiteral("churchId")), added))
            return false;
    }
    // A direct chat keeps its two members and has no admins.
    if (oneToOne && (changed.contains(QStringLiteral("memberIds")) || changed.contains(QStringLiteral("adminIds"))))
        return false;
    // A chat being deleted changes no more: nobody joins or is added,
    // nothing is renamed; only its mark moves.
    if (flag(w.before, QStringLiteral("isBeingDeleted")) && !onlyKeys(changed, {QStringLiteral("isBeingDeleted")}))
        return false;
    if (!member && !admin) {
        // Joining a channel's chat: only oneself, and only once the channel
        // lists one as its member.
        return onlyKeys(changed, {QStringLiteral("memberIds")})
            && listChangedOnlyBy(field(w.before, QStringLiteral("memberIds")),
                                 field(w.after, QStringLiteral("memberIds")), c.uid)
            && strings(w.after, QStringLiteral("memberIds")).contains(c.uid)
            && strings(channel, QStringLiteral("memberIds")).contains(c.uid);
    }
    if (!lastMessageChangeAllowed(c, w, changed, mayPost(c, groupId)))
        return false;
    for (const QString& k : changed) {
        const Value* was = field(w.before, k);
        const Value* now = field(w.after, k);
        if (k == u"churchId" || k == u"isDirect" || k == u"isChannel" || k == u"channelId")
            return false;
        // The mark that a deletion has begun: set by who may delete the chat.
        if (k == u"isBeingDeleted") {
            if (!mayDelete)
                return false;
            continue;
        }
        if (k.startsWith(QStringLiteral("lastMessage")))
            continue;
        if (k == u"memberIds") {
            // Members add others; removing anyone but oneself is for admins.
            const QStringList before = strings(w.before, k);
            const QStringList after = strings(w.after, k);
            for (const QString& id : before)
                if (!after.contains(id) && id != c.uid && !admin)
                    return false;
            continue;
        }
        if (k == u"adminIds") {
            if (!admin && !listChangedOnlyBy(was, now, c.uid))
                return false;
            if (!admin && strings(w.after, k).contains(c.uid))
                return false;
            continue;
        }
        if (k == u"memberNames" || k == u"memberAvatars") {
            // Opening a direct chat writes both names as the opener knows
            // them; in other chats a member names only itself.
            const int longest = k == u"memberNames" ? kMaxMemberNameLength : kMaxMemberAvatarLength;
            const bool shortEntries = std::all_of(pair.begin(), pair.end(), [&](const QString& id) {
                return entryIsShortText(now, id, longest);
            });
            if (oneToOne ? !onlyEntriesOf(was, now, pair) || !shortEntries
                       : !entriesNameMembers(was, now, strings(w.after, QStringLiteral("memberIds")), longest)
                    || !memberMapChangedFairly(c, was, now,
                                               k == u"memberNames" ? QStringLiteral("fullName")
                                                                   : QStringLiteral("avatarUrl"),
                                               admin))
                return false;
            continue;
        }
        // Name, picture, description and the chat's settings (who writes
        // files among them): its admins; everyone only in a plain chat
        // without admins (a channel's chat always has its owner).
        if (!admin && (!admins.isEmpty() || !channelId.isEmpty()))
            return false;
        // A chat holds the fields the app keeps in it; others only its
        // listed admins (or its channel's owner) may add, never who merely
        // acts as one in a chat without admins. The free texts stay short.
        if (!kChatSettings.contains(k) && !admin)
            return false;
        if ((k == u"name" && !shortTextOrNothing(now, kMaxChatNameLength))
            || (k == u"description" && !shortTextOrNothing(now, kMaxChatDescriptionLength))
            || ((k == u"groupImageUrl" || k == u"avatarUrl") && !shortTextOrNothing(now, kMaxMemberAvatarLength)
                && !now->isNumber() && !now->isBool()))
            return false;
        // The switches are switches; who reads and writes files are members
        // (one who left may stay listed).
        if ((k == u"isReadOnlyForMembers" || k == u"filesEnabled") && now && !now->isNull() && !now->isBool())
            return false;
        if (k == u"createdAt" && now && !now->isNull() && !now->isTimestamp() && !now->isNumber())
            return false;
        if (k == u"fileReaderIds" || k == u"fileWriterIds") {
            if (now && !now->isNull() && !now->isArray())
                return false;
            const QStringList before = strings(w.before, k);
            const QStringList after = strings(w.after, QStringLiteral("memberIds"));
            const QSet<QString> listed(before.begin(), before.end());
            const QSet<QString> members(after.begin(), after.end());
            if (now && now->isArray())
                for (const Value& id : now->toArray())
                    if (!id.isString() || (!listed.contains(id.toString()) && !members.contains(id.toString())))
                        return false;
        }
    }
    (void)all;
    return true;
}

// The commit writes a message of uid's own in a chat of the channel (the
// message passes its own row): the channel's summary follows it.
bool writesOwnMessageIn(Check& c, const Changes& all, const QString& channelId)
{
    for (const CommittedChange& x : all) {
        const QStringList s = segments(x.path);
        if (s.size() == 4 && s[0] == u"groups" && s[2] == u"messages" && x.after
            && text(x.after, QStringLiteral("senderId")) == c.uid
            && text(c.reader.stored(QStringLiteral("groups/") + s[1]), QStringLiteral("channelId")) == channelId)
            return true;
    }
    return false;
}

bool channelWrite(Check& c, const Change& w, const QStringList& s, const Changes& all)
{
    if (s.size() != 2)
        return false;
    const QString channelId = s[1];
    const QString church = text(w.existing(), QStringLiteral("churchId"));
    if (!c.inChurch(church) || (w.after && text(w.after, QStringLiteral("churchId")) != church))
        return false;
    if (w.creates())
        return text(w.after, QStringLiteral("createdBy")) == c.uid && c.rights().createChannels;
    const bool owner = text(w.before, QStringLiteral("createdBy")) == c.uid;
    if (w.deletes())
        return owner || c.managesChannel(channelId, fieldsOf(w.before));
    const QSet<QString> changed = changedKeys(w.before, w.after);
    if (changed.contains(QStringLiteral("createdBy")) || changed.contains(QStringLiteral("createdAt")))
        return false;
    // A channel being deleted takes no one in and changes no more; only its
    // mark moves.
    if (flag(w.before, QStringLiteral("isBeingDeleted")) && !onlyKeys(changed, {QStringLiteral("isBeingDeleted")}))
        return false;
    if (owner)
        return true;
    const bool manager = c.managesChannel(channelId, fieldsOf(w.before));
    const bool member = strings(w.before, QStringLiteral("memberIds")).contains(c.uid);
    const bool writer = manager || strings(w.before, QStringLiteral("writerIds")).contains(c.uid)
        || writesOwnMessageIn(c, all, channelId);
    if (!lastMessageChangeAllowed(c, w, changed, writer))
        return false;
    for (const QString& k : changed) {
        if (k.startsWith(QStringLiteral("lastMessage"))) {
            if (!member && !manager)
                return false;
            continue;
        }
        if (k == u"memberIds" || k == u"writerIds") {
            if (manager)
                continue;
            const QStringList before = strings(w.before, k);
            const QStringList after = strings(w.after, k);
            for (const QString& id : before)
                if (!after.contains(id) && id != c.uid)
                    return false; // only managers remove others
            for (const QString& id : after) {
                if (before.contains(id))
                    continue;
                if (k == u"writerIds")
                    return false;
                // Joining by oneself: open channels and channels joined by
                // code; a channel joined on request is joined when its owner
                // or an admin of its chat (managers, above) lets one in.
                if (id != c.uid || text(w.before, QStringLiteral("joinMode")).trimmed() == u"request")
                    return false;
            }
            continue;
        }
        if (!manager)
            return false;
    }
    return true;
}

bool joinRequestWrite(Check& c, const Change& w, const QStringList& s)
{
    if (s.size() != 2)
        return false;
    const QString requester = text(w.existing(), QStringLiteral("userId"));
    const QString channelId = text(w.existing(), QStringLiteral("channelId"));
    if (s[1] != channelId + QLatin1Char('_') + requester)
        return false;
    if (w.after && (text(w.after, QStringLiteral("userId")) != requester
                    || text(w.after, QStringLiteral("channelId")) != channelId))
        return false;
    const auto channel = c.reader.read(QStringLiteral("channels/") + channelId);
    // The request names its approvers, but the requester wrote them: the
    // channel's owner and the admins of its chat decide, as they are now.
    auto decider = [&] {
        return c.inChurch(text(channel, QStringLiteral("churchId"))) && c.managesChannel(channelId, channel);
    };
    if (requester == c.uid) {
        if (w.deletes())
            return true;
        // The approvers it names belong to the channel's congregation: a
        // request never reaches anybody else.
        const QString church = text(channel, QStringLiteral("churchId"));
        return text(w.after, QStringLiteral("status")) == u"pending" && c.inChurch(church)
            && !field(w.after, QStringLiteral("reviewedBy"))
            && allInChurch(c, church, strings(w.after, QStringLiteral("approverIds")));
    }
    const QString status = text(w.after, QStringLiteral("status"));
    const bool decision = w.after
        && onlyKeys(changedKeys(w.before, w.after),
                    {QStringLiteral("status"), QStringLiteral("reviewedBy"), QStringLiteral("reviewedAt")})
        && text(w.after, QStringLiteral("reviewedBy")) == c.uid;
    // A request whose channel is gone grants nothing any more: those it names
    // as approvers reject it, so that it leaves their lists.
    if (!channel && w.before && decision && status == u"rejected"
        && strings(w.before, QStringLiteral("approverIds")).contains(c.uid))
        return true;
    if (w.creates() || !decider())
        return false;
    if (w.deletes())
        return true;
    return decision && (status == u"accepted" || status == u"rejected");
}

// The lists of account and channel ids a document keeps (members, admins,
// writers, readers, joined channels …) name each id once: however a commit
// changes one, it never adds a repeat, so nobody pads another's document
// (or fills its share or its 20 000 entries) with one id. A list stored
// with repeats before keeps them.
bool repeatsNoId(const Change& w)
{
    static const QSet<QString> kIdLists{
        QStringLiteral("memberIds"),      QStringLiteral("adminIds"),    QStringLiteral("writerIds"),
        QStringLiteral("fileWriterIds"),  QStringLiteral("approverIds"), QStringLiteral("joinedChannelIds"),
        QStringLiteral("readBy"),         QStringLiteral("deliveredTo"), QStringLiteral("lastMessageReadBy"),
        QStringLiteral("recipientIds"),   QStringLiteral("fileReaderIds"), QStringLiteral("readerIds"),
        QStringLiteral("volunteerUserIds")};
    if (!w.after)
        return true;
    const auto repeats = [](const Value* list) {
        if (!list || !list->isArray())
            return qsizetype(0);
        const Array& items = list->toArray();
        QSet<QString> seen;
        qsizetype repeated = 0;
        for (const Value& item : items) {
            if (!item.isString())
                continue;
            if (seen.contains(item.toString()))
                ++repeated;
            else
                seen.insert(item.toString());
        }
        return repeated;
    };
    for (const QString& key : kIdLists) {
        const Value* now = field(w.after, key);
        if (now && now->isArray() && repeats(now) > repeats(field(w.before, key)))
            return false;
    }
    return true;
}

bool canWrite(Check& c, const Change& w, const Changes& all)
{
    if (!c.signedIn())
        return false;
    if (!repeatsNoId(w))
        return false;
    const QStringList s = segments(w.path);
    const QString& top = s.front();
    if (top == u"profiles")
        return profileWrite(c, w, s);
    // An account's device document: its own, counted for its congregation
    // only when it names the one it belongs to.
    if (top == u"users") {
        const QString church = text(w.after, QStringLiteral("churchId"));
        return s.size() == 2 && s[1] == c.uid && (church.isEmpty() || c.inChurch(church));
    }
    if (top == u"churches")
        return churchWrite(c, w, s, all);
    if (top == u"events")
        return s.size() == 2 && eventWrite(c, w);
    if (top == u"posts")
        return postWrite(c, w, s);
    if (top == u"groups")
        return groupWrite(c, w, s, all);
    if (top == u"channels")
        return channelWrite(c, w, s, all);
    if (top == u"channelJoinRequests")
        return joinRequestWrite(c, w, s);
    return false;
}

} // namespace

AccessRules::AccessRules(Clock clock) : m_clock(std::move(clock)) { }

Error AccessRules::denied()
{
    return Error::of(Error::Code::PermissionDenied);
}

std::optional<Error> AccessRules::authorizeRead(const QString& uid, const QString& path, const QuerySpec* query,
                                                const DocumentReader& reader)
{
    if (uid.isEmpty())
        return denied();
    // A path whose id says who reads it is decided before anything is read,
    // so that the answer is the same whether or not the document exists.
    if (!query) {
        const QStringList s = segments(path);
        if (s.size() >= 2 && s[0] == u"groups" && isDirectId(s[1]) && directPeer(s[1], uid).isEmpty())
            return denied();
        return std::nullopt;
    }
    // A collection group spans every congregation: only the app's one such
    // query is answered (is a shared file's address still used anywhere),
    // and it finds only what the caller may read.
    if (query->collectionGroup) {
        const auto selecting = std::find_if(query->filters.begin(), query->filters.end(), query::selectsGroup);
        const bool fileInUse = query->collectionPath == u"sharedFiles" && selecting != query->filters.end()
            && selecting->field == u"downloadUrl";
        return fileInUse ? std::nullopt : std::optional<Error>(denied());
    }
    Check c(uid, reader, m_clock ? m_clock() : QDateTime::currentDateTimeUtc());
    return queryAllowed(c, *query) ? std::nullopt : std::optional<Error>(denied());
}

bool AccessRules::canReadDocument(const QString& uid, const StoredDocument& document, const DocumentReader& reader)
{
    Check c(uid, reader, m_clock ? m_clock() : QDateTime::currentDateTimeUtc());
    return canRead(c, document.path, document.exists ? &document.fields.get() : nullptr);
}

std::optional<Map> AccessRules::visibleFields(const QString& uid, const StoredDocument& document,
                                              const DocumentReader& reader)
{
    // A congregation's document is read by every account (the list shown
    // while joining); what else it holds (the newsletter's address with its
    // token, the calendar feeds, the feed's settings …) only its members see.
    if (!isChurchDocument(document.path))
        return std::nullopt;
    Check c(uid, reader, m_clock ? m_clock() : QDateTime::currentDateTimeUtc());
    if (c.inChurch(document.path.mid(kChurchesPrefix.size())))
        return std::nullopt;
    return partialView(document);
}

std::optional<Map> AccessRules::partialView(const StoredDocument& document)
{
    if (!document.exists || !isChurchDocument(document.path))
        return std::nullopt;
    // Also when it holds nothing else: whoever sees only these fields gets
    // the time they last changed, never the document's own.
    Map shown;
    for (const auto& [key, value] : document.fields.get())
        if (kPublicChurchFields.contains(key))
            shown.emplace(key, value);
    return shown;
}

std::optional<Error> AccessRules::authorizeCommit(const QString& uid, const std::vector<CommittedChange>& changes,
                                                  const DocumentReader& reader)
{
    Check c(uid, reader, m_clock ? m_clock() : QDateTime::currentDateTimeUtc());
    for (const CommittedChange& change : changes)
        if (!canWrite(c, Change{change.path, change.before, change.after}, changes))
            return denied();
    return std::nullopt;
}

} // namespace docdb
