/*
 * Shows a title and body through the desktop's notification service over D-Bus, or drops them when
 * there is none. The choice is made once, when the factory runs, so callers hold one presenter and
 * need not ask which kind it is.
 */
#include "platform/messaging/NotificationPresenter.h"

#include <QCoreApplication>
#include <QGuiApplication>

#ifdef BRISVANER_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#endif

namespace messaging {

namespace {

class SilentPresenter : public NotificationPresenter {
public:
    void show(const QString&, const QString&) override { }
};

#ifdef BRISVANER_HAVE_DBUS
class FreedesktopPresenter : public NotificationPresenter {
public:
    void show(const QString& title, const QString& body) override
    {
        QDBusInterface service(QStringLiteral("org.freedesktop.Notifications"),
                               QStringLiteral("/org/freedesktop/Notifications"),
                               QStringLiteral("org.freedesktop.Notifications"), QDBusConnection::sessionBus());
        // Servers may read the body as markup; texts of others stay plain.
        // The product's name and desktop entry, as the window and launcher show them.
        QVariantMap hints;
        if (!QGuiApplication::desktopFileName().isEmpty())
            hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
        // Sent without waiting for the answer, so a failed call goes unnoticed here. The 0
        // replaces no earlier notification, and -1 leaves the display time to the server.
        service.asyncCall(QStringLiteral("Notify"), QGuiApplication::applicationDisplayName(), uint(0), QString(),
                          title, body.toHtmlEscaped(), QStringList(), hints, int(-1));
    }
};
#endif

} // namespace

std::unique_ptr<NotificationPresenter> NotificationPresenter::createDefault()
{
#ifdef BRISVANER_HAVE_DBUS
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The interface pointer is tested before use, as a bus without a connection has none.
    if (bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        return std::make_unique<FreedesktopPresenter>();
#endif
    // Reached without D-Bus support in the build, without a session bus or without the service;
    // the caller never gets null.
    return std::make_unique<SilentPresenter>();
}

} // namespace messaging
