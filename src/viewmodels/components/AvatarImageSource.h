#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Where the avatar views get their pictures: the avatar cache of the app and
// the hosted database. Calls and completions on the main thread.
class AvatarImageSource {
public:
    using ImageCompletion = std::function<void(std::optional<QImage>)>;
    using DocumentCompletion = std::function<void(std::optional<QVariantMap>)>;

    virtual ~AvatarImageSource() = default;

    // Memory or disk, never the network.
    virtual std::optional<QImage> loadAvatar(const QString& id) = 0;
    // The member's picture from `avatarUrl`, else from the profile, cached.
    // A fetch already running for the id may never complete; its picture
    // then arrives with the avatarDidUpdate notification.
    virtual void fetchAndCacheAvatar(const QString& id, const std::optional<QString>& avatarUrl,
                                     ImageCompletion completion) = 0;
    virtual void saveAvatar(const QImage& image, const QString& id) = 0;
    // One read of the document `collection`/`id`: its fields, or none when it
    // is missing or cannot be read.
    virtual void readDocument(const QString& collection, const QString& id, DocumentCompletion completion) = 0;

    // The source of all avatar views: the app's avatar cache unless a test
    // sets another; none restores it.
    static AvatarImageSource& shared();
    static void setShared(AvatarImageSource* source);
};
