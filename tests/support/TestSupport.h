#pragma once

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
