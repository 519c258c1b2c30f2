#pragma once

#include "core/AppError.h"
#include "platform/docdb/Client.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class StorageService;

// The one way a picked picture becomes a member's avatar: decoded whatever its
// format, scaled to at most 1024 pixels on its longer side onto white,
// re-encoded as JPEG, uploaded under "avatars/", checked by downloading it
// again, entered in the profile document ("avatarUrl", "profileImageUrl"),
// put into the avatar cache and announced with avatarDidUpdate. Used by the
// profile screen and the onboarding. Runs on the main thread; decoding and
// encoding run on a worker thread.
class AvatarPipeline : public QObject {
    Q_OBJECT
public:
    static constexpr int maxSide = 1024;
    static constexpr int jpegQuality = 90;

    using Progress = std::function<void(double fraction)>;
    using Completion = std::function<void(const std::optional<AppError>& error)>;

    // The picture as stored: at most maxSide pixels on its longer side (no
    // side below 1), opaque on white. Smaller pictures keep their size.
    static QImage scaled(const QImage& source);
    static std::optional<QByteArray> jpeg(const QImage& image);
    // Picked bytes as the picture to store: decoded at most maxSide pixels on
    // the longer side, turned as their orientation tag says, then scaled().
    // Nothing when they are no picture; `error` then says why (the picture
    // is too large to decode, or unreadable). Reentrant: workers call it.
    static std::optional<QImage> pictureFrom(const QByteArray& picked, AppError* error = nullptr);

    static AppError unreadableImageError();
    static AppError unreachableUploadError();

    // Starts one run; the completion runs exactly once on the main thread
    // unless `parent` is destroyed first. `storage` and `db` default to the
    // shared instances.
    static void start(const QByteArray& picked, const QString& userId, Progress progress, Completion completion,
                      QObject* parent, StorageService* storage = nullptr, docdb::Database* db = nullptr);

private:
    AvatarPipeline(QString userId, Progress progress, Completion completion, StorageService* storage,
                   docdb::Database* db, QObject* parent);
    void prepared(std::optional<QImage> image, std::optional<QByteArray> bytes, const AppError& decodeError);
    void uploaded(const QString& downloadUrl);
    void verified(const QString& downloadUrl);
    void stored();
    void finish(const std::optional<AppError>& error);

    QString m_userId;
    Progress m_progress;
    Completion m_completion;
    StorageService* m_storage;
    docdb::Database* m_db;
    QImage m_image;
};
