/*
 * Runs the account service: it keeps accounts, refresh tokens, SMS codes and reset codes in SQLite
 * and signs ID tokens with its own Ed25519 key. open() must come first, as it starts libsodium and
 * prepares the tables and the key. The sign-in paths end in issueSession(), which stores a refresh
 * token and signs an ID token; refreshSession() swaps one refresh token for the next in a
 * transaction. m_mutex guards the database, and private helpers that query it expect the caller to
 * hold it. Password hashing, SMS sending and key downloads run outside that lock.
 */
#include "platform/auth/AuthEngine.h"

#include "platform/auth/Jwt.h"
#include "platform/auth/PrivateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <sodium.h>
#include <sqlite3.h>

namespace auth {

namespace {

// A prepared statement with positional binding; finalised on destruction.
class Statement {
public:
    // A failed prepare leaves m_stmt null. next() and run() then return false, so callers see no
    // row or a failed write.
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            qWarning() << "⚠️ Konten-Datenbank: Anweisung ungültig:" << sqlite3_errmsg(db);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // Two copies would finalise the same statement twice.
    Statement(const Statement&) = delete;

    template <class... Args>
    Statement& bind(const Args&... args)
    {
        // SQLite counts parameters from 1, and the comma fold runs left to right, so the first
        // argument goes to ?1 and the second to ?2. A numbered parameter used several times in the
        // SQL still takes one argument.
        int index = 0;
        (bindOne(++index, args), ...);
        return *this;
    }
    // Steps once: true while a row is available.
    bool next() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_ROW; }
    // Runs to completion; false on a constraint or other error.
    bool run()
    {
        if (!m_stmt)
            return false;
        int rc;
        // Rows a statement may return are skipped; only the final code tells success from failure.
        while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) { }
        return rc == SQLITE_DONE;
    }
    QString text(int column) const
    {
        const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        // NULL becomes an empty string, which is how Account marks a missing e-mail, password,
        // phone or Google id. The text is copied because SQLite's pointer lasts only until the
        // next step or finalise.
        return chars ? QString::fromUtf8(chars) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QByteArray blob(int column) const
    {
        // NULL gives an empty array; refreshSession() relies on this to recognise tokens stored
        // without a family.
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_stmt, column)),
                          sqlite3_column_bytes(m_stmt, column));
    }

private:
    void bindOne(int i, const QString& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once; the UTF-8 temporary is gone after
        // this line, long before the statement is stepped.
        sqlite3_bind_text(m_stmt, i, v.toUtf8().constData(), -1, SQLITE_TRANSIENT);
    }
    void bindOne(int i, const std::optional<QString>& v)
    {
        if (v)
            bindOne(i, *v);
        else
            sqlite3_bind_null(m_stmt, i);
    }
    // Hashes are bound as BLOB both when stored and when looked up. SQLite never finds a BLOB
    // equal to a TEXT, so passing a hash as QString would match nothing.
    void bindOne(int i, const QByteArray& v)
    {
        sqlite3_bind_blob(m_stmt, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    void bindOne(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bindOne(int i, int v) { sqlite3_bind_int64(m_stmt, i, v); }
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs at every open, so each statement must tolerate an existing store. The family and used_at
// columns of refresh_tokens are not listed here: open() adds them, to new stores as well.
const char* kSchema = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS accounts(
  uid TEXT PRIMARY KEY, email TEXT, email_key TEXT UNIQUE, password_hash TEXT,
  phone TEXT UNIQUE, google_sub TEXT UNIQUE, display_name TEXT NOT NULL DEFAULT '',
  photo_url TEXT NOT NULL DEFAULT '', disabled INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL, session_epoch INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh_tokens(
  token_hash BLOB PRIMARY KEY, uid TEXT NOT NULL, provider TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS phone_verifications(
  id TEXT PRIMARY KEY, phone TEXT NOT NULL, code_hash BLOB NOT NULL, expires_at INTEGER NOT NULL,
  tries_left INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS reset_codes(
  code_hash BLOB PRIMARY KEY, uid TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_account ON refresh_tokens(uid, created_at);
)";

// Refresh tokens kept per account (its devices); a sign-in past it ends
// the session used longest ago.
constexpr int kRefreshTokensPerAccount = 50;
// A used refresh token presented again this soon after its use, while the
// token that replaced it is unused, is a retry whose answer was lost.
constexpr qint64 kRefreshRetryMs = 60 * 1000;
// Used refresh tokens are kept this long to recognise a copy, and at most
// this many of one session (an app renews about once an hour).
constexpr qint64 kUsedTokensKeptMs = 90LL * 24 * 3600 * 1000;
// At one renewal an hour, 256 used tokens reach back about ten and a half days, so for an app in
// steady use this bound applies before the 90 days do.
constexpr int kUsedTokensPerFamily = 256;

// A transaction on the accounts database, rolled back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so no other connection can write between the
    // reads and writes that follow. If it cannot be had, commit() returns false.
    explicit Transaction(sqlite3* db) : m_db(db) { m_open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
    ~Transaction()
    {
        // Reached on an early return. In refreshSession() this undoes the mark on the presented
        // token, so it still counts as unused after an internal error.
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool commit()
    {
        const bool ok = m_open && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        m_open = false;
        return ok;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return bytes;
}

// `bytes` counts the random bytes before encoding: 32 carry 256 bits, and the resulting text is
// longer than 32 characters.
QString randomToken(int bytes)
{
    return QString::fromLatin1(jwt::toBase64Url(randomBytes(bytes)));
}

// Account ids: 28 characters of [A-Za-z0-9].
QString newUid()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString uid;
    // The array also holds the closing zero, hence the minus one: 62 characters, indexes 0 to 61.
    // randombytes_uniform() draws them evenly, which a plain remainder would not.
    for (int i = 0; i < 28; ++i)
        uid += QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]);
    return uid;
}

// Refresh tokens, SMS codes and reset codes are stored in this form only, so the database does not
// hold the values their owners present.
QByteArray sha256(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

// Unique columns hold NULL, not "", for accounts without that sign-in method.
std::optional<QString> nullIfEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString emailKey(const QString& email)
{
    return email.trimmed().toCaseFolded();
}

bool plausibleEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

// What a new account may be made with: besides a plausible form, no
// invisible or control characters, no character that stands for another
// (full-width letters and other compatibility forms) and a domain of whole
// labels. Such addresses look like someone else's in every list; accounts
// made before keep signing in.
bool acceptableNewEmail(const QString& email)
{
    // Normalisation form KC replaces compatibility characters by their plain ones, so an address
    // that changes under it contained some.
    if (!plausibleEmail(email) || email.normalized(QString::NormalizationForm_KC) != email)
        return false;
    for (const QChar c : email) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    // The pattern alone would let "a@b..c" and "a@.b.c" through, since its character classes
    // accept dots.
    const QString domain = email.section(u'@', -1);
    return !domain.startsWith(u'.') && !domain.endsWith(u'.') && !domain.contains(QStringLiteral(".."));
}

// "+49 151 1234567" → "+491511234567"; nothing when it is no E.164 number.
std::optional<QString> normalizedPhone(const QString& input)
{
    QString number = input.trimmed();
    static const QRegularExpression separators(QStringLiteral("[\\s\\-()/.]"));
    number.remove(separators);
    // A plus, a digit from 1 to 9, then 6 to 14 more: 7 to 15 digits in all. A national number
    // such as "0151 1234567" has no plus and is refused. The result is what the phone column
    // stores, so different spellings of a number find the same account.
    static const QRegularExpression e164(QStringLiteral("^\\+[1-9][0-9]{6,14}$"));
    if (!e164.match(number).hasMatch())
        return std::nullopt;
    return number;
}

// The result holds the salt and the cost settings along with the hash, so passwordMatches() needs
// nothing else, and hashes made with other settings still verify. Fails when the memory for
// Argon2id cannot be had.
std::optional<QString> hashPassword(const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, bytes.constData(), bytes.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return std::nullopt;
    return QString::fromLatin1(hash);
}

// Repeats the work of hashing with the salt and cost found in `hash`, so it is about as slow;
// callers run it without holding m_mutex.
bool passwordMatches(const QString& hash, const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    return crypto_pwhash_str_verify(hash.toLatin1().constData(), bytes.constData(), bytes.size()) == 0;
}

bool weakPassword(const QString& password)
{
    // Counts code points, not UTF-16 units: an emoji outside the basic plane is one character
    // here, although QString::size() would say two.
    return password.toUcs4().size() < AuthEngine::kMinPasswordLength;
}

// The default for Options::fetch. It blocks the calling thread in a local event loop, because
// QNetworkAccessManager works through events and a worker thread has no loop running.
std::optional<QByteArray> httpGet(const QUrl& url)
{
    if (url.scheme() != u"https" && url.scheme() != u"http")
        return std::nullopt;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // In milliseconds. Without it a host that goes silent would keep the loop, and with it the
    // caller, waiting without end; a timeout ends as an error and gives nothing.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion waits for an event loop to run, so the reply can still be read below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    // At most 1 MiB (1048576 bytes) of the answer is taken; the rest is dropped.
    const QByteArray body = reply->read(1 << 20);
    return body;
}

} // namespace

// One row of the accounts table. accountWhere() fills it by position, so the order of the fields
// must match its column list. An empty string stands for NULL.
struct AuthEngine::Account {
    QString uid;
    QString email;
    QString passwordHash;
    QString phone;
    QString googleSub;
    QString displayName;
    QString photoUrl;
    bool disabled = false;
    // Counts the password changes: ID tokens carry the count they were
    // issued under, and one of an earlier count is refused.
    qint64 sessionEpoch = 0;

    // The provider belongs to the session and not to the account, so the caller supplies it.
    User user(const QString& provider) const
    {
        return User{uid, email, displayName, photoUrl, phone, provider};
    }
};

std::shared_ptr<AuthEngine> AuthEngine::open(Options options, QString* errorText)
{
    auto fail = [&](const QString& text) -> std::shared_ptr<AuthEngine> {
        if (errorText)
            *errorText = text;
        return nullptr;
    };
    // A return of 1 means libsodium was started before, which is fine; only negative values are
    // failures.
    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium konnte nicht gestartet werden."));
    if (!makePrivateFolder(options.dataFolder))
        return fail(QStringLiteral("Der Datenordner ist nicht beschreibbar."));
    if (!options.clock)
        options.clock = systemClock();
    if (!options.fetch)
        options.fetch = httpGet;

    // From here on a failed return destroys the engine, and its destructor closes the database
    // handle, which SQLite may hand out even when opening fails.
    std::shared_ptr<AuthEngine> engine(new AuthEngine(std::move(options)));
    const QDir folder(engine->m_options.dataFolder);
    const QString dbPath = folder.filePath(QStringLiteral("accounts.sqlite"));
    if (sqlite3_open(dbPath.toUtf8().constData(), &engine->m_db) != SQLITE_OK
        || sqlite3_exec(engine->m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("Die Konten-Datenbank konnte nicht geöffnet werden."));
    // Stores made before sessions ended with a password change get the
    // column; those made before refresh tokens were replaced on use get the
    // family of each token (empty: the token began its own) and when it was
    // used (0: not yet).
    const auto addColumn = [&](const char* probe, const char* add) {
        // The probe reads no rows but fails when the column is missing, and only then is the
        // column added. Later starts stop at the probe.
        return sqlite3_exec(engine->m_db, probe, nullptr, nullptr, nullptr) == SQLITE_OK
            || sqlite3_exec(engine->m_db, add, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    if (!addColumn("SELECT session_epoch FROM accounts LIMIT 0",
                   "ALTER TABLE accounts ADD COLUMN session_epoch INTEGER NOT NULL DEFAULT 0")
        || !addColumn("SELECT family FROM refresh_tokens LIMIT 0",
                      "ALTER TABLE refresh_tokens ADD COLUMN family BLOB")
        || !addColumn("SELECT used_at FROM refresh_tokens LIMIT 0",
                      "ALTER TABLE refresh_tokens ADD COLUMN used_at INTEGER NOT NULL DEFAULT 0"))
        return fail(QStringLiteral("Die Konten-Datenbank konnte nicht geöffnet werden."));
    QFile::setPermissions(dbPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A statement that meets another connection's lock waits up to 5 seconds before it fails.
    sqlite3_busy_timeout(engine->m_db, 5000);

    // The signing key is made on first start and kept beside the accounts.
    const QString keyPath = folder.filePath(QStringLiteral("auth-signing.key"));
    QFile keyFile(keyPath);
    QByteArray secret;
    if (keyFile.open(QIODevice::ReadOnly))
        secret = keyFile.readAll();
    // A missing file leaves `secret` empty, so it lands here like a key of the wrong length. With
    // a new key, ID tokens signed by the former one no longer verify; refresh tokens are looked up
    // in the database and go on working.
    if (secret.size() != crypto_sign_SECRETKEYBYTES) {
        QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
        secret.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secret.data()));
        // Start-up stops if the key cannot be saved: the next start would make another one, and
        // the tokens issued until then would stop verifying.
        if (!writePrivateFile(keyPath, secret))
            return fail(QStringLiteral("Der Signaturschlüssel konnte nicht gespeichert werden."));
        qInfo() << "✅ Neuer Signaturschlüssel für Anmeldungen erzeugt.";
    }
    engine->m_secretKey = secret;
    engine->m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    // The public key is derived from the secret one, so only a single file has to be kept and the
    // two cannot disagree.
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(engine->m_publicKey.data()),
                                 reinterpret_cast<const unsigned char*>(secret.constData()));
    // The first 16 hex digits (8 bytes) of the public key's hash. idTokenFor() puts it in the
    // `kid` header and verifyIdToken() compares it, so a new key also gets a new id.
    engine->m_keyId = QString::fromLatin1(
        QCryptographicHash::hash(engine->m_publicKey, QCryptographicHash::Sha256).toHex().left(16));
    return engine;
}

AuthEngine::AuthEngine(Options options)
    : m_options(std::move(options))
{
}

AuthEngine::~AuthEngine()
{
    // sodium_memzero() is not optimised away, as a plain memset before the memory is released
    // could be.
    sodium_memzero(m_secretKey.data(), size_t(m_secretKey.size()));
    sqlite3_close(m_db);
}

// `column` becomes part of the SQL text, so it must be a literal from this code; only `value` is
// bound. The callers use uid, email_key, phone and google_sub, which are unique, so at most one
// row matches. Call with m_mutex held.
std::optional<AuthEngine::Account> AuthEngine::accountWhere(const char* column, const QString& value)
{
    const QByteArray sql = QByteArray("SELECT uid, email, password_hash, phone, google_sub, display_name, "
                                      "photo_url, disabled, session_epoch FROM accounts WHERE ")
        + column + " = ?";
    Statement query(m_db, sql.constData());
    if (!query.bind(value).next())
        return std::nullopt;
    return Account{query.text(0), query.text(1), query.text(2), query.text(3),   query.text(4),
                   query.text(5), query.text(6), query.integer(7) != 0, query.integer(8)};
}

// The disabled check sits here so that each way of signing in passes it. The empty family makes
// the new refresh token the first of its own. Call with m_mutex held.
Result<Session> AuthEngine::issueSession(const Account& account, const QString& provider)
{
    if (account.disabled)
        return AuthError::Code::UserDisabled;
    const auto refreshToken = newRefreshToken(account.uid, provider, {});
    if (!refreshToken)
        return AuthError::Code::Internal;
    Session session = idTokenFor(account, provider);
    session.refreshToken = *refreshToken;
    return session;
}

// Returns the token in clear, the only time it exists here in that form; the table gets its hash.
// An empty `family` begins a new one, while refreshSession() passes the current one on. Call with
// m_mutex held.
std::optional<QString> AuthEngine::newRefreshToken(const QString& uid, const QString& provider, QByteArray family)
{
    const QString refreshToken = randomToken(32);
    const QByteArray hash = sha256(refreshToken);
    if (family.isEmpty())
        family = hash; // a sign-in begins a family of its own
    if (!Statement(m_db, "INSERT INTO refresh_tokens(token_hash, uid, provider, created_at, family, used_at) "
                         "VALUES(?,?,?,?,?,0)")
             .bind(hash, uid, provider, now().toMSecsSinceEpoch(), family)
             .run())
        return std::nullopt;
    // The sessions (unused tokens) kept per account: past the bound the one
    // made longest ago ends, and with it what its family used before.
    Statement(m_db, "DELETE FROM refresh_tokens WHERE uid = ?1 AND used_at = 0 AND token_hash NOT IN (SELECT "
                    "token_hash FROM refresh_tokens WHERE uid = ?1 AND used_at = 0 ORDER BY created_at DESC, "
                    "rowid DESC LIMIT ?2)")
        .bind(uid, kRefreshTokensPerAccount)
        .run();
    // Must follow the deletion above, which decides which families still have an unused token.
    // Example: a 51st sign-in removes the oldest unused token; its family has none left, so its
    // used tokens go here. During a refresh the new token is already stored, so the family's used
    // ones stay.
    Statement(m_db, "DELETE FROM refresh_tokens WHERE uid = ?1 AND used_at <> 0 AND family NOT IN (SELECT "
                    "family FROM refresh_tokens WHERE uid = ?1 AND used_at = 0)")
        .bind(uid)
        .run();
    return refreshToken;
}

Session AuthEngine::idTokenFor(const Account& account, const QString& provider) const
{
    // Read once, so that `iat`, `exp` and the expiry given to the app agree to the second.
    const qint64 issuedAt = now().toSecsSinceEpoch();
    QJsonObject claims{
        {QStringLiteral("iss"), m_options.issuer},
        {QStringLiteral("aud"), m_options.issuer},
        {QStringLiteral("sub"), account.uid},
        {QStringLiteral("iat"), issuedAt},
        {QStringLiteral("exp"), issuedAt + kIdTokenLifetimeSecs},
        {QStringLiteral("sign_in_provider"), provider},
        {QStringLiteral("session_epoch"), account.sessionEpoch},
    };
    // The e-mail and phone claims are left out when the account has none, not written as empty
    // strings.
    if (!account.email.isEmpty())
        claims.insert(QStringLiteral("email"), account.email);
    if (!account.phone.isEmpty())
        claims.insert(QStringLiteral("phone_number"), account.phone);
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("EdDSA")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")},
                             {QStringLiteral("kid"), m_keyId}};
    // The refresh token stays empty here; issueSession() and refreshSession() fill it in after
    // storing one.
    return Session{account.user(provider), jwt::signEd25519(header, claims, m_secretKey),
                   QDateTime::fromSecsSinceEpoch(issuedAt + kIdTokenLifetimeSecs, Qt::UTC),
                   {}};
}

// The caller fills in what its sign-in method knows; the uid is made here and replaces whatever
// was set. Disabled and the epoch keep their defaults, false and 0, like the columns of the new
// row. Call with m_mutex held.
Result<Session> AuthEngine::createAccountRow(Account account, const QString& provider)
{
    account.uid = newUid();
    const bool inserted =
        Statement(m_db, "INSERT INTO accounts(uid, email, email_key, password_hash, phone, google_sub, "
                        "display_name, photo_url, created_at) VALUES(?,?,?,?,?,?,?,?,?)")
            .bind(account.uid, nullIfEmpty(account.email), nullIfEmpty(emailKey(account.email)),
                  nullIfEmpty(account.passwordHash), nullIfEmpty(account.phone),
                  nullIfEmpty(account.googleSub), account.displayName, account.photoUrl,
                  now().toMSecsSinceEpoch())
            .run();
    if (!inserted)
        return AuthError::Code::EmailAlreadyInUse; // the one unique key a caller can collide on
    qInfo() << "✅ Konto angelegt:" << account.uid;
    return issueSession(account, provider);
}

Result<Session> AuthEngine::createAccount(const QString& email, const QString& password)
{
    const QString address = email.trimmed();
    if (!acceptableNewEmail(address))
        return AuthError::Code::InvalidEmail;
    if (weakPassword(password))
        return AuthError::Code::WeakPassword;
    {
        // Only spares the slow hashing for an address already taken. Of two calls that both get
        // past it, the unique email_key lets one insert succeed and the other ends in
        // createAccountRow() with the same error.
        std::lock_guard lock(m_mutex);
        if (accountWhere("email_key", emailKey(address)))
            return AuthError::Code::EmailAlreadyInUse;
    }
    const auto hash = hashPassword(password); // slow on purpose: outside the lock
    if (!hash)
        return AuthError::Code::Internal;
    std::lock_guard lock(m_mutex);
    Account account;
    account.email = address;
    account.passwordHash = *hash;
    return createAccountRow(account, QStringLiteral("password"));
}

Result<Session> AuthEngine::signInWithPassword(const QString& email, const QString& password)
{
    const QString address = email.trimmed();
    if (!plausibleEmail(address))
        return AuthError::Code::InvalidEmail;
    std::optional<Account> account;
    {
        std::lock_guard lock(m_mutex);
        // Copied out of the database so that the slow comparison below runs without the lock.
        account = accountWhere("email_key", emailKey(address));
    }
    if (!account)
        return AuthError::Code::UserNotFound;
    // Accounts made by phone or Google have no password hash and are refused here before any
    // comparison.
    if (account->passwordHash.isEmpty() || !passwordMatches(account->passwordHash, password))
        return AuthError::Code::WrongPassword;
    std::lock_guard lock(m_mutex);
    return issueSession(*account, QStringLiteral("password"));
}

// Stores a hashed code under a random id, then sends the code by SMS. The caller gets only the id,
// and signInWithPhoneCode() needs both.
Result<QString> AuthEngine::startPhoneVerification(const QString& phoneNumber)
{
    const auto phone = normalizedPhone(phoneNumber);
    if (!phone)
        return AuthError::Code::InvalidPhoneNumber;
    const qint64 nowMs = now().toMSecsSinceEpoch();
    const QString id = randomToken(24);
    // Drawn evenly from 0 to 999999 and padded to six digits: 42 becomes "000042".
    const QString code = QStringLiteral("%1").arg(randombytes_uniform(1000000), 6, 10, QLatin1Char('0'));
    {
        std::lock_guard lock(m_mutex);
        // Rows are kept a day, well past the hour the limit below looks back on; deleting them
        // within that hour would loosen the limit.
        Statement(m_db, "DELETE FROM phone_verifications WHERE created_at < ?")
            .bind(nowMs - 24 * 3600 * 1000LL)
            .run();
        Statement recent(m_db, "SELECT COUNT(*) FROM phone_verifications WHERE phone = ? AND created_at > ?");
        // With five requests of the last hour still stored for this number, the sixth is refused.
        if (recent.bind(*phone, nowMs - 3600 * 1000LL).next() && recent.integer(0) >= 5)
            return AuthError::Code::TooManyRequests;
        // The id is hashed together with the code, so equal codes give different hashes under
        // different ids. signInWithPhoneCode() must build the same text, id, colon, code.
        if (!Statement(m_db, "INSERT INTO phone_verifications(id, phone, code_hash, expires_at, tries_left, "
                             "created_at) VALUES(?,?,?,?,?,?)")
                 .bind(id, *phone, sha256(id + u':' + code), nowMs + kPhoneCodeLifetimeSecs * 1000,
                       kPhoneCodeTries, nowMs)
                 .run())
            return AuthError::Code::Internal;
    }
    const QString text = QStringLiteral("Dein Bestätigungscode für Brisvaner lautet %1. "
                                        "Er ist 5 Minuten gültig.")
                             .arg(code);
    // Sent after the lock is released, so a slow sender does not hold up other calls. The row is
    // already stored, so a failed sending still counts toward the hourly limit.
    if (!m_options.smsSender || !m_options.smsSender->send(*phone, text))
        return AuthError{AuthError::Code::Internal, QStringLiteral("Die SMS konnte nicht gesendet werden.")};
    return id;
}

Result<Session> AuthEngine::signInWithCredential(const AuthCredential& credential)
{
    // Whatever is not a phone credential is handled as a Google one; a new provider needs its own
    // branch before this fall-through.
    if (credential.provider == AuthCredential::Provider::Phone)
        return signInWithPhoneCode(credential.verificationId, credential.code);
    return signInWithGoogle(credential.idToken);
}

// Holds the lock from the lookup to the end, so parallel guesses for one id are counted one after
// the other and cannot share a try.
Result<Session> AuthEngine::signInWithPhoneCode(const QString& verificationId, const QString& code)
{
    std::lock_guard lock(m_mutex);
    Statement query(m_db, "SELECT phone, code_hash, expires_at, tries_left FROM phone_verifications WHERE id = ?");
    if (!query.bind(verificationId).next())
        return AuthError::Code::InvalidVerificationId;
    const QString phone = query.text(0);
    const QByteArray expected = query.blob(1);
    if (now().toMSecsSinceEpoch() > query.integer(2)) {
        // The row goes with the first late attempt, so a second one gets InvalidVerificationId
        // instead of SessionExpired.
        Statement(m_db, "DELETE FROM phone_verifications WHERE id = ?").bind(verificationId).run();
        return AuthError::Code::SessionExpired;
    }
    // The row stays when its tries are used up, and even the right code is then refused. Deleting
    // it would lose the reason for the refusal.
    if (query.integer(3) <= 0)
        return AuthError{AuthError::Code::TooManyRequests,
                         QStringLiteral("Zu viele Fehlversuche. Bitte fordere einen neuen Code an.")};
    const QByteArray given = sha256(verificationId + u':' + code);
    // The lengths must agree first, because sodium_memcmp() reads the same number of bytes from
    // both. Its running time does not depend on where they differ.
    if (given.size() != expected.size()
        || sodium_memcmp(given.constData(), expected.constData(), size_t(given.size())) != 0) {
        Statement(m_db, "UPDATE phone_verifications SET tries_left = tries_left - 1 WHERE id = ?")
            .bind(verificationId)
            .run();
        return AuthError::Code::InvalidVerificationCode;
    }
    // Removed before the session is issued, so a code signs in once. A number without an account
    // gets a new one below.
    Statement(m_db, "DELETE FROM phone_verifications WHERE id = ?").bind(verificationId).run();
    if (const auto account = accountWhere("phone", phone))
        return issueSession(*account, QStringLiteral("phone"));
    Account account;
    account.phone = phone;
    return createAccountRow(account, QStringLiteral("phone"));
}

// Looks the key up in the cached set and downloads the set again when it is an hour old or lacks
// this id. The lock is held during the download, so parallel sign-ins wait for one fetch and then
// use its result.
std::optional<QJsonObject> AuthEngine::googleKey(const QString& kid)
{
    std::lock_guard lock(m_keysMutex);
    auto find = [&]() -> std::optional<QJsonObject> {
        for (const auto& key : std::as_const(m_googleKeys)) {
            const QJsonObject object = key.toObject();
            if (object.value(QStringLiteral("kid")).toString() == kid)
                return object;
        }
        return std::nullopt;
    };
    const bool fresh = m_googleKeysFetchedAt.isValid() && m_googleKeysFetchedAt.secsTo(now()) < 3600;
    // An id missing from a fresh set still leads to a download, since Google may have begun
    // signing with a new key in the meantime.
    if (auto key = find(); key && fresh)
        return key;
    // When the download fails, the cached set and its time stay as they were, and the next call
    // tries again.
    const auto body = m_options.fetch(m_options.google.jwksUrl);
    if (!body)
        return std::nullopt;
    m_googleKeys = QJsonDocument::fromJson(*body).object().value(QStringLiteral("keys")).toArray();
    m_googleKeysFetchedAt = now();
    return find();
}

Result<Session> AuthEngine::signInWithGoogle(const QString& idToken)
{
    const GoogleConfig& google = m_options.google;
    if (google.clientId.isEmpty())
        return AuthError::Code::MissingClientId;
    const auto token = jwt::parse(idToken);
    // The algorithm is fixed here, not taken from the token, because the header is written by
    // whoever made the token.
    if (!token || token->header.value(QStringLiteral("alg")).toString() != u"RS256")
        return AuthError::Code::InvalidCredential;

    // The signature is checked before the claims are read; until then they are only text from the
    // caller.
    const auto key = googleKey(token->header.value(QStringLiteral("kid")).toString());
    if (!key || !jwt::verifyRs256(*token, *key))
        return AuthError::Code::InvalidCredential;

    const QJsonObject& claims = token->claims;
    const QString issuer = claims.value(QStringLiteral("iss")).toString();
    // Google writes its issuer with or without the scheme, so both spellings count when the full
    // one is configured.
    const bool issuerOk = issuer == google.issuer
        || (google.issuer == u"https://accounts.google.com" && issuer == u"accounts.google.com");
    const QJsonValue audience = claims.value(QStringLiteral("aud"));
    // JWT allows the audience to be a single string or a list; in a list, our client id must be
    // among the entries.
    const bool audienceOk = audience.isArray() ? audience.toArray().contains(google.clientId)
                                               : audience.toString() == google.clientId;
    const QString subject = claims.value(QStringLiteral("sub")).toString();
    // A missing or non-numeric expiry reads as 0 and so counts as expired.
    const qint64 expiry = claims.value(QStringLiteral("exp")).toInteger();
    if (!issuerOk || !audienceOk || subject.isEmpty() || expiry <= now().toSecsSinceEpoch())
        return AuthError::Code::InvalidCredential;

    // Taken only now, so that fetching keys and checking the signature do not keep other calls
    // from the database.
    std::lock_guard lock(m_mutex);
    const QString email = claims.value(QStringLiteral("email")).toString();
    const bool emailVerified = claims.value(QStringLiteral("email_verified")).toBool();
    // The subject comes before the address: it stays the same for a Google account, while the
    // address can change.
    if (auto account = accountWhere("google_sub", subject))
        return issueSession(*account, QStringLiteral("google.com"));
    if (!email.isEmpty()) {
        if (auto account = accountWhere("email_key", emailKey(email))) {
            // A verified Google address joins the account that already uses it.
            if (!emailVerified)
                return AuthError::Code::AccountExistsWithDifferentCredential;
            Statement(m_db, "UPDATE accounts SET google_sub = ? WHERE uid = ?").bind(subject, account->uid).run();
            account->googleSub = subject;
            return issueSession(*account, QStringLiteral("google.com"));
        }
    }
    Account account;
    account.email = email;
    account.googleSub = subject;
    account.displayName = claims.value(QStringLiteral("name")).toString();
    account.photoUrl = claims.value(QStringLiteral("picture")).toString();
    return createAccountRow(account, QStringLiteral("google.com"));
}

// Exchanges a refresh token for a new session. Tokens descended from one sign-in share a family,
// which lets a second use of any of them end them all.
Result<Session> AuthEngine::refreshSession(const QString& refreshToken)
{
    std::lock_guard lock(m_mutex);
    const QByteArray hash = sha256(refreshToken);
    QString uid, provider;
    QByteArray family;
    qint64 usedAt = 0;
    {
        // The block finalises the query, so no read is left open when the transaction begins.
        Statement query(m_db, "SELECT uid, provider, family, used_at FROM refresh_tokens WHERE token_hash = ?");
        if (!query.bind(hash).next())
            return AuthError::Code::UserTokenExpired;
        uid = query.text(0);
        provider = query.text(1);
        family = query.blob(2);
        usedAt = query.integer(3);
    }
    if (family.isEmpty())
        family = hash; // kept from before tokens were replaced on use
    // Checked before the token is marked, so a refusal for the account's sake does not use the
    // token up.
    const auto account = accountWhere("uid", uid);
    if (!account)
        return AuthError::Code::UserNotFound;
    if (account->disabled)
        return AuthError::Code::UserDisabled;
    const qint64 nowMs = now().toMSecsSinceEpoch();
    // A token is used once: it is replaced by a new one of its family. One
    // used before is a copy (taken from the device, or a backup): every
    // token of its family ends and the session with it. Only the answer to
    // a use a moment ago that never arrived (its successor still unused) is
    // given anew, once, as a second token beside the first: whichever of the
    // two is used first ends the other as used, so a copy presented in that
    // moment never takes the session from its owner; whoever then presents
    // the other ends the session for both.
    Transaction tx(m_db);
    if (usedAt != 0) {
        // Its successor used (or any other token of the family since), or a
        // retry given already: no retry.
        Statement used(m_db, "SELECT COUNT(*) FROM refresh_tokens WHERE family = ? AND used_at <> 0 "
                             "AND used_at >= ? AND token_hash <> ?");
        // Counts the family's other tokens used at the same time as this one or later. Any such
        // use shows that the exchange went on after it.
        used.bind(family, usedAt, hash).next();
        Statement unused(m_db, "SELECT COUNT(*) FROM refresh_tokens WHERE family = ? AND used_at = 0");
        unused.bind(family).next();
        // Example: A was used at 0 s and replaced by B. A again at 30 s finds no other used and
        // one unused token, so it gets C beside B. A once more finds two unused and is refused.
        // Had B been used at 40 s, B and C would count as used, and A would be refused as well.
        const bool retry = nowMs - usedAt <= kRefreshRetryMs && used.integer(0) == 0 && unused.integer(0) == 1;
        if (!retry) {
            Statement(m_db, "DELETE FROM refresh_tokens WHERE family = ?").bind(family).run();
            // Without the commit the destructor would roll the deletion back, and the family's
            // tokens would stay usable.
            tx.commit();
            qInfo().noquote() << "🔒 Ein schon benutztes Anmelde-Token kam erneut; die Sitzung ist beendet:" << uid;
            return AuthError::Code::UserTokenExpired;
        }
    } else if (!Statement(m_db, "UPDATE refresh_tokens SET used_at = ?, family = ? WHERE token_hash = ?")
                    .bind(nowMs, family, hash)
                    .run()
               // A token given beside it on a retry is used up with it.
               || !Statement(m_db, "UPDATE refresh_tokens SET used_at = ? WHERE family = ? AND used_at = 0 "
                                   "AND token_hash <> ?")
                       .bind(nowMs, family, hash)
                       .run()) {
        return AuthError::Code::Internal;
    }
    // What the family used long ago can no longer come back as a retry;
    // only its recent tokens are kept to recognise a copy, at most
    // kUsedTokensPerFamily of them (an older copy is then refused as unknown).
    Statement(m_db, "DELETE FROM refresh_tokens WHERE family = ?1 AND used_at <> 0 AND (used_at < ?2 OR token_hash "
                    "NOT IN (SELECT token_hash FROM refresh_tokens WHERE family = ?1 AND used_at <> 0 ORDER BY "
                    "used_at DESC, rowid DESC LIMIT ?3))")
        .bind(family, nowMs - kUsedTokensKeptMs, kUsedTokensPerFamily)
        .run();
    // Passing the family on ties the new token to the same sign-in, so a later copy of the old one
    // can still be recognised.
    const auto next = newRefreshToken(uid, provider, family);
    // The new token is handed out only after the commit; before it, a rollback could leave the app
    // with a token the database does not know.
    if (!next || !tx.commit())
        return AuthError::Code::Internal;
    Session session = idTokenFor(*account, provider);
    session.refreshToken = *next;
    return session;
}

// An unknown token deletes nothing: the inner query gives NULL, and no family equals NULL. ID
// tokens are not looked up here; they end with their `exp`.
void AuthEngine::revokeRefreshToken(const QString& refreshToken)
{
    std::lock_guard lock(m_mutex);
    // Signing out ends the session: the token and what its family used.
    const QByteArray hash = sha256(refreshToken);
    Statement(m_db, "DELETE FROM refresh_tokens WHERE token_hash = ?1 OR family = (SELECT family FROM "
                    "refresh_tokens WHERE token_hash = ?1)")
        .bind(hash)
        .run();
}

// Checks signature, issuer, audience and expiry from the token alone, then asks the database
// whether the account still stands. The lock is taken only for that second part.
Result<User> AuthEngine::verifyIdToken(const QString& idToken)
{
    const auto token = jwt::parse(idToken);
    if (!token || token->header.value(QStringLiteral("kid")).toString() != m_keyId
        || !jwt::verifyEd25519(*token, m_publicKey))
        return AuthError::Code::InvalidCredential;
    const QJsonObject& claims = token->claims;
    // The engine issues tokens for itself, so its own name must appear as both issuer and
    // audience, just as idTokenFor() writes them.
    if (claims.value(QStringLiteral("iss")).toString() != m_options.issuer
        || claims.value(QStringLiteral("aud")).toString() != m_options.issuer)
        return AuthError::Code::InvalidCredential;
    if (claims.value(QStringLiteral("exp")).toInteger() <= now().toSecsSinceEpoch())
        return AuthError::Code::UserTokenExpired;
    std::lock_guard lock(m_mutex);
    const auto account = accountWhere("uid", claims.value(QStringLiteral("sub")).toString());
    if (!account)
        return AuthError::Code::UserNotFound;
    if (account->disabled)
        return AuthError::Code::UserDisabled;
    // A token from before the last password change or reset is over.
    if (claims.value(QStringLiteral("session_epoch")).toInteger() != account->sessionEpoch)
        return AuthError::Code::UserTokenExpired;
    // The details come from the current row, so a changed name shows even with an older token;
    // only the provider is taken from the claims.
    return account->user(claims.value(QStringLiteral("sign_in_provider")).toString());
}

Result<User> AuthEngine::findUserByEmail(const QString& email)
{
    std::lock_guard lock(m_mutex);
    const auto account = accountWhere("email_key", emailKey(email));
    if (!account)
        return AuthError::Code::UserNotFound;
    // There is no session here to tell the provider, and the table does not store one, so a fixed
    // value is given.
    return account->user(QStringLiteral("password"));
}

Result<User> AuthEngine::updateProfile(const QString& uid, const QString& displayName, const QString& photoUrl)
{
    std::lock_guard lock(m_mutex);
    // An UPDATE that matches no row still succeeds, so an unknown uid is noticed only by the
    // lookup that follows; it also returns what is actually stored.
    Statement(m_db, "UPDATE accounts SET display_name = ?, photo_url = ? WHERE uid = ?")
        .bind(displayName, photoUrl, uid)
        .run();
    const auto account = accountWhere("uid", uid);
    if (!account)
        return AuthError::Code::UserNotFound;
    return account->user(QStringLiteral("password"));
}

// Gives nothing for an unknown address, an account without a password, a disabled one and a failed
// write alike; the caller cannot tell which it was. The code is returned in clear and only its
// hash is stored.
std::optional<QString> AuthEngine::createPasswordResetCode(const QString& email)
{
    std::lock_guard lock(m_mutex);
    const auto account = accountWhere("email_key", emailKey(email));
    if (!account || account->passwordHash.isEmpty() || account->disabled)
        return std::nullopt;
    const QString code = randomToken(32);
    Statement(m_db, "DELETE FROM reset_codes WHERE expires_at < ?").bind(now().toMSecsSinceEpoch()).run();
    // A code lasts one hour, 3600000 ms. Asking again adds another code and leaves earlier ones
    // valid until they expire or the password changes.
    if (!Statement(m_db, "INSERT INTO reset_codes(code_hash, uid, expires_at) VALUES(?,?,?)")
             .bind(sha256(code), account->uid, now().toMSecsSinceEpoch() + 3600 * 1000LL)
             .run())
        return std::nullopt;
    return code;
}

// An empty result means success. The code is checked twice, before and after the slow hashing,
// because the lock is released in between.
std::optional<AuthError> AuthEngine::confirmPasswordReset(const QString& code, const QString& newPassword)
{
    // Comes before the code is touched, so after a weak choice the member can try again with the
    // same code.
    if (weakPassword(newPassword))
        return AuthError::of(AuthError::Code::WeakPassword);
    QString uid;
    {
        std::lock_guard lock(m_mutex);
        Statement query(m_db, "SELECT uid, expires_at FROM reset_codes WHERE code_hash = ?");
        if (!query.bind(sha256(code)).next() || query.integer(1) < now().toMSecsSinceEpoch())
            return AuthError::of(AuthError::Code::InvalidCredential);
        uid = query.text(0);
    }
    const auto hash = hashPassword(newPassword);
    if (!hash)
        return AuthError::of(AuthError::Code::Internal);
    {
        std::lock_guard lock(m_mutex);
        // The code may have gone while the password was hashed (used twice at
        // once, or ended by another reset or change): it must still be here.
        Statement still(m_db, "SELECT uid FROM reset_codes WHERE code_hash = ? AND expires_at >= ?");
        if (!still.bind(sha256(code), now().toMSecsSinceEpoch()).next() || still.text(0) != uid)
            return AuthError::of(AuthError::Code::InvalidCredential);
        // Also deletes the account's reset codes, this one included, so the code works once.
        if (!replacePassword(uid, *hash))
            return AuthError::of(AuthError::Code::Internal);
    }
    // Called after m_mutex is released, so that the handler can call the engine again.
    endedSessions(uid);
    return std::nullopt;
}

// Needs the current password, ends the account's sessions and returns a new one, so the caller
// alone stays signed in.
Result<Session> AuthEngine::changePassword(const QString& uid, const QString& currentPassword,
                                           const QString& newPassword)
{
    if (weakPassword(newPassword))
        return AuthError::Code::WeakPassword;
    std::optional<Account> account;
    {
        std::lock_guard lock(m_mutex);
        account = accountWhere("uid", uid);
    }
    if (!account)
        return AuthError::Code::UserNotFound;
    if (account->passwordHash.isEmpty() || !passwordMatches(account->passwordHash, currentPassword))
        return AuthError::Code::WrongPassword;
    const auto hash = hashPassword(newPassword);
    if (!hash)
        return AuthError::Code::Internal;
    // Stays an error if the account has disappeared by the time it is read again below.
    Result<Session> session = AuthError::Code::Internal;
    {
        std::lock_guard lock(m_mutex);
        // Must come before the new session is issued: it deletes the account's refresh tokens, and
        // a token stored earlier would go with them.
        if (!replacePassword(uid, *hash))
            return AuthError::Code::Internal;
        // Read again because the copy from above still has the old epoch; an ID token made from it
        // would be refused at once by verifyIdToken().
        if (const auto changed = accountWhere("uid", uid))
            session = issueSession(*changed, QStringLiteral("password"));
    }
    // Runs even when no new session could be issued, since the old ones have ended either way.
    endedSessions(uid);
    return session;
}

// The && chain stops at the first failing statement. Example: an ID token issued at epoch 2 is
// refused once this raises the count to 3. Call with m_mutex held, and report to endedSessions()
// after releasing it.
bool AuthEngine::replacePassword(const QString& uid, const QString& hash)
{
    // Every session of the account ends with the old password: its refresh
    // tokens go, and its ID tokens carry an epoch that no longer holds. So do
    // its reset codes: a mail asked for before the new password never
    // replaces it.
    return Statement(m_db, "UPDATE accounts SET password_hash = ?, session_epoch = session_epoch + 1 WHERE uid = ?")
               .bind(hash, uid)
               .run()
        && Statement(m_db, "DELETE FROM refresh_tokens WHERE uid = ?").bind(uid).run()
        && Statement(m_db, "DELETE FROM reset_codes WHERE uid = ?").bind(uid).run();
}

// Replaces any earlier handler; an empty one turns the notice off. It has its own mutex, so
// setting it does not wait for database work.
void AuthEngine::setSessionsEndedHandler(std::function<void(const QString& uid)> handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_sessionsEnded = std::move(handler);
}

void AuthEngine::endedSessions(const QString& uid)
{
    qInfo().noquote() << "🔒 Passwort geändert, alle Sitzungen beendet:" << uid;
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(m_handlerMutex);
        // Copied so that the handler runs without the lock and may itself set another one. It runs
        // on the thread that changed the password, which waits for it to return.
        handler = m_sessionsEnded;
    }
    if (handler)
        handler(uid);
}

} // namespace auth
