#include "platform/host/ChatSweeper.h"

#include "platform/docdb/Engine.h"
#include "platform/storage/StorageEngine.h"
#include "platform/storage/StorageRules.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace host {

using docdb::Map;
using docdb::Mutation;
using docdb::StoredDocument;
using docdb::Value;

namespace {

const QString kGroups = QStringLiteral("groups/");
const QString kChannels = QStringLiteral("channels/");

QString textOf(const Map* fields, const QString& key)
{
    if (!fields)
        return {};
    const auto it = fields->find(key);
    return it != fields->end() && it->second.isString() ? it->second.toString() : QString();
}

QStringList textsOf(const Map* fields, const QString& key)
{
    QStringList out;
    if (!fields)
        return out;
    const auto it = fields->find(key);
    if (it != fields->end() && it->second.isArray())
        for (const Value& v : it->second.toArray())
            if (v.isString())
                out << v.toString();
    return out;
}

bool flagOf(const Map* fields, const QString& key)
{
    const auto it = fields ? fields->find(key) : Map::const_iterator();
    return fields && it != fields->end() && it->second.isBool() && it->second.toBool();
}

// The pair a direct chat's id names ("direct_{a}_{b}"); empty for other chats.
QStringList directPair(const QString& groupId)
{
    if (!groupId.startsWith(QLatin1String("direct_")))
        return {};
    const QStringList parts = groupId.mid(7).split(QLatin1Char('_'));
    return parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty() ? parts : QStringList();
}

// A congregation id a document may name (one with a '/' names none).
bool namesChurch(const QString& church)
{
    return !church.isEmpty() && !church.contains(QLatin1Char('/'));
}

// The texts of a document's fields: top-level ones, those in its lists and
// in its maps one level down ("chatEvent.imageUrl").
void collectTexts(const Value& v, int depth, std::set<QString>& out)
{
    if (v.isString()) {
        out.insert(v.toString());
    } else if (v.isArray() && depth < 2) {
        for (const Value& e : v.toArray())
            collectTexts(e, depth + 1, out);
    } else if (v.isMap() && depth < 2) {
        for (const auto& [key, e] : v.toMap())
            collectTexts(e, depth + 1, out);
    }
}

std::set<QString> textsIn(const Map* fields)
{
    std::set<QString> out;
    if (fields)
        for (const auto& [key, v] : *fields)
            collectTexts(v, 0, out);
    return out;
}

// Files whose path names only their congregation: a picture of an event
// shared into a chat, a channel's picture. They go once no document names
// them any more.
bool releasedWhenUnnamed(const QString& path)
{
    return path.startsWith(QLatin1String("events/")) || path.startsWith(QLatin1String("channel_logos/"));
}

// What the sweeper's queue holds: a chat, a channel or a file to look at.
const QChar kChatKey = u'g';
const QChar kChannelKey = u'c';
const QChar kFileKey = u'f';

} // namespace

class ChatSweeper::Worker : public QObject {
public:
    Worker(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<storage::StorageEngine> files)
        : m_documents(std::move(documents))
        , m_files(std::move(files))
    {
    }

    void subscribe()
    {
        m_subscription = m_documents->subscribeCommits(this, [this](const docdb::CommitEvent& e) { onCommit(e); });
    }
    void unsubscribe()
    {
        if (m_subscription)
            m_documents->unsubscribeCommits(m_subscription);
        m_subscription = 0;
    }

    // What a run stopped half-way left: chats marked for deletion, and
    // content below chats that are gone.
    void scanLeftovers()
    {
        docdb::QuerySpec marked;
        marked.collectionPath = QStringLiteral("groups");
        marked.filters.push_back({QStringLiteral("isBeingDeleted"), docdb::QueryFilter::Op::Equal, Value(true)});
        for (const StoredDocument& chat : m_documents->runQueryAndWait(marked))
            enqueue(chat.path.mid(kGroups.size()));
        marked.collectionPath = QStringLiteral("channels");
        for (const StoredDocument& channel : m_documents->runQueryAndWait(marked))
            enqueue(kChannelKey, channel.path.mid(kChannels.size()));
        std::set<QString> chats;
        for (const QString& collection : m_documents->collectionsBelowAndWait(QStringLiteral("groups")))
            chats.insert(collection.section(QLatin1Char('/'), 1, 1));
        for (const QString& chat : chats)
            if (!m_documents->readDocumentAndWait(kGroups + chat).exists
                && !m_documents->pathsBelowAndWait(kGroups + chat, 1).empty())
                enqueue(chat);
        schedule();
    }

    bool caughtUpWith(const docdb::Timestamp& commitTime) const
    {
        std::lock_guard lock(m_stateMutex);
        return !(m_lastSeen < commitTime) && m_waiting == 0;
    }

private:
    void onCommit(const docdb::CommitEvent& event)
    {
        for (const docdb::CommittedChange& change : event.changes) {
            if (event.uid != ChatSweeper::author())
                takeIn(change);
            releaseNamed(change);
        }
        {
            std::lock_guard lock(m_stateMutex);
            if (m_lastSeen < event.commitTime)
                m_lastSeen = event.commitTime;
        }
        schedule();
    }

    // The chats a change may have left without a present member.
    void takeIn(const docdb::CommittedChange& change)
    {
        const QStringList s = change.path.split(QLatin1Char('/'));
        if (s.size() != 2)
            return;
        const Map* before = change.before ? &*change.before : nullptr;
        const Map* after = change.after ? &*change.after : nullptr;
        if (s[0] == u"profiles") {
            // Left a congregation (moved, removed it, or the profile is gone):
            // its chats there may have lost their last present member.
            const QString left = textOf(before, QStringLiteral("churchId"));
            if (!namesChurch(left) || textOf(after, QStringLiteral("churchId")) == left)
                return;
            docdb::QuerySpec chats;
            chats.collectionPath = QStringLiteral("groups");
            chats.filters.push_back({QStringLiteral("memberIds"), docdb::QueryFilter::Op::ArrayContains, Value(s[1])});
            for (const StoredDocument& chat : m_documents->runQueryAndWait(chats))
                if (textOf(&chat.fields.get(), QStringLiteral("churchId")) == left)
                    enqueue(chat.path.mid(kGroups.size()));
            // Its channels there, as member or owner.
            for (const char* field : {"memberIds", "createdBy"}) {
                docdb::QuerySpec channels;
                channels.collectionPath = QStringLiteral("channels");
                channels.filters.push_back({QLatin1String(field),
                                            field[0] == 'm' ? docdb::QueryFilter::Op::ArrayContains
                                                            : docdb::QueryFilter::Op::Equal,
                                            Value(s[1])});
                for (const StoredDocument& channel : m_documents->runQueryAndWait(channels))
                    if (textOf(&channel.fields.get(), QStringLiteral("churchId")) == left)
                        enqueue(kChannelKey, channel.path.mid(kChannels.size()));
            }
        } else if (s[0] == u"channels") {
            // A channel that lost members may have lost its last present one.
            const QStringList was = textsOf(before, QStringLiteral("memberIds"));
            const QStringList is = textsOf(after, QStringLiteral("memberIds"));
            if (before && after && std::any_of(was.begin(), was.end(), [&](const QString& m) { return !is.contains(m); }))
                enqueue(kChannelKey, s[1]);
        } else if (s[0] == u"groups") {
            // A chat deleted (what it left below goes too), or one that lost members.
            const QStringList was = textsOf(before, QStringLiteral("memberIds"));
            const QStringList is = textsOf(after, QStringLiteral("memberIds"));
            const bool lost = std::any_of(was.begin(), was.end(), [&](const QString& m) { return !is.contains(m); });
            if (before && (!after || lost))
                enqueue(s[1]);
        }
    }

    // A file a change no longer names, when it is one that goes once no
    // document names it: it is looked at in a turn of its own.
    void releaseNamed(const docdb::CommittedChange& change)
    {
        if (!change.before)
            return;
        const std::set<QString> still = textsIn(change.after ? &*change.after : nullptr);
        for (const QString& text : textsIn(&*change.before)) {
            if (still.count(text) || !text.contains(QLatin1String("/o/")))
                continue;
            const auto path = m_files->pathFromUrl(QUrl(text));
            if (path && releasedWhenUnnamed(*path))
                enqueue(kFileKey, *path);
        }
    }

    void enqueue(const QString& chat) { enqueue(kChatKey, chat); }
    void enqueue(QChar kind, const QString& id)
    {
        const QString key = kind + id;
        if (id.isEmpty() || !m_queued.insert(key).second)
            return;
        m_queue.push_back(key);
        std::lock_guard lock(m_stateMutex);
        ++m_waiting;
    }

    void schedule()
    {
        if (m_scheduled || m_queue.empty())
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] { step(); });
    }

    // One turn: one page of the chat in front, which then waits behind the
    // others, so that one large chat (or one whose mark keeps failing) holds
    // up no other.
    void step()
    {
        m_scheduled = false;
        if (m_queue.empty())
            return;
        const QString key = m_queue.front();
        m_queue.pop_front();
        const QString id = key.mid(1);
        bool more = false;
        if (key.front() == kChatKey)
            more = sweep(id);
        else if (key.front() == kChannelKey)
            more = sweepChannel(id);
        else
            releaseFile(id);
        if (more) {
            m_queue.push_back(key);
        } else {
            m_queued.erase(key);
            m_kept.erase(id);
            std::lock_guard lock(m_stateMutex);
            --m_waiting;
        }
        schedule();
    }

    // One step of sweeping `chatId`; true while more is to do.
    bool sweep(const QString& chatId)
    {
        const QString path = kGroups + chatId;
        const StoredDocument chat = m_documents->readDocumentAndWait(path);
        if (chat.exists) {
            const Map& fields = chat.fields.get();
            const bool marked = flagOf(&fields, QStringLiteral("isBeingDeleted"))
                && textsOf(&fields, QStringLiteral("memberIds")).isEmpty();
            if (!marked)
                return mark(chat);
        }
        // What lies below the chat, a page per commit.
        const std::vector<QString> below = m_documents->pathsBelowAndWait(path, ChatSweeper::kPage);
        if (!below.empty()) {
            std::vector<Mutation> deletes;
            for (const QString& p : below) {
                Mutation m;
                m.kind = Mutation::Kind::Delete;
                m.path = p;
                deletes.push_back(std::move(m));
            }
            if (const auto error = m_documents->applyCommitAndWait(std::move(deletes), ChatSweeper::author()).error) {
                qWarning().noquote() << "⚠️ Aufräumen des Chats" << chatId << "fehlgeschlagen:" << error->message;
                return false; // found again at the next start
            }
            return true;
        }
        if (removeFiles(chatId))
            return true;
        if (chat.exists) {
            Mutation gone;
            gone.kind = Mutation::Kind::Delete;
            gone.path = path;
            if (const auto error = m_documents->applyCommitAndWait({gone}, ChatSweeper::author()).error)
                qWarning().noquote() << "⚠️ Aufräumen des Chats" << chatId << "fehlgeschlagen:" << error->message;
            else
                qInfo().noquote() << "🧹 Chat ohne anwesende Mitglieder entfernt:" << chatId;
        }
        return false;
    }

    // Marks a chat none of whose members is present for deletion, in one
    // commit that holds only while each of them is still absent; keeps it
    // (false) when someone is present or it is not the sweeper's to clear.
    bool mark(const StoredDocument& chat)
    {
        const Map& fields = chat.fields.get();
        const QString church = textOf(&fields, QStringLiteral("churchId"));
        if (!namesChurch(church))
            return false; // older data: its listed members keep it
        // A channel's chat is open to every member while its channel is there.
        const QString channel = textOf(&fields, QStringLiteral("channelId"));
        if (!channel.isEmpty() && m_documents->readDocumentAndWait(QStringLiteral("channels/") + channel).exists)
            return false;
        const QString chatId = chat.path.mid(kGroups.size());
        QStringList members = directPair(chatId);
        for (const QString& m : textsOf(&fields, QStringLiteral("memberIds")))
            if (!members.contains(m))
                members << m;
        std::vector<Mutation> writes;
        if (!stillAbsent(members, church, writes))
            return false;
        Mutation markIt;
        markIt.kind = Mutation::Kind::Update;
        markIt.path = chat.path;
        markIt.fields = {{QStringLiteral("isBeingDeleted"), Value(true)}, {QStringLiteral("memberIds"), Value(docdb::Array{})},
                         {QStringLiteral("adminIds"), Value(docdb::Array{})}};
        markIt.precondition.kind = docdb::Precondition::Kind::UpdateTime;
        markIt.precondition.updateTime = chat.updateTime;
        writes.push_back(std::move(markIt));
        const auto error = m_documents->applyCommitAndWait(std::move(writes), ChatSweeper::author()).error;
        if (error && error->code != docdb::Error::Code::FailedPrecondition) {
            qWarning().noquote() << "⚠️ Chat" << chatId << "konnte nicht zum Aufräumen markiert werden:" << error->message;
            return false;
        }
        // Marked, or something changed meanwhile: the next turn looks again.
        return true;
    }

    // One step of clearing the channel `channelId` none of whose members is
    // present; true while more is to do. It is first marked with its chats
    // (one commit, holding only while everyone it names is absent); then its
    // chats are cleared as any marked chat, its join requests go a page at a
    // time, and last the channel itself (its picture follows once nothing
    // names it).
    bool sweepChannel(const QString& channelId)
    {
        const QString path = kChannels + channelId;
        const StoredDocument channel = m_documents->readDocumentAndWait(path);
        if (!channel.exists)
            return false;
        const Map& fields = channel.fields.get();
        const std::vector<StoredDocument> chats = chatsOfChannel(channelId);
        const bool marked = flagOf(&fields, QStringLiteral("isBeingDeleted"))
            && textsOf(&fields, QStringLiteral("memberIds")).isEmpty()
            && std::all_of(chats.begin(), chats.end(), [](const StoredDocument& chat) {
                   return flagOf(&chat.fields.get(), QStringLiteral("isBeingDeleted"));
               });
        if (!marked)
            return markChannel(channel, chats);
        if (!chats.empty()) {
            for (const StoredDocument& chat : chats)
                enqueue(chat.path.mid(kGroups.size()));
            return true; // back once its chats are cleared
        }
        docdb::QuerySpec requests;
        requests.collectionPath = QStringLiteral("channelJoinRequests");
        requests.filters.push_back({QStringLiteral("channelId"), docdb::QueryFilter::Op::Equal, Value(channelId)});
        requests.limit = ChatSweeper::kPage;
        std::vector<Mutation> deletes;
        for (const StoredDocument& request : m_documents->runQueryAndWait(requests)) {
            Mutation m;
            m.kind = Mutation::Kind::Delete;
            m.path = request.path;
            deletes.push_back(std::move(m));
        }
        const bool last = deletes.empty();
        if (last) {
            Mutation gone;
            gone.kind = Mutation::Kind::Delete;
            gone.path = path;
            deletes.push_back(std::move(gone));
        }
        if (const auto error = m_documents->applyCommitAndWait(std::move(deletes), ChatSweeper::author()).error) {
            qWarning().noquote() << "⚠️ Aufräumen des Kanals" << channelId << "fehlgeschlagen:" << error->message;
            return false; // found again at the next start
        }
        if (last)
            qInfo().noquote() << "🧹 Kanal ohne anwesende Mitglieder entfernt:" << channelId;
        return !last;
    }

    std::vector<StoredDocument> chatsOfChannel(const QString& channelId)
    {
        docdb::QuerySpec q;
        q.collectionPath = QStringLiteral("groups");
        q.filters.push_back({QStringLiteral("channelId"), docdb::QueryFilter::Op::Equal, Value(channelId)});
        return m_documents->runQueryAndWait(q);
    }

    // Marks a channel and its chats for clearing when nobody it names (its
    // members, writers and owner, the members and admins of its chats) has
    // a profile naming its congregation, in one commit that holds only while
    // each of them is still absent and neither the channel nor its chats
    // changed; keeps it (false) otherwise.
    bool markChannel(const StoredDocument& channel, const std::vector<StoredDocument>& chats)
    {
        const Map& fields = channel.fields.get();
        const QString church = textOf(&fields, QStringLiteral("churchId"));
        if (!namesChurch(church))
            return false; // older data: its listed members keep it
        QStringList people = textsOf(&fields, QStringLiteral("memberIds"));
        people += textsOf(&fields, QStringLiteral("writerIds"));
        people << textOf(&fields, QStringLiteral("createdBy"));
        for (const StoredDocument& chat : chats) {
            people += textsOf(&chat.fields.get(), QStringLiteral("memberIds"));
            people += textsOf(&chat.fields.get(), QStringLiteral("adminIds"));
        }
        people.removeDuplicates();
        std::vector<Mutation> writes;
        if (!stillAbsent(people, church, writes))
            return false;
        const auto markIt = [&](const StoredDocument& doc, Map marks) {
            Mutation m;
            m.kind = Mutation::Kind::Update;
            m.path = doc.path;
            marks.emplace(QStringLiteral("isBeingDeleted"), Value(true));
            marks.emplace(QStringLiteral("memberIds"), Value(docdb::Array{}));
            m.fields = std::move(marks);
            m.precondition.kind = docdb::Precondition::Kind::UpdateTime;
            m.precondition.updateTime = doc.updateTime;
            writes.push_back(std::move(m));
        };
        for (const StoredDocument& chat : chats)
            markIt(chat, {{QStringLiteral("adminIds"), Value(docdb::Array{})}});
        markIt(channel, {{QStringLiteral("writerIds"), Value(docdb::Array{})}});
        const auto error = m_documents->applyCommitAndWait(std::move(writes), ChatSweeper::author()).error;
        if (error && error->code != docdb::Error::Code::FailedPrecondition) {
            qWarning().noquote() << "⚠️ Kanal" << channel.path << "konnte nicht zum Aufräumen markiert werden:"
                                 << error->message;
            return false;
        }
        return true; // marked, or something changed meanwhile: the next turn looks again
    }

    // Whether none of `people` has a profile naming `church`; adds to
    // `writes` a check that holds each of them still as read (left out for
    // more people than a commit holds: they were absent a moment ago).
    bool stillAbsent(const QStringList& people, const QString& church, std::vector<Mutation>& writes)
    {
        std::vector<Mutation> checks;
        for (const QString& member : people) {
            if (member.isEmpty() || member.contains(QLatin1Char('/')))
                continue;
            const StoredDocument profile = m_documents->readDocumentAndWait(QStringLiteral("profiles/") + member);
            if (profile.exists && textOf(&profile.fields.get(), QStringLiteral("churchId")) == church)
                return false; // someone present still reads it
            Mutation still;
            still.kind = Mutation::Kind::Verify;
            still.path = profile.path;
            still.precondition.kind = profile.exists ? docdb::Precondition::Kind::UpdateTime
                                                     : docdb::Precondition::Kind::Missing;
            still.precondition.updateTime = profile.updateTime;
            checks.push_back(std::move(still));
        }
        if (checks.size() < size_t(ChatSweeper::kPage))
            for (Mutation& m : checks)
                writes.push_back(std::move(m));
        return true;
    }

    // A file that goes once nothing names it: removed when no document
    // names it now.
    void releaseFile(const QString& path) { removeUnlessNamed(path); }

    // Removes a page of the chat's files (its messages' files, its shared
    // files, its picture); true when some were removed.
    bool removeFiles(const QString& chatId)
    {
        std::vector<QString> paths = m_files->pathsStartingWith(QStringLiteral("chats/%1/").arg(chatId));
        for (const QString& p : m_files->pathsStartingWith(QStringLiteral("shared_files/%1/").arg(chatId)))
            paths.push_back(p);
        // A chat's picture is "group_images/{chat}_{name}"; only those whose
        // name says it is this chat's (a chat named "direct" owns none of the
        // direct chats' pictures).
        const QString pictures = QStringLiteral("group_images/");
        for (const QString& p : m_files->pathsStartingWith(pictures + chatId + QLatin1Char('_')))
            if (storage::chatOfPicture(p.mid(pictures.size())) == chatId)
                paths.push_back(p);
        int removed = 0;
        int looked = 0;
        std::set<QString>& kept = m_kept[chatId];
        for (const QString& p : paths) {
            if (kept.count(p))
                continue;
            if (looked == ChatSweeper::kPage)
                return true;
            ++looked;
            switch (removeUnlessNamed(p)) {
            case Removal::Named:
                kept.insert(p);
                break;
            case Removal::Removed:
                ++removed;
                break;
            case Removal::Failed:
                break;
            }
        }
        return removed > 0;
    }

    enum class Removal { Removed, Named, Failed };

    // Removes the file unless a document names it (a chat it was shared
    // into or forwarded to, an event, a channel or chat showing it as its
    // picture). The look and the removal are one step between two commits:
    // a commit naming the file lands before it (the file stays) or after
    // the removal, never in between.
    Removal removeUnlessNamed(const QString& path)
    {
        const auto record = m_files->record(path);
        if (!record)
            return Removal::Removed; // gone already
        const QUrl url = m_files->downloadUrl(record->metadata);
        QStringList addresses{url.toString(), url.toString(QUrl::FullyEncoded)};
        addresses.removeDuplicates();
        std::function<void(const QString&, const docdb::DocumentReader&)> whileDeciding;
        {
            std::lock_guard lock(m_stateMutex);
            whileDeciding = m_whileDeciding;
        }
        Removal outcome = Removal::Failed;
        m_documents->betweenCommitsAndWait([&](const docdb::DocumentReader& reader) {
            // A picture whose path names its congregation counts only what that
            // congregation's documents name; any other file stays while any
            // document names it (a message forwarded into another
            // congregation's chat keeps what it shows).
            if (named(reader, addresses, releasedWhenUnnamed(path) ? record->church : QString())) {
                outcome = Removal::Named;
                return;
            }
            if (whileDeciding)
                whileDeciding(path, reader);
            // Only the version looked for: one uploaded anew meanwhile is
            // not yet named by what its uploader is about to write.
            const auto error = m_files->removeVersion(path, record->metadata.downloadToken);
            if (error && error->code != storage::StorageError::Code::ObjectNotFound) {
                qWarning().noquote() << "⚠️ Datei" << path << "konnte nicht entfernt werden:" << error->message;
                return;
            }
            outcome = error ? Removal::Named : Removal::Removed;
        });
        return outcome;
    }

    // Whether a stored document of `church` (any document when empty) names
    // one of the addresses of a file. Each look goes
    // through the store's index of download addresses: it costs what the
    // documents naming the file cost, however many chats and congregations
    // there are. Documents of other congregations naming the same address
    // neither keep the file nor hide one that does; should so many of them
    // name it that a look cannot tell, the file stays.
    static bool named(const docdb::DocumentReader& reader, const QStringList& addresses, const QString& church)
    {
        using Op = docdb::QueryFilter::Op;
        struct Use {
            const char* collection;
            const char* field;
            Op op;
            bool belowChat; // names its congregation through its chat
        };
        static const Use uses[] = {
            {"sharedFiles", "downloadUrl", Op::Equal, true},
            {"messages", "mediaUrls", Op::ArrayContains, true},
            {"messages", "attachmentUrls", Op::ArrayContains, true},
            {"messages", "imageUrl", Op::Equal, true},
            {"events", "imageUrl", Op::Equal, false},
            {"channels", "logoUrl", Op::Equal, false},
            {"groups", "groupImageUrl", Op::Equal, false},
            {"posts", "mediaUrls", Op::ArrayContains, false},
            {"posts", "attachmentUrls", Op::ArrayContains, false}};
        constexpr int kLooked = 64;
        const bool ofChurch = namesChurch(church);
        for (const QString& address : addresses)
            for (const Use& use : uses) {
                docdb::QuerySpec q;
                q.collectionPath = QLatin1String(use.collection);
                q.collectionGroup = true;
                q.filters.push_back({QLatin1String(use.field), use.op, Value(address)});
                if (ofChurch && !use.belowChat)
                    q.filters.push_back({QStringLiteral("churchId"), Op::Equal, Value(church)});
                q.limit = ofChurch && use.belowChat ? kLooked : 1;
                const auto found = reader.query(q);
                if (!ofChurch || !use.belowChat) {
                    if (!found.empty())
                        return true;
                    continue;
                }
                for (const StoredDocument& d : found)
                    if (textOf(reader.stored(d.path.section(QLatin1Char('/'), 0, 1)), QStringLiteral("churchId")) == church)
                        return true;
                if (int(found.size()) == kLooked)
                    return true;
            }
        return false;
    }

public:
    void setWhileDeciding(std::function<void(const QString&, const docdb::DocumentReader&)> hook)
    {
        std::lock_guard lock(m_stateMutex);
        m_whileDeciding = std::move(hook);
    }

private:
    std::shared_ptr<docdb::Engine> m_documents;
    std::shared_ptr<storage::StorageEngine> m_files;
    int m_subscription = 0;
    std::deque<QString> m_queue;
    std::set<QString> m_queued;
    std::map<QString, std::set<QString>> m_kept; // by chat: its files found in use elsewhere
    bool m_scheduled = false;
    mutable std::mutex m_stateMutex;
    docdb::Timestamp m_lastSeen;
    int m_waiting = 0;
    std::function<void(const QString&, const docdb::DocumentReader&)> m_whileDeciding; // tests
};

ChatSweeper::ChatSweeper(std::shared_ptr<docdb::Engine> documents, std::shared_ptr<storage::StorageEngine> files,
                         QObject* parent)
    : QObject(parent)
    , m_worker(new Worker(std::move(documents), std::move(files)))
{
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("chat-sweeper"));
    m_thread.start();
}

ChatSweeper::~ChatSweeper()
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->unsubscribe(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ChatSweeper::start()
{
    m_worker->subscribe();
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->scanLeftovers(); }, Qt::QueuedConnection);
}

bool ChatSweeper::caughtUpWith(const docdb::Timestamp& commitTime) const
{
    return m_worker->caughtUpWith(commitTime);
}

void ChatSweeper::setWhileDeciding(std::function<void(const QString&, const docdb::DocumentReader&)> hook)
{
    m_worker->setWhileDeciding(std::move(hook));
}

QString ChatSweeper::author()
{
    return QStringLiteral("_host_sweeper");
}

} // namespace host
