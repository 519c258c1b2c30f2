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
        if (event.uid != ChatSweeper::author())
            for (const docdb::CommittedChange& change : event.changes)
                takeIn(change);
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
        } else if (s[0] == u"groups") {
            // A chat deleted (what it left below goes too), or one that lost members.
            const QStringList was = textsOf(before, QStringLiteral("memberIds"));
            const QStringList is = textsOf(after, QStringLiteral("memberIds"));
            const bool lost = std::any_of(was.begin(), was.end(), [&](const QString& m) { return !is.contains(m); });
            if (before && (!after || lost))
                enqueue(s[1]);
        }
    }

    void enqueue(const QString& chat)
    {
        if (chat.isEmpty() || !m_queued.insert(chat).second)
            return;
        m_queue.push_back(chat);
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
        const QString chat = m_queue.front();
        m_queue.pop_front();
        if (sweep(chat)) {
            m_queue.push_back(chat);
        } else {
            m_queued.erase(chat);
            m_kept.erase(chat);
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
        for (const QString& member : members) {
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
            writes.push_back(std::move(still));
        }
        // A chat of more members than a commit holds is marked without
        // holding each of them still; they were absent a moment ago.
        if (writes.size() >= size_t(ChatSweeper::kPage))
            writes.clear();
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
        std::set<QString>& kept = m_kept[chatId];
        for (const QString& p : paths) {
            if (kept.count(p))
                continue;
            if (removed == ChatSweeper::kPage)
                return true;
            if (namedElsewhere(p)) {
                kept.insert(p);
                continue;
            }
            if (!m_files->remove(p))
                ++removed;
        }
        return removed > 0;
    }

    // Whether another chat still names the file (shared into it, or in a
    // message forwarded there): it stays.
    bool namedElsewhere(const QString& path)
    {
        const auto metadata = m_files->metadata(path);
        if (!metadata)
            return false;
        const QUrl url = m_files->downloadUrl(*metadata);
        QStringList addresses{url.toString(), url.toString(QUrl::FullyEncoded)};
        addresses.removeDuplicates();
        struct Use {
            const char* collection;
            const char* field;
            docdb::QueryFilter::Op op;
        };
        using Op = docdb::QueryFilter::Op;
        static const Use uses[] = {{"sharedFiles", "downloadUrl", Op::Equal},
                                   {"messages", "imageUrl", Op::Equal},
                                   {"messages", "mediaUrls", Op::ArrayContains},
                                   {"messages", "attachmentUrls", Op::ArrayContains}};
        for (const QString& address : addresses)
            for (const Use& use : uses) {
                docdb::QuerySpec q;
                q.collectionPath = QLatin1String(use.collection);
                q.collectionGroup = true;
                q.filters.push_back({QLatin1String(use.field), use.op, Value(address)});
                q.limit = 1;
                if (!m_documents->runQueryAndWait(q).empty())
                    return true;
            }
        return false;
    }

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

QString ChatSweeper::author()
{
    return QStringLiteral("_host_sweeper");
}

} // namespace host
