/*
 * Carries one picked picture from raw bytes to a stored avatar. A run goes through start,
 * prepared, uploaded, verified and stored in that order, each step begun from the result of the
 * one before, and a failure at any step goes straight to finish. The profile document is written
 * only after the uploaded file has been downloaded and decoded again. Callbacks hold the run
 * through a QPointer, so a run destroyed with its parent ends silently; otherwise finish reports
 * the outcome and schedules the run's deletion.
 */
#include "viewmodels/profile/AvatarPipeline.h"

#include "cache/AvatarCacheStore.h"
#include "core/NotificationCenter.h"
#include "platform/os/PictureDecoder.h"
#include "services/DatabaseService.h"
#include "services/HttpFetch.h"
#include "services/StorageService.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPainter>
#include <QThreadPool>
#include <QUuid>

namespace {

constexpr int kCheckTimeoutMs = 20000;

} // namespace

QImage AvatarPipeline::scaled(const QImage& source)
{
    const int longer = std::max(source.width(), source.height());
    // The factor is capped at 1, so nothing is enlarged: 4000x3000 gives 0.256 and 1024x768, while
    // 800x600 stays as it is. The lower bound of 1 matters for very narrow pictures: 5000x2 would
    // otherwise round to a height of 0. A null source ends as one white pixel.
    const double factor = longer > 0 ? std::min(double(maxSide) / longer, 1.0) : 1.0;
    const QSize size(std::max(qRound(source.width() * factor), 1), std::max(qRound(source.height() * factor), 1));
    QImage out(size, QImage::Format_RGB32);
    // A new QImage has undefined contents and this format has no alpha, so the fill is what shows
    // through transparent areas of the source.
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), source);
    painter.end();
    return out;
}

std::optional<QByteArray> AvatarPipeline::jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A null picture and a failed encoding both give nothing, so a partly written buffer never
    // reaches the caller.
    if (image.isNull() || !image.save(&buffer, "JPEG", jpegQuality))
        return std::nullopt;
    return bytes;
}

std::optional<QImage> AvatarPipeline::pictureFrom(const QByteArray& picked, AppError* error)
{
    const DecodedPicture picture = PictureDecoder::decodeData(picked, maxSide);
    // The decoder already limits the size, but scaled() is still needed to put the picture on
    // white.
    if (picture.ok())
        return scaled(picture.image);
    if (error)
        *error = picture.tooLarge ? AppError {QStringLiteral("Avatar"), 413, picture.error} : unreadableImageError();
    return std::nullopt;
}

AppError AvatarPipeline::unreadableImageError()
{
    return {QStringLiteral("Avatar"), 415, QStringLiteral("Ausgewähltes Bild konnte nicht gelesen werden.")};
}

AppError AvatarPipeline::unreachableUploadError()
{
    return {QStringLiteral("Avatar"), 400,
            QStringLiteral("Das hochgeladene Profilbild ist nicht abrufbar. Bitte versuche es erneut.")};
}

AvatarPipeline::AvatarPipeline(QString userId, Progress progress, Completion completion, StorageService* storage,
                               docdb::Database* db, QObject* parent)
    : QObject(parent)
    , m_userId(std::move(userId))
    , m_progress(std::move(progress))
    , m_completion(std::move(completion))
    , m_storage(storage ? storage : &StorageService::shared())
    , m_db(db)
{
}

void AvatarPipeline::start(const QByteArray& picked, const QString& userId, Progress progress, Completion completion,
                           QObject* parent, StorageService* storage, docdb::Database* db)
{
    auto* run = new AvatarPipeline(userId, std::move(progress), std::move(completion), storage, db, parent);
    // A result from checkPath means that the id cannot name a profile document, and the run ends
    // before any decoding. The error is queued so that the completion never runs inside start();
    // the queued call is dropped if the run is destroyed first.
    if (docdb::Database::checkPath(QStringLiteral("profiles/") + userId, true)) {
        QMetaObject::invokeMethod(run, [run] {
            run->finish(AppError {QStringLiteral("Avatar"), 401, QStringLiteral("Kein angemeldetes Mitglied.")});
        }, Qt::QueuedConnection);
        return;
    }
    QPointer<AvatarPipeline> guard(run);
    // The worker only copies the guard and never looks through it, because the run may be
    // destroyed on the main thread meanwhile. For the same reason the result is posted to qApp and
    // the guard is tested there.
    QThreadPool::globalInstance()->start([guard, picked] {
        AppError error = unreadableImageError();
        const std::optional<QImage> image = pictureFrom(picked, &error);
        std::optional<QByteArray> bytes;
        if (image)
            bytes = jpeg(*image);
        QMetaObject::invokeMethod(qApp, [guard, image, bytes, error] {
            if (guard)
                guard->prepared(image, bytes, error);
        }, Qt::QueuedConnection);
    });
}

void AvatarPipeline::prepared(std::optional<QImage> image, std::optional<QByteArray> bytes,
                              const AppError& decodeError)
{
    if (!image)
        return finish(decodeError);
    // Here the picture was decoded but could not be encoded as JPEG, so the decode error does not
    // apply.
    if (!bytes)
        return finish(HttpFetch::urlError(-1016));
    // Kept until stored(), which puts this very picture into the cache without another download.
    m_image = *image;
    // Each upload gets a fresh UUID and so a path of its own. That is what permits the immutable
    // cache header below, whose 31536000 seconds are 365 days: a new avatar never has to replace
    // the content behind an old path.
    const QString path = QStringLiteral("avatars/%1_%2.jpg")
                             .arg(m_userId, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QPointer<AvatarPipeline> self(this);
    m_storage->uploadFileWithProgress(
        *bytes, path, QStringLiteral("image/jpeg"),
        [self](double fraction) {
            if (self && self->m_progress)
                self->m_progress(fraction);
        },
        [self](const std::optional<QString>& url, const std::optional<AppError>& error) {
            if (!self)
                return;
            if (error)
                self->finish(error);
            else
                self->uploaded(*url);
        },
        QStringLiteral("public,max-age=31536000,immutable"));
}

void AvatarPipeline::uploaded(const QString& downloadUrl)
{
    QPointer<AvatarPipeline> self(this);
    // Fetches the file as a viewer would, waiting at most 20 seconds, before any profile points to
    // it.
    HttpFetch::get(QUrl(downloadUrl), kCheckTimeoutMs, [self, downloadUrl](const HttpFetch::Reply& reply) {
        if (!self)
            return;
        if (reply.error)
            return self->finish(reply.error);
        // A success status alone is not enough, since an error page can also arrive with 200; the
        // body must decode as a picture. The small limit of 64 suffices because the pixels are
        // thrown away.
        if (reply.status < 200 || reply.status > 299 || !PictureDecoder::decodeData(reply.body, 64).ok())
            return self->finish(unreachableUploadError());
        self->verified(downloadUrl);
    });
}

void AvatarPipeline::verified(const QString& downloadUrl)
{
    docdb::Database& db = m_db ? *m_db : docdb::Database::instance();
    QPointer<AvatarPipeline> self(this);
    db.collection(QStringLiteral("profiles"))
        .document(m_userId)
        .updateData({{QStringLiteral("avatarUrl"), downloadUrl}, {QStringLiteral("profileImageUrl"), downloadUrl}},
                    [self](const std::optional<docdb::Error>& error) {
                        if (!self)
                            return;
                        if (error)
                            self->finish(DatabaseService::databaseError(*error));
                        else
                            self->stored();
                    });
}

void AvatarPipeline::stored()
{
    // The old entry goes first, as removing after saving would drop the new picture. The
    // notification comes last, so that its receivers find the cache already renewed.
    AvatarCacheStore::shared().removeAvatar(m_userId);
    AvatarCacheStore::shared().saveAvatar(m_image, m_userId);
    NotificationCenter::shared().post(NotificationCenter::avatarDidUpdate, {{QStringLiteral("userId"), m_userId}});
    finish(std::nullopt);
}

void AvatarPipeline::finish(const std::optional<AppError>& error)
{
    if (m_completion)
        m_completion(error);
    // Deletion is deferred because finish() is called from the run's own methods, which still have
    // to return.
    deleteLater();
}
