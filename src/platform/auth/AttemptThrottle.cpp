/*
 * Works out how long a client has to wait before another sign-in or sign-up, and remembers the
 * networks an account has signed in from. AttemptThrottle derives the wait from a key's failure
 * count and last failure; SignInThrottle runs four of them side by side. Asking for a wait changes
 * nothing, so callers ask first and then report the outcome through the record methods.
 * KnownNetworks is independent of the throttles.
 */
#include "platform/auth/AttemptThrottle.h"
#include "platform/auth/NetworkAddress.h"

#include <QHostAddress>

#include <algorithm>

namespace auth {

AttemptThrottle::AttemptThrottle(Options options, Clock clock)
    : m_options(options)
    , m_clock(clock ? std::move(clock) : systemClock())
{
}

QDateTime AttemptThrottle::now() const
{
    return m_clock();
}

qint64 AttemptThrottle::waitFor(const Entry& entry, int freeFailures) const
{
    if (entry.last.secsTo(now()) > m_options.forgetAfterSeconds)
        return 0;
    // A negative freeFailures means the option; 0 is a real value and makes the very first failure
    // cost a wait.
    const int over = entry.failures - (freeFailures < 0 ? m_options.freeFailures : freeFailures);
    if (over <= 0)
        return 0;
    // With 5 free failures the 6th gives 1 << 0 = 1 s, the 8th 4 s, and the 16th 1 << 10 = 1024,
    // cut to 900 by default. From 30 over the ceiling is taken directly, which keeps the shift
    // within qint64.
    const qint64 wait = over >= 30 ? m_options.maxWaitSeconds : std::min(m_options.maxWaitSeconds, qint64(1) << (over - 1));
    return std::max<qint64>(0, wait - entry.last.secsTo(now()));
}

qint64 AttemptThrottle::secondsToWait(const QString& key, int freeFailures) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(key);
    return it == m_entries.constEnd() ? 0 : waitFor(*it, freeFailures);
}

int AttemptThrottle::failures(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd() || it->last.secsTo(now()) > m_options.forgetAfterSeconds)
        return 0;
    return it->failures;
}

void AttemptThrottle::recordFailure(const QString& key)
{
    const QDateTime at = now();
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    // A forgotten key starts anew, so the failure counted below is its first. Each failure renews
    // last, so the period runs from the latest one.
    if (it != m_entries.end() && it->last.secsTo(at) > m_options.forgetAfterSeconds)
        it->failures = 0;
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_options.maxKeys) {
            // Expired entries are swept only when the table is full, which spares other calls the
            // pass over all keys.
            for (auto e = m_entries.begin(); e != m_entries.end();)
                e = e->last.secsTo(at) > m_options.forgetAfterSeconds ? m_entries.erase(e) : std::next(e);
            if (m_entries.size() >= m_options.maxKeys)
                m_entries.erase(m_entries.begin());
        }
        it = m_entries.insert(key, Entry{});
    }
    ++it->failures;
    it->last = at;
}

void AttemptThrottle::clear(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_entries.remove(key);
}

namespace {

// "1 Sekunde", "30 Sekunden", "15 Minuten".
QString waitText(qint64 seconds)
{
    // Minutes are rounded up so that the text names no shorter wait: 121 s gives (121 + 59) / 60 =
    // 3 minutes, while 119 stays in seconds.
    return seconds >= 120 ? QStringLiteral("%1 Minuten").arg((seconds + 59) / 60)
        : seconds == 1    ? QStringLiteral("1 Sekunde")
                          : QStringLiteral("%1 Sekunden").arg(seconds);
}

} // namespace

AuthError AttemptThrottle::refusal(qint64 seconds)
{
    return AuthError{AuthError::Code::TooManyRequests,
                     QStringLiteral("Zu viele fehlgeschlagene Versuche. Bitte warte %1 und versuche es dann erneut.")
                         .arg(waitText(seconds))};
}

// The four counters share clock, ceiling and forgetting time and differ in their free count.
// m_accounts is asked only for its failures, never for a wait.
SignInThrottle::SignInThrottle(Options options, Clock clock)
    : m_options(options)
    , m_pairs({options.freeFailuresPerAccountAndAddress, options.maxWaitSeconds, options.forgetAfterSeconds,
               options.maxKeys},
              clock)
    , m_addresses({options.freeFailuresPerAddress, options.maxWaitSeconds, options.forgetAfterSeconds, options.maxKeys},
                  clock)
    , m_accounts({options.accountCeiling, options.maxWaitSeconds, options.forgetAfterSeconds, options.maxKeys}, clock)
    , m_signUps({options.freeSignUpsPerAddress, options.maxWaitSeconds, options.forgetAfterSeconds, options.maxKeys},
                clock)
{
}

QString SignInThrottle::accountKey(const QString& email)
{
    return email.trimmed().toCaseFolded();
}

QString SignInThrottle::addressKey(const QString& address)
{
    return addressGroupKey(address);
}

QString SignInThrottle::pairKey(const QString& email, const QString& address)
{
    return accountKey(email) + QLatin1Char('\n') + addressKey(address);
}

qint64 SignInThrottle::secondsToWait(const QString& email, const QString& address) const
{
    // At the ceiling the pair loses its free failures: with 3 failures it waits 1 << 2 = 4 s from
    // the last one instead of none. A pair without failures has no entry and adds no wait.
    const bool underAttack = m_accounts.failures(accountKey(email)) >= m_options.accountCeiling;
    return std::max(addressWait(address), m_pairs.secondsToWait(pairKey(email, address), underAttack ? 0 : -1));
}

qint64 SignInThrottle::addressWait(const QString& address) const
{
    return m_addresses.secondsToWait(addressKey(address));
}

void SignInThrottle::recordFailure(const QString& email, const QString& address)
{
    m_pairs.recordFailure(pairKey(email, address));
    m_addresses.recordFailure(addressKey(address));
    m_accounts.recordFailure(accountKey(email));
}

void SignInThrottle::recordAddressFailure(const QString& address)
{
    m_addresses.recordFailure(addressKey(address));
}

void SignInThrottle::recordSuccess(const QString& email, const QString& address)
{
    // The address count stays, so signing in to one account does not wipe the failures made on
    // others from there.
    m_pairs.clear(pairKey(email, address));
}

qint64 SignInThrottle::signUpWait(const QString& address) const
{
    return m_signUps.secondsToWait(addressKey(address));
}

void SignInThrottle::recordSignUp(const QString& address)
{
    // Sign-ups are counted like failures but in their own counter: by default the 20th still
    // causes no wait, the 21st causes 1 s.
    m_signUps.recordFailure(addressKey(address));
}

AuthError SignInThrottle::signUpRefusal(qint64 seconds)
{
    return AuthError{AuthError::Code::TooManyRequests,
                     QStringLiteral("Von diesem Netzwerk wurden gerade zu viele Konten angelegt. Bitte warte %1 und "
                                    "versuche es dann erneut.")
                         .arg(waitText(seconds))};
}

KnownNetworks::KnownNetworks(Options options, Clock clock)
    : m_options(options)
    , m_clock(clock ? std::move(clock) : systemClock())
{
}

void KnownNetworks::remember(const QString& email, const QString& address)
{
    const QString account = email.trimmed().toCaseFolded();
    const QString network = addressGroupKey(address);
    if (account.isEmpty() || network.isEmpty())
        return;
    const QDateTime at = m_clock();
    std::lock_guard lock(m_mutex);
    auto it = m_accounts.find(account);
    if (it == m_accounts.end()) {
        if (m_accounts.size() >= m_options.maxAccounts) {
            // Forget whoever signed in longest ago.
            auto oldest = m_accounts.begin();
            // front() is an account's newest sign-in, so the account whose newest is oldest goes.
            // This needs perAccount to be at least 1, or a list could be empty.
            for (auto e = m_accounts.begin(); e != m_accounts.end(); ++e)
                if (e->front().at < oldest->front().at)
                    oldest = e;
            m_accounts.erase(oldest);
        }
        it = m_accounts.insert(account, {});
    }
    auto& seen = *it;
    // Removing the network before inserting it keeps it in the list once and moves it to the front
    // with a fresh time; the resize then cuts off the oldest.
    std::erase_if(seen, [&](const Seen& s) { return s.network == network; });
    seen.insert(seen.begin(), Seen{network, at});
    if (int(seen.size()) > m_options.perAccount)
        seen.resize(std::size_t(m_options.perAccount));
}

bool KnownNetworks::knows(const QString& email, const QString& address) const
{
    const QString account = email.trimmed().toCaseFolded();
    const QString network = addressGroupKey(address);
    const QDateTime now = m_clock();
    std::lock_guard lock(m_mutex);
    const auto it = m_accounts.constFind(account);
    if (it == m_accounts.constEnd())
        return false;
    // Expired sign-ins are passed over, not removed; one exactly rememberSeconds old still counts.
    return std::any_of(it->begin(), it->end(), [&](const Seen& s) {
        return s.network == network && s.at.secsTo(now) <= m_options.rememberSeconds;
    });
}

} // namespace auth
