#pragma once

#include <QString>

#include <memory>

namespace messaging {

// Shows a push as a desktop notification.
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;
    virtual void show(const QString& title, const QString& body) = 0;

    // The freedesktop notification service on the session bus when it is
    // there, else a presenter that shows nothing.
    static std::unique_ptr<NotificationPresenter> createDefault();
};

} // namespace messaging
