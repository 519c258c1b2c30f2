#include "platform/docdb/Engine.h"

#include "platform/docdb/ChargeKeys.h"
#include "platform/docdb/Codec.h"
#include "platform/docdb/EngineStore.h"
#include "platform/docdb/Mutations.h"
#include "platform/docdb/QueryMatcher.h"

#include <QDir>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace docdb {

std::optional<Error> Rules::checkRead(const QString&, const QString&, const QuerySpec*)
{
    return std::nullopt;
}

std::optional<Error> Rules::checkWrite(const QString&, const QString&, const std::optional<Map>&,
                                       const std::optional<Map>&)
{
    return std::nullopt;
}

std::optional<Error> Rules::authorizeRead(const QString& uid, const QString& path, const QuerySpec* query,
                                          const DocumentReader&)
{
    return checkRead(uid, path, query);
}

bool Rules::canReadDocument(const QString&, const StoredDocument&, const DocumentReader&)
{
    return true;
}

std::optional<Map> Rules::visibleFields(const QString&, const StoredDocument&, const DocumentReader&)
{
    return std::nullopt;
}

std::optional<Map> Rules::partialView(const StoredDocument&)
{
    return std::nullopt;
}

std::optional<Error> Rules::authorizeCommit(const QString& uid, const std::vector<CommittedChange>& changes,
                                            const DocumentReader&)
{
    for (const CommittedChange& c : changes)
        if (auto denied = checkWrite(uid, c.path, c.before, c.after))
            return denied;
    return std::nullopt;
}

namespace {

constexpr size_t MaxWritesPerCommit = 500;
// The largest document a commit may leave, encoded (as hosted document
// databases allow).
constexpr qsizetype MaxDocumentBytes = 1024 * 1024;
// The stored documents one commit of a member may rewrite, in bytes.
constexpr int64_t MaxRewrittenBytes = 8 * 1024 * 1024;
// A client id longer than this is no id of an app (they are about 50).
constexpr qsizetype MaxClientIdLength = 128;
// How often an idle engine copies its write-ahead log into the file; the
// log is also copied whenever it grows past 1000 pages.
constexpr int CheckpointIntervalMs = 60'000;

struct Target {
    QString uid; // the account the target was registered for
    bool isQuery = false;
    QString path; // document target
    QuerySpec querySpec;
    std::unordered_map<QString, Timestamp> members; // query target: path → update version
    // Paths of documents whose changes wait while their kind of change is
    // held back on its connection: whether the change was a large one.
    std::unordered_map<QString, bool> held;
};

struct Connection {
    Engine::Sink sink;
    std::map<uint64_t, Target> targets;
    // Which of its listens' changes wait: the large ones (its peer got more
    // of them than their rate, or reads slowly) and the small ones.
    bool holdLarge = false;
    bool holdSmall = false;
    size_t heldEntries = 0;   // over all its targets
    bool sendingHeld = false; // sendHeld is on its way
};

// A change of a document counts as small up to this many bytes, and the
// small changes of one message up to this many together: more of them are
// large ones (see Engine::holdChanges).
constexpr int64_t kSmallChangeBytes = Engine::kSmallChangeBytes;

// At least the bytes a value takes encoded (a character of a string up to
// three), cheaply: what sorts a change into small or large.
int64_t boundOfEncoded(const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::String:
        return 9 + 3 * int64_t(value.toString().size());
    case Value::Kind::Bytes:
        return 9 + int64_t(value.toBytes().size());
    case Value::Kind::Array: {
        int64_t bytes = 9;
        for (const Value& item : value.toArray())
            bytes += boundOfEncoded(item);
        return bytes;
    }
    case Value::Kind::Map: {
        int64_t bytes = 9;
        for (const auto& [key, item] : value.toMap())
            bytes += 9 + 3 * int64_t(key.size()) + boundOfEncoded(item);
        return bytes;
    }
    default:
        return 16;
    }
}

int64_t boundOfEncoded(const StoredDocument& d)
{
    int64_t bytes = 64 + 3 * int64_t(d.path.size());
    if (d.exists)
        for (const auto& [key, item] : d.fields.get())
            bytes += 9 + 3 * int64_t(key.size()) + boundOfEncoded(item);
    return bytes;
}

// Chats and events one member makes in a congregation (see overQuota).
constexpr int64_t kMostChatsPerMember = 5'000;
constexpr int64_t kMostEventsPerMember = 20'000;
// Chats that list one account, and events of one congregation: a chat list
// and a calendar are listened to whole.
constexpr int64_t kMostChatsPerPerson = 10'000;
constexpr int64_t kMostEventsPerCongregation = 100'000;
// A post's comments, a chat's to-dos and its shared files (each listed whole).
constexpr int64_t kMostListedBelow = 10'000;

// Paths a backed-up connection may keep back, and all connections together,
// before they go out anyway (and its transport's bound of unread bytes decides).
constexpr size_t kMaxHeldEntries = 20'000;
constexpr size_t kMaxHeldTotal = 1'000'000;

struct Subscription {
    QPointer<QObject> context;
    std::function<void(const CommitEvent&)> observer;
    std::shared_ptr<std::atomic<bool>> alive;
};

using TargetRef = std::pair<uint64_t, uint64_t>; // connection, target

Timestamp systemNow()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return Timestamp{ns / 1'000'000'000, int32_t(ns % 1'000'000'000)};
}

// The document written by a commit, with its state before.
struct Written {
    StoredDocument doc;
    std::optional<SharedMap> before; // shares the stored fields
    bool changed = false;
};

Error tooManyListened()
{
    return Error{Error::Code::ResourceExhausted,
                 QStringLiteral("Gerade werden zu viele Einträge zugleich beobachtet. Bitte schließe andere "
                                "Ansichten oder versuche es später erneut.")};
}

// Adds what commits changed to `last`, which holds the last state of every
// document changed, with its state before the first of them.
void mergeWritten(std::vector<Written>& last, std::unordered_map<QString, size_t>& slot,
                  const std::vector<Written>& written)
{
    for (const Written& w : written) {
        if (!w.changed)
            continue;
        auto [it, fresh] = slot.emplace(w.doc.path, last.size());
        if (fresh)
            last.push_back(w);
        else
            last[it->second].doc = w.doc;
    }
}

// The change a written document makes, for the rules and the commit feed.
CommittedChange committedChange(const Written& w)
{
    return CommittedChange{w.doc.path, w.before ? std::optional<Map>(w.before->get()) : std::nullopt,
                           w.doc.exists ? std::optional<Map>(w.doc.fields.get()) : std::nullopt};
}

// What the rules see of the store: as stored, or with one commit's documents
// as that commit leaves them. Each path is read once.
class StoreReader : public DocumentReader {
public:
    StoreReader(EngineStore& store, const std::vector<Written>* written = nullptr,
                std::optional<Timestamp> commitTime = std::nullopt)
        : m_store(store), m_commitTime(commitTime)
    {
        if (written)
            for (const Written& w : *written)
                m_after.emplace(w.doc.path, &w.doc);
    }
    const Map* stored(const QString& path) const override
    {
        auto it = m_stored.find(path);
        if (it == m_stored.end())
            it = m_stored.emplace(path, m_store.read(path)).first;
        return it->second.exists ? &it->second.fields.get() : nullptr;
    }
    const Map* read(const QString& path) const override
    {
        // Most rules never read the documents of the commit they decide
        // on; those they do are lent as the commit leaves them.
        auto it = m_after.find(path);
        if (it == m_after.end())
            return stored(path);
        return it->second->exists ? &it->second->fields.get() : nullptr;
    }
    std::vector<StoredDocument> query(const QuerySpec& querySpec) const override { return m_store.query(querySpec); }
    std::optional<Timestamp> commitTime() const override { return m_commitTime; }

private:
    EngineStore& m_store;
    std::optional<Timestamp> m_commitTime;
    std::unordered_map<QString, const StoredDocument*> m_after; // as the commit leaves them
    // As read from the store; the nodes (and the fields they share) stay
    // where they are while the map grows.
    mutable std::unordered_map<QString, StoredDocument> m_stored;
};

} // namespace

class EnginePrivate {
public:
    QThread thread;
    QObject* worker = nullptr;

    // Engine thread only.
    EngineStore store;
    std::optional<Error> storeError;
    std::map<uint64_t, Connection> connections;
    size_t heldTotal = 0; // paths kept back for backed-up connections
    std::unordered_map<QString, Timestamp> arrivals; // see arrivalOf
    std::unordered_map<QString, std::set<TargetRef>> watchers; // document or collection path
    std::map<int, Subscription> subscriptions;
    Timestamp lastCommit;
    std::function<Timestamp()> clock;

    // Readers: threads that answer clients' queries and query listens, each
    // read inside one read transaction of the reader's own connection, so
    // that a costly read holds up neither commits nor other accounts' gets.
    // The engine thread takes the snapshot (under `mutex`, so it holds
    // exactly the commits published so far); the reader reads and hands the
    // answer to the connection's sink itself (a large answer takes a while
    // to encode); the engine thread then registers the listen.
    struct Reader {
        QThread thread;
        QObject* worker = nullptr;
        EngineStore store;
        bool busy = false; // engine thread
    };
    std::vector<std::unique_ptr<Reader>> readers;
    bool stopping = false; // under `mutex`: no read starts any more
    int maxLogPagesWhileReading = 0;
    // After a commit: a log grown past its bound while reads overlapped is
    // copied once they are done, and no read starts until then.
    void boundLog();
    // Copies the log into the file once no reader reads from it.
    void copyLogWhenIdle();
    std::function<void(const QString&)> whileReading;
    // Commits published to listeners so far: a snapshot taken now holds
    // exactly the first `published` of them.
    uint64_t published = 0;
    // The snapshots of the listens being read, and what every publication
    // since the oldest of them changed, by its number: a listen registered
    // later gets these changes after its first snapshot.
    std::multiset<uint64_t> listenSnapshots;
    std::deque<std::pair<uint64_t, std::vector<Written>>> recent;
    struct Read {
        uint64_t connectionId = 0;
        ClientMessage message;
        QString account;
        std::shared_ptr<std::atomic<bool>> cancel;
        Engine::Sink sink;
        Reader* reader = nullptr;
        uint64_t version = 0; // publications its snapshot holds
        // What the reader found.
        std::optional<Error> error;
        std::vector<StoredDocument> documents;
        Target target;
        double seconds = 0;
        // A listen's documents counted against the bounds (see admitListen).
        std::optional<int64_t> admitted;
    };
    // Whether a listen just read may be sent: replaces the connection's
    // listen of the same id and counts its documents against the bounds,
    // or sets the error that refuses it. False: nobody to send it to.
    // Under `mutex`.
    bool admitListen(Read& read);
    bool onReader(const ClientMessage& m) const
    {
        return !readers.empty() && m.query
            && (m.type == ClientMessage::Type::RunQuery || m.type == ClientMessage::Type::Listen);
    }

    std::mutex rulesMutex;
    std::shared_ptr<Rules> rules = std::make_shared<Rules>();
    // The quota of each congregation, for its documents and what else it
    // stores (its files), under rulesMutex.
    int64_t quotaBytes = 0;
    // The bound of what one account stores outside every congregation.
    int64_t accountQuotaBytes = 0;
    int64_t outsideQuotaBytes = 0;
    // A member's share of a congregation's documents (those she first
    // wrote there).
    int64_t memberQuotaBytes = 0;
    std::function<int64_t(const QString& church)> otherUsage;
    // The documents held by the query listens of each account and of all
    // (engine thread), and their bounds.
    std::unordered_map<QString, int64_t> listened;
    int64_t listenedTotal = 0;
    std::atomic<int64_t> listenedPerAccountBound{Engine::kListenedPerAccount};
    std::atomic<int64_t> listenedTotalBound{Engine::kListenedTotal};
    void countListened(const QString& uid, int64_t delta)
    {
        if (uid.isEmpty() || delta == 0)
            return;
        listenedTotal += delta;
        auto it = listened.try_emplace(uid, 0).first;
        it->second += delta;
        if (it->second <= 0)
            listened.erase(it);
    }
    // Whether `uid` may hold `adding` more listened documents. Past the
    // bound for all, the account holding the most gives up its largest
    // listens (each ends with ResourceExhausted) until there is room, as
    // long as it holds more than the asking account then would: many
    // accounts filling the bound end their own listens, never a member's
    // holding fewer. Under the engine's lock.
    // When an account came where it is: the creation of its profile, or
    // the last time it joined, left or changed its congregation if later
    // (times no client sets); one without a profile counts as the newest.
    // An account made long ago that joins today comes after those who
    // joined before it.
    Timestamp arrivalOf(const QString& uid, EngineStore& from)
    {
        auto [it, fresh] = arrivals.try_emplace(uid);
        if (fresh) {
            const StoredDocument profile = uid.contains(QLatin1Char('/'))
                ? StoredDocument{}
                : from.read(QStringLiteral("profiles/") + uid);
            it->second = profile.exists && !from.damage()
                ? profile.createTime
                : Timestamp{std::numeric_limits<int64_t>::max(), 0};
            if (profile.exists)
                if (const auto joined = from.joinTime(uid); joined && it->second < *joined)
                    it->second = *joined;
        }
        return it->second;
    }
    // `from`: the store of the calling thread (the engine's, or a reader's).
    bool roomToListen(const QString& uid, int64_t adding, EngineStore& from)
    {
        const auto held = listened.find(uid);
        const int64_t mine = held == listened.end() ? 0 : held->second;
        if (mine + adding > listenedPerAccountBound)
            return false;
        if (listenedTotal + adding <= listenedTotalBound)
            return true;
        // Past the bound for all, listens give way in the order their
        // accounts came, the newest first: those of an account that came
        // after the asking one, the one holding the most of them first;
        // of one that came with it, only while it holds more than the asking
        // account then would. Accounts made to fill the bound end their own
        // listens, never those of members who were there before them.
        arrivals.clear(); // read afresh for each decision (a profile may have gone)
        const Timestamp asking = arrivalOf(uid, from);
        while (listenedTotal + adding > listenedTotalBound) {
            QString holder;
            int64_t most = 0;
            bool newer = false;
            for (const auto& [account, count] : listened) {
                if (account == uid)
                    continue;
                const Timestamp came = arrivalOf(account, from);
                const bool later = asking < came;
                if (!later && !(came == asking && count > mine + adding))
                    continue;
                if ((later && !newer) || (later == newer && count > most)) {
                    holder = account;
                    most = count;
                    newer = later;
                }
            }
            if (holder.isEmpty())
                return false;
            uint64_t connectionId = 0;
            uint64_t targetId = 0;
            size_t largest = 0;
            for (const auto& [id, connection] : connections)
                for (const auto& [tid, target] : connection.targets)
                    if (target.isQuery && target.uid == holder && target.members.size() > largest) {
                        largest = target.members.size();
                        connectionId = id;
                        targetId = tid;
                    }
            if (largest == 0)
                return false; // what it holds is still being read
            qInfo().noquote() << "⚠️ Beobachtung beendet: Konto" << holder << "hält" << most << "Dokumente"
                              << (newer ? "und kam nach dem fragenden Konto;" : "und kam mit dem fragenden Konto;")
                              << "alle zusammen" << listenedTotal;
            unlisten(connectionId, targetId);
            ServerMessage ended;
            ended.type = ServerMessage::Type::ListenError;
            ended.requestId = targetId;
            ended.error = tooManyListened();
            send(connectionId, std::move(ended));
        }
        return true;
    }
    std::atomic<uint64_t> nextConnection{1};
    std::atomic<int> nextSubscription{1};

    // Commits of clients that arrive while the engine is busy share one
    // SQLite transaction, and so one sync to disk: each runs in a savepoint
    // of its own, and its result and snapshots go out once the group is on
    // disk. Anything else the engine does first ends the open group.
    struct GroupedCommit {
        uint64_t connectionId = 0;
        ServerMessage reply;
        Timestamp commitTime;
        QString uid;
        std::vector<Written> written;
    };
    std::optional<sqlite::Transaction> group;
    std::vector<GroupedCommit> grouped;
    void flushGroup();
    // A group stays open while further turns are queued behind it (a
    // backlog of commits goes to disk and to listeners in one piece), up to
    // kGroupCommits commits or kGroupTime, so that its first reply waits
    // little; then, or when no turn is queued, it ends.
    static constexpr size_t kGroupCommits = 256;
    static constexpr std::chrono::milliseconds kGroupTime{50};
    uint64_t groupNumber = 0; // of the open group
    std::chrono::steady_clock::time_point groupOpened;
    void endGroupWhenIdle(uint64_t number);

    // The engine's state (store, connections, targets, the open group) is
    // touched only under `mutex`: by the engine thread while it runs a task,
    // or by a caller that reads while the engine is idle. `pending` counts
    // the tasks queued for the engine thread and not yet done; it drops
    // under `mutex`, so a caller holding it that sees 0 comes after every
    // task queued before it.
    std::mutex mutex;
    std::atomic<int> pending{0};

    // Messages of clients wait here, per connection, and are served one at
    // a time: the next is the first waiting message of the account that has
    // used the engine least lately (its engine time, fading by half every
    // few seconds), its connections taking turns. An account with a long
    // backlog or costly requests (the hundreds of commits of a large
    // delete, whole large collections, many connections and accounts) so
    // delays another's read by the one request being served, not by its
    // backlog or by one request of each of them. Each connection's messages
    // keep their order.
    struct Waiting {
        uint64_t number = 0; // in the order received
        ClientMessage message;
        qint64 bytes = 0;
    };
    struct Queue {
        QString account; // the uid, or the connection's own key without one
        std::deque<Waiting> messages;
        uint64_t turn = 0; // its place in the order of turns (a later turn, a larger number)
    };
    // The accounts with waiting messages, ordered by how much they used the
    // engine lately and then by their first connection in turn order: the
    // next message is found at the front, without looking at every waiting
    // connection. Usage fades alike for everyone, so the order of two
    // accounts changes only when one of them uses the engine: an account's
    // rank is log2(seconds) + at / half-life (see rankOf), fixed until then.
    struct Ranked {
        double rank = 0;
        uint64_t firstTurn = 0;
        QString account;
        bool operator<(const Ranked& other) const
        {
            if (rank != other.rank)
                return rank < other.rank;
            if (firstTurn != other.firstTurn)
                return firstTurn < other.firstTurn;
            return account < other.account;
        }
    };
    struct Turns {
        std::set<std::pair<uint64_t, uint64_t>> connections; // turn, connection
        double rank = 0;
    };
    struct Inbox {
        std::mutex mutex;
        std::map<uint64_t, Queue> queues; // by connection
        std::unordered_map<QString, Turns> turns; // accounts with waiting messages
        std::set<Ranked> order;                   // the same, the next one first
        uint64_t lastTurn = 0;
        std::unordered_map<QString, qint64> bytes; // waiting, by account
        uint64_t received = 0;            // number of the last message received
        bool roundQueued = false;
        // Connections opened and not yet known to the engine. A turn that
        // takes a connection's first message takes its sink too: a turn
        // queued before the connection was opened may serve its messages.
        std::map<uint64_t, Engine::Sink> opened;
        // Engine time each account used lately, in seconds as of `at`.
        struct Usage {
            double seconds = 0;
            std::chrono::steady_clock::time_point at;
        };
        std::unordered_map<QString, Usage> usage;
        // Connections with a read on a reader, each with the flag that
        // cancels it: their next messages wait for its answer, so every
        // connection's answers keep their order. An account has at most one
        // read on the readers at a time; the others wait their turn.
        struct InFlight {
            std::shared_ptr<std::atomic<bool>> cancel;
            uint64_t number = 0; // of its message
        };
        std::unordered_map<uint64_t, InFlight> reading;
        std::unordered_map<QString, int> readingAccounts;
        size_t freeReaders = 0;
        bool holdReads = false; // until the log was copied
        uint64_t readsDone = 0; // reads answered so far
    } inbox;
    std::condition_variable readDone; // with the inbox's mutex
    // Whether a message received up to `mark` is still waiting or being
    // read; with the inbox's mutex held.
    bool unansweredUpTo(uint64_t mark) const
    {
        for (const auto& [connectionId, read] : inbox.reading)
            if (read.number <= mark)
                return true;
        for (const auto& [connectionId, queue] : inbox.queues)
            if (queue.messages.front().number <= mark)
                return true;
        return false;
    }
    // Whether a connection's first waiting message can be served now; with
    // the inbox's mutex held.
    bool servable(uint64_t connectionId, const Queue& queue) const
    {
        if (inbox.reading.count(connectionId))
            return false;
        if (!onReader(queue.messages.front().message))
            return true;
        return inbox.freeReaders > 0 && !inbox.holdReads && !inbox.readingAccounts.count(queue.account);
    }
    bool anyServable() const { return nextTurn(std::numeric_limits<uint64_t>::max()).has_value(); }
    static constexpr double kHalfLifeSeconds = 5;
    static double faded(const Inbox::Usage& u, std::chrono::steady_clock::time_point now)
    {
        const double age = std::chrono::duration<double>(now - u.at).count();
        return u.seconds * std::exp2(-std::max(0.0, age) / kHalfLifeSeconds);
    }
    // What orders accounts by their faded usage at any one time: a faded
    // usage is smaller exactly when this is. None at all ranks first.
    static double rankOf(const Inbox::Usage& u)
    {
        if (u.seconds <= 0)
            return -std::numeric_limits<double>::infinity();
        const double at = std::chrono::duration<double>(u.at.time_since_epoch()).count();
        return std::log2(u.seconds) + at / kHalfLifeSeconds;
    }
    double rankOf(const QString& account) const
    {
        const auto u = inbox.usage.find(account);
        return u == inbox.usage.end() ? rankOf(Inbox::Usage{}) : rankOf(u->second);
    }
    // The connection whose first message goes next among those received up
    // to `mark` (see Inbox); with the inbox's mutex held.
    std::optional<uint64_t> nextTurn(uint64_t mark) const;
    // Gives a connection with waiting messages the last place in the order
    // of turns, or takes it out; with the inbox's mutex held.
    void enterTurn(uint64_t connectionId, Queue& queue);
    void leaveTurn(uint64_t connectionId, Queue& queue);
    // Places an account in `order` after its usage or first turn changed.
    void rerank(const QString& account);
    // Adds the engine time one message of `account` took; with the inbox's
    // mutex held.
    void recordUsage(const QString& account, double seconds);
    qint64 maxWaitingBytes = 0;
    // Makes the connections opened so far known to the engine; with the
    // inbox's mutex held.
    void adoptOpened();
    // Takes the next message received up to `mark` (see Inbox), with the
    // account it counts for; with the inbox's mutex held.
    struct Taken {
        uint64_t connectionId = 0;
        ClientMessage message;
        QString account;
        // A read for a reader (one is kept for it): the flag that cancels it.
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    std::optional<Taken> takeNext(uint64_t mark);
    // Forgets what a closed connection's messages other than commits asked.
    void dropWaiting(uint64_t connectionId);
    bool receive(uint64_t connectionId, ClientMessage m, qint64 bytes);
    // Serves the next message; another turn is queued while messages wait.
    void serveRound();
    // Serves every message received up to `mark` (a host's call that waits
    // comes after them), in that order of turns.
    void serveUpTo(uint64_t mark);
    // Dispatches a taken message and counts the time it took.
    void serveTaken(Taken taken);
    void dispatch(uint64_t connectionId, ClientMessage m);
    // Starts a read on a free reader (engine thread).
    void startRead(Taken taken);
    // Reads and sends the answer (reader thread), then hands the read back
    // to the engine thread.
    void runRead(const std::shared_ptr<Read>& read);
    // Frees a read's reader and registers the listen it sent (engine thread).
    void finishRead(const std::shared_ptr<Read>& read);
    // Gives back what a read held: its reader's place, its connection's and
    // account's turn; counts its time.
    void releaseRead(const Read& read);
    // Drops what publications no listen being read needs any more.
    void trimRecent();

    // Queues `fn` for the engine thread; `join` leaves an open group open
    // (a client's commit joins it), anything else ends it first.
    template <typename Fn>
    void enqueue(Fn fn, Qt::ConnectionType type, bool join = false)
    {
        ++pending;
        QMetaObject::invokeMethod(
            worker,
            [this, join, fn = std::move(fn)]() mutable {
                std::lock_guard lock(mutex);
                if (!join)
                    flushGroup();
                fn();
                --pending;
            },
            type);
    }

    void post(std::function<void()> fn) { enqueue(std::move(fn), Qt::QueuedConnection); }

    template <typename Fn>
    void wait(Fn fn)
    {
        Q_ASSERT_X(QThread::currentThread() != &thread, "Engine", "waiting on the engine thread");
        uint64_t mark = 0;
        {
            std::lock_guard lock(inbox.mutex);
            mark = inbox.received;
        }
        // Reads received before it are answered first; while some are on
        // a reader (or wait for one), it waits for the next answer.
        bool done = false;
        uint64_t answered = 0;
        while (!done) {
            enqueue(
                [this, mark, &fn, &done, &answered] {
                    serveUpTo(mark);
                    flushGroup();
                    {
                        std::lock_guard lock(inbox.mutex);
                        answered = inbox.readsDone;
                        if (unansweredUpTo(mark))
                            return;
                    }
                    fn();
                    done = true;
                },
                Qt::BlockingQueuedConnection, true);
            if (!done) {
                std::unique_lock lock(inbox.mutex);
                readDone.wait(lock, [&] { return inbox.readsDone != answered; });
            }
        }
    }

    // Work the engine's own thread need not run (a host's read or commit,
    // waited for): while nothing is queued for the engine and no group is
    // open, it runs here, on the caller's thread, under the engine's mutex,
    // in order after every task queued before it, as on the engine thread.
    // Otherwise it waits its turn there.
    template <typename Fn>
    void call(Fn fn)
    {
        Q_ASSERT_X(QThread::currentThread() != &thread, "Engine", "waiting on the engine thread");
        {
            std::lock_guard lock(mutex);
            bool reading = false;
            {
                std::lock_guard inboxLock(inbox.mutex);
                reading = !inbox.reading.empty();
            }
            if (pending == 0 && !group && !reading) {
                fn();
                return;
            }
        }
        wait(std::move(fn));
    }

    std::shared_ptr<Rules> currentRules()
    {
        std::lock_guard lock(rulesMutex);
        return rules;
    }

    Timestamp nextCommitTime()
    {
        Timestamp t = clock ? clock() : systemNow();
        if (t <= lastCommit) {
            t = lastCommit;
            if (++t.nanoseconds == 1'000'000'000) {
                t.nanoseconds = 0;
                ++t.seconds;
            }
        }
        return t;
    }

    void send(uint64_t connectionId, ServerMessage message)
    {
        auto it = connections.find(connectionId);
        if (it != connections.end() && it->second.sink)
            it->second.sink(std::move(message));
    }

    // A target's changes go out at once, or, while their kind of change is
    // held back on its connection, only the paths they touched are kept,
    // and when that kind may go again each goes out once in the state it
    // then has: a peer that reads slowly, or gets more than its rate, gets
    // the newest state, never every state between, and what waits for it is
    // a path per document, never a copy. Small changes and large ones are
    // held back apart, so that a chat message does not wait behind large
    // documents that others write often.
    void sendChange(const TargetRef& ref, ServerMessage msg)
    {
        auto conn = connections.find(ref.first);
        if (conn == connections.end())
            return;
        Connection& c = conn->second;
        Routed routed = route(c, ref.second, c.targets[ref.second], std::move(msg), false);
        for (ServerMessage* m : {&routed.small, &routed.large})
            if (!m->documents.empty() || !m->removed.empty())
                send(ref.first, std::move(*m));
        if (c.heldEntries > kMaxHeldEntries) {
            qWarning().noquote() << "⚠️ Verbindung" << ref.first << "liest zu langsam:" << c.heldEntries
                                 << "zurückgehaltene Änderungen gehen jetzt hinaus";
            sendHeldSoon(ref.first);
        }
        // Past the bound for all, the connection keeping the most back gets
        // it now (and its transport's bound of unread bytes decides).
        if (heldTotal > kMaxHeldTotal) {
            uint64_t most = 0;
            size_t entries = 0;
            for (const auto& [id, other] : connections)
                if (other.heldEntries > entries && !other.sendingHeld) {
                    most = id;
                    entries = other.heldEntries;
                }
            if (most)
                sendHeldSoon(most);
        }
    }
    struct Routed {
        ServerMessage small;
        ServerMessage large;
    };
    // Sorts a target's changed documents into small changes and large ones:
    // a document counts as small up to kSmallChangeBytes, and so do the
    // small ones of one message together; past that they are large. Those
    // of a kind held back (unless `all` go) wait as their paths; the others
    // are routed out, and what was held of them is dropped, as their newest
    // state goes now. When none waits the message stays whole, counted as
    // large when any of it is.
    Routed route(Connection& c, uint64_t targetId, Target& target, ServerMessage msg, bool all)
    {
        Routed routed;
        for (ServerMessage* m : {&routed.small, &routed.large}) {
            m->type = ServerMessage::Type::Snapshot;
            m->requestId = targetId;
        }
        routed.large.largeChange = true;
        int64_t smallBytes = 0;
        bool heldAny = false;
        const auto sort = [&](StoredDocument& d, bool removal) {
            const int64_t bytes = boundOfEncoded(d);
            const bool large = bytes > kSmallChangeBytes || smallBytes + bytes > kSmallChangeBytes;
            if (!all && (large ? c.holdLarge : c.holdSmall)) {
                heldAny = true;
                auto [it, added] = target.held.try_emplace(d.path, large);
                it->second = large;
                if (added) {
                    ++c.heldEntries;
                    ++heldTotal;
                }
                return;
            }
            if (target.held.erase(d.path)) {
                --c.heldEntries;
                --heldTotal;
            }
            if (!large)
                smallBytes += bytes;
            ServerMessage& out = large ? routed.large : routed.small;
            (removal ? out.removed : out.documents).push_back(std::move(d));
        };
        for (StoredDocument& d : msg.documents)
            sort(d, false);
        for (StoredDocument& d : msg.removed)
            sort(d, true);
        const bool hasLarge = !routed.large.documents.empty() || !routed.large.removed.empty();
        if (!heldAny && hasLarge)
            for (auto [from, to] : {std::pair{&routed.small.documents, &routed.large.documents},
                                    std::pair{&routed.small.removed, &routed.large.removed}}) {
                to->insert(to->begin(), std::make_move_iterator(from->begin()), std::make_move_iterator(from->end()));
                from->clear();
            }
        return routed;
    }
    // What was held goes out as stored, so after the open commit group ends
    // (its changes are published then, and their paths join what is held).
    void sendHeldSoon(uint64_t connectionId)
    {
        auto conn = connections.find(connectionId);
        if (conn == connections.end() || std::exchange(conn->second.sendingHeld, true))
            return;
        enqueue([this, connectionId] { sendHeld(connectionId, true); }, Qt::QueuedConnection, false);
    }
    // Sends what a connection's targets kept back, as it now stands: of the
    // kinds of change no longer held back, or with `all` everything. The
    // small changes of all its targets go before the large ones.
    void sendHeld(uint64_t connectionId, bool all)
    {
        auto conn = connections.find(connectionId);
        if (conn == connections.end())
            return;
        Connection& c = conn->second;
        const auto rules = currentRules();
        StoreReader reader(store);
        std::vector<ServerMessage> small, large;
        for (auto& [id, target] : c.targets) {
            if (target.held.empty())
                continue;
            std::vector<QString> paths;
            for (const auto& [path, isLarge] : target.held)
                if (all || !(isLarge ? c.holdLarge : c.holdSmall))
                    paths.push_back(path);
            if (paths.empty())
                continue;
            std::sort(paths.begin(), paths.end()); // the same order every time
            ServerMessage msg;
            for (const QString& path : paths) {
                // Held again below when its kind (as it now stands) still waits.
                target.held.erase(path);
                --c.heldEntries;
                --heldTotal;
                StoredDocument d = store.read(path);
                if (store.damage())
                    continue; // logged by the store
                const bool readable = d.exists && rules->canReadDocument(target.uid, d, reader);
                if (readable)
                    limitFields(*rules, target.uid, d, reader);
                if (!target.isQuery) {
                    // A document the account may no longer read is not sent.
                    if (readable)
                        msg.documents.push_back(std::move(d));
                    else if (!d.exists)
                        msg.removed.push_back(std::move(d));
                } else if (readable && target.members.count(path)) {
                    msg.documents.push_back(std::move(d));
                } else {
                    msg.removed.push_back(readable ? std::move(d) : StoredDocument{path, false, {}, {}, {}});
                }
            }
            Routed routed = route(c, id, target, std::move(msg), all);
            if (!routed.small.documents.empty() || !routed.small.removed.empty())
                small.push_back(std::move(routed.small));
            if (!routed.large.documents.empty() || !routed.large.removed.empty())
                large.push_back(std::move(routed.large));
        }
        if (all)
            c.sendingHeld = false;
        for (auto* messages : {&small, &large})
            for (ServerMessage& m : *messages)
                send(connectionId, std::move(m));
    }
    void holdChanges(uint64_t connectionId, bool large, bool small)
    {
        auto conn = connections.find(connectionId);
        if (conn == connections.end())
            return;
        Connection& c = conn->second;
        const bool freed = (c.holdLarge && !large) || (c.holdSmall && !small);
        c.holdLarge = large;
        c.holdSmall = small;
        if (freed && c.heldEntries > 0)
            sendHeld(connectionId, false); // the open group ended before this was called
    }

    static QString watchKey(const Target& t) { return t.isQuery ? query::watchKey(t.querySpec) : t.path; }

    // Leaves in a document the account may read only the fields it may
    // see, with the time those last changed.
    void limitFields(Rules& rules, const QString& uid, StoredDocument& d, const DocumentReader& reader)
    {
        if (d.exists)
            if (auto visible = rules.visibleFields(uid, d, reader)) {
                d.fields = std::move(*visible);
                d.updateTime = viewTime(d);
            }
    }
    // The update time a reader who sees part of `d` gets: when that part
    // last changed (the document's own while nothing changed since).
    Timestamp viewTime(const StoredDocument& d) { return store.viewTime(d.path).value_or(d.updateTime); }
    // Keeps, for each document a commit writes that some readers see in
    // part, the time that part last changed: this commit's when it changed
    // (or the document is new), else the time kept or the document's own
    // time before the commit.
    void keepViewTimes(Rules& rules, const std::vector<Written>& written, const Timestamp& time)
    {
        for (const Written& w : written) {
            if (!w.changed)
                continue;
            const auto after = w.doc.exists ? rules.partialView(w.doc) : std::nullopt;
            const auto before = w.before ? rules.partialView(StoredDocument{w.doc.path, true, *w.before, {}, {}})
                                         : std::nullopt;
            if (!after) {
                if (before)
                    store.setViewTime(w.doc.path, std::nullopt);
                continue;
            }
            if (!before || *before != *after)
                store.setViewTime(w.doc.path, time);
            else if (!store.viewTime(w.doc.path))
                store.setViewTime(w.doc.path, store.read(w.doc.path).updateTime);
        }
    }

    // Records when a profile's account joined, left or changed its
    // congregation: it decides the account's seniority (see arrivalOf).
    void keepJoinTimes(const std::vector<Written>& written, const Timestamp& time)
    {
        static const QString profiles = QStringLiteral("profiles/");
        static const QString church = QStringLiteral("churchId");
        for (const Written& w : written) {
            if (!w.changed || !w.doc.path.startsWith(profiles) || w.doc.path.indexOf(QLatin1Char('/'), profiles.size()) >= 0)
                continue;
            const QString uid = w.doc.path.mid(profiles.size());
            if (!w.doc.exists) {
                store.setJoinTime(uid, std::nullopt);
                continue;
            }
            const Value* before = nullptr;
            if (w.before)
                if (auto it = w.before->get().find(church); it != w.before->get().end())
                    before = &it->second;
            const Value* after = nullptr;
            if (auto it = w.doc.fields.get().find(church); it != w.doc.fields.get().end())
                after = &it->second;
            const bool same = before && after ? before->kind() == after->kind() && *before == *after : !before && !after;
            if (!same && w.before)
                store.setJoinTime(uid, time); // a new profile's creation is its arrival already
        }
    }

    // Runs a query of a client: refused when the rules refuse the query
    // itself (from its constraints, never from what it finds); documents
    // the account may not read are left out.
    // `from`: the engine's store, or a reader's; `met` (optional) is
    // called for each document the query meets.
    std::optional<Error> checkedQuery(EngineStore& from, const QString& uid, const QuerySpec& querySpec,
                                      std::vector<StoredDocument>& out, const std::function<void()>& met = {});
    // The documents of a query the account may read.
    std::vector<StoredDocument> readableQuery(EngineStore& from, Rules& rules, const QString& uid,
                                              const QuerySpec& querySpec, const DocumentReader& reader,
                                              const std::function<void()>& met = {});
    void handle(uint64_t connectionId, ClientMessage m);
    void listen(uint64_t connectionId, const ClientMessage& m);
    // The first snapshot of a listen, read from `from`.
    std::optional<Error> readListen(EngineStore& from, const ClientMessage& m, Target& target,
                                    std::vector<StoredDocument>& initial, const std::function<void()>& met = {});
    // Registers a listen whose first snapshot holds the first `version`
    // publications: it gets the changes of those after it.
    void registerListen(uint64_t connectionId, const ClientMessage& m, Target target, std::optional<Error> error,
                        std::vector<StoredDocument> initial, uint64_t version);
    // Sends a listen registered late what was published after `version`.
    void replaySince(uint64_t version, const TargetRef& ref);
    void unlisten(uint64_t connectionId, uint64_t targetId);
    // Applies a commit; inside the open group when `inGroup`, else in a
    // transaction of its own, published at once.
    // `checked`: a client's commit, which the rules decide on; the host's
    // own commits are not checked.
    CommitResult commit(const std::vector<Mutation>& writes, const QString& uid, const QString& clientId,
                        uint64_t batchId, bool inGroup = false, bool checked = true);
    void commitInGroup(uint64_t connectionId, ClientMessage m);
    // QuotaExceeded when a commit would take a congregation's documents and
    // files past its quota; deletions always pass.
    std::optional<Error> overQuota(const std::vector<Written>& written, const std::vector<QByteArray>& encoded,
                                   const QString& uid);
    // Whether a member's commit makes more of what others list whole than
    // their bounds allow (see kMostChatsPerMember and the bounds below it).
    std::optional<Error> overListedBounds(const std::vector<Written>& written, const QString& uid,
                                          const std::function<QString(const Written&)>& churchOf);
    void publish(const Timestamp& commitTime, const QString& uid, const std::vector<Written>& written);
    // Sends each listen target affected by `written` one snapshot; with
    // `only`, that target alone (changes it missed while its first snapshot
    // was read).
    void publishToTargets(const std::vector<Written>& written, const TargetRef* only = nullptr);
    // Tells the commit feed about one commit.
    void publishToFeed(const Timestamp& commitTime, const QString& uid, const std::vector<Written>& written);
    // The changes of one target; `changed` holds only documents the
    // account may read, and stand-ins (deleted) of those it no longer may.
    void fillTargetChanges(Target& target, const std::vector<const StoredDocument*>& changed, ServerMessage& out,
                           Rules& rules, const DocumentReader& reader);
};

std::optional<Error> EnginePrivate::checkedQuery(EngineStore& from, const QString& uid, const QuerySpec& querySpec,
                                                 std::vector<StoredDocument>& out, const std::function<void()>& met)
{
    const auto rules = currentRules();
    // The rules read what they need from the same snapshot as the query.
    StoreReader reader(from);
    if (auto denied = rules->authorizeRead(uid, {}, &querySpec, reader))
        return denied;
    std::vector<StoredDocument> found = readableQuery(from, *rules, uid, querySpec, reader, met);
    if (from.damage())
        return from.damage();
    out = std::move(found);
    return std::nullopt;
}

std::vector<StoredDocument> EnginePrivate::readableQuery(EngineStore& from, Rules& rules, const QString& uid,
                                                         const QuerySpec& querySpec, const DocumentReader& reader,
                                                         const std::function<void()>& met)
{
    // Documents the account may not read are left out while the store
    // scans, so that they take no place under a limit: the answer is the
    // same as if they were not there.
    std::vector<StoredDocument> found = from.query(querySpec, [&](const StoredDocument& d) {
        if (met)
            met();
        return rules.canReadDocument(uid, d, reader);
    });
    for (StoredDocument& d : found)
        limitFields(rules, uid, d, reader);
    return found;
}

void EnginePrivate::handle(uint64_t connectionId, ClientMessage m)
{
    ServerMessage reply;
    reply.requestId = m.requestId;
    switch (m.type) {
    case ClientMessage::Type::Get: {
        reply.type = ServerMessage::Type::GetResult;
        if (auto e = mutations::pathError(m.path, true))
            reply.error = Error{Error::Code::InvalidArgument, *e};
        else if (storeError)
            reply.error = storeError;
        else {
            const auto rules = currentRules();
            StoreReader reader(store);
            // The path is judged before the document is read: a refusal
            // that needs no document says nothing about it.
            if (auto denied = rules->authorizeRead(m.uid, m.path, nullptr, reader)) {
                reply.error = denied;
                break;
            }
            StoredDocument doc = store.read(m.path);
            if (auto damage = store.damage())
                reply.error = damage;
            else if (!rules->canReadDocument(m.uid, doc, reader))
                reply.error = Error::of(Error::Code::PermissionDenied);
            else {
                limitFields(*rules, m.uid, doc, reader);
                reply.documents.push_back(std::move(doc));
            }
        }
        break;
    }
    case ClientMessage::Type::RunQuery: {
        reply.type = ServerMessage::Type::QueryResult;
        if (!m.query)
            reply.error = Error::of(Error::Code::InvalidArgument);
        else if (auto e = query::validate(*m.query))
            reply.error = e;
        else if (storeError)
            reply.error = storeError;
        else if (auto denied = checkedQuery(store, m.uid, *m.query, reply.documents))
            reply.error = denied;
        break;
    }
    case ClientMessage::Type::Listen: listen(connectionId, m); return;
    case ClientMessage::Type::Unlisten: unlisten(connectionId, m.requestId); return;
    case ClientMessage::Type::Commit: {
        const CommitResult r = commit(m.writes, m.uid, m.clientId, m.batchId, false);
        reply.type = ServerMessage::Type::CommitResult;
        reply.error = r.error;
        reply.commitTime = r.commitTime;
        reply.documents = r.documents;
        break;
    }
    }
    send(connectionId, std::move(reply));
}

void EnginePrivate::listen(uint64_t connectionId, const ClientMessage& m)
{
    if (!connections.count(connectionId))
        return;
    Target target;
    std::vector<StoredDocument> initial;
    std::optional<Error> error = readListen(store, m, target, initial);
    registerListen(connectionId, m, std::move(target), std::move(error), std::move(initial), published);
}

std::optional<Error> EnginePrivate::readListen(EngineStore& from, const ClientMessage& m, Target& target,
                                               std::vector<StoredDocument>& initial, const std::function<void()>& met)
{
    target.isQuery = m.query.has_value();
    if (target.isQuery)
        target.querySpec = *m.query;
    else
        target.path = m.path;
    target.uid = m.uid;
    std::optional<Error> error = target.isQuery ? query::validate(target.querySpec) : std::nullopt;
    if (!target.isQuery)
        if (auto e = mutations::pathError(m.path, true))
            error = Error{Error::Code::InvalidArgument, *e};
    if (!error)
        error = storeError;
    if (error)
        return error;
    if (target.isQuery)
        return checkedQuery(from, m.uid, target.querySpec, initial, met);
    const auto rules = currentRules();
    StoreReader reader(from);
    error = rules->authorizeRead(m.uid, target.path, nullptr, reader);
    if (!error) {
        initial.push_back(from.read(target.path));
        error = from.damage();
    }
    if (!error && !rules->canReadDocument(m.uid, initial.front(), reader))
        error = Error::of(Error::Code::PermissionDenied);
    if (!error)
        limitFields(*rules, m.uid, initial.front(), reader);
    return error;
}

void EnginePrivate::registerListen(uint64_t connectionId, const ClientMessage& m, Target target,
                                   std::optional<Error> error, std::vector<StoredDocument> initial, uint64_t version)
{
    auto conn = connections.find(connectionId);
    if (conn == connections.end())
        return;
    ServerMessage reply;
    reply.requestId = m.requestId;
    // A listen given again under its id replaces the first.
    unlisten(connectionId, m.requestId);
    if (!error && target.isQuery && !m.uid.isEmpty()) {
        if (!roomToListen(m.uid, int64_t(initial.size()), store)) {
            qInfo().noquote() << "⚠️ Beobachtung abgewiesen: Konto" << m.uid << "hält schon"
                              << (listened.count(m.uid) ? listened.at(m.uid) : 0) << "Dokumente, alle zusammen" << listenedTotal;
            error = tooManyListened();
        }
    }
    if (error) {
        reply.type = ServerMessage::Type::ListenError;
        reply.error = error;
        send(connectionId, std::move(reply));
        return;
    }
    reply.type = ServerMessage::Type::Snapshot;
    reply.reset = true;
    if (target.isQuery) {
        reply.documents = std::move(initial);
        target.members.reserve(reply.documents.size());
        for (const auto& d : reply.documents)
            target.members.emplace(d.path, d.updateTime);
    } else {
        StoredDocument& d = initial.front();
        (d.exists ? reply.documents : reply.removed).push_back(std::move(d));
    }
    countListened(target.uid, int64_t(target.members.size()));
    watchers[watchKey(target)].insert({connectionId, m.requestId});
    conn->second.targets[m.requestId] = std::move(target);
    send(connectionId, std::move(reply));
    replaySince(version, {connectionId, m.requestId});
}

void EnginePrivate::replaySince(uint64_t version, const TargetRef& ref)
{
    // What was published since the snapshot was read follows it, as the
    // changes of one commit: nothing before the snapshot, nothing twice.
    if (version >= published)
        return;
    std::vector<Written> last;
    std::unordered_map<QString, size_t> slot;
    for (const auto& [number, written] : recent)
        if (number > version)
            mergeWritten(last, slot, written);
    publishToTargets(last, &ref);
}

void EnginePrivate::unlisten(uint64_t connectionId, uint64_t targetId)
{
    auto conn = connections.find(connectionId);
    if (conn == connections.end())
        return;
    auto it = conn->second.targets.find(targetId);
    if (it == conn->second.targets.end())
        return;
    conn->second.heldEntries -= it->second.held.size();
    heldTotal -= it->second.held.size();
    auto w = watchers.find(watchKey(it->second));
    if (w != watchers.end()) {
        w->second.erase({connectionId, targetId});
        if (w->second.empty())
            watchers.erase(w);
    }
    countListened(it->second.uid, -int64_t(it->second.members.size()));
    conn->second.targets.erase(it);
}

CommitResult EnginePrivate::commit(const std::vector<Mutation>& writes, const QString& uid,
                                   const QString& clientId, uint64_t batchId, bool inGroup, bool checked)
{
    CommitResult r;
    if (storeError) {
        r.error = storeError;
        return r;
    }
    if (writes.size() > MaxWritesPerCommit) {
        r.error = Error{Error::Code::InvalidArgument,
                        QStringLiteral("Ein Schreibstapel darf höchstens 500 Schreibvorgänge enthalten.")};
        return r;
    }
    for (const Mutation& m : writes) {
        // Counted on the values as they arrived, before anything walks,
        // copies or encodes them.
        if (mutations::entryCount(m.fields) > mutations::kMaxDocumentEntries) {
            qInfo().noquote() << "⚠️ Schreibvorgang abgewiesen: mehr als" << mutations::kMaxDocumentEntries
                              << "Einträge in einem Schreibvorgang; Konto" << uid << "Dokument" << m.path;
            r.error = mutations::tooManyEntries();
            return r;
        }
        if (auto e = mutations::validate(m)) {
            r.error = e;
            return r;
        }
    }
    // Batch ids are kept as SQLite integers: one past them could not be
    // told from a kept one.
    if (clientId.size() > MaxClientIdLength || batchId > uint64_t(std::numeric_limits<int64_t>::max())) {
        r.error = Error::of(Error::Code::InvalidArgument);
        return r;
    }

    // Reads and writes share one transaction (one read lock); a refused
    // commit rolls back what it never wrote.
    std::optional<sqlite::Transaction> tx;
    if (!inGroup)
        tx.emplace(store.database());

    // A client's batch is applied once: a batch sent again after its
    // answer was lost gets the outcome the first one had, kept for the
    // account that sent it (never documents). A success comes with the
    // documents it names as they are now, those the account may read.
    // Only applied batches are kept: a refused one leaves nothing behind,
    // and sent again it is decided again; so is an id below the newest
    // that was never applied (a gap). A batch older than the outcomes kept
    // may have been applied: it is not applied again. Other writes under
    // an id already applied are no batch sent again: they are refused, not
    // answered with an outcome they never had.
    const bool tracked = batchId && !clientId.isEmpty();
    const QByteArray digest = tracked ? EngineStore::batchDigest(writes) : QByteArray();
    const uint64_t lastBatch = tracked ? store.lastBatch(uid, clientId) : 0;
    const auto outcome = tracked && batchId <= lastBatch ? store.batchOutcome(uid, clientId, batchId) : std::nullopt;
    if (tracked && !outcome && batchId + uint64_t(EngineStore::kKeptOutcomes) <= lastBatch) {
        r.error = Error{Error::Code::FailedPrecondition,
                        QStringLiteral("Dieser Schreibvorgang ist zu alt, um ihn erneut zu senden.")};
        return r;
    }
    if (outcome && !outcome->digest.isEmpty() && outcome->digest != digest) {
        qInfo() << "⚠️ Schreibstapel abgewiesen: seine Nummer kam schon mit anderen Schreibvorgängen; Konto" << uid
                << "Client" << clientId << "Stapel" << batchId;
        r.error = Error{Error::Code::InvalidArgument,
                        QStringLiteral("Dieser Schreibvorgang trägt die Nummer eines anderen, schon gespeicherten. "
                                       "Er wurde nicht gespeichert.")};
        return r;
    }
    if (outcome) {
        r.error = outcome->error;
        r.commitTime = outcome->commitTime;
        if (r.error || !checked)
            return r;
        const auto rules = currentRules();
        StoreReader reader(store);
        std::set<QString> named;
        for (const Mutation& m : writes) {
            if (m.kind == Mutation::Kind::Verify || !named.insert(m.path).second)
                continue;
            StoredDocument d = store.read(m.path);
            if (!store.damage() && rules->canReadDocument(uid, d, reader)) {
                limitFields(*rules, uid, d, reader);
                r.documents.push_back(std::move(d));
            }
        }
        return r;
    }
    // A refused commit stores nothing; the transaction rolls back unused.
    auto refuse = [&](const Error& e) {
        r.error = e;
        return r;
    };

    // What a member's commit rewrites is bounded like what it sends: a few
    // small updates of large documents would otherwise cost the engine, and
    // the answer, far more than their frame. Deletes rewrite nothing.
    if (checked) {
        int64_t rewritten = 0;
        std::unordered_set<QString> counted;
        for (const Mutation& m : writes)
            if (m.kind != Mutation::Kind::Delete && counted.insert(m.path).second)
                rewritten += store.charge(m.path).bytes;
        if (rewritten > MaxRewrittenBytes)
            return refuse(Error{Error::Code::InvalidArgument,
                                QStringLiteral("Dieser Schreibvorgang ändert zu viele große Dokumente auf einmal.")});
    }

    std::vector<Written> written;
    std::unordered_map<QString, size_t> slot;
    auto entry = [&](const QString& path) -> Written& {
        auto [it, fresh] = slot.emplace(path, written.size());
        if (fresh) {
            StoredDocument d = store.read(path);
            std::optional<SharedMap> before;
            if (d.exists)
                before.emplace(d.fields);
            written.push_back(Written{std::move(d), std::move(before), false});
        }
        return written[it->second];
    };
    for (const Mutation& m : writes) {
        entry(m.path);
        if (auto damage = store.damage())
            return refuse(*damage);
    }
    // A client learns nothing from a commit about a document it may not
    // read: not whether it exists (a precondition, an update of a missing
    // document), not its version.
    if (checked) {
        const auto rules = currentRules();
        StoreReader reader(store);
        for (const Written& w : written)
            if (!rules->canReadDocument(uid, w.doc, reader))
                return refuse(Error::of(Error::Code::PermissionDenied));
    }

    const Timestamp time = nextCommitTime();
    // A client that sees part of a document holds its precondition to the
    // time it got: when that part last changed.
    const auto preconditionTime = [&](const Mutation& m, const Written& w) {
        if (!checked || m.precondition.kind != Precondition::Kind::UpdateTime || w.doc.updateTime == time)
            return w.doc.updateTime;
        const auto rules = currentRules();
        StoreReader reader(store);
        return rules->visibleFields(uid, w.doc, reader) ? viewTime(w.doc) : w.doc.updateTime;
    };
    for (const Mutation& m : writes) {
        Written& w = entry(m.path);
        const bool had = w.doc.exists;
        const Timestamp baseTime = had ? preconditionTime(m, w) : Timestamp{};
        // The fields move through the write and come back as its result.
        auto out = mutations::apply(m, had ? std::optional<Map>(std::move(w.doc.fields).take()) : std::nullopt,
                                    had ? std::optional<Timestamp>(baseTime) : std::nullopt, time);
        if (out.error)
            return refuse(*out.error);
        if (m.kind == Mutation::Kind::Verify) {
            if (had)
                w.doc.fields = std::move(out.fields).value_or(Map{});
            continue;
        }
        if (!had && out.fields)
            w.doc.createTime = time;
        w.doc.exists = out.fields.has_value();
        w.doc.fields = std::move(out.fields).value_or(Map{});
        w.doc.updateTime = w.doc.exists ? time : Timestamp{};
        w.changed = had || w.doc.exists || w.before;
        if (!w.doc.exists)
            w.doc.createTime = Timestamp{};
    }
    // Merges, updates and array unions add to what is there: a document
    // the commit leaves past the bound is refused, unless it was past it
    // already and the commit adds nothing (it can still be changed and
    // cut back).
    for (const Written& w : written) {
        if (!w.changed || !w.doc.exists || mutations::entryCount(w.doc.fields) <= mutations::kMaxDocumentEntries)
            continue;
        const size_t after = mutations::entryCount(w.doc.fields, std::numeric_limits<size_t>::max());
        if (w.before && mutations::entryCount(w.before->get(), after) >= after)
            continue;
        qInfo().noquote() << "⚠️ Schreibvorgang abgewiesen: das Dokument" << w.doc.path << "hätte" << after
                          << "Einträge; Konto" << uid;
        return refuse(mutations::tooManyEntries());
    }
    if (checked) {
        std::vector<CommittedChange> changes;
        for (const Written& w : written)
            if (w.changed)
                changes.push_back(committedChange(w));
        StoreReader reader(store, &written, time);
        if (auto denied = currentRules()->authorizeCommit(uid, changes, reader))
            return refuse(*denied);
    }
    std::vector<QByteArray> encoded(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        const Written& w = written[i];
        if (!w.changed || !w.doc.exists)
            continue;
        encoded[i] = codec::encodeFields(w.doc.fields);
        if (encoded[i].size() > MaxDocumentBytes)
            return refuse(Error{Error::Code::InvalidArgument,
                                QStringLiteral("Ein Dokument darf höchstens 1 MiB groß sein.")});
    }
    if (checked)
        if (auto full = overQuota(written, encoded, uid))
            return refuse(*full);
    // Top-level documents first: those below them take the congregation
    // the commit leaves them in.
    std::vector<size_t> order(written.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return written[a].doc.path.count(QLatin1Char('/')) < written[b].doc.path.count(QLatin1Char('/'));
    });

    if (inGroup)
        store.database().exec("SAVEPOINT grouped_commit");
    keepViewTimes(*currentRules(), written, time);
    keepJoinTimes(written, time);
    for (const size_t i : order)
        if (written[i].changed)
            store.write(written[i].before ? &written[i].before->get() : nullptr, written[i].doc, &encoded[i],
                        checked ? uid : QString());
    encoded.clear();
    if (tracked)
        store.keepBatchOutcome(uid, clientId, batchId, {std::nullopt, time, digest});
    store.setLastCommitTime(time);
    if (inGroup ? !store.database().exec("RELEASE grouped_commit") : !tx->commit()) {
        if (inGroup) {
            store.database().exec("ROLLBACK TO grouped_commit");
            store.database().exec("RELEASE grouped_commit");
        }
        store.recountUsage();
        r.error = Error::of(Error::Code::Internal);
        return r;
    }
    lastCommit = time;
    r.commitTime = time;
    // Documents that were only verified are not part of the result.
    std::set<QString> verifyOnly;
    if (std::any_of(writes.begin(), writes.end(), [](const Mutation& m) { return m.kind == Mutation::Kind::Verify; })) {
        for (const Mutation& m : writes)
            verifyOnly.insert(m.path);
        for (const Mutation& m : writes)
            if (m.kind != Mutation::Kind::Verify)
                verifyOnly.erase(m.path);
    }
    // The writer gets back what it may see of the documents it wrote.
    const auto limitResult = [&] {
        if (!checked)
            return;
        const auto rules = currentRules();
        StoreReader reader(store);
        for (StoredDocument& d : r.documents)
            limitFields(*rules, uid, d, reader);
    };
    if (inGroup) {
        for (const Written& w : written)
            if (!verifyOnly.count(w.doc.path))
                r.documents.push_back(w.doc);
        grouped.push_back(GroupedCommit{0, {}, time, uid, std::move(written)});
        limitResult();
        return r;
    }
    publish(time, uid, written);
    for (Written& w : written)
        if (!verifyOnly.count(w.doc.path))
            r.documents.push_back(std::move(w.doc));
    limitResult();
    return r;
}

// Chats and events are listed whole by every member they name (her chat
// list, the calendar), and a post's comments and a chat's to-dos and shared
// files by who opens them: what one member makes of them is bounded, and so
// is what many make together (an account's chats, a congregation's events,
// each collection below a document), below what one account's listens hold.
std::optional<Error> EnginePrivate::overListedBounds(const std::vector<Written>& written, const QString& uid,
                                                     const std::function<QString(const Written&)>& churchOf)
{
    std::map<std::pair<QString, QString>, int64_t> made; // (congregation, collection) → made by uid
    std::map<QString, int64_t> listed;                   // account → chats this commit adds her to
    std::map<QString, int64_t> events;                   // congregation → events this commit makes
    std::map<QString, int64_t> below;                    // collection path → documents this commit makes
    const auto idsOf = [](const Map* fields) {
        QSet<QString> ids;
        if (!fields)
            return ids;
        const auto it = fields->find(QStringLiteral("memberIds"));
        if (it != fields->end() && it->second.isArray())
            for (const Value& id : it->second.toArray())
                if (id.isString())
                    ids.insert(id.toString());
        return ids;
    };
    for (const Written& w : written) {
        if (!w.changed || !w.doc.exists)
            continue;
        const bool created = !w.before;
        const QStringList parts = w.doc.path.split(QLatin1Char('/'));
        if (parts.size() == 2 && (parts[0] == u"groups" || parts[0] == u"events")) {
            const QString church = created ? churchOf(w) : QString();
            if (!church.isEmpty()) {
                ++made[{church, parts[0]}];
                if (parts[0] == u"events")
                    ++events[church];
            }
            if (parts[0] == u"groups") {
                const QSet<QString> before = idsOf(w.before ? &w.before->get() : nullptr);
                for (const QString& id : idsOf(&w.doc.fields.get()))
                    if (!before.contains(id))
                        ++listed[id];
            }
        } else if (created && parts.size() == 4
                   && ((parts[0] == u"posts" && parts[2] == u"comments")
                       || (parts[0] == u"groups" && (parts[2] == u"todos" || parts[2] == u"sharedFiles")))) {
            ++below[mutations::parentPath(w.doc.path)];
        }
    }
    const auto refused = [](const QString& logged, const QString& message) {
        qInfo().noquote() << "⚠️ Schreibvorgang abgewiesen:" << logged;
        return Error{Error::Code::ResourceExhausted, message};
    };
    for (const auto& [collection, adding] : below)
        if (store.countIn(collection, kMostListedBelow) + adding > kMostListedBelow)
            return refused(QStringLiteral("%1 hält schon %2 Dokumente").arg(collection).arg(kMostListedBelow),
                           QStringLiteral("Hier sind schon %1 Einträge. Lösche alte, bevor du neue anlegst.")
                               .arg(kMostListedBelow));
    for (const auto& [account, adding] : listed)
        if (store.countEqual(QStringLiteral("groups"), QStringLiteral("memberIds"), true, Value(account),
                             kMostChatsPerPerson)
                + adding
            > kMostChatsPerPerson)
            return refused(QStringLiteral("%1 ist schon in %2 Chats").arg(account).arg(kMostChatsPerPerson),
                           QStringLiteral("Ein Mitglied dieses Chats ist schon in %1 Chats. Es muss zuerst alte "
                                          "Chats verlassen.").arg(kMostChatsPerPerson));
    for (const auto& [church, adding] : events)
        if (store.countEqual(QStringLiteral("events"), QStringLiteral("churchId"), false, Value(church),
                             kMostEventsPerCongregation)
                + adding
            > kMostEventsPerCongregation)
            return refused(QStringLiteral("%1 hat schon %2 Termine").arg(church).arg(kMostEventsPerCongregation),
                           QStringLiteral("Diese Gemeinde hat schon %1 Termine. Lösche alte Termine, bevor du neue "
                                          "anlegst.").arg(kMostEventsPerCongregation));
    for (const auto& [key, count] : made) {
        const auto& [church, collection] = key;
        const bool chats = collection == u"groups";
        const int64_t most = chats ? kMostChatsPerMember : kMostEventsPerMember;
        if (store.writerCount(church, uid, collection, most) + count > most)
            return refused(QStringLiteral("%1 hat in %2 schon %3 %4 angelegt")
                               .arg(uid, church)
                               .arg(most)
                               .arg(chats ? QStringLiteral("Chats") : QStringLiteral("Termine")),
                           QStringLiteral("Du hast in dieser Gemeinde schon %1 %2 angelegt. Lösche alte %2, bevor "
                                          "du neue anlegst.")
                               .arg(most)
                               .arg(chats ? QStringLiteral("Chats") : QStringLiteral("Termine")));
    }
    return std::nullopt;
}

std::optional<Error> EnginePrivate::overQuota(const std::vector<Written>& written,
                                              const std::vector<QByteArray>& encoded, const QString& uid)
{
    int64_t quota = 0;
    int64_t perAccount = 0;
    int64_t outside = 0;
    int64_t perMember = 0;
    std::function<int64_t(const QString&)> other;
    {
        std::lock_guard lock(rulesMutex);
        quota = quotaBytes;
        perAccount = accountQuotaBytes;
        outside = outsideQuotaBytes;
        perMember = memberQuotaBytes;
        other = otherUsage;
    }
    // The congregation of a document below another one follows the other
    // as this commit leaves it.
    std::unordered_map<QString, const Written*> byPath;
    for (const Written& w : written)
        byPath.emplace(w.doc.path, &w);
    auto churchOf = [&](const Written& w) {
        const QString& path = w.doc.path;
        const int second = path.indexOf(QLatin1Char('/'), path.indexOf(QLatin1Char('/')) + 1);
        if (second >= 0 && !path.startsWith(QLatin1String("churches/"))) {
            const auto root = byPath.find(path.left(second));
            if (root != byPath.end())
                return root->second->doc.exists ? store.churchOf(root->first, root->second->doc.fields.get()) : QString();
        }
        return store.churchOf(path, w.doc.fields.get());
    };
    // A document of no congregation counts for an account (see EngineStore::chargeKeyOf).
    auto keyOf = [&](const Written& w) {
        const QString church = churchOf(w);
        return church.isEmpty() ? EngineStore::accountKeyOf(w.doc.path, uid) : church;
    };
    if (!uid.isEmpty())
        if (auto full = overListedBounds(written, uid, churchOf))
            return full;
    if (quota <= 0 && perAccount <= 0 && perMember <= 0 && outside <= 0)
        return std::nullopt;
    std::map<QString, int64_t> growth;
    // What the commit adds to the writer's own share, by congregation: the
    // documents she first wrote there (another's document she changes stays
    // in its first writer's share).
    std::map<QString, int64_t> ownGrowth;
    for (size_t i = 0; i < written.size(); ++i) {
        const Written& w = written[i];
        if (!w.changed)
            continue;
        const EngineStore::Charge before = store.charge(w.doc.path);
        if (!before.church.isEmpty())
            growth[before.church] -= before.bytes;
        const bool mine = before.church.isEmpty() || before.writer == uid;
        if (mine && !before.church.isEmpty() && !isAccountChargeKey(before.church))
            ownGrowth[before.church] -= before.bytes;
        if (w.doc.exists)
            if (const QString church = keyOf(w); !church.isEmpty()) {
                const int64_t bytes = EngineStore::chargedBytes(w.doc.path, encoded[i].size());
                growth[church] += bytes;
                if (!isAccountChargeKey(church) && (before.church == church ? mine : true))
                    ownGrowth[church] += bytes;
            }
    }
    if (perMember > 0 && !uid.isEmpty())
        for (const auto& [church, grown] : ownGrowth)
            if (grown > 0 && store.writerUsage(church, uid) + grown > perMember) {
                qInfo().noquote() << "⚠️ Schreibvorgang abgewiesen: Anteil des Mitglieds" << uid << "in" << church
                                  << "voll";
                return Error{Error::Code::ResourceExhausted,
                             QStringLiteral("Dein Anteil am Speicherplatz der Gemeinde ist voll. Lösche alte "
                                            "Nachrichten oder Einträge.")};
            }
    if (outside > 0) {
        int64_t grown = 0;
        for (const auto& [key, bytes] : growth)
            if (isAccountChargeKey(key))
                grown += bytes;
        const QString all = outsideChargeKey();
        if (grown > 0 && store.usage(all) + (other ? other(all) : 0) + grown > outside) {
            qInfo().noquote() << "⚠️ Schreibvorgang abgewiesen: der Platz für Konten ohne Gemeinde ist voll";
            return Error{Error::Code::ResourceExhausted, outsideFullMessage()};
        }
    }
    for (const auto& [church, grown] : growth) {
        const bool account = isAccountChargeKey(church);
        const int64_t limit = account ? perAccount : quota;
        if (grown <= 0 || limit <= 0)
            continue;
        const int64_t used = store.usage(church) + (other ? other(church) : 0);
        if (account && used + grown > limit) {
            qInfo().noquote() << "⚠️ Schreibvorgang abgewiesen: Speicherplatz des Kontos" << church.section(QLatin1Char('/'), 1)
                              << "voll";
            return Error{Error::Code::ResourceExhausted,
                         QStringLiteral("Der Speicherplatz deines Kontos ist voll. Lösche alte Einträge oder tritt "
                                        "einer Gemeinde bei.")};
        }
        if (used + grown > limit) {
            qInfo().noquote() << "⚠️ Schreibvorgang abgewiesen: Speicherplatz der Gemeinde" << church << "voll";
            return Error{Error::Code::ResourceExhausted,
                         QStringLiteral("Der Speicherplatz der Gemeinde ist voll. Lösche alte Dateien oder bitte "
                                        "die Verwaltung der Dienste, mehr Platz einzurichten.")};
        }
    }
    return std::nullopt;
}

void EnginePrivate::commitInGroup(uint64_t connectionId, ClientMessage m)
{
    if (storeError)
        return handle(connectionId, std::move(m));
    if (!group) {
        group.emplace(store.database());
        groupOpened = std::chrono::steady_clock::now();
        // Ends the group after what is queued now, or later (endGroupWhenIdle).
        enqueue([this, number = ++groupNumber] { endGroupWhenIdle(number); }, Qt::QueuedConnection, true);
    }
    const size_t before = grouped.size();
    const CommitResult r = commit(m.writes, m.uid, m.clientId, m.batchId, true);
    ServerMessage reply;
    reply.type = ServerMessage::Type::CommitResult;
    reply.requestId = m.requestId;
    reply.error = r.error;
    reply.commitTime = r.commitTime;
    reply.documents = r.documents;
    if (grouped.size() == before) // refused, or nothing written: no snapshots to publish
        grouped.push_back(GroupedCommit{});
    grouped.back().connectionId = connectionId;
    grouped.back().reply = std::move(reply);
}

void EnginePrivate::endGroupWhenIdle(uint64_t number)
{
    if (!group || number != groupNumber)
        return; // ended already (something else came first)
    bool turnQueued = false;
    {
        std::lock_guard lock(inbox.mutex);
        turnQueued = inbox.roundQueued;
    }
    if (turnQueued && grouped.size() < kGroupCommits
        && std::chrono::steady_clock::now() - groupOpened < kGroupTime) {
        // Again after the turn queued now: its commit joins this group.
        enqueue([this, number] { endGroupWhenIdle(number); }, Qt::QueuedConnection, true);
        return;
    }
    flushGroup();
}

void EnginePrivate::flushGroup()
{
    if (!group)
        return;
    const bool stored = group->commit();
    group.reset();
    if (!stored)
        store.recountUsage();
    auto commits = std::exchange(grouped, {});
    if (stored) {
        // Listeners get one snapshot for the whole group, holding the last
        // state of every document it changed; the feed sees every commit.
        std::vector<Written> last;
        std::unordered_map<QString, size_t> slot;
        for (const GroupedCommit& c : commits)
            mergeWritten(last, slot, c.written);
        publishToTargets(last);
        for (const GroupedCommit& c : commits)
            if (!c.written.empty())
                publishToFeed(c.commitTime, c.uid, c.written);
    }
    for (GroupedCommit& c : commits) {
        if (!stored && !c.reply.error) {
            c.reply.error = Error::of(Error::Code::Internal);
            c.reply.documents.clear();
        }
        send(c.connectionId, std::move(c.reply));
    }
}

void EnginePrivate::fillTargetChanges(Target& target, const std::vector<const StoredDocument*>& changed,
                                      ServerMessage& out, Rules& rules, const DocumentReader& reader)
{
    if (!target.isQuery) {
        for (const StoredDocument* d : changed)
            (d->exists ? out.documents : out.removed).push_back(*d);
        return;
    }
    if (!target.querySpec.limit) {
        for (const StoredDocument* d : changed) {
            const bool inNow = d->exists && query::matches(target.querySpec, d->fields)
                && query::afterCursor(target.querySpec, query::orderId(target.querySpec, d->path), d->fields);
            if (inNow) {
                target.members[d->path] = d->updateTime;
                out.documents.push_back(*d);
            } else if (target.members.erase(d->path)) {
                out.removed.push_back(*d);
            }
        }
        return;
    }
    // With a limit, documents outside the change may enter or leave; the
    // query runs again over what the account may read.
    std::vector<StoredDocument> now = readableQuery(store, rules, target.uid, target.querySpec, reader);
    if (store.damage())
        return; // logged by the store; the target keeps what it has
    std::unordered_map<QString, Timestamp> next;
    for (StoredDocument& d : now) {
        next.emplace(d.path, d.updateTime);
        auto it = target.members.find(d.path);
        const bool named = std::any_of(changed.begin(), changed.end(),
                                       [&](const StoredDocument* c) { return c->path == d.path; });
        if (it == target.members.end() || it->second != d.updateTime || named)
            out.documents.push_back(std::move(d));
    }
    // A document that left the account's reach leaves as if deleted.
    for (const auto& [path, version] : target.members) {
        if (next.count(path))
            continue;
        StoredDocument d = store.read(path);
        if (!d.exists || store.damage() || !rules.canReadDocument(target.uid, d, reader))
            d = StoredDocument{path, false, {}, {}, {}};
        out.removed.push_back(std::move(d));
    }
    target.members = std::move(next);
}

void EnginePrivate::publish(const Timestamp& commitTime, const QString& uid, const std::vector<Written>& written)
{
    publishToTargets(written);
    publishToFeed(commitTime, uid, written);
}

void EnginePrivate::publishToTargets(const std::vector<Written>& written, const TargetRef* only)
{
    if (!only) {
        boundLog();
        ++published;
        if (!listenSnapshots.empty()) {
            std::vector<Written>& kept = recent.emplace_back(published, std::vector<Written>{}).second;
            for (const Written& w : written)
                if (w.changed)
                    kept.push_back(w);
        }
    }
    std::map<TargetRef, std::vector<const StoredDocument*>> affected;
    std::deque<StoredDocument> hidden; // stand-ins and limited copies of documents sent to a target
    std::unordered_map<const StoredDocument*, const Written*> writtenOf;
    for (const Written& w : written) {
        if (!w.changed)
            continue;
        writtenOf.emplace(&w.doc, &w);
        auto keys = query::watchKeysOf(w.doc.path);
        keys.push_back(w.doc.path);
        for (const QString& key : keys) {
            auto it = watchers.find(key);
            if (it == watchers.end())
                continue;
            for (const TargetRef& ref : it->second)
                if (!only || ref == *only)
                    affected[ref].push_back(&w.doc);
        }
    }
    const auto rules = currentRules();
    StoreReader reader(store);
    // An account that joins or leaves a congregation may see more or less of
    // its document: its listens of it get the document again as it now sees it.
    std::set<std::pair<TargetRef, const StoredDocument*>> resent;
    for (const Written& w : written) {
        const QStringList s = w.doc.path.split(QLatin1Char('/'));
        if (!w.changed || s.size() != 2 || s[0] != u"profiles")
            continue;
        const auto churchIn = [](const Map* fields) -> QString {
            if (!fields)
                return {};
            const auto it = fields->find(QStringLiteral("churchId"));
            return it != fields->end() && it->second.isString() ? it->second.toString() : QString();
        };
        const QString before = churchIn(w.before ? &w.before->get() : nullptr);
        const QString after = churchIn(w.doc.exists ? &w.doc.fields.get() : nullptr);
        if (before == after)
            continue;
        for (const QString& church : {before, after}) {
            if (church.isEmpty() || church.contains(QLatin1Char('/')))
                continue;
            const QString path = QStringLiteral("churches/") + church;
            const StoredDocument* doc = nullptr;
            for (const QString& key : {path, QStringLiteral("churches")}) {
                auto it = watchers.find(key);
                if (it == watchers.end())
                    continue;
                for (const TargetRef& ref : it->second) {
                    if ((only && ref != *only) || connections[ref.first].targets[ref.second].uid != s[1])
                        continue;
                    if (!doc) {
                        hidden.push_back(store.read(path));
                        doc = &hidden.back();
                    }
                    if (!doc->exists || store.damage())
                        continue;
                    auto& docs = affected[ref];
                    if (std::find_if(docs.begin(), docs.end(), [&](const StoredDocument* d) { return d->path == path; })
                        == docs.end())
                        docs.push_back(doc);
                    resent.emplace(ref, doc);
                }
            }
        }
    }
    std::vector<TargetRef> revoked;
    for (auto& [ref, docs] : affected) {
        Target& target = connections[ref.first].targets[ref.second];
        // A query its account may no longer ask (it left the congregation
        // or chat the query names) ends here: it tells nothing more, not
        // even which of those documents change.
        if (target.isQuery && rules->authorizeRead(target.uid, {}, &target.querySpec, reader)) {
            ServerMessage end;
            end.type = ServerMessage::Type::ListenError;
            end.requestId = ref.second;
            end.error = Error::of(Error::Code::PermissionDenied);
            send(ref.first, std::move(end));
            revoked.push_back(ref);
            continue;
        }
        // A document the account may not read is not sent; for a query it
        // counts as leaving the target. Of one it may read, it gets the
        // fields it may see, and nothing when none of those changed.
        for (const StoredDocument*& d : docs) {
            if (!d->exists)
                continue;
            if (!rules->canReadDocument(target.uid, *d, reader)) {
                if (target.isQuery && target.members.count(d->path)) {
                    hidden.push_back(StoredDocument{d->path, false, {}, {}, {}});
                    d = &hidden.back();
                } else {
                    d = nullptr;
                }
                continue;
            }
            auto visible = rules->visibleFields(target.uid, *d, reader);
            if (!visible)
                continue;
            const auto w = writtenOf.find(d);
            if (w != writtenOf.end() && w->second->before && !resent.count({ref, d})) {
                const StoredDocument was{d->path, true, w->second->before->get(), {}, {}};
                if (rules->canReadDocument(target.uid, was, reader)
                    && rules->visibleFields(target.uid, was, reader).value_or(was.fields.get()) == *visible) {
                    d = nullptr;
                    continue;
                }
            }
            StoredDocument limited = *d;
            limited.fields = std::move(*visible);
            limited.updateTime = viewTime(limited);
            hidden.push_back(std::move(limited));
            d = &hidden.back();
        }
        std::erase(docs, nullptr);
        if (docs.empty())
            continue;
        ServerMessage msg;
        msg.type = ServerMessage::Type::Snapshot;
        msg.requestId = ref.second;
        const auto held = int64_t(target.members.size());
        fillTargetChanges(target, docs, msg, *rules, reader);
        countListened(target.uid, int64_t(target.members.size()) - held);
        if (!msg.documents.empty() || !msg.removed.empty())
            sendChange(ref, std::move(msg));
    }
    for (const TargetRef& ref : revoked)
        unlisten(ref.first, ref.second);
}

void EnginePrivate::publishToFeed(const Timestamp& commitTime, const QString& uid, const std::vector<Written>& written)
{
    if (subscriptions.empty())
        return;
    auto event = std::make_shared<CommitEvent>();
    event->commitTime = commitTime;
    event->uid = uid;
    for (const Written& w : written)
        if (w.changed)
            event->changes.push_back(committedChange(w));
    for (const auto& [id, sub] : subscriptions) {
        if (!sub.context)
            continue;
        QMetaObject::invokeMethod(
            sub.context.data(),
            [observer = sub.observer, alive = sub.alive, event] {
                if (*alive)
                    observer(*event);
            },
            Qt::QueuedConnection);
    }
}

Engine::Engine(Options options) : d(std::make_unique<EnginePrivate>())
{
    d->clock = std::move(options.clock);
    d->maxWaitingBytes = options.maxWaitingBytesPerAccount;
    QString file = QStringLiteral(":memory:");
    if (!options.dataFolder.isEmpty()) {
        QDir().mkpath(options.dataFolder);
        file = QDir(options.dataFolder).filePath(QStringLiteral("documents.sqlite"));
    }
    if (d->store.open(file)) {
        d->lastCommit = d->store.lastCommitTime();
    } else {
        qWarning().noquote() << "🔥 Dokumentdatenbank konnte nicht geöffnet werden:" << file;
        d->storeError = Error{Error::Code::Unavailable,
                              QStringLiteral("Die Datenbank konnte nicht geöffnet werden.")};
    }
    d->whileReading = std::move(options.whileReading);
    d->maxLogPagesWhileReading = options.maxLogPagesWhileReading;
    // A store in memory has no second connection: the engine reads itself.
    if (!options.dataFolder.isEmpty() && !d->storeError) {
        for (int i = 0; i < options.readers; ++i) {
            auto reader = std::make_unique<EnginePrivate::Reader>();
            if (!reader->store.openReader(file)) {
                qWarning().noquote() << "⚠️ Lesende Verbindung zur Dokumentdatenbank nicht geöffnet:" << file;
                break;
            }
            reader->worker = new QObject;
            reader->worker->moveToThread(&reader->thread);
            reader->thread.setObjectName(QStringLiteral("docdb-reader-%1").arg(i + 1));
            reader->thread.start();
            d->readers.push_back(std::move(reader));
        }
        d->inbox.freeReaders = d->readers.size();
    }
    d->worker = new QObject;
    d->worker->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    d->thread.setObjectName(QStringLiteral("docdb-engine"));
    d->thread.start();
    if (!options.dataFolder.isEmpty() && !d->storeError) {
        d->post([p = d.get()] {
            auto* timer = new QTimer(p->worker);
            QObject::connect(timer, &QTimer::timeout, p->worker, [p] {
                std::lock_guard lock(p->mutex);
                p->flushGroup();
                p->store.checkpoint();
            });
            timer->start(CheckpointIntervalMs);
        });
    }
}

Engine::~Engine()
{
    // No read starts any more; those running stop where they are.
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    {
        std::lock_guard lock(d->inbox.mutex);
        for (auto& [connectionId, read] : d->inbox.reading)
            read.cancel->store(true);
    }
    for (auto& reader : d->readers)
        reader->thread.quit();
    for (auto& reader : d->readers)
        reader->thread.wait();
    d->post([p = d.get()] {
        p->connections.clear();
        p->watchers.clear();
        p->subscriptions.clear();
    });
    d->thread.quit();
    d->thread.wait();
    for (auto& reader : d->readers)
        delete std::exchange(reader->worker, nullptr);
}

void Engine::setRules(std::shared_ptr<Rules> rules)
{
    std::lock_guard lock(d->rulesMutex);
    d->rules = rules ? std::move(rules) : std::make_shared<Rules>();
}

void Engine::setChurchQuota(int64_t quotaBytes, std::function<int64_t(const QString& church)> otherUsage)
{
    std::lock_guard lock(d->rulesMutex);
    d->quotaBytes = quotaBytes;
    d->otherUsage = std::move(otherUsage);
}

void Engine::setAccountQuota(int64_t quotaBytes, int64_t outsideBytes)
{
    std::lock_guard lock(d->rulesMutex);
    d->accountQuotaBytes = quotaBytes;
    d->outsideQuotaBytes = outsideBytes;
}

void Engine::setListenBounds(int64_t perAccount, int64_t total)
{
    d->listenedPerAccountBound = perAccount;
    d->listenedTotalBound = total;
}

void Engine::setMemberQuota(int64_t quotaBytes)
{
    std::lock_guard lock(d->rulesMutex);
    d->memberQuotaBytes = quotaBytes;
}

int64_t Engine::churchDocumentBytes(const QString& church) const
{
    return d->store.usage(church);
}

int Engine::subscribeCommits(QObject* context, std::function<void(const CommitEvent&)> observer)
{
    const int id = d->nextSubscription++;
    d->post([p = d.get(), id, ctx = QPointer<QObject>(context), observer = std::move(observer)] {
        p->subscriptions[id] = Subscription{ctx, observer, std::make_shared<std::atomic<bool>>(true)};
    });
    return id;
}

void Engine::unsubscribeCommits(int subscriptionId)
{
    // Stops deliveries already queued too, when called on the context's thread.
    auto stop = [p = d.get(), subscriptionId] {
        auto it = p->subscriptions.find(subscriptionId);
        if (it != p->subscriptions.end()) {
            *it->second.alive = false;
            p->subscriptions.erase(it);
        }
    };
    if (QThread::currentThread() == &d->thread)
        stop();
    else
        d->wait(stop);
}

void Engine::applyCommit(std::vector<Mutation> writes, const QString& uid, QObject* context,
                         std::function<void(const CommitResult&)> completion)
{
    d->post([p = d.get(), writes = std::move(writes), uid, ctx = QPointer<QObject>(context),
             completion = std::move(completion)] {
        CommitResult r = p->commit(writes, uid, {}, 0, false, false);
        if (ctx && completion)
            QMetaObject::invokeMethod(ctx.data(), [completion, r] { completion(r); }, Qt::QueuedConnection);
    });
}

CommitResult Engine::applyCommitAndWait(std::vector<Mutation> writes, const QString& uid)
{
    CommitResult r;
    d->call([&] { r = d->commit(writes, uid, {}, 0, false, false); });
    return r;
}

StoredDocument Engine::readDocumentAndWait(const QString& path)
{
    StoredDocument doc{path, false, {}, {}, {}};
    if (mutations::pathError(path, true))
        return doc;
    d->call([&] {
        if (!d->storeError)
            doc = d->store.read(path);
    });
    return doc;
}

std::vector<StoredDocument> Engine::runQueryAndWait(const QuerySpec& querySpec)
{
    std::vector<StoredDocument> out;
    if (query::validate(querySpec))
        return out;
    d->call([&] {
        if (!d->storeError)
            out = d->store.query(querySpec);
    });
    return out;
}

std::vector<QString> Engine::pathsBelowAndWait(const QString& documentPath, int limit)
{
    std::vector<QString> out;
    if (mutations::pathError(documentPath, true) || limit <= 0)
        return out;
    d->call([&] {
        if (!d->storeError)
            out = d->store.pathsBelow(documentPath, limit);
    });
    return out;
}

std::vector<QString> Engine::collectionsBelowAndWait(const QString& collectionPath)
{
    std::vector<QString> out;
    d->call([&] {
        if (!d->storeError)
            out = d->store.collectionsBelow(collectionPath);
    });
    return out;
}

void Engine::betweenCommitsAndWait(const std::function<void(const DocumentReader&)>& act)
{
    d->call([&] {
        if (d->storeError)
            return;
        const StoreReader reader(d->store);
        act(reader);
    });
}

std::pair<int, int> Engine::checkpointAndWait()
{
    std::pair<int, int> frames{-1, -1};
    d->call([&] {
        if (!d->storeError)
            frames = d->store.checkpoint();
    });
    return frames;
}

uint64_t Engine::openConnection(Sink sink)
{
    const uint64_t id = d->nextConnection++;
    {
        std::lock_guard lock(d->inbox.mutex);
        d->inbox.opened.emplace(id, std::move(sink));
    }
    d->post([p = d.get()] {
        std::lock_guard lock(p->inbox.mutex);
        p->adoptOpened();
    });
    return id;
}

void Engine::setBackedUp(uint64_t connectionId, bool backedUp)
{
    holdChanges(connectionId, backedUp, backedUp);
}

void Engine::holdChanges(uint64_t connectionId, bool large, bool small)
{
    // Holding back joins the open commit group; what was held goes out as
    // stored, so the group ends first.
    d->enqueue([p = d.get(), connectionId, large, small] { p->holdChanges(connectionId, large, small); },
               Qt::QueuedConnection, large && small);
}

void Engine::closeConnection(uint64_t connectionId)
{
    {
        // Closed before the engine knew it: it never will. What it asked
        // answers nobody now; its commits are still applied.
        std::lock_guard lock(d->inbox.mutex);
        d->inbox.opened.erase(connectionId);
        d->dropWaiting(connectionId);
        // A read of it on a reader stops where it is.
        if (const auto read = d->inbox.reading.find(connectionId); read != d->inbox.reading.end())
            read->second.cancel->store(true);
    }
    d->post([p = d.get(), connectionId] {
        auto it = p->connections.find(connectionId);
        if (it == p->connections.end())
            return;
        std::vector<uint64_t> targets;
        for (const auto& [id, t] : it->second.targets)
            targets.push_back(id);
        for (uint64_t t : targets)
            p->unlisten(connectionId, t);
        p->connections.erase(connectionId);
    });
}

bool Engine::receive(uint64_t connectionId, ClientMessage message, qint64 bytes)
{
    return d->receive(connectionId, std::move(message), bytes);
}

bool EnginePrivate::receive(uint64_t connectionId, ClientMessage m, qint64 bytes)
{
    {
        std::lock_guard lock(inbox.mutex);
        auto [it, fresh] = inbox.queues.try_emplace(connectionId);
        Queue& queue = it->second;
        if (fresh)
            queue.account = m.uid.isEmpty() ? QStringLiteral("#%1").arg(connectionId) : m.uid;
        qint64& waiting = inbox.bytes[queue.account];
        if (bytes > 0 && waiting + bytes > maxWaitingBytes) {
            if (queue.messages.empty())
                inbox.queues.erase(it);
            if (waiting == 0)
                inbox.bytes.erase(queue.account);
            return false;
        }
        waiting += bytes;
        queue.messages.push_back(Waiting{++inbox.received, std::move(m), bytes});
        if (queue.messages.size() == 1)
            enterTurn(connectionId, queue);
        if (std::exchange(inbox.roundQueued, true))
            return true;
    }
    // Commits of a round join the open group; anything else ends it first.
    enqueue([this] { serveRound(); }, Qt::QueuedConnection, true);
    return true;
}

void EnginePrivate::adoptOpened()
{
    for (auto& [connectionId, sink] : inbox.opened)
        connections[connectionId].sink = std::move(sink);
    inbox.opened.clear();
}

void EnginePrivate::rerank(const QString& account)
{
    const auto it = inbox.turns.find(account);
    if (it == inbox.turns.end())
        return;
    Turns& turns = it->second;
    const uint64_t first = turns.connections.begin()->first;
    inbox.order.erase(Ranked{turns.rank, first, account});
    turns.rank = rankOf(account);
    inbox.order.insert(Ranked{turns.rank, first, account});
}

void EnginePrivate::enterTurn(uint64_t connectionId, Queue& queue)
{
    queue.turn = ++inbox.lastTurn;
    auto [it, fresh] = inbox.turns.try_emplace(queue.account);
    Turns& turns = it->second;
    turns.connections.emplace(queue.turn, connectionId);
    if (fresh) {
        // Its newest turn is its first only when it had none before.
        turns.rank = rankOf(queue.account);
        inbox.order.insert(Ranked{turns.rank, queue.turn, queue.account});
    }
}

void EnginePrivate::leaveTurn(uint64_t connectionId, Queue& queue)
{
    const auto it = inbox.turns.find(queue.account);
    if (it == inbox.turns.end() || !queue.turn)
        return;
    Turns& turns = it->second;
    const uint64_t first = turns.connections.begin()->first;
    turns.connections.erase({std::exchange(queue.turn, 0), connectionId});
    if (!turns.connections.empty() && turns.connections.begin()->first == first)
        return;
    inbox.order.erase(Ranked{turns.rank, first, queue.account});
    if (turns.connections.empty())
        inbox.turns.erase(it);
    else
        inbox.order.insert(Ranked{turns.rank, turns.connections.begin()->first, queue.account});
}

std::optional<uint64_t> EnginePrivate::nextTurn(uint64_t mark) const
{
    // The least used account's first connection in turn order whose first
    // message may be served now. Accounts of the same rank go by their
    // turns: once one is found, only those whose first turn comes before it
    // may still hold an earlier one.
    std::optional<std::pair<uint64_t, uint64_t>> chosen; // turn, connection
    std::optional<double> chosenRank;
    for (const Ranked& ranked : inbox.order) {
        if (chosenRank && (ranked.rank != *chosenRank || ranked.firstTurn >= chosen->first))
            break;
        for (const auto& [turn, connectionId] : inbox.turns.find(ranked.account)->second.connections) {
            if (chosen && turn >= chosen->first)
                break;
            const Queue& queue = inbox.queues.find(connectionId)->second;
            if (queue.messages.front().number > mark || !servable(connectionId, queue))
                continue;
            chosen.emplace(turn, connectionId);
            chosenRank = ranked.rank;
            break;
        }
    }
    if (!chosen)
        return std::nullopt;
    return chosen->second;
}

std::optional<EnginePrivate::Taken> EnginePrivate::takeNext(uint64_t mark)
{
    adoptOpened();
    const std::optional<uint64_t> next = nextTurn(mark);
    if (!next)
        return std::nullopt;
    const uint64_t connectionId = *next;
    auto it = inbox.queues.find(connectionId);
    Queue& queue = it->second;
    leaveTurn(connectionId, queue);
    Waiting& w = queue.messages.front();
    if (w.bytes > 0) {
        auto bytes = inbox.bytes.find(queue.account);
        if (bytes != inbox.bytes.end() && (bytes->second -= w.bytes) <= 0)
            inbox.bytes.erase(bytes);
    }
    Taken taken{connectionId, std::move(w.message), queue.account, {}};
    const uint64_t number = w.number;
    queue.messages.pop_front();
    if (onReader(taken.message)) {
        taken.cancel = std::make_shared<std::atomic<bool>>(false);
        inbox.reading.emplace(connectionId, Inbox::InFlight{taken.cancel, number});
        ++inbox.readingAccounts[taken.account];
        --inbox.freeReaders;
    }
    // The account's other connections come first next time.
    if (queue.messages.empty())
        inbox.queues.erase(it);
    else
        enterTurn(connectionId, queue);
    return taken;
}

void EnginePrivate::recordUsage(const QString& account, double seconds)
{
    const auto now = std::chrono::steady_clock::now();
    auto& u = inbox.usage[account];
    u.seconds = faded(u, now) + seconds;
    u.at = now;
    rerank(account);
    // Accounts whose time has faded away are forgotten.
    if (inbox.usage.size() > 4096) {
        std::vector<QString> forgotten;
        for (const auto& [name, usage] : inbox.usage)
            if (faded(usage, now) < 1e-4)
                forgotten.push_back(name);
        for (const QString& name : forgotten) {
            inbox.usage.erase(name);
            rerank(name);
        }
    }
}

void EnginePrivate::dropWaiting(uint64_t connectionId)
{
    auto it = inbox.queues.find(connectionId);
    if (it == inbox.queues.end())
        return;
    Queue& queue = it->second;
    qint64 dropped = 0;
    std::erase_if(queue.messages, [&](const Waiting& w) {
        if (w.message.type == ClientMessage::Type::Commit)
            return false;
        dropped += w.bytes;
        return true;
    });
    if (dropped > 0) {
        auto bytes = inbox.bytes.find(queue.account);
        if (bytes != inbox.bytes.end() && (bytes->second -= dropped) <= 0)
            inbox.bytes.erase(bytes);
    }
    // The connection's place in the turns goes with its last message.
    if (queue.messages.empty()) {
        leaveTurn(connectionId, queue);
        inbox.queues.erase(it);
    }
}

void EnginePrivate::serveRound()
{
    std::optional<Taken> taken;
    bool again = false;
    {
        std::lock_guard lock(inbox.mutex);
        taken = takeNext(std::numeric_limits<uint64_t>::max());
        // Messages that wait for a reader, or for their connection's read,
        // get a turn once a read is done.
        again = inbox.roundQueued = anyServable();
    }
    // The next turn waits behind whatever else was queued meanwhile.
    if (again)
        enqueue([this] { serveRound(); }, Qt::QueuedConnection, true);
    if (taken)
        serveTaken(std::move(*taken));
}

void EnginePrivate::serveUpTo(uint64_t mark)
{
    for (;;) {
        std::optional<Taken> taken;
        {
            std::lock_guard lock(inbox.mutex);
            // A turn still queued finds nothing, or what came later.
            taken = takeNext(mark);
        }
        if (!taken)
            return;
        serveTaken(std::move(*taken));
    }
}

void EnginePrivate::serveTaken(Taken taken)
{
    if (taken.cancel)
        return startRead(std::move(taken));
    const auto start = std::chrono::steady_clock::now();
    dispatch(taken.connectionId, std::move(taken.message));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(inbox.mutex);
    recordUsage(taken.account, seconds);
}

void EnginePrivate::startRead(Taken taken)
{
    auto read = std::make_shared<Read>();
    read->connectionId = taken.connectionId;
    read->account = std::move(taken.account);
    read->cancel = std::move(taken.cancel);
    read->message = std::move(taken.message);
    const auto reader = std::find_if(readers.begin(), readers.end(), [](const auto& r) { return !r->busy; });
    if (stopping || !connections.count(read->connectionId) || reader == readers.end()) {
        // Nobody to answer (or the engine stops): the read is dropped.
        Q_ASSERT(stopping || reader != readers.end());
        releaseRead(*read);
        return;
    }
    // The connection's commits before it are on disk, and in its snapshot.
    flushGroup();
    if (!(*reader)->store.beginSnapshot()) {
        // Read here, as without readers.
        qWarning().noquote() << "⚠️ Lesende Verbindung ohne Schnappschuss:" << (*reader)->store.database().lastError();
        releaseRead(*read);
        return handle(read->connectionId, std::move(read->message));
    }
    read->sink = connections[read->connectionId].sink;
    read->reader = reader->get();
    read->reader->busy = true;
    read->version = published;
    if (read->message.type == ClientMessage::Type::Listen)
        listenSnapshots.insert(read->version);
    QMetaObject::invokeMethod(read->reader->worker, [this, read] { runRead(read); }, Qt::QueuedConnection);
}

void EnginePrivate::runRead(const std::shared_ptr<Read>& read)
{
    const auto start = std::chrono::steady_clock::now();
    EngineStore& from = read->reader->store;
    from.setStop(read->cancel.get());
    const ClientMessage& m = read->message;
    bool met = false;
    const std::function<void()> meet = [&] {
        if (whileReading && !std::exchange(met, true))
            whileReading(m.uid);
    };
    if (m.type == ClientMessage::Type::RunQuery) {
        if (auto e = query::validate(*m.query))
            read->error = e;
        else
            read->error = checkedQuery(from, m.uid, *m.query, read->documents, meet);
    } else {
        read->error = readListen(from, m, read->target, read->documents, meet);
    }
    meet();
    from.endSnapshot();
    from.setStop(nullptr);
    // The answer is handed on here. A listen's first snapshot goes out
    // before it is registered: its changes come after it, and none of the
    // listen it replaces.
    ServerMessage reply;
    reply.requestId = m.requestId;
    std::vector<std::pair<QString, Timestamp>> members;
    bool answer = !read->cancel->load();
    if (m.type == ClientMessage::Type::RunQuery) {
        reply.type = ServerMessage::Type::QueryResult;
        if (read->error)
            reply.error = read->error;
        else
            reply.documents = std::move(read->documents);
    } else {
        {
            std::lock_guard lock(mutex);
            answer = admitListen(*read);
        }
        if (read->error) {
            reply.type = ServerMessage::Type::ListenError;
            reply.error = read->error;
        } else {
            reply.type = ServerMessage::Type::Snapshot;
            reply.reset = true;
            // What the target holds is noted after the listing went out.
            members.reserve(read->documents.size());
            for (const StoredDocument& d : read->documents)
                members.emplace_back(d.path, d.updateTime);
            reply.documents = std::move(read->documents);
        }
    }
    if (answer && read->sink)
        read->sink(std::move(reply));
    if (!members.empty()) {
        Target& target = read->target;
        target.members.reserve(members.size());
        for (auto& [path, version] : members)
            target.members.emplace(std::move(path), version);
        members = {};
    }
    read->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    enqueue([this, read] { finishRead(read); }, Qt::QueuedConnection, true);
}

bool EnginePrivate::admitListen(Read& read)
{
    if (read.cancel->load() || !connections.count(read.connectionId))
        return false;
    const ClientMessage& m = read.message;
    // A listen given again under its id replaces the first.
    unlisten(read.connectionId, m.requestId);
    if (read.error)
        return true;
    const auto adding = int64_t(read.documents.size());
    if (!m.uid.isEmpty()) {
        if (!roomToListen(m.uid, adding, read.reader->store)) {
            qInfo().noquote() << "⚠️ Beobachtung abgewiesen: Konto" << m.uid << "hält schon"
                              << (listened.count(m.uid) ? listened.at(m.uid) : 0) << "Dokumente, alle zusammen" << listenedTotal;
            read.error = tooManyListened();
            return true;
        }
    }
    countListened(m.uid, adding);
    read.admitted = adding;
    return true;
}

void EnginePrivate::finishRead(const std::shared_ptr<Read>& read)
{
    read->reader->busy = false;
    releaseRead(*read);
    const ClientMessage& m = read->message;
    const bool listen = m.type == ClientMessage::Type::Listen;
    if (listen)
        listenSnapshots.erase(listenSnapshots.find(read->version));
    // A listen sent is registered, with what was published since its
    // snapshot; one of a connection closed meanwhile gives its place back.
    if (listen && read->admitted) {
        const auto conn = connections.find(read->connectionId);
        if (read->cancel->load() || conn == connections.end()) {
            countListened(m.uid, -*read->admitted);
        } else {
            Target& target = conn->second.targets[m.requestId];
            target = std::move(read->target);
            watchers[watchKey(target)].insert({read->connectionId, m.requestId});
            replaySince(read->version, {read->connectionId, m.requestId});
        }
    }
    trimRecent();
    copyLogWhenIdle();
}

void EnginePrivate::releaseRead(const Read& read)
{
    bool round = false;
    {
        std::lock_guard lock(inbox.mutex);
        ++inbox.freeReaders;
        inbox.reading.erase(read.connectionId);
        if (--inbox.readingAccounts[read.account] <= 0)
            inbox.readingAccounts.erase(read.account);
        recordUsage(read.account, read.seconds);
        ++inbox.readsDone;
        if (!inbox.roundQueued && anyServable())
            round = inbox.roundQueued = true;
    }
    readDone.notify_all();
    if (round)
        enqueue([this] { serveRound(); }, Qt::QueuedConnection, true);
}

void EnginePrivate::boundLog()
{
    if (readers.empty() || store.logPages() <= maxLogPagesWhileReading)
        return;
    {
        std::lock_guard lock(inbox.mutex);
        if (inbox.holdReads)
            return;
        inbox.holdReads = true;
        qInfo().noquote() << "⚠️ Protokoll der Dokumentdatenbank hat" << store.logPages()
                          << "Seiten: neue Lesevorgänge warten, bis es übertragen ist";
    }
    copyLogWhenIdle();
}

void EnginePrivate::copyLogWhenIdle()
{
    {
        std::lock_guard lock(inbox.mutex);
        if (!inbox.holdReads || inbox.freeReaders < readers.size())
            return;
        inbox.holdReads = false;
    }
    // With a group open the log cannot be copied; its end copies it.
    if (!group)
        store.checkpoint();
    else
        enqueue([this] { store.checkpoint(); }, Qt::QueuedConnection);
    bool round = false;
    {
        std::lock_guard lock(inbox.mutex);
        if (!inbox.roundQueued && anyServable())
            round = inbox.roundQueued = true;
    }
    if (round)
        enqueue([this] { serveRound(); }, Qt::QueuedConnection, true);
}

void EnginePrivate::trimRecent()
{
    while (!recent.empty() && (listenSnapshots.empty() || recent.front().first <= *listenSnapshots.begin()))
        recent.pop_front();
}

void EnginePrivate::dispatch(uint64_t connectionId, ClientMessage m)
{
    // A commit received is applied even when its connection has closed
    // since (its client sends it again, and the batch is applied once);
    // anything else would answer nobody.
    if (m.type == ClientMessage::Type::Commit)
        return commitInGroup(connectionId, std::move(m));
    if (!connections.count(connectionId))
        return;
    flushGroup();
    handle(connectionId, std::move(m));
}

} // namespace docdb
