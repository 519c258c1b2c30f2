#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#if defined(Q_OS_LINUX)
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <unistd.h>

namespace net {

namespace {

constexpr uint64_t kWakeMark = ~uint64_t(0);
// Events taken from the kernel per wait; more ready sockets wait for the
// next round (the set is level-triggered, so nothing is lost).
constexpr int kBatch = 512;

int slotOf(QSocketNotifier::Type type)
{
    switch (type) {
    case QSocketNotifier::Read:
        return 0;
    case QSocketNotifier::Write:
        return 1;
    case QSocketNotifier::Exception:
        return 2;
    }
    return 0;
}

uint32_t wanted(QSocketNotifier* const* notifiers)
{
    uint32_t events = 0;
    if (notifiers[0])
        events |= EPOLLIN;
    if (notifiers[1])
        events |= EPOLLOUT;
    if (notifiers[2])
        events |= EPOLLPRI;
    return events;
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_quiet = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!isValid()) {
        qWarning().noquote() << "⚠️ Ereignisschleife: epoll oder eventfd nicht verfügbar:" << qt_error_string(errno);
        return;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeMark;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake) != 0 || ::epoll_ctl(m_quiet, EPOLL_CTL_ADD, m_wake, &wake) != 0) {
        qWarning().noquote() << "⚠️ Ereignisschleife: eventfd nicht überwachbar:" << qt_error_string(errno);
        ::close(m_wake);
        m_wake = -1;
    }
    m_events.resize(kBatch);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    for (int fd : {m_epoll, m_quiet, m_wake})
        if (fd >= 0)
            ::close(fd);
}

qint64 EpollEventDispatcher::now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ---- posted events, wake-ups ------------------------------------------------

void EpollEventDispatcher::wakeUp()
{
    // One write until the loop has read it: posting many events from many
    // threads costs one system call per round of the loop.
    if (m_wakePending.exchange(true, std::memory_order_acq_rel))
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void EpollEventDispatcher::interrupt()
{
    m_interrupted.store(true, std::memory_order_release);
    wakeUp();
}

void EpollEventDispatcher::drainWake()
{
    uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
    // Cleared before this round sends what was posted: an event posted from
    // now on writes again, and the wait that follows ends at once.
    m_wakePending.store(false, std::memory_order_release);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted.store(false, std::memory_order_relaxed);
    emit awake();
    // Every event posted to this thread wakes it: when one was, what is
    // sent now is what this round handles, and it does not wait after it.
    const bool posted = m_wakePending.load(std::memory_order_acquire);
    if (posted)
        drainWake();
    QCoreApplication::sendPostedEvents();

    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !posted
                         && !m_interrupted.load(std::memory_order_acquire);
    const bool sockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool timers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    int timeout = 0;
    if (mayWait) {
        emit aboutToBlock();
        timeout = timers ? waitMs() : -1;
    }
    applyChanges();
    int ready = ::epoll_wait(sockets ? m_epoll : m_quiet, m_events.data(), int(m_events.size()), timeout);
    if (ready < 0) {
        if (errno != EINTR)
            qWarning().noquote() << "⚠️ Ereignisschleife: epoll_wait fehlgeschlagen:" << qt_error_string(errno);
        ready = 0;
    }
    if (mayWait)
        emit awake();

    // A wake-up reported here is read at the start of the next round,
    // which sends what was posted.
    bool handled = posted;
    if (sockets && ready > 0) {
        activateSockets(ready);
        handled = true;
    }
    if (timers && !m_interrupted.load(std::memory_order_acquire))
        handled = activateTimers() || handled;
    return handled;
}

// ---- socket notifiers ------------------------------------------------------

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    if (fd < 0)
        return;
    auto [it, fresh] = m_watches.try_emplace(fd);
    Watch& watch = it->second;
    if (fresh)
        watch.generation = ++m_nextGeneration;
    QSocketNotifier*& slot = watch.notifiers[slotOf(notifier->type())];
    if (slot && slot != notifier)
        qWarning().noquote() << "⚠️ Ereignisschleife: zweiter Melder derselben Art für Deskriptor" << fd
                             << "– nur der neue wird benachrichtigt";
    slot = notifier;
    if (!watch.dirty) {
        watch.dirty = true;
        m_dirty.push_back(fd);
    }
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    Watch& watch = it->second;
    QSocketNotifier*& slot = watch.notifiers[slotOf(notifier->type())];
    if (slot != notifier)
        return;
    slot = nullptr;
    if (!watch.notifiers[0] && !watch.notifiers[1] && !watch.notifiers[2]) {
        // Out of the set at once, while the descriptor is still open: once
        // closed, its number may come back for another socket in this round.
        if (watch.armed)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_watches.erase(it);
        return;
    }
    if (!watch.dirty) {
        watch.dirty = true;
        m_dirty.push_back(fd);
    }
}

// What notifiers were enabled or disabled since the last wait reaches the
// kernel once, just before the next: a socket that stops and starts waiting
// to write within one round (every answer sent, then the next) costs no
// system call.
void EpollEventDispatcher::applyChanges()
{
    for (int fd : m_dirty) {
        const auto it = m_watches.find(fd);
        if (it == m_watches.end() || !it->second.dirty)
            continue;
        Watch& watch = it->second;
        watch.dirty = false;
        const uint32_t want = wanted(watch.notifiers);
        if (want == watch.armed)
            continue;
        epoll_event event{};
        event.events = want;
        event.data.u64 = (uint64_t(watch.generation) << 32) | uint32_t(fd);
        int op = watch.armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        int result = ::epoll_ctl(m_epoll, op, fd, &event);
        if (result != 0 && op == EPOLL_CTL_MOD && errno == ENOENT)
            result = ::epoll_ctl(m_epoll, op = EPOLL_CTL_ADD, fd, &event);
        else if (result != 0 && op == EPOLL_CTL_ADD && errno == EEXIST)
            result = ::epoll_ctl(m_epoll, op = EPOLL_CTL_MOD, fd, &event);
        if (result != 0) {
            qWarning().noquote() << "⚠️ Ereignisschleife: Deskriptor" << fd
                                 << "nicht überwachbar:" << qt_error_string(errno);
            watch.armed = 0;
            continue;
        }
        watch.armed = want;
    }
    m_dirty.clear();
}

void EpollEventDispatcher::activateSockets(int ready)
{
    static constexpr uint32_t kFires[3] = {EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP, EPOLLOUT | EPOLLERR | EPOLLHUP,
                                           EPOLLPRI};
    for (int i = 0; i < ready; ++i) {
        const epoll_event event = m_events[size_t(i)];
        if (event.data.u64 == kWakeMark)
            continue;
        const int fd = int(uint32_t(event.data.u64));
        const uint32_t generation = uint32_t(event.data.u64 >> 32);
        for (int kind = 0; kind < 3; ++kind) {
            if (!(event.events & kFires[kind]))
                continue;
            // Looked up anew for each: a handler before this one (in this
            // round, or for this same descriptor) may have disabled or
            // deleted the notifier, or closed the socket and opened another
            // under its number.
            const auto it = m_watches.find(fd);
            if (it == m_watches.end() || it->second.generation != generation)
                break;
            QSocketNotifier* notifier = it->second.notifiers[kind];
            if (!notifier)
                continue;
            QEvent activation(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &activation);
        }
    }
}

// ---- timers ----------------------------------------------------------------

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    if (timerId <= 0 || interval < 0 || !object)
        return;
    if (const auto old = m_timers.find(timerId); old != m_timers.end())
        dropTimer(old);
    Timer timer;
    timer.object = object;
    timer.interval = interval;
    timer.type = timerType;
    // A very coarse timer keeps whole seconds (at least one); none waits
    // longer than about 34 years, so that its deadline in nanoseconds fits.
    const qint64 kept = std::min<qint64>(interval, qint64(1) << 40);
    timer.period = timerType == Qt::VeryCoarseTimer && kept > 0 ? std::max<qint64>(1000, (kept + 500) / 1000 * 1000)
                                                                 : kept;
    timer.deadline = now() + timer.period * 1'000'000;
    timer.serial = ++m_nextSerial;
    m_schedule.emplace(timer.deadline, timer.serial, timerId);
    m_timers.emplace(timerId, timer);
    m_byObject[object].push_back(timerId);
}

void EpollEventDispatcher::dropTimer(std::unordered_map<int, Timer>::iterator it)
{
    const Timer& timer = it->second;
    if (!timer.delivering)
        m_schedule.erase(Slot{timer.deadline, timer.serial, it->first});
    if (const auto owner = m_byObject.find(timer.object); owner != m_byObject.end()) {
        std::erase(owner->second, it->first);
        if (owner->second.empty())
            m_byObject.erase(owner);
    }
    m_timers.erase(it);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    dropTimer(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    const auto owner = m_byObject.find(object);
    if (owner == m_byObject.end())
        return false;
    const std::vector<int> ids = std::move(owner->second);
    m_byObject.erase(owner);
    for (int id : ids) {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            continue;
        if (!it->second.delivering)
            m_schedule.erase(Slot{it->second.deadline, it->second.serial, id});
        m_timers.erase(it);
    }
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;
    const auto owner = m_byObject.find(object);
    if (owner == m_byObject.end())
        return list;
    for (int id : owner->second) {
        const auto it = m_timers.find(id);
        if (it != m_timers.end())
            list.append(TimerInfo(id, int(std::min<qint64>(it->second.interval, INT_MAX)), it->second.type));
    }
    return list;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return -1;
    const qint64 left = it->second.deadline - now();
    if (left <= 0)
        return 0;
    return int(std::min<qint64>((left + 999'999) / 1'000'000, INT_MAX));
}

// Milliseconds until the soonest timer is due, rounded up so that the wait
// never ends just before it; -1 without timers.
int EpollEventDispatcher::waitMs() const
{
    if (m_schedule.empty())
        return -1;
    const qint64 left = std::get<0>(*m_schedule.begin()) - now();
    if (left <= 0)
        return 0;
    return int(std::min<qint64>((left + 999'999) / 1'000'000, INT_MAX));
}

bool EpollEventDispatcher::activateTimers()
{
    if (m_schedule.empty())
        return false;
    const qint64 at = now();
    // What is due now fires, soonest first; what a handler starts or
    // restarts waits for the next round, so a zero timer cannot starve the
    // rest of the loop.
    m_due.clear();
    for (auto it = m_schedule.begin(); it != m_schedule.end() && std::get<0>(*it) <= at; ++it)
        m_due.push_back(std::get<2>(*it));
    if (m_due.empty())
        return false;
    // A handler may run a loop of its own, which uses m_due in turn.
    std::vector<int> due;
    due.swap(m_due);
    for (int id : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.delivering || it->second.deadline > at)
            continue;
        Timer& timer = it->second;
        m_schedule.erase(Slot{timer.deadline, timer.serial, id});
        // The next time keeps the rhythm unless the loop fell a whole period behind.
        const qint64 period = timer.period * 1'000'000;
        qint64 next = timer.deadline + period;
        if (next <= at)
            next = at + period;
        timer.deadline = next;
        const uint64_t serial = timer.serial;
        QObject* object = timer.object;
        // Out of the schedule while its handler runs: a loop started in
        // there neither fires it again nor waits on it.
        timer.delivering = true;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        it = m_timers.find(id);
        if (it != m_timers.end() && it->second.serial == serial && it->second.delivering) {
            it->second.delivering = false;
            m_schedule.emplace(it->second.deadline, serial, id);
        }
    }
    if (due.capacity() > m_due.capacity())
        m_due.swap(due);
    return true;
}

} // namespace net
#endif

namespace net {

QAbstractEventDispatcher* hostEventDispatcher()
{
    if (qEnvironmentVariable("BRISVANER_EVENT_LOOP") == u"qt")
        return nullptr;
#if defined(Q_OS_LINUX)
    auto* dispatcher = new EpollEventDispatcher;
    if (dispatcher->isValid())
        return dispatcher;
    delete dispatcher;
#endif
    return nullptr;
}

} // namespace net
