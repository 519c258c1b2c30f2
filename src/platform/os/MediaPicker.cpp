#include "platform/os/MediaPicker.h"

#include "platform/os/DocumentPicker.h"
#include "platform/os/WorkerCall.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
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
    QStringList refused;
    for (auto it = paths.begin(); it != paths.end();) {
        if (const auto why = refusal(*it)) {
            refused << *why;
            it = paths.erase(it);
        } else {
            ++it;
        }
    }
    if (!refused.isEmpty())
        QMessageBox::warning(parent, QStringLiteral("Nicht unterstützt"), refused.join(QLatin1Char('\n')));
    return paths;
}

bool MediaPicker::isMp4Container(const QByteArray& head)
{
    static const QList<QByteArray> first{"ftyp", "moov", "mdat", "free", "wide", "skip", "pnot"};
    return head.size() >= 8 && first.contains(head.mid(4, 4));
}

std::optional<QString> MediaPicker::refusal(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (file.size() > DocumentPicker::maxFileBytes)
        return DocumentPicker::tooLargeText(name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt; // the load reports it
    const QByteArray head = file.peek(512);
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(name, head);
    if (type.name().startsWith(QLatin1String("video/")) && !isMp4Container(head))
        return QStringLiteral("Das Videoformat von „%1“ wird nicht unterstützt. Bitte wähle ein MP4- oder MOV-Video.")
            .arg(name);
    return std::nullopt;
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
    const DocumentPicker::ReadResult read = DocumentPicker::readNow(path);
    if (!read.data) {
        qWarning().noquote() << "MediaPicker:" << read.error;
        return std::nullopt;
    }
    const QByteArray& bytes = *read.data;
    const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
    if (type.name().startsWith(QLatin1String("video/"))) {
        if (!isMp4Container(bytes)) {
            qWarning().noquote() << "MediaPicker: Videoformat nicht unterstützt:" << read.name << type.name();
            return std::nullopt;
        }
        return PickedMediaData{true, bytes};
    }
    const QByteArray jpeg = reencodeAsJpeg(bytes);
    if (jpeg.isEmpty()) {
        qWarning().noquote() << "MediaPicker: weder Bild noch Video:" << path << type.name();
        return std::nullopt;
    }
    return PickedMediaData{false, jpeg};
}

void MediaPicker::load(const QString& path, QObject* context, LoadCompletion completion)
{
    runOnWorker<std::optional<PickedMediaData>>(context, [path] { return loadNow(path); }, std::move(completion));
}
