#pragma once

// Slows down repeated failures under one key (an account's address, a
// client's network address): the first few are free, then each further one
// doubles the wait before the next attempt, up to a ceiling. A key is
// forgotten some time after its last failure. Thread-safe.

#include "platform/auth/AuthTypes.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <vector>

namespace auth {

class AttemptThrottle {
public:
    struct Options {
        int freeFailures = 5;
        qint64 maxWaitSeconds = 15 * 60;
        qint64 forgetAfterSeconds = 60 * 60;
        int maxKeys = 100'000; // past this, the oldest keys are dropped
    };

    explicit AttemptThrottle(Options options, Clock clock = {});

    // Seconds until the key may try again; 0: now. `freeFailures` (when
    // not negative) replaces the option for this one question.
    qint64 secondsToWait(const QString& key, int freeFailures = -1) const;
    // Failures of the key not yet forgotten.
    int failures(const QString& key) const;
    void recordFailure(const QString& key);
    void clear(const QString& key);

    // The refusal a caller sees ("Zu viele fehlgeschlagene Versuche …").
    static AuthError refusal(qint64 seconds);

private:
    struct Entry {
        int failures = 0;
        QDateTime last;
    };
    QDateTime now() const;
    qint64 waitFor(const Entry& entry, int freeFailures) const;

    Options m_options;
    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};

// Password sign-ins. An outsider's wrong passwords must not lock the owner
// out, and must gain the outsider no useful rate either, so failures count
// under three keys:
// - the account from one address: a few free failures, then the wait
//   doubles (1 s, 2 s, 4 s … up to 15 minutes). Only that address waits;
//   the owner on another address signs in as before;
// - the address over all accounts: more free failures (one client trying
//   many accounts), then the same doubling;
// - the account over all addresses: a generous ceiling that never refuses by
//   itself. Past it the account is under attack from many addresses, and
//   every failure on it makes that address wait (1 s, 2 s, 4 s …): an
//   attacker gains about one guess per fresh address, while the owner,
//   typing the right password, still gets in from any address at once.
// A success clears only the failures of its account on its address. The
// addresses of one IPv6 network (/64) count as one. New accounts count per
// address too, apart from failures (they are none): a few free, then the
// same doubling wait, told as such.
class SignInThrottle {
public:
    struct Options {
        int freeFailuresPerAccountAndAddress = 5;
        int freeFailuresPerAddress = 20;
        int accountCeiling = 100; // failures of one account (all addresses) before every failure waits
        int freeSignUpsPerAddress = 20;
        qint64 maxWaitSeconds = 15 * 60;
        qint64 forgetAfterSeconds = 60 * 60;
        int maxKeys = 100'000;
    };

    explicit SignInThrottle(Options options, Clock clock = {});
    SignInThrottle() : SignInThrottle(Options{}) { }

    // Seconds `address` must wait before it may try `email` again; 0: now.
    qint64 secondsToWait(const QString& email, const QString& address) const;
    // Seconds `address` must wait before any further sign-in of its own
    // (new accounts, codes); 0: now.
    qint64 addressWait(const QString& address) const;
    void recordFailure(const QString& email, const QString& address);
    void recordAddressFailure(const QString& address);
    void recordSuccess(const QString& email, const QString& address);
    // Seconds `address` must wait before it may create another account; 0: now.
    qint64 signUpWait(const QString& address) const;
    void recordSignUp(const QString& address);
    // The refusal of a new account while its network waits ("Von diesem
    // Netzwerk wurden gerade zu viele Konten angelegt …").
    static AuthError signUpRefusal(qint64 seconds);

private:
    static QString accountKey(const QString& email);
    static QString addressKey(const QString& address);
    static QString pairKey(const QString& email, const QString& address);

    Options m_options;
    AttemptThrottle m_pairs;
    AttemptThrottle m_addresses;
    AttemptThrottle m_accounts;
    AttemptThrottle m_signUps;
};

// The networks (see addressGroup) each account has lately signed in from
// with its password. A request from one of them is, as far as anybody can
// tell, the owner's: the reset mail's ceiling over all requesters does not
// hold it up. A sign-in is remembered for `rememberSeconds`; an account
// keeps its latest `perAccount` networks and the whole record at most
// `maxAccounts` accounts (past it, the least recently seen go). Kept in
// memory only. Thread-safe.
class KnownNetworks {
public:
    struct Options {
        qint64 rememberSeconds = 30 * 24 * 60 * 60;
        int perAccount = 8;
        int maxAccounts = 100'000;
    };

    explicit KnownNetworks(Options options, Clock clock = {});
    KnownNetworks() : KnownNetworks(Options{}) { }

    void remember(const QString& email, const QString& address);
    bool knows(const QString& email, const QString& address) const;

private:
    struct Seen {
        QString network;
        QDateTime at;
    };
    Options m_options;
    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, std::vector<Seen>> m_accounts; // newest first
};

} // namespace auth
