/*
 * Optimistic concurrency over a request/reply connection: nothing is locked while the caller's
 * block runs, and a commit that fails because a document changed in the meantime runs the block
 * again from the start. A run goes from runTransaction to startAttempt, then through the block on
 * its own thread to finishAttempt, which turns the recorded reads and writes into one commit
 * message. Reads cross to the client and block the worker until the reply arrives, while writes
 * are only collected. Each attempt has its own Impl, so nothing read or written in a failed
 * attempt reaches the next one.
 */
#include "platform/docdb/DatabasePrivate.h"

#include "platform/docdb/Mutations.h"

#include <QPointer>

#include <future>

// Transactions: the block runs on a worker thread, reading through the
// client; its writes are committed with the versions it read.

namespace docdb {

namespace {

// Counts the first run too, so a block runs at most five times. Its side effects outside the
// transaction can therefore happen more than once.
constexpr int MaxTransactionRuns = 5;

} // namespace

// Shared by the worker thread, the posted callbacks and the retry timer, so it lives until the
// last of them lets go.
struct DatabasePrivate::TransactionRun {
    TransactionBlock block;
    ErrorCallback completion;
    int attempt = 0;
    // Replaced at the start of each attempt; finishAttempt reads the one the block has just
    // filled.
    std::shared_ptr<Transaction::Impl> impl;
};

class Transaction::Impl {
public:
    explicit Impl(std::shared_ptr<DatabasePrivate::Bridge> bridge) : bridge(std::move(bridge)) { }
    std::shared_ptr<DatabasePrivate::Bridge> bridge;
    std::map<QString, Precondition> reads; // the version each read document had
    std::vector<Mutation> writes;
    std::optional<QString> refusal; // a write named a refused reference
};

void DatabasePrivate::runTransaction(TransactionBlock block, ErrorCallback completion)
{
    auto run = std::make_shared<TransactionRun>();
    run->block = std::move(block);
    run->completion = std::move(completion);
    if (!m_connected) {
        post([run] {
            if (run->completion)
                run->completion(Error::of(Error::Code::Unavailable));
        });
        return;
    }
    startAttempt(run);
}

void DatabasePrivate::startAttempt(std::shared_ptr<TransactionRun> run)
{
    ++run->attempt;
    run->impl = std::make_shared<Transaction::Impl>(bridge);
    // The thread captures the run and the Impl but not the client, which may be destroyed while
    // the block runs. The captured Impl must outlive tx, which gets only a raw pointer to it.
    std::thread([run, impl = run->impl] {
        Transaction tx(impl.get());
        std::optional<Error> error = run->block(tx);
        impl->bridge->post([run, error](DatabasePrivate* d) { d->finishAttempt(run, error); });
    }).detach();
}

void DatabasePrivate::transactionRead(const QString& path,
                                      std::function<void(StoredDocument, std::optional<Error>)> reply)
{
    if (!m_connected)
        return reply({}, Error::of(Error::Code::Unavailable));
    ClientMessage m;
    m.type = ClientMessage::Type::Get;
    m.path = path;
    // Replies exactly one way for either callback: an error, an answer without documents
    // (Internal) or a lost connection all count as failure. The worker stays blocked in
    // getDocument until one of them comes.
    request(std::move(m), {[reply](const ServerMessage& r) {
                               if (r.error || r.documents.empty())
                                   reply({}, r.error.value_or(Error::of(Error::Code::Internal)));
                               else
                                   reply(r.documents.front(), std::nullopt);
                           },
                           [reply] { reply({}, Error::of(Error::Code::Unavailable)); }});
}

void DatabasePrivate::finishAttempt(std::shared_ptr<TransactionRun> run, std::optional<Error> blockError)
{
    auto complete = [run](const std::optional<Error>& e) {
        if (run->completion)
            run->completion(e);
    };
    if (blockError) {
        post([complete, blockError] { complete(blockError); });
        return;
    }
    const Transaction::Impl& impl = *run->impl;
    // Setters cannot return an error, so a refused reference surfaces only here, and nothing of
    // the attempt is sent. An error returned by the block takes precedence.
    if (impl.refusal) {
        const Error refused{Error::Code::InvalidArgument, *impl.refusal};
        post([complete, refused] { complete(refused); });
        return;
    }
    std::vector<Mutation> writes;
    // Holds only paths that were both read and written. Just the first write to such a path
    // carries the version read, because that write itself changes the version and a second check
    // would fail. Reading A and B, then writing A, A and C, sends A with its precondition, A, C,
    // and a Verify of B.
    std::set<QString> written;
    for (Mutation m : impl.writes) {
        if (auto r = impl.reads.find(m.path); r != impl.reads.end() && written.insert(m.path).second)
            m.precondition = r->second;
        writes.push_back(std::move(m));
    }
    // Documents read but not written are verified as well, so a decision based on one fails if it
    // has changed since.
    for (const auto& [path, pre] : impl.reads)
        if (!written.count(path))
            writes.push_back(Mutation{Mutation::Kind::Verify, path, {}, pre});
    // Only a block that neither read nor wrote gets here; it succeeds without a request.
    if (writes.empty())
        return post([complete] { complete(std::nullopt); });
    // Checked again because the connection may have dropped while the block ran.
    if (!m_connected)
        return post([complete] { complete(Error::of(Error::Code::Unavailable)); });
    ClientMessage m;
    m.type = ClientMessage::Type::Commit;
    m.writes = std::move(writes);
    request(std::move(m),
            {[this, run, complete](const ServerMessage& reply) {
                 if (!reply.error) {
                     storeInCache(reply.documents);
                     return complete(std::nullopt);
                 }
                 // Only a failed precondition is worth another run; other errors end the
                 // transaction at once.
                 if (reply.error->code != Error::Code::FailedPrecondition)
                     return complete(reply.error);
                 if (run->attempt < MaxTransactionRuns) {
                     // Clients that collided would collide again if all
                     // retried at once: wait a growing, jittered moment.
                     const int base = 8 << std::min(run->attempt - 1, 4);
                     // Attempts 1 to 4 have a base of 8, 16, 32 and 64 ms, so the waits are 8–15,
                     // 16–31, 32–63 and 64–127 ms. With q as its context, the timer does not fire
                     // once q is destroyed.
                     const int delay = base + int(QRandomGenerator::global()->bounded(base));
                     QTimer::singleShot(delay, q, [this, run] { startAttempt(run); });
                     return;
                 }
                 qWarning().noquote() << "⚠️ Transaktion nach" << MaxTransactionRuns << "Versuchen aufgegeben";
                 complete(Error{Error::Code::Aborted,
                                QStringLiteral("Die Daten wurden mehrfach gleichzeitig geändert. Bitte versuche es erneut.")});
             },
             [this, complete] { post([complete] { complete(Error::of(Error::Code::Unavailable)); }); }});
}

// ---- Transaction (worker thread) ----

DocumentSnapshot Transaction::getDocument(const DocumentReference& ref, std::optional<Error>* error)
{
    auto fail = [&](const Error& e) {
        if (error)
            *error = e;
        return DocumentSnapshot();
    };
    // A read after a write would not show that write, since writes stay in the Impl until the
    // commit.
    if (!m_impl->writes.empty())
        return fail(Error{Error::Code::InvalidArgument,
                          QStringLiteral("In einer Transaktion müssen alle Lesevorgänge vor den Schreibvorgängen stehen.")});
    if (ref.refusal())
        return fail(Error{Error::Code::InvalidArgument, *ref.refusal()});
    if (auto e = mutations::pathError(ref.path(), true))
        return fail(Error{Error::Code::InvalidArgument, *e});
    // Shared, because the posted callbacks own it too. If they are destroyed without running, the
    // promise breaks and get() below throws instead of waiting forever.
    auto promise = std::make_shared<std::promise<std::pair<StoredDocument, std::optional<Error>>>>();
    auto future = promise->get_future();
    const QString path = ref.path();
    const bool posted = m_impl->bridge->post([path, promise](DatabasePrivate* d) {
        d->transactionRead(path, [promise](StoredDocument doc, std::optional<Error> e) {
            promise->set_value({std::move(doc), std::move(e)});
        });
    });
    if (!posted)
        return fail(Error::of(Error::Code::Cancelled));
    std::pair<StoredDocument, std::optional<Error>> result;
    try {
        result = future.get();
    } catch (const std::future_error&) {
        return fail(Error::of(Error::Code::Cancelled)); // the client went away
    }
    if (result.second)
        return fail(*result.second);
    const StoredDocument& doc = result.first;
    // emplace keeps the version of the first read when a path is read twice, so a change between
    // the two reads fails the commit. A missing document is recorded as Missing, so its creation
    // by someone else does too.
    m_impl->reads.emplace(path, doc.exists ? Precondition{Precondition::Kind::UpdateTime, doc.updateTime}
                                           : Precondition{Precondition::Kind::Missing, {}});
    if (error)
        error->reset();
    return DocumentSnapshot(path, doc.exists, doc.fields, SnapshotMetadata{false, false});
}

Transaction& Transaction::setData(const DocumentReference& ref, const Map& fields, bool merge)
{
    // The first refusal is kept. The write is still recorded, so a later getDocument in this block
    // fails as a read after a write.
    if (ref.refusal() && !m_impl->refusal)
        m_impl->refusal = ref.refusal();
    // The precondition stays empty here; finishAttempt fills it in if the document was read.
    m_impl->writes.push_back(Mutation{merge ? Mutation::Kind::Merge : Mutation::Kind::Set, ref.path(), fields, {}});
    return *this;
}

Transaction& Transaction::updateData(const DocumentReference& ref, const Map& fields)
{
    if (ref.refusal() && !m_impl->refusal)
        m_impl->refusal = ref.refusal();
    m_impl->writes.push_back(Mutation{Mutation::Kind::Update, ref.path(), fields, {}});
    return *this;
}

Transaction& Transaction::deleteDocument(const DocumentReference& ref)
{
    if (ref.refusal() && !m_impl->refusal)
        m_impl->refusal = ref.refusal();
    m_impl->writes.push_back(Mutation{Mutation::Kind::Delete, ref.path(), {}, {}});
    return *this;
}

} // namespace docdb
