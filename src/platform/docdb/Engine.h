#pragma once

// The server side of the document database: documents in SQLite (WAL), on a
// thread of its own. Clients reach it through a Transport; the host may also
// apply commits directly and follow the feed of committed changes.

#include "platform/docdb/Protocol.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace docdb {

// One document changed by a commit.
struct CommittedChange {
    QString path;
    std::optional<Map> before; // empty: did not exist
    std::optional<Map> after;  // empty: deleted
};

// The documents a rule may look at besides the one it decides on. Reads are
// cheap and repeated reads of one path are served once. A document comes as
// its fields, lent, not copied: they stay as they are for as long as the
// reader lives (one engine reader serves every rule call of a publication,
// for all its listeners).
class DocumentReader {
public:
    virtual ~DocumentReader() = default;
    // The document as it is stored now (for a commit: before it), null when missing.
    virtual const Map* stored(const QString& path) const = 0;
    // The document as it will be once the commit under check is applied
    // (outside a commit: as stored), null when missing or deleted.
    virtual const Map* read(const QString& path) const = 0;
    // Documents of a collection as stored, filtered like a query.
    virtual std::vector<StoredDocument> query(const QuerySpec& query) const = 0;
    // The time the commit under check will carry (what a server timestamp
    // in it becomes); empty outside a commit.
    virtual std::optional<Timestamp> commitTime() const { return std::nullopt; }
};

// The authorisation hook, called under the engine's lock (on the engine
// thread, or on the thread of a call that waits and found the engine idle),
// and, for clients' queries and query listens, on reader threads at the
// same time: it must be safe to call from several threads at once. The
// reader it is given reads the same snapshot as the read it decides on.
// The default allows everything. The engine asks authorizeRead before every
// get, query and listen, canReadDocument and visibleFields for every document
// it would hand out (results, and changes sent to listeners), and authorizeCommit once per
// commit with every document the commit changes; an error refuses the whole
// operation.
class Rules {
public:
    virtual ~Rules() = default;
    // A get (path of a document) or a query/listen (query set, path empty).
    virtual std::optional<Error> checkRead(const QString& uid, const QString& path, const QuerySpec* query);
    // One document of a commit; before/after are empty when it is missing
    // before or deleted by the commit. An error refuses the whole commit.
    virtual std::optional<Error> checkWrite(const QString& uid, const QString& path,
                                            const std::optional<Map>& before,
                                            const std::optional<Map>& after);

    // Defaults: checkRead; every document readable; checkWrite per change.
    virtual std::optional<Error> authorizeRead(const QString& uid, const QString& path, const QuerySpec* query,
                                               const DocumentReader& reader);
    virtual bool canReadDocument(const QString& uid, const StoredDocument& document, const DocumentReader& reader);
    // Of a document the account may read, the fields it may see: empty when
    // it sees all of them. The engine hands out only these, in answers and
    // to listeners alike. Default: all.
    virtual std::optional<Map> visibleFields(const QString& uid, const StoredDocument& document,
                                             const DocumentReader& reader);
    // Of a document some readers see only in part (visibleFields): that
    // part, the same for all of them; empty when everyone who reads it sees
    // it whole. The engine keeps the time this part last changed and gives
    // those readers that time as the document's update time (and holds their
    // preconditions to it), so that nothing they get tells when the rest
    // changed. Default: none.
    virtual std::optional<Map> partialView(const StoredDocument& document);
    virtual std::optional<Error> authorizeCommit(const QString& uid, const std::vector<CommittedChange>& changes,
                                                 const DocumentReader& reader);
};


// One applied commit, as the commit feed reports it.
struct CommitEvent {
    Timestamp commitTime;
    QString uid;
    std::vector<CommittedChange> changes;
};

struct CommitResult {
    std::optional<Error> error;
    Timestamp commitTime;
    std::vector<StoredDocument> documents; // state after the commit of every written document
};

class EnginePrivate;

class Engine {
public:
    struct Options {
        // Folder of the database file ("documents.sqlite"); empty: in memory.
        QString dataFolder;
        // Clock of commit times; current time when empty. Commit times always
        // increase, even when the clock does not.
        std::function<Timestamp()> clock;
        // Bytes of an account's requests that may wait for the engine (as
        // the transport counts them, see `receive`).
        qint64 maxWaitingBytesPerAccount = 32 * 1024 * 1024;
        // Threads that answer clients' queries and query listens, each with
        // a connection of its own to the file, while the engine thread goes
        // on with commits, gets and everything else. None for a store in
        // memory: there the engine thread reads too.
        int readers = 2;
        // Tests: runs on a reader thread inside each of its reads, once the
        // read has met its first document (or found none), with the uid of
        // the account it reads for.
        std::function<void(const QString& uid)> whileReading = {};
        // Readers that overlap keep the write-ahead log from starting again;
        // past this many pages no read starts until those running are done
        // and the log was copied into the file.
        int maxLogPagesWhileReading = 10'000;
    };

    explicit Engine(Options options);
    ~Engine(); // stops the engine thread; open connections are closed

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Replaces the rules (nullptr: allow everything). Thread-safe.
    void setRules(std::shared_ptr<Rules> rules);
    // What a congregation may store (0: no limit): a client's commit that
    // would take its documents plus `otherUsage` (its files) past it is
    // refused with ResourceExhausted; deletions always pass. A document
    // belongs to the congregation below "churches/{c}", to the one its
    // "churchId" names, or, below another document, to that one's.
    // `otherUsage` is called under the engine's lock. Thread-safe.
    void setChurchQuota(int64_t quotaBytes, std::function<int64_t(const QString& church)> otherUsage = {});
    // What one account may store outside every congregation (0: no
    // limit): documents of no congregation count for the account their
    // path names (its profile and what lies below it, its device token),
    // else for the account that wrote them; with `otherUsage` of
    // accountChargeKey(uid) (its files). Past it a client's commit is
    // refused with ResourceExhausted; deletions always pass. Thread-safe.
    // `outsideBytes`: what all accounts together store outside every
    // congregation (0: no bound).
    void setAccountQuota(int64_t quotaBytes, int64_t outsideBytes = 0);
    // A member's share of a congregation's documents: what she first wrote
    // there (a congregation's own documents written by the host count for
    // nobody). Past it her commit is refused with ResourceExhausted;
    // deletions always pass. Thread-safe.
    void setMemberQuota(int64_t quotaBytes);
    // The documents a client's query listens hold in the engine (each a
    // path and a version), per account and in all: a listen that would pass
    // either bound is refused with ResourceExhausted; changes to listens
    // already open always arrive. Thread-safe.
    void setListenBounds(int64_t perAccount, int64_t total);
    static constexpr int64_t kListenedPerAccount = 400'000;
    static constexpr int64_t kListenedTotal = 2'000'000;
    // Bytes the documents of a congregation take up (encoded), kept up to
    // date by every commit; for accountChargeKey(uid), what counts for that
    // account. Any thread; never waits for the engine.
    int64_t churchDocumentBytes(const QString& church) const;

    // The commit feed: `observer` sees every applied commit, in commit order,
    // on the thread of `context` (through its event loop) for as long as the
    // subscription and the context live. Returns the subscription id.
    int subscribeCommits(QObject* context, std::function<void(const CommitEvent&)> observer);
    void unsubscribeCommits(int subscriptionId);

    // Applies a commit directly (host, admin tools). Server side: the rules
    // are not asked; `uid` only names the author in the commit feed. The
    // completion runs on the thread of `context`, through its event loop.
    void applyCommit(std::vector<Mutation> writes, const QString& uid, QObject* context,
                     std::function<void(const CommitResult&)> completion);
    // The same, waiting for the result.
    CommitResult applyCommitAndWait(std::vector<Mutation> writes, const QString& uid = {});
    // Reads without a client, waiting for the result (host, admin tools,
    // tests); server side, like applyCommit.
    // These calls that wait (and checkpointAndWait) come after everything
    // queued for the engine before them, clients' reads answered included;
    // while the engine is idle and nothing is being read they run on the
    // calling thread, with no hand-off. Never call them on the engine
    // thread.
    StoredDocument readDocumentAndWait(const QString& path);
    std::vector<StoredDocument> runQueryAndWait(const QuerySpec& query);
    // The paths of at most `limit` documents below `documentPath` (in its
    // subcollections, at any depth), whether or not it exists itself.
    std::vector<QString> pathsBelowAndWait(const QString& documentPath, int limit);
    // The collections below the documents of `collectionPath` that ever held
    // a document ("groups/g/messages" for "groups"), empty ones included.
    std::vector<QString> collectionsBelowAndWait(const QString& collectionPath);

    // Runs `act` between two commits, waiting for it (host): it reads the
    // store through `reader` as the commits so far left it, and no commit
    // lands until it returns, so that what it does outside the store (a
    // file removed once no document names it) follows from what it read.
    // Not run when the store cannot be read. Keep it short: members'
    // requests wait meanwhile. `act` must not call this engine; never call
    // this on the engine thread.
    void betweenCommitsAndWait(const std::function<void(const DocumentReader& reader)>& act);

    // Copies the write-ahead log into the database file now, without
    // waiting for other connections to the file. Returns the frames in the
    // log and the frames copied (-1 each for a store without a log). The
    // engine does this by itself whenever the log grows past 1000 pages and
    // once a minute.
    std::pair<int, int> checkpointAndWait();

    // Connections of transports. The sink runs once per message; the
    // message is its own (a snapshot of many documents moves on, uncopied).
    // It runs under the engine's lock (on the engine thread, or on the
    // thread of a call that waits), except for the answer of a query and the
    // first snapshot of a query listen: a reader thread hands those on, not
    // under the lock, while the engine thread may hand the same sink the
    // changes of another listen, so it must be safe to call from several
    // threads at once. A listen's changes follow its first snapshot, and a
    // connection's answers keep the order of its requests. Thread-safe.
    using Sink = std::function<void(ServerMessage)>;
    uint64_t openConnection(Sink sink);
    void closeConnection(uint64_t connectionId);
    // Tells that a connection's peer reads slowly (its transport holds much
    // it has not sent yet) or caught up again. While backed up, the changes
    // of its listens wait, each document's newest state replacing the one
    // before, and go out when it catches up (or when it held too many);
    // answers to its requests go out as before. Thread-safe.
    void setBackedUp(uint64_t connectionId, bool backedUp);
    // The same for small changes and large ones apart: a change of one
    // document up to kSmallChangeBytes is small, and so are those of one
    // message together up to that; past it they are large (the message of
    // large ones has largeChange set). A transport meters the two apart,
    // so that a member's chat message does not wait behind large documents
    // others write often. Thread-safe.
    void holdChanges(uint64_t connectionId, bool large, bool small);
    static constexpr int64_t kSmallChangeBytes = 64 * 1024;
    // Takes a client's message; `bytes` is its size as received (0 when
    // not counted). Messages wait to be served one at a time, the next from
    // the account that used the engine least lately. A query or query
    // listen goes to a free reader (an account has one read at a time on
    // the readers); the connection's next messages wait for its answer. False, and the message is not
    // taken, when the account's waiting messages would pass
    // `maxWaitingBytesPerAccount`: the transport closes that connection.
    // Messages of a connection closed wait no longer, except commits.
    bool receive(uint64_t connectionId, ClientMessage message, qint64 bytes = 0);

private:
    std::unique_ptr<EnginePrivate> d;
};

} // namespace docdb
