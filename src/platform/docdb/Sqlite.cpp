/*
 * Puts SQLite's C handles into objects that free them on destruction. A Database opens the
 * connection and prepares statements on it. A Statement is bound, then stepped row by row or run
 * to its end with exec(), and needs reset() before it is bound and run again. Errors end up in the
 * log, with SQLite's own message, and in a false return value. A Transaction brackets work on one
 * Database and rolls it back in its destructor unless commit() was called.
 */
#include "platform/docdb/Sqlite.h"

#include <QDebug>

#include <sqlite3.h>

namespace docdb::sqlite {

Statement::Statement(sqlite3* db, const char* sql)
{
    // The persistent flag tells SQLite that the statement will be kept and reused for long; -1
    // reads the SQL up to its terminating zero.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) != SQLITE_OK) {
        qWarning().noquote() << "⚠️ SQL-Anweisung ungültig:" << sqlite3_errmsg(db) << sql;
        m_stmt = nullptr;
    }
}

Statement::~Statement()
{
    // Finalizing null does nothing, so a moved-from statement or one that failed to prepare can be
    // destroyed as well.
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement&& other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) { }

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this check a self-move would finalize the handle and then keep it.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

Statement& Statement::reset()
{
    // sqlite3_reset() alone keeps the bound values; clearing them also drops pointers left by the
    // NoCopy binds.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return *this;
}

namespace {

// Text or blob bytes; SQLITE_TRANSIENT copies them, SQLITE_STATIC does not.
void bindBytes(sqlite3_stmt* stmt, int index, const QByteArray& bytes, bool text, sqlite3_destructor_type copy)
{
    if (text)
        sqlite3_bind_text(stmt, index, bytes.constData(), int(bytes.size()), copy);
    else
        sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), copy);
}

} // namespace

Statement& Statement::bind(int index, const QString& text)
{
    // The UTF-8 bytes are a temporary that dies with this line, so SQLite must copy them.
    bindBytes(m_stmt, index, text.toUtf8(), true, SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindText(int index, const QByteArray& utf8)
{
    bindBytes(m_stmt, index, utf8, true, SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, const QByteArray& blob)
{
    bindBytes(m_stmt, index, blob, false, SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindTextNoCopy(int index, const QByteArray& utf8)
{
    bindBytes(m_stmt, index, utf8, true, SQLITE_STATIC);
    return *this;
}

Statement& Statement::bindNoCopy(int index, const QByteArray& blob)
{
    bindBytes(m_stmt, index, blob, false, SQLITE_STATIC);
    return *this;
}

Statement& Statement::bind(int index, int64_t value)
{
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Statement& Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

bool Statement::step()
{
    // False means either no more rows or an error; only the log tells them apart. Use exec() where
    // the caller must know.
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        qWarning().noquote() << "⚠️ SQLite-Fehler:" << sqlite3_errmsg(sqlite3_db_handle(m_stmt));
    return false;
}

bool Statement::exec()
{
    int rc;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) { }
    if (rc != SQLITE_DONE) {
        qWarning().noquote() << "⚠️ SQLite-Fehler:" << sqlite3_errmsg(sqlite3_db_handle(m_stmt));
        return false;
    }
    return true;
}

QString Statement::text(int column) const
{
    // Fetch the text before its length: the call may convert the column to UTF-8, and the byte
    // count must be that of the converted text.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column));
}

QByteArray Statement::blob(int column) const
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(p, sqlite3_column_bytes(m_stmt, column));
}

QByteArray Statement::rawBlob(int column) const
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return QByteArray::fromRawData(p, sqlite3_column_bytes(m_stmt, column));
}

int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    // Ask this before text() or blob(): once they convert a column, the type SQLite reports is
    // undefined.
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool Database::open(const QString& path)
{
    // Memory statistics take a global lock on every allocation; nothing
    // here reads them. Takes effect when it runs before SQLite starts.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(configured);
    // NOMUTEX leaves out the connection's own lock: only one thread at a time may use it and its
    // statements.
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        qWarning().noquote() << "⚠️ Datenbank konnte nicht geöffnet werden:" << path << lastError();
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    return true;
}

Database::~Database()
{
    // With statements still alive, close_v2 defers the real close until the last one is finalized.
    sqlite3_close_v2(m_db);
}

bool Database::exec(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        qWarning().noquote() << "⚠️ SQLite-Fehler:" << err;
        sqlite3_free(err);
        return false;
    }
    return true;
}

QString Database::lastError() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

Transaction::Transaction(Database& db) : m_db(db)
{
    // IMMEDIATE takes the write lock at once, not at the first write. SQLite does not nest BEGIN,
    // so use one Transaction at a time per connection.
    m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!m_done)
        m_db.exec("ROLLBACK");
}

bool Transaction::commit()
{
    // Set even when COMMIT fails: the rollback then happens here, and the destructor must not send
    // a second one.
    m_done = true;
    if (m_db.exec("COMMIT"))
        return true;
    m_db.exec("ROLLBACK");
    return false;
}

} // namespace docdb::sqlite
