// The host threads' event loop: timers, socket notifiers, posted events,
// wake-ups from other threads, and real sockets (TCP and TLS) served through
// it. Each case runs on a thread of its own whose loop is the one under test.

#include "NetTestSupport.h"
#include "platform/net/EpollEventDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#if defined(Q_OS_LINUX)

namespace {

// Runs `body` on a new thread whose loop is an EpollEventDispatcher; false
// when the thread did not finish within a generous deadline.
bool onEpollThread(const std::function<void()>& body)
{
    // QThread::create() runs the body instead of exec(), so the loop turns just when the body
    // calls it. Everything the body creates belongs to the new thread, and a failed ASSERT inside
    // it leaves only the lambda.
    std::unique_ptr<QThread> thread(QThread::create(body));
    auto* dispatcher = new net::EpollEventDispatcher;
    EXPECT_TRUE(dispatcher->isValid());
    // The dispatcher has to be set before start(), since a thread started without one gets Qt's
    // default. The thread takes ownership, so the raw pointer is not deleted here.
    thread->setEventDispatcher(dispatcher);
    thread->start();
    return thread->wait(QDeadlineTimer(60'000));
}

// Gives the loop of the calling thread, and null when that loop is of another type or there is
// none. Callers therefore have to check the result before using it.
net::EpollEventDispatcher* current()
{
    return dynamic_cast<net::EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
}

// Runs this thread's loop until `done`; a heartbeat timer makes every wait
// end now and then, so a condition that never comes fails at the deadline
// instead of hanging.
bool loopUntil(const std::function<bool()>& done, int timeoutMs = 20'000)
{
    QTimer heartbeat;
    // The heartbeat is itself a timer of the loop under test. At 20 ms a quiet loop still looks at
    // the condition and the deadline about fifty times a second.
    heartbeat.start(20);
    QEventLoop loop;
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    // The condition is asked once more after the loop, so a state reached in the very round in
    // which the deadline ran out still counts as success.
    return done();
}

// Two connected, non-blocking stream sockets owned by this object. What is written to one side
// becomes readable at the other at once, without any network.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() { closeBoth(); }
    void closeBoth()
    {
        // Each number is replaced by -1 as it is closed. A test may close one end early in the
        // same way, and the destructor then skips it instead of closing a number that may by now
        // belong to another descriptor.
        for (int& f : fd)
            if (f >= 0)
                ::close(std::exchange(f, -1));
    }
    // The side named is the one that writes: send(1) makes fd[0] readable. The ASSERT inside is
    // possible because the function returns void.
    void send(int side, const char* text = "x") const { ASSERT_GT(::write(fd[side], text, strlen(text)), 0); }
};

// Uses QObject's own timers rather than QTimer, so a test gets the raw timer ids and can compare
// them with what the dispatcher reports.
class TimerCounter : public QObject {
public:
    std::vector<int> fired;
    std::function<void(int)> onTimer;

protected:
    void timerEvent(QTimerEvent* event) override
    {
        // The id is recorded before the hook runs, so a firing is already counted while its
        // handler is still busy, even if that handler runs a nested loop.
        fired.push_back(event->timerId());
        if (onTimer)
            onTimer(event->timerId());
    }
};

} // namespace

TEST(EpollEventDispatcher, SingleShotTimersFireInTheOrderTheyAreDue)
{
    struct Timer {
        int ms;
        Qt::TimerType type;
    };
    struct Row {
        const char* what;
        std::vector<Timer> timers;
        // In the first row the timers of 30, 2 and 15 ms have the indices 0, 1 and 2, so the order
        // they are due in is 1, 2, 0. In the second row all three are due after 5 ms, and the
        // start order has to hold across timer types.
        std::vector<int> expected; // indices into timers
    } rows[] = {
        {"by interval", {{30, Qt::PreciseTimer}, {2, Qt::PreciseTimer}, {15, Qt::PreciseTimer}}, {1, 2, 0}},
        {"ties in the order started", {{5, Qt::CoarseTimer}, {5, Qt::PreciseTimer}, {5, Qt::CoarseTimer}}, {0, 1, 2}},
        {"zero before the rest", {{12, Qt::CoarseTimer}, {0, Qt::CoarseTimer}, {6, Qt::PreciseTimer}}, {1, 2, 0}},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(onEpollThread([&] {
            std::vector<int> order;
            std::vector<std::unique_ptr<QTimer>> timers;
            for (size_t i = 0; i < row.timers.size(); ++i) {
                auto timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                timer->setTimerType(row.timers[i].type);
                QObject::connect(timer.get(), &QTimer::timeout, [&order, i] { order.push_back(int(i)); });
                timer->start(row.timers[i].ms);
                timers.push_back(std::move(timer));
            }
            // Waits for the number of firings and not for their order. A wrong order ends the wait
            // just as well and is reported by the comparison below, rather than as a timeout.
            EXPECT_TRUE(loopUntil([&] { return order.size() >= row.expected.size(); })) << row.what;
            // A round more: none fires twice.
            QTimer::singleShot(1, [] {});
            // The condition is never true, so this simply runs the loop for 40 ms and the result
            // is ignored. A second firing would make the list longer than expected.
            loopUntil([] { return false; }, 40);
            EXPECT_EQ(order, row.expected) << row.what;
        }));
    }
}

TEST(EpollEventDispatcher, RepeatingTimersRepeatAndSingleShotsFireOnce)
{
    ASSERT_TRUE(onEpollThread([] {
        int repeats = 0;
        int once = 0;
        int zeroRepeats = 0;
        QTimer repeating;
        // The timer is stopped from inside its own handler at the fifth firing. The dispatcher
        // must not arm it again after that, or the count would pass 5.
        QObject::connect(&repeating, &QTimer::timeout, [&] {
            if (++repeats == 5)
                repeating.stop();
        });
        repeating.start(1);
        QTimer zero; // a zero timer fires every round without starving the rest
        QObject::connect(&zero, &QTimer::timeout, [&] { ++zeroRepeats; });
        zero.start(0);
        QTimer::singleShot(0, [&] { ++once; });
        // Both conditions are needed: the zero timer is due in every round, and the 1 ms timer
        // must still get its five turns beside it. The many rounds also give the zero single shot
        // ample chance to fire twice, if it could.
        EXPECT_TRUE(loopUntil([&] { return repeats == 5 && zeroRepeats > 10; }));
        zero.stop();
        EXPECT_EQ(repeats, 5);
        EXPECT_EQ(once, 1);
        EXPECT_FALSE(repeating.isActive());
    }));
}

TEST(EpollEventDispatcher, KeepsTheTimersOfAnObjectAndDropsThemTogether)
{
    ASSERT_TRUE(onEpollThread([] {
        net::EpollEventDispatcher* dispatcher = current();
        ASSERT_NE(dispatcher, nullptr);
        TimerCounter object;
        const int precise = object.startTimer(60'000, Qt::PreciseTimer);
        const int coarse = object.startTimer(30'000, Qt::CoarseTimer);
        const int veryCoarse = object.startTimer(1'200, Qt::VeryCoarseTimer);
        TimerCounter other;
        // This zero timer is the control. Its firings later show that the loop went round while
        // the other objects' timers stayed silent.
        const int others = other.startTimer(0);
        // Far beyond any deadline the clock can hold: waits, never fires.
        TimerCounter distant;
        // Called through the base class, whose overload chooses the timer id and returns it. Half
        // the qint64 maximum is about 4.6e18 ms, which no longer fits 64 bits once it is turned
        // into microseconds or nanoseconds, so the deadline has to be capped and not wrap into the
        // past.
        const int distantId = static_cast<QAbstractEventDispatcher*>(dispatcher)->registerTimer(
            std::numeric_limits<qint64>::max() / 2, Qt::PreciseTimer, &distant);

        // The list is expected in the order in which the timers were started, which is why the
        // entries can be checked by index.
        const auto infos = dispatcher->registeredTimers(&object);
        ASSERT_EQ(infos.size(), 3);
        EXPECT_EQ(infos[0].timerId, precise);
        EXPECT_EQ(infos[0].interval, 60'000);
        EXPECT_EQ(infos[0].timerType, Qt::PreciseTimer);
        EXPECT_EQ(infos[1].timerId, coarse);
        EXPECT_EQ(infos[2].timerId, veryCoarse);
        EXPECT_EQ(infos[2].interval, 1'200); // as asked, though kept in whole seconds
        EXPECT_EQ(infos[2].timerType, Qt::VeryCoarseTimer);

        const int left = dispatcher->remainingTime(precise);
        EXPECT_GT(left, 50'000);
        EXPECT_LE(left, 60'000);
        // The 1,200 ms timer is kept as one whole second, so at most 1,000 ms may remain, although
        // registeredTimers() still reports the interval that was asked for.
        EXPECT_LE(dispatcher->remainingTime(veryCoarse), 1'000);
        // An id that was never registered gives -1, and so does the id of a removed timer further
        // down.
        EXPECT_EQ(dispatcher->remainingTime(987'654), -1);

        EXPECT_TRUE(dispatcher->unregisterTimers(&object));
        // The second call finds nothing left to remove and says so with false. The timers of the
        // other objects must be unaffected by either call.
        EXPECT_FALSE(dispatcher->unregisterTimers(&object));
        EXPECT_TRUE(dispatcher->registeredTimers(&object).isEmpty());
        EXPECT_EQ(dispatcher->remainingTime(precise), -1);
        EXPECT_EQ(dispatcher->registeredTimers(&other).size(), 1);
        EXPECT_TRUE(loopUntil([&] { return other.fired.size() >= 3; }));
        EXPECT_TRUE(object.fired.empty());
        EXPECT_TRUE(distant.fired.empty());
        // The remaining time is returned as an int. A deadline this far off must come back as a
        // large positive number, not as one cut down to a small or negative value.
        EXPECT_GT(dispatcher->remainingTime(distantId), 1'000'000);
        EXPECT_TRUE(dispatcher->unregisterTimer(distantId));
        other.killTimer(others);
        EXPECT_TRUE(dispatcher->registeredTimers(&other).isEmpty());
    }));
}

TEST(EpollEventDispatcher, ATimerStoppedOrDeletedByAnEarlierOneInTheSameRoundDoesNotFire)
{
    enum class How { Kill, DeleteOwner };
    for (How how : {How::Kill, How::DeleteOwner}) {
        ASSERT_TRUE(onEpollThread([how] {
            // Both due in the same round: the first, started first, ends the second.
            TimerCounter first;
            auto second = std::make_unique<TimerCounter>();
            const int firstId = first.startTimer(0);
            const int secondId = second->startTimer(0);
            bool ended = false;
            first.onTimer = [&](int) {
                // The zero timer fires again in every round, but the second timer can be ended
                // only once. Without this check a later round would kill an id that is already
                // gone.
                if (ended)
                    return;
                ended = true;
                if (how == How::Kill)
                    second->killTimer(secondId);
                else
                    second.reset();
            };
            // Three firings of the first timer mean that the loop went on for further rounds, in
            // which a second timer still registered would have fired too.
            EXPECT_TRUE(loopUntil([&] { return first.fired.size() >= 3; }));
            first.killTimer(firstId);
            // When the owner was deleted there is no counter left to read. That case rests on the
            // dispatcher not delivering an event to the destroyed object.
            if (second) {
                EXPECT_TRUE(second->fired.empty());
            }
        })) << int(how);
    }
}

TEST(EpollEventDispatcher, ATimerIsNotReenteredFromALoopInItsOwnHandler)
{
    ASSERT_TRUE(onEpollThread([] {
        TimerCounter outer;
        int depth = 0;
        int deepest = 0;
        bool nestedDone = false;
        // The zero timer is due again at once, so the nested loop is tempted to call it in each of
        // its rounds. If it did, depth would reach 2 and deepest would keep that value.
        outer.onTimer = [&](int) {
            ++depth;
            deepest = std::max(deepest, depth);
            if (!nestedDone) {
                bool inner = false;
                // Another timer has to fire inside the nested loop. It shows that only the timer
                // being handled is held back, not timers as a whole.
                QTimer::singleShot(2, [&] { inner = true; });
                EXPECT_TRUE(loopUntil([&] { return inner; }));
                nestedDone = true;
            }
            --depth;
        };
        const int id = outer.startTimer(0);
        // Three firings are asked for because the first is the one that nests. The others prove
        // that the timer comes back to life after its handler has returned.
        EXPECT_TRUE(loopUntil([&] { return nestedDone && outer.fired.size() >= 3; }));
        outer.killTimer(id);
        EXPECT_EQ(deepest, 1);
    }));
}

TEST(EpollEventDispatcher, SocketNotifiersReportReadAndWriteLevelTriggered)
{
    ASSERT_TRUE(onEpollThread([] {
        SocketPair pair;
        QSocketNotifier read(pair.fd[0], QSocketNotifier::Read);
        // Both notifiers watch the same descriptor. Epoll keeps one registration per descriptor,
        // so the two interests have to be combined, and switching one off must leave the other in
        // place.
        QSocketNotifier write(pair.fd[0], QSocketNotifier::Write);
        int reads = 0;
        int writes = 0;
        QObject::connect(&read, &QSocketNotifier::activated, [&] { ++reads; });
        QObject::connect(&write, &QSocketNotifier::activated, [&] {
            ++writes;
            // A socket with an empty buffer is writable all the time, so a write notifier left
            // enabled would be reported in every round and the count would not stay at 1.
            write.setEnabled(false); // as a socket does once its buffer is out
        });
        EXPECT_TRUE(loopUntil([&] { return writes == 1; }));
        EXPECT_EQ(reads, 0);

        // Nothing read, so it is reported again and again.
        pair.send(1);
        // One byte was sent and none is read, yet three reports are expected. Edge-triggered
        // reporting would give a single one.
        EXPECT_TRUE(loopUntil([&] { return reads >= 3; }));
        char byte;
        ASSERT_EQ(::read(pair.fd[0], &byte, 1), 1);

        // Disabled, data waiting is not reported; enabled again, it is.
        read.setEnabled(false);
        reads = 0;
        pair.send(1);
        // The marker shows that the loop really polled. Once its unread byte has been reported
        // twice, the disabled notifier had its chance as well, so a count of zero means more than
        // a short wait would.
        SocketPair marker;
        QSocketNotifier markerRead(marker.fd[0], QSocketNotifier::Read);
        int markers = 0;
        QObject::connect(&markerRead, &QSocketNotifier::activated, [&] { ++markers; });
        marker.send(1);
        EXPECT_TRUE(loopUntil([&] { return markers >= 2; }));
        EXPECT_EQ(reads, 0);
        read.setEnabled(true);
        EXPECT_TRUE(loopUntil([&] { return reads >= 1; }));

        // Enabled again to write: reported once more.
        write.setEnabled(true);
        EXPECT_TRUE(loopUntil([&] { return writes == 2; }));
        EXPECT_EQ(writes, 2);

        // A peer that hangs up is reported to the reader.
        ASSERT_EQ(::read(pair.fd[0], &byte, 1), 1);
        reads = 0;
        ::close(std::exchange(pair.fd[1], -1));
        EXPECT_TRUE(loopUntil([&] { return reads >= 1; }));
    }));
}

TEST(EpollEventDispatcher, ExcludingSocketNotifiersLeavesThemForLater)
{
    ASSERT_TRUE(onEpollThread([] {
        SocketPair pair;
        QSocketNotifier read(pair.fd[0], QSocketNotifier::Read);
        int reads = 0;
        QObject::connect(&read, &QSocketNotifier::activated, [&] { ++reads; });
        pair.send(1);
        bool timerFired = false;
        QTimer::singleShot(0, [&] { timerFired = true; });
        QEventLoop loop;
        // The loop is written out because loopUntil() does not pass the flag that excludes
        // sockets. The zero timer is what ends it, while the byte sent before stays unread.
        const QDeadlineTimer deadline(20'000);
        while (!timerFired && !deadline.hasExpired())
            loop.processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::WaitForMoreEvents);
        EXPECT_TRUE(timerFired);
        EXPECT_EQ(reads, 0);
        // The same byte is reported now, with nothing new sent: a round that excludes sockets must
        // not use up their readiness.
        EXPECT_TRUE(loopUntil([&] { return reads >= 1; }));
    }));
}

TEST(EpollEventDispatcher, ANotifierEndedByAnotherInTheSameRoundIsNotTouched)
{
    enum class How { Delete, Disable, CloseAndReuse };
    for (How how : {How::Delete, How::Disable, How::CloseAndReuse}) {
        ASSERT_TRUE(onEpollThread([how] {
            // Two sockets ready at once: whichever is reported first ends the other.
            SocketPair pairs[2];
            std::unique_ptr<QSocketNotifier> notifiers[2];
            int activations[2] = {0, 0};
            std::unique_ptr<SocketPair> reused;
            std::unique_ptr<QSocketNotifier> reusedNotifier;
            int reusedActivations = 0;
            bool ended = false;
            for (int i = 0; i < 2; ++i) {
                notifiers[i] = std::make_unique<QSocketNotifier>(pairs[i].fd[0], QSocketNotifier::Read);
                // Both notifiers get the same handler, since epoll promises no order between them.
                // The first one called ends the other, and the ended flag keeps the later
                // activations of the survivor from doing so again.
                QObject::connect(notifiers[i].get(), &QSocketNotifier::activated, [&, i] {
                    ++activations[i];
                    if (ended)
                        return;
                    ended = true;
                    const int other = 1 - i;
                    switch (how) {
                    case How::Delete:
                        notifiers[other].reset();
                        break;
                    case How::Disable:
                        notifiers[other]->setEnabled(false);
                        break;
                    case How::CloseAndReuse: {
                        // The descriptor's number comes back at once for a new socket.
                        const int number = pairs[other].fd[0];
                        // The notifier goes before its descriptor is closed, so that it is
                        // unregistered while the number still means the old socket.
                        notifiers[other].reset();
                        ::close(std::exchange(pairs[other].fd[0], -1));
                        reused = std::make_unique<SocketPair>();
                        // The system hands out the lowest free number, so one side of the new pair
                        // is expected to get the one just closed. Without that the case would not
                        // test reuse at all.
                        EXPECT_TRUE(reused->fd[0] == number || reused->fd[1] == number);
                        const int side = reused->fd[0] == number ? 0 : 1;
                        // Nothing is ever written to the new pair. An activation of this notifier
                        // could only come from an event fetched for the old socket and matched by
                        // number alone.
                        reusedNotifier = std::make_unique<QSocketNotifier>(reused->fd[side], QSocketNotifier::Read);
                        QObject::connect(reusedNotifier.get(), &QSocketNotifier::activated,
                                         [&] { ++reusedActivations; });
                        break;
                    }
                    }
                });
            }
            // Both bytes are sent before the loop runs. With a round in between, the two sockets
            // could be reported separately, and the case of one ending the other within a round
            // would not arise.
            pairs[0].send(1);
            pairs[1].send(1);
            // Both are ready before the loop looks: one round reports both.
            QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
            EXPECT_TRUE(ended);
            EXPECT_EQ(activations[0] + activations[1], 1);
            EXPECT_EQ(reusedActivations, 0);
            // The survivor goes on being reported.
            const int survivor = activations[0] ? 0 : 1;
            // The survivor's byte is never read, so it must be reported again and again. A
            // dispatcher that dropped the rest of its registrations along with the ended one would
            // fail here.
            EXPECT_TRUE(loopUntil([&] { return activations[survivor] >= 3; }));
            EXPECT_EQ(activations[1 - survivor], 0);
            EXPECT_EQ(reusedActivations, 0);
        })) << int(how);
    }
}

TEST(EpollEventDispatcher, WakesAWaitingLoopFromAnotherThread)
{
    // A loop waiting with nothing to do: a wake-up and posted calls from
    // outside each end its wait.
    std::atomic<int> stage{0};
    std::atomic<bool> posted{false};
    // Each release says that the worker has set stage and inThread for the next step. It also
    // makes the plain pointer inThread visible to the testing thread, which reads it only after
    // acquiring.
    QSemaphore waiting;
    QObject* inThread = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
        waiting.release();
        // The semaphore is released before the wait begins, so wakeUp() may come before the loop
        // is waiting. It has to be remembered and end the wait all the same.
        loop->processEvents(QEventLoop::WaitForMoreEvents); // ended by wakeUp()
        stage = 1;
        QObject target;
        inThread = &target;
        waiting.release();
        // One call may return for some other reason, so the flag set by the posted call decides
        // when to go on, not the return itself.
        while (!posted)
            loop->processEvents(QEventLoop::WaitForMoreEvents); // ended by the posted call
        stage = 2;
        QEventLoop exec;
        inThread = &exec;
        waiting.release();
        // The call to quit() may be posted before exec() has begun. As a queued call it is
        // delivered by the loop once it runs, whereas a direct quit() at that moment would be
        // lost.
        exec.exec(); // ended by a call posted from outside
        stage = 3;
    }));
    auto* workerLoop = new net::EpollEventDispatcher;
    worker->setEventDispatcher(workerLoop);
    worker->start();
    ASSERT_TRUE(waiting.tryAcquire(1, 60'000));
    workerLoop->wakeUp();
    ASSERT_TRUE(waiting.tryAcquire(1, 60'000));
    EXPECT_EQ(stage, 1);
    // The queued call runs in the thread inThread belongs to, so it is the worker that sets the
    // flag. Posting it must also wake the loop waiting there.
    QMetaObject::invokeMethod(inThread, [&] { posted = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waiting.tryAcquire(1, 60'000));
    EXPECT_EQ(stage, 2);
    QMetaObject::invokeMethod(inThread, [loop = static_cast<QEventLoop*>(inThread)] { loop->quit(); },
                              Qt::QueuedConnection);
    ASSERT_TRUE(worker->wait(QDeadlineTimer(60'000)));
    EXPECT_EQ(stage, 3);
}

TEST(EpollEventDispatcher, QuitEndsAThreadRunningItsLoop)
{
    QThread thread;
    thread.setEventDispatcher(new net::EpollEventDispatcher);
    QSemaphore running;
    // The direct connection runs the lambda in the new thread. The QThread object belongs to the
    // testing thread, which runs no loop here, so a queued call would never be delivered and the
    // acquire below would time out.
    QObject::connect(&thread, &QThread::started, &thread, [&] { running.release(); }, Qt::DirectConnection);
    thread.start();
    ASSERT_TRUE(running.tryAcquire(1, 60'000));
    QObject target;
    target.moveToThread(&thread);
    QSemaphore called;
    // Proves that the thread is inside its loop and serving posted events before quit() is called,
    // so the wait at the end tests a running loop.
    QMetaObject::invokeMethod(&target, [&] { called.release(); }, Qt::QueuedConnection);
    EXPECT_TRUE(called.tryAcquire(1, 60'000));
    thread.quit();
    EXPECT_TRUE(thread.wait(QDeadlineTimer(60'000)));
}

TEST(EpollEventDispatcher, DeleteLaterDeletesOnceBackInTheLoop)
{
    ASSERT_TRUE(onEpollThread([] {
        // The pointer turns null by itself when the object is destroyed. That lets the handler see
        // that deleteLater() has not deleted yet, and the loop condition see that it has later.
        QPointer<QObject> doomed = new QObject;
        bool stillThereInHandler = false;
        QTimer::singleShot(0, [&] {
            doomed->deleteLater();
            stillThereInHandler = !doomed.isNull();
        });
        EXPECT_TRUE(loopUntil([&] { return doomed.isNull(); }));
        EXPECT_TRUE(stillThereInHandler);
    }));
}

TEST(EpollEventDispatcher, EchoesOverTcpAndTls)
{
    struct Row {
        const char* what;
        bool tls;
    } rows[] = {{"tcp", false}, {"tls", true}};
    for (const Row& row : rows) {
        if (row.tls && !QSslSocket::supportsSsl())
            continue;
        ASSERT_TRUE(onEpollThread([&] {
            const QSslCertificate certificate(QByteArray(net_test::kTestCertificate), QSsl::Pem);
            const QSslKey key(QByteArray(net_test::kTestKey), QSsl::Ec, QSsl::Pem);
            std::unique_ptr<QTcpServer> server;
            if (row.tls) {
                auto tls = std::make_unique<QSslServer>();
                QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
                configuration.setLocalCertificate(certificate);
                configuration.setPrivateKey(key);
                configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
                tls->setSslConfiguration(configuration);
                server = std::move(tls);
            } else {
                server = std::make_unique<QTcpServer>();
            }
            ASSERT_TRUE(server->listen(QHostAddress::LocalHost));
            // The server echoes every byte back.
            QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, [&] {
                // One signal may stand for several connections, so the queue is emptied each time.
                // The accepted sockets are children of the server and go with it.
                while (QTcpSocket* accepted = server->nextPendingConnection())
                    QObject::connect(accepted, &QTcpSocket::readyRead, [accepted] { accepted->write(accepted->readAll()); });
            });

            std::unique_ptr<QTcpSocket> client;
            if (row.tls) {
                auto tls = std::make_unique<QSslSocket>();
                QSslConfiguration configuration = tls->sslConfiguration();
                // The server's certificate is made the client's only CA, so the client keeps its
                // normal verification and the handshake succeeds only with this certificate under
                // the name localhost.
                configuration.setCaCertificates({certificate});
                tls->setSslConfiguration(configuration);
                tls->connectToHostEncrypted(QStringLiteral("localhost"), server->serverPort());
                tls->setPeerVerifyName(QStringLiteral("localhost"));
                client = std::move(tls);
            } else {
                client = std::make_unique<QTcpSocket>();
                client->connectToHost(QHostAddress::LocalHost, server->serverPort());
            }
            // More than one socket buffer holds, so writing waits for the peer.
            QByteArray sent(4 * 1024 * 1024, Qt::Uninitialized);
            // The second term keeps the pattern from repeating every 256 bytes: at index 256 the
            // first term is 0 again modulo 256, but 256 / 251 adds 1. Blocks lost, doubled or
            // swapped on the way therefore show in the comparison.
            for (qsizetype i = 0; i < sent.size(); ++i)
                sent[i] = char(i * 7 + i / 251);
            QByteArray received;
            QObject::connect(client.get(), &QTcpSocket::readyRead, [&] { received += client->readAll(); });
            // With TLS the socket is connected before its handshake is done, so the state alone is
            // not enough and encryption is waited for instead.
            EXPECT_TRUE(loopUntil([&] {
                return row.tls ? static_cast<QSslSocket*>(client.get())->isEncrypted()
                               : client->state() == QAbstractSocket::ConnectedState;
            })) << row.what << client->errorString().toStdString();
            // The call only queues the 4 MiB. The loop then has to alternate between writing and
            // reading on both ends, as each side can send on only when the other has taken
            // something.
            client->write(sent);
            EXPECT_TRUE(loopUntil([&] { return received.size() >= sent.size(); }, 60'000)) << row.what;
            EXPECT_TRUE(received == sent) << row.what;
            client->disconnectFromHost();
            loopUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; });
        })) << row.what;
    }
}

TEST(EpollEventDispatcher, HostEventDispatcherHonoursTheChoiceOfQtsOwnLoop)
{
    struct Row {
        const char* value;
        bool ours;
    } rows[] = {{"qt", false}, {"", true}, {"epoll", true}};
    const QByteArray before = qgetenv("BRISVANER_EVENT_LOOP");
    // Kept apart from the value because qgetenv() returns an empty array both for a variable that
    // is unset and for one set to nothing.
    const bool wasSet = qEnvironmentVariableIsSet("BRISVANER_EVENT_LOOP");
    for (const Row& row : rows) {
        qputenv("BRISVANER_EVENT_LOOP", row.value);
        std::unique_ptr<QAbstractEventDispatcher> dispatcher(net::hostEventDispatcher());
        // The cast gives null for a dispatcher of another type and for a null pointer alike, so
        // the row for Qt's own loop accepts either.
        EXPECT_EQ(dynamic_cast<net::EpollEventDispatcher*>(dispatcher.get()) != nullptr, row.ours) << row.value;
    }
    // The environment belongs to the whole process. It is put back as it was, unset included, so
    // that cases run afterwards are not affected by the last row.
    if (wasSet)
        qputenv("BRISVANER_EVENT_LOOP", before);
    else
        qunsetenv("BRISVANER_EVENT_LOOP");
}

#endif
