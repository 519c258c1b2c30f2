#pragma once

// The message vocabulary between a client and the engine. Every transport
// carries exactly these messages, so the same client and engine work over an
// in-process queue or over the network.

#include "platform/docdb/Error.h"
#include "platform/docdb/Value.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace docdb {

struct QueryFilter {
    enum class Op { Equal, ArrayContains, Less, LessOrEqual, Greater, GreaterOrEqual };
    QString field; // key or dotted path
    Op op = Op::Equal;
    Value value;
};

struct QueryOrder {
    QString field; // key or dotted path
    bool descending = false;
};

// A query on one collection, or on a collection group: every collection with
// one id. Ties of the order-by fields (and a query without order by) are
// ordered by document id (by document path in a collection group), in the
// direction of the last order-by field. Documents lacking an order-by or range
// field are left out. A collection-group query needs an equality filter on a
// top-level field with a value that is no array or map, which selects its
// candidates through an index.
struct QuerySpec {
    QString collectionPath;
    // Every collection whose last segment is collectionPath, wherever it lies.
    bool collectionGroup = false;
    std::vector<QueryFilter> filters;
    std::vector<QueryOrder> orders;
    std::optional<int> limit;
    // Cursor: start after the document whose order-by values are these (one
    // per order-by field) and, when given, whose id is this.
    std::optional<Array> startAfter;
    std::optional<QString> startAfterId;
};

// A condition a commit checks on one document before it writes anything.
struct Precondition {
    enum class Kind { None, Exists, Missing, UpdateTime };
    Kind kind = Kind::None;
    Timestamp updateTime; // Kind::UpdateTime: the document's update version
};

// One write of a commit. Update addresses fields by dotted paths and fails
// with NotFound when the document is missing. Verify writes nothing and only
// checks its precondition (transactions use it for documents they read).
struct Mutation {
    enum class Kind { Set, Merge, Update, Delete, Verify };
    Kind kind = Kind::Set;
    QString path;
    Map fields; // may hold write sentinels
    Precondition precondition;
};

// A document as the engine stores it. createTime and updateTime are its
// versions: every commit stamps the documents it writes with its commit time.
struct StoredDocument {
    QString path;
    bool exists = false;
    SharedMap fields;
    Timestamp createTime;
    Timestamp updateTime;
};

struct ClientMessage {
    enum class Type {
        Get,      // path → GetResult
        RunQuery, // query → QueryResult
        Listen,   // path or query; requestId is the target id → Snapshot…, ListenError
        Unlisten, // requestId is the target id
        Commit,   // writes → CommitResult
    };
    Type type = Type::Get;
    uint64_t requestId = 0;
    QString uid; // signed-in user; empty when nobody is signed in
    QString path;
    std::optional<QuerySpec> query;
    std::vector<Mutation> writes;
    // Commit: a client's batches carry increasing ids, so a batch sent again
    // after a lost acknowledgement is recognised and not applied twice.
    QString clientId;
    uint64_t batchId = 0; // 0: no such check
};

struct ServerMessage {
    enum class Type {
        GetResult,      // documents: the one document (exists false when missing)
        QueryResult,    // documents: the results in query order
        Snapshot,       // a listen target changed (see below)
        ListenError,    // the target ended with an error
        CommitResult,   // error, or commitTime and the state after the commit of every written document
        ConnectionLost, // the transport lost its connection to the engine
    };
    Type type = Type::GetResult;
    uint64_t requestId = 0; // the request or target id
    std::optional<Error> error;
    // Snapshot: documents that entered the target or changed inside it;
    // removed: documents that left it (exists false when deleted, else their
    // current state). reset: the first snapshot of a target, listing all of
    // its documents.
    std::vector<StoredDocument> documents;
    std::vector<StoredDocument> removed;
    bool reset = false;
    Timestamp commitTime; // CommitResult
    // Snapshot, not the first: the engine counted these changes as large
    // ones (Engine::holdChanges). Its own, for its transport; not sent.
    bool largeChange = false;
};

} // namespace docdb
