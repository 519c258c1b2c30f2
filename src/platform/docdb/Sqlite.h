#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace docdb::sqlite {

// A prepared statement; reset and cleared on every bind(). Columns and
// parameters count from 0 and 1 as in SQLite.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    Statement& reset();
    Statement& bind(int index, const QString& text);
    // Text already in UTF-8 (copied by SQLite).
    Statement& bindText(int index, const QByteArray& utf8);
    Statement& bind(int index, const QByteArray& blob);
    // Without a copy: the bytes must stay as they are until the statement
    // has run (the next reset() forgets them).
    Statement& bindTextNoCopy(int index, const QByteArray& utf8);
    Statement& bindNoCopy(int index, const QByteArray& blob);
    Statement& bind(int index, int64_t value);
    Statement& bindNull(int index);
    bool step(); // true while a row is ready
    bool exec(); // runs to completion; false on error

    QString text(int column) const;
    QByteArray blob(int column) const;
    // The blob without a copy; valid until the next step() or reset().
    QByteArray rawBlob(int column) const;
    int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// One SQLite connection. Throws nothing: failures are logged and reported by
// the return values.
class Database {
public:
    // Opens (creating) the file; ":memory:" for a private in-memory database.
    bool open(const QString& path);
    ~Database();
    bool exec(const char* sql);
    Statement prepare(const char* sql) const { return Statement(m_db, sql); }
    QString lastError() const;
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    bool commit();

private:
    Database& m_db;
    bool m_done = false;
};

} // namespace docdb::sqlite
