#pragma once

// The event loop of the host's threads on Linux: every socket notifier sits
// in one epoll set, so a wake-up costs what is ready, not what is connected
// (a poll() list of 5 000 sockets built and scanned on every wake-up was the
// socket thread's largest cost). Level-triggered like any Qt notifier;
// timers in one ordered schedule; posted events and wake-ups from other
// threads through an eventfd. Elsewhere, or when the system refuses the
// descriptors, hostEventDispatcher() gives nothing and Qt's own loop runs.
//
// Install before the thread runs: QThread::setEventDispatcher before
// start(), QCoreApplication::setEventDispatcher before the application
// object. Everything but wakeUp() and interrupt() is called on the thread
// the dispatcher serves.

#include <QAbstractEventDispatcher>

#if defined(Q_OS_LINUX)
#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace net {

class EpollEventDispatcher final : public QAbstractEventDispatcher {
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    // False when the system gave no epoll set or eventfd: not to be used then.
    bool isValid() const { return m_epoll >= 0 && m_quiet >= 0 && m_wake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch {
        QSocketNotifier* notifiers[3] = {nullptr, nullptr, nullptr}; // read, write, exception
        uint32_t armed = 0;      // the events the epoll set holds for it
        uint32_t generation = 0; // tells a fresh watch of a reused descriptor from the one before
        bool dirty = false;      // armed may differ from what the notifiers want
    };
    struct Timer {
        QObject* object = nullptr;
        qint64 interval = 0;  // as registered, in milliseconds
        qint64 period = 0;    // as kept: very coarse timers in whole seconds
        Qt::TimerType type = Qt::CoarseTimer;
        qint64 deadline = 0;  // monotonic nanoseconds
        uint64_t serial = 0;  // order of registration: ties fire in it
        bool delivering = false;
    };
    using Slot = std::tuple<qint64, uint64_t, int>; // deadline, serial, id

    static qint64 now();
    void applyChanges();
    void activateSockets(int ready);
    bool activateTimers();
    int waitMs() const;
    void drainWake();
    void dropTimer(std::unordered_map<int, Timer>::iterator it);

    int m_epoll = -1; // the sockets and the eventfd
    int m_quiet = -1; // the eventfd alone: waits that leave the sockets out
    int m_wake = -1;
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_interrupted{false};

    std::unordered_map<int, Watch> m_watches; // by descriptor
    std::vector<int> m_dirty;
    uint32_t m_nextGeneration = 0;
    std::vector<epoll_event> m_events;

    std::unordered_map<int, Timer> m_timers;             // by id
    std::set<Slot> m_schedule;                           // timers not being delivered, soonest first
    std::unordered_map<QObject*, std::vector<int>> m_byObject;
    uint64_t m_nextSerial = 0;
    std::vector<int> m_due;
};

} // namespace net
#endif

namespace net {

// A new event loop for a host thread, or nullptr where Qt's own has to do
// (not Linux, or the system gave no descriptors). The environment can ask
// for Qt's own with BRISVANER_EVENT_LOOP=qt.
QAbstractEventDispatcher* hostEventDispatcher();

} // namespace net
