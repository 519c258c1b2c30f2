// The yardstick of the start-up benchmark: an empty Qt Widgets window of the
// app's size. Prints "first-frame <ms>" once its first frame was painted and
// handed to the screen, then quits; the same moment the app reports when
// BRISVANER_STARTUP_PROBE is set.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace {

class FirstFrame : public QObject {
public:
    FirstFrame(QWidget& window, const QElapsedTimer& clock)
        : m_window(window)
        , m_clock(clock)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == &m_window) {
            m_seen = true;
            // After the paint and its flush.
            QMetaObject::invokeMethod(
                qApp,
                [this] {
                    std::printf("first-frame %lld\n", static_cast<long long>(m_clock.elapsed()));
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget& m_window;
    const QElapsedTimer& m_clock;
    bool m_seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1200, 800);
    FirstFrame probe(window, clock);
    app.installEventFilter(&probe);
    window.show();
    return app.exec();
}
