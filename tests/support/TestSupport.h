#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace testing_support {

// Spins the event loop until `condition` holds or `timeoutMs` has passed.
// Returns whether the condition held. Never sleeps for timing: it only
// processes events, waiting for the next one when there is nothing to do.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Processes every event that is already queued (and those they post), and
// carries out pending deleteLater() calls, without
// waiting for new ones.
void drainEvents();

// The event loop brisvaner-host serves its sockets from, where a test
// binary links it (support/HostEventLoop.cpp). With
// BRISVANER_TEST_EVENT_LOOP=host the binary's main thread, where its tests
// build their hosts, runs it instead of Qt's.
extern QAbstractEventDispatcher* (*hostEventLoop)();

// A fresh temporary folder for one test; removed when it goes out of scope.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace testing_support
