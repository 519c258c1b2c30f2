// The main() shared by every test binary: an offscreen QApplication, the
// Europe/Berlin time zone and the German locale, so results never depend on
// the machine, and QStandardPaths in test mode so no test touches the user's
// real data folders.
#include "TestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace testing_support {

QAbstractEventDispatcher* (*hostEventLoop)() = nullptr;

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void drainEvents()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // deleteLater() is only carried out on request outside a running loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TempDir::TempDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/brisvaner-test-XXXXXX"))
{
}

} // namespace testing_support

int main(int argc, char** argv)
{
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    QString name = QStringLiteral("BrisvanerTests-") + QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    if (qEnvironmentVariable("BRISVANER_TEST_EVENT_LOOP") == u"host") {
        QAbstractEventDispatcher* loop = testing_support::hostEventLoop ? testing_support::hostEventLoop() : nullptr;
        if (!loop) {
            std::fprintf(stderr, "BRISVANER_TEST_EVENT_LOOP=host: this binary has no host event loop\n");
            return 2;
        }
        QCoreApplication::setEventDispatcher(loop);
        name += QStringLiteral("-hostloop");
    }
    QApplication app(argc, argv);
    // Each test binary keeps its settings, data and caches in folders of its
    // own, so binaries that CTest runs side by side never share files.
    QApplication::setApplicationName(name);
    QApplication::setOrganizationName(QStringLiteral("Brisvaner"));

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
