#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The app-wide notification centre: any part of the app posts a named
// notification with a small user-info map; observers connect to `posted` and
// filter by name. Posting from another thread queues the signal onto the main
// thread, so observers always run there.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& shared();

    // A member's avatar changed; user info "userId".
    static inline const QString avatarDidUpdate = QStringLiteral("avatarDidUpdate");
    // A group's picture changed; user info "groupId".
    static inline const QString groupAvatarDidUpdate = QStringLiteral("groupAvatarDidUpdate");
    // A channel's picture changed; user info "channelId".
    static inline const QString channelAvatarDidUpdate = QStringLiteral("channelAvatarDidUpdate");

    // Emits `posted` on the main thread: at once when called there, else
    // queued.
    void post(const QString& name, const QVariantMap& userInfo = {});

signals:
    void posted(const QString& name, const QVariantMap& userInfo);

private:
    explicit NotificationCenter(QObject* parent = nullptr);
};
