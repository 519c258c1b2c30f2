/*
 * Adapts the callback-style document database to coroutines and to the app's own error type, and
 * supplies the checks and field readers that go with it. The coroutine calls wrap a request in
 * CallbackAwaitable, suspend until its answer arrives and turn a database error into an AppError;
 * finish leads back the other way, from a task to a completion callback. Transactions carry a
 * block's own error past the database so that it arrives unchanged. The id checks either refuse a
 * whole request or drop single stored ids, and the readers turn absent or mistyped fields into
 * empty results.
 */
#include "services/DatabaseService.h"

#include <QCoreApplication>
#include <QDebug>

#include <coroutine>
#include <memory>

namespace {

// Suspends a coroutine until a callback-style database request answers. The
// request is started in await_suspend; an answer given inside the start call
// does not suspend at all.
template <typename T>
class CallbackAwaitable {
public:
    using Starter = std::function<void(std::function<void(T)>)>;
    explicit CallbackAwaitable(Starter start)
        : m_start(std::move(start))
    {
    }

    // Never ready beforehand, because the request only starts in await_suspend.
    bool await_ready() const noexcept { return false; }
    // The starter must call its callback exactly once: without a call the coroutine stays
    // suspended, and a second call after suspension would queue another resume of the same handle.
    // The state has no locking, so the answer is expected on the thread that awaits.
    bool await_suspend(std::coroutine_handle<> handle)
    {
        // The callback holds its own reference to the state, so a late answer has somewhere to go
        // whatever happens to the awaitable.
        auto state = m_state;
        state->handle = handle;
        m_start([state](T value) {
            state->value.emplace(std::move(value));
            // Resume from the event loop, not from inside the database's
            // callback: the coroutine may finish and free its frame, which
            // must not happen while that callback is still on the stack.
            if (state->suspended)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [state] { state->handle.resume(); }, Qt::QueuedConnection);
        });
        // The answer came inside the start call. Since suspended was still false, no resume was
        // queued, and returning false lets the coroutine carry on directly.
        if (state->value)
            return false;
        state->suspended = true;
        return true;
    }
    // Moves the answer out, so an awaitable serves for a single co_await.
    T await_resume() { return std::move(*m_state->value); }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::optional<T> value;
        bool suspended = false;
    };
    Starter m_start;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Both parameters are taken by value so that they live in the coroutine frame and outlast the
// caller's arguments across the suspension. An empty completion does not stop the task; only its
// result is dropped.
QCoro::Task<void> deliver(QCoro::Task<std::optional<AppError>> task, DatabaseService::ErrorCompletion completion)
{
    const std::optional<AppError> error = co_await task;
    if (completion)
        completion(error);
}

} // namespace

DatabaseService& DatabaseService::shared()
{
    static DatabaseService* service = new DatabaseService;
    return *service;
}

DatabaseService::DatabaseService(docdb::Database* database)
    : m_db(database)
{
}

docdb::Database& DatabaseService::db()
{
    // Without a database of its own the service follows the app's current
    // one, which a new session replaces.
    return m_db ? *m_db : docdb::Database::instance();
}

void DatabaseService::setCurrentUserIdProvider(std::function<QString()> provider)
{
    m_currentUserId = std::move(provider);
}

void DatabaseService::setCurrentUserNameProvider(std::function<QString()> provider)
{
    m_currentUserName = std::move(provider);
}

void DatabaseService::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

QString DatabaseService::currentUserId() const
{
    // An installed provider wins even when it returns an empty id. Otherwise the service's own
    // database is asked, and the default one only if it already exists, so that asking for the
    // user never calls instance() without one.
    if (m_currentUserId)
        return m_currentUserId();
    return m_db ? m_db->authUid() : docdb::Database::hasInstance() ? docdb::Database::instance().authUid()
                                                                    : QString();
}

QDateTime DatabaseService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// The database's code is kept as a number under the domain "DocDB", the pair isPermissionDenied
// compares; change both together. An empty message is replaced by the default text for the code.
AppError DatabaseService::databaseError(const docdb::Error& error)
{
    return AppError{QStringLiteral("DocDB"), int(error.code),
                    error.message.isEmpty() ? docdb::Error::defaultMessage(error.code) : error.message};
}

bool DatabaseService::isPermissionDenied(const std::optional<AppError>& error)
{
    return error && error->domain == u"DocDB" && error->code == int(docdb::Error::Code::PermissionDenied);
}

// The code is passed on unchanged and only selects the text shown to the user; a code without its
// own case, such as -1, gets the general failure text.
AppError DatabaseService::urlError(int code)
{
    QString message;
    switch (code) {
    case -1000:
        message = QStringLiteral("Die Adresse ist ungültig.");
        break;
    case -1008:
        message = QStringLiteral("Die angeforderte Ressource ist nicht verfügbar.");
        break;
    case -1011:
        message = QStringLiteral("Der Server hat eine ungültige Antwort gesendet.");
        break;
    case -1013:
        message = QStringLiteral("Bitte melde dich an, um fortzufahren.");
        break;
    default:
        message = QStringLiteral("Die Anfrage ist fehlgeschlagen.");
    }
    return AppError{QStringLiteral("URLError"), code, message};
}

// The detail goes to the log only; the returned error carries a fixed text for the user.
AppError DatabaseService::decodingError(const QString& detail)
{
    qInfo().noquote() << QStringLiteral("⚠️ Dokument konnte nicht gelesen werden: ") + detail;
    return AppError{QStringLiteral("Decoding"), 422, QStringLiteral("Die Daten konnten nicht gelesen werden.")};
}

AppError DatabaseService::error(const QString& domain, int code, const QString& message)
{
    return AppError{domain, code, message};
}

std::optional<AppError> DatabaseService::toAppError(const std::optional<docdb::Error>& error)
{
    if (error)
        return databaseError(*error);
    return std::nullopt;
}

// Lets a caller hand an AppError completion straight to a database write. An empty completion is
// accepted and the outcome is then discarded.
docdb::ErrorCallback DatabaseService::forward(ErrorCompletion completion)
{
    return [completion = std::move(completion)](const std::optional<docdb::Error>& error) {
        if (completion)
            completion(toAppError(error));
    };
}

void DatabaseService::logFailure(const QString& prefix, const AppError& error)
{
    qInfo().noquote() << prefix + error.localizedDescription();
}

namespace {

// A hostile id may be long or hold control characters: log a short, quoted form.
QString shownId(const QString& id)
{
    // The cut comes first, so the replacement loop handles at most 80 characters. An id of 100
    // characters appears as its first 80 and an ellipsis, one of exactly 80 without it; a line
    // break becomes U+FFFD and cannot start a new log line.
    QString shown = id.left(80);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    return QStringLiteral("„") + shown + (id.size() > 80 ? QStringLiteral("…“") : QStringLiteral("“"));
}

} // namespace

// Meant to run before a request is built: the first invalid id, looked for in ids and then in
// more, yields the error to return, and no value means the request may go ahead. The id itself is
// named only in the log.
std::optional<AppError> DatabaseService::refuseIds(const char* operation, std::initializer_list<QString> ids,
                                                   const QStringList& more)
{
    auto refuse = [operation](const QString& id) {
        qWarning().noquote() << QStringLiteral("⚠️ %1: ungültige ID %2 abgelehnt")
                                    .arg(QString::fromLatin1(operation), shownId(id));
        return error(QStringLiteral("DatabaseService"), 400,
                     QStringLiteral("Die Anfrage enthält eine ungültige ID."));
    };
    for (const QString& id : ids)
        if (!docdb::Database::isValidId(id))
            return refuse(id);
    for (const QString& id : more)
        if (!docdb::Database::isValidId(id))
            return refuse(id);
    return std::nullopt;
}

// For ids already stored in documents: a bad one is logged and left out, where refuseIds would
// fail the whole operation.
bool DatabaseService::usableId(const QString& id, const char* context)
{
    if (docdb::Database::isValidId(id))
        return true;
    qWarning().noquote() << QStringLiteral("⚠️ %1: gespeicherte ungültige ID %2 übersprungen")
                                .arg(QString::fromLatin1(context), shownId(id));
    return false;
}

// Order and duplicates are kept: of three ids with an invalid second one, the first and third
// remain.
QStringList DatabaseService::usableIds(const QStringList& ids, const char* context)
{
    QStringList out;
    out.reserve(ids.size());
    for (const QString& id : ids)
        if (usableId(id, context))
            out.push_back(id);
    return out;
}

QCoro::Task<DbResult<docdb::DocumentSnapshot>> DatabaseService::getDocument(const docdb::DocumentReference& ref,
                                                                            docdb::Source source)
{
    using Answer = std::pair<docdb::DocumentSnapshot, std::optional<docdb::Error>>;
    // The awaitable is a named local: GCC 12 mishandles non-trivial
    // temporaries inside a co_await expression.
    CallbackAwaitable<Answer> request([ref, source](std::function<void(Answer)> done) {
        ref.getDocument(
            [done](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
                done({snapshot, error});
            },
            source);
    });
    Answer answer = co_await request;
    // The result holds either the snapshot or the error, never both; getDocuments follows the same
    // rule.
    if (answer.second)
        co_return DbResult<docdb::DocumentSnapshot>{std::nullopt, databaseError(*answer.second)};
    co_return DbResult<docdb::DocumentSnapshot>{std::move(answer.first), std::nullopt};
}

QCoro::Task<DbResult<docdb::QuerySnapshot>> DatabaseService::getDocuments(const docdb::Query& query,
                                                                          docdb::Source source)
{
    using Answer = std::pair<docdb::QuerySnapshot, std::optional<docdb::Error>>;
    CallbackAwaitable<Answer> request([query, source](std::function<void(Answer)> done) {
        query.getDocuments(
            [done](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
                done({snapshot, error});
            },
            source);
    });
    Answer answer = co_await request;
    if (answer.second)
        co_return DbResult<docdb::QuerySnapshot>{std::nullopt, databaseError(*answer.second)};
    co_return DbResult<docdb::QuerySnapshot>{std::move(answer.first), std::nullopt};
}

void DatabaseService::runTransaction(TransactionBlock block, ErrorCompletion completion)
{
    // The block's own errors travel beside the database's abort, so that they
    // reach the completion with their domain, code and message unchanged.
    auto abortError = std::make_shared<std::optional<AppError>>();
    db().runTransaction(
        [block = std::move(block), abortError](docdb::Transaction& transaction) -> std::optional<docdb::Error> {
            *abortError = block(transaction);
            if (*abortError)
                return docdb::Error{docdb::Error::Code::Aborted, (*abortError)->localizedDescription()};
            return std::nullopt;
        },
        [abortError, completion = std::move(completion)](const std::optional<docdb::Error>& error) {
            if (!completion)
                return;
            // The database's verdict is tested first, then the block's own error. If the block
            // returns code 400, the database sees Aborted but the completion receives the 400; if
            // the block succeeds and the commit fails, abortError is empty and the database error
            // is converted instead.
            if (!error)
                completion(std::nullopt);
            else if (*abortError)
                completion(**abortError);
            else
                completion(databaseError(*error));
        });
}

QCoro::Task<std::optional<AppError>> DatabaseService::runTransaction(TransactionBlock block)
{
    using Answer = std::optional<AppError>;
    // Calls the two-argument overload above, so block errors keep their domain, code and message
    // for awaiting callers too.
    CallbackAwaitable<Answer> request([this, block](std::function<void(Answer)> done) {
        runTransaction(block, [done](const std::optional<AppError>& error) { done(error); });
    });
    Answer answer = co_await request;
    co_return answer;
}

QCoro::Task<std::optional<AppError>> DatabaseService::runBatch(docdb::WriteBatch batch)
{
    using Answer = std::optional<AppError>;
    // The starter is mutable because commit is called on its captured copy of the batch.
    CallbackAwaitable<Answer> request([batch](std::function<void(Answer)> done) mutable {
        batch.commit([done](const std::optional<docdb::Error>& error) { done(toAppError(error)); });
    });
    Answer answer = co_await request;
    co_return answer;
}

void DatabaseService::finish(QCoro::Task<std::optional<AppError>> task, ErrorCompletion completion)
{
    // The returned task is dropped on purpose: QCoro tasks start at once and run on without their
    // Task object.
    deliver(std::move(task), std::move(completion));
}

// For use inside a transaction block, where reads answer directly instead of through a callback. A
// block can return this error as it is, and isPermissionDenied will still recognise it in the
// completion.
DbResult<docdb::DocumentSnapshot> DatabaseService::read(docdb::Transaction& transaction,
                                                        const docdb::DocumentReference& ref)
{
    std::optional<docdb::Error> error;
    docdb::DocumentSnapshot snapshot = transaction.getDocument(ref, &error);
    if (error)
        return {std::nullopt, databaseError(*error)};
    return {std::move(snapshot), std::nullopt};
}

void DatabaseService::postToMainThread(std::function<void()> work)
{
    // Queued even when called on the main thread, so the work never runs inside this call but in a
    // later turn of the event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

QStringList DatabaseService::stringList(const docdb::Value* value)
{
    if (!value)
        return {};
    return value->asStringList().value_or(QStringList{});
}

QMap<QString, QString> DatabaseService::stringMap(const docdb::Value* value)
{
    QMap<QString, QString> out;
    if (!value || !value->isMap())
        return out;
    for (const auto& [key, entry] : value->toMap()) {
        // One entry that is not a string voids the whole map instead of being skipped: {a: "x", b:
        // 3} gives an empty map, not {a: "x"}.
        if (!entry.isString())
            return {};
        out.insert(key, entry.toString());
    }
    return out;
}

// No value means absent or not a string, which keeps those cases apart from a stored empty text.
std::optional<QString> DatabaseService::stringField(const docdb::DocumentSnapshot& doc, const QString& key)
{
    const docdb::Value* value = doc.get(key);
    return value ? value->asString() : std::nullopt;
}

// The pointer leads into the snapshot's own documents, so it must not be used after the snapshot
// is gone; null means no document has this id.
const docdb::DocumentSnapshot* DatabaseService::findDocument(const docdb::QuerySnapshot& snapshot, const QString& id)
{
    for (const auto& doc : snapshot.documents()) {
        if (doc.id() == id)
            return &doc;
    }
    return nullptr;
}
