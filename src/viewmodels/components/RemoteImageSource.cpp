/*
 * Serves pictures from the app's image cache and downloads new ones. A download's result travels
 * from the fetch callback to a pool thread for decoding, then through the event queue to the main
 * thread, where the completion runs. Downloading stores nothing in the cache; keeping a picture
 * takes a separate saveImage call. The shared source is replaceable through setShared.
 */
#include "viewmodels/components/RemoteImageSource.h"

#include "cache/ImageCacheStore.h"
#include "cache/ImageCodec.h"
#include "core/utilities/BoundedFetch.h"
#include "viewmodels/components/ReplaceableShared.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

// The app's source: the two-level image cache and bounded downloads whose
// bytes are decoded off the main thread.
class ImageCacheSource : public RemoteImageSource {
public:
    std::optional<QImage> cachedImage(const QUrl& url) override { return ImageCacheStore::shared().image(url); }

    void saveImage(const QImage& image, const QUrl& url) override { ImageCacheStore::shared().save(image, url); }

    void download(const QUrl& url, QObject* context, DownloadCompletion completion) override
    {
        BoundedFetch::Request request;
        request.url = url;
        request.limits.maxBytes = 20 * 1024 * 1024;
        request.limits.timeoutMs = 0;
        request.limits.inactivityTimeoutMs = 60'000;
        // Turns null when the context is destroyed. The fetch is bound to the context, but the
        // decoding task is not, so the last step has to check for itself.
        QPointer<QObject> guard(context);
        BoundedFetch::send(request, context, [guard, completion](const BoundedFetch::Result& result) {
            if (result.failure != BoundedFetch::Failure::None) {
                completion({std::nullopt, result.errorString});
                return;
            }
            if (!result.ok) {
                // Neither picture nor error: the request went through, but its answer is unusable.
                completion({});
                return;
            }
            // The body is captured by value because the task runs after the fetch callback has
            // returned and its result reference may be gone.
            QThreadPool::globalInstance()->start([guard, completion, body = result.body] {
                // At most the size the cache keeps, turned as the
                // picture's orientation tag says.
                DecodedPicture picture = PictureDecoder::decodeData(body, ImageCodec::maxCachedSide);
                if (!picture.ok())
                    qInfo().noquote() << QStringLiteral("⚠️ Bild: ") + picture.error;
                QImage image = std::move(picture.image);
                QMetaObject::invokeMethod(
                    qApp,
                    [guard, completion, image = std::move(image)] {
                        if (!guard)
                            return;
                        Download answer;
                        // Bytes that cannot be decoded leave both fields empty, so the caller sees
                        // an unusable answer and not a failed request.
                        if (!image.isNull())
                            answer.image = image;
                        completion(answer);
                    },
                    Qt::QueuedConnection);
            });
        });
    }
};

using SharedSource = ReplaceableShared<RemoteImageSource, ImageCacheSource>;

} // namespace

RemoteImageSource& RemoteImageSource::shared() { return SharedSource::get(); }

void RemoteImageSource::setShared(RemoteImageSource* source) { SharedSource::set(source); }
