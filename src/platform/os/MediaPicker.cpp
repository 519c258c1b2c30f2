#include "platform/os/MediaPicker.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

namespace {

std::shared_ptr<MediaPicker>& sharedPicker()
{
    static std::shared_ptr<MediaPicker> picker = std::make_shared<MediaPicker>();
    return picker;
}

} // namespace

MediaPicker& MediaPicker::shared()
{
    return *sharedPicker();
}

void MediaPicker::setShared(std::shared_ptr<MediaPicker> picker)
{
    sharedPicker() = picker ? std::move(picker) : std::make_shared<MediaPicker>();
}

QString MediaPicker::nameFilter()
{
    QStringList patterns;
    const QMimeDatabase db;
    for (const QMimeType& type : db.allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("video/")))
            patterns << type.globPatterns();
    }
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    patterns.removeDuplicates();
    return QStringLiteral("Fotos und Videos (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList MediaPicker::choose(QWidget* parent, int limit)
{
    QStringList paths = QFileDialog::getOpenFileNames(parent, QStringLiteral("Fotos und Videos auswählen"), QString(),
                                                      nameFilter());
    if (limit >= 0 && paths.size() > limit)
        paths = paths.mid(0, limit);
    return paths;
}

QByteArray MediaPicker::reencodeAsJpeg(const QByteArray& bytes)
{
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // The picture as it is meant to be seen, since the JPEG carries no
    // orientation tag any more.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // A new image from the pixels alone: the decoded one carries the file's
    // text entries (comments, descriptions), which the writer would copy.
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const QImage clean =
        QImage(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), QImage::Format_RGB32).copy();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!clean.save(&buffer, "JPEG", 90))
        return {};
    return out;
}

std::optional<PickedMediaData> MediaPicker::loadNow(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "MediaPicker: nicht lesbar:" << path << file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
    if (type.name().startsWith(QLatin1String("video/")))
        return PickedMediaData{true, bytes};
    const QByteArray jpeg = reencodeAsJpeg(bytes);
    if (jpeg.isEmpty()) {
        qWarning().noquote() << "MediaPicker: weder Bild noch Video:" << path << type.name();
        return std::nullopt;
    }
    return PickedMediaData{false, jpeg};
}

void MediaPicker::load(const QString& path, QObject* context, LoadCompletion completion)
{
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([path, guard, completion = std::move(completion)] {
        std::optional<PickedMediaData> result = loadNow(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, completion, result = std::move(result)] {
                if (guard)
                    completion(result);
            },
            Qt::QueuedConnection);
    });
}
