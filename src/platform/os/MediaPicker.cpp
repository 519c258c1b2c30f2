/*
 * Offers photos and videos in a dialog and prepares a chosen one for sending. Both choose(),
 * through refusal(), and loadNow() rest on judge(), which sorts a file into photo, movie or
 * refused from its size and content, so the dialog and the loader apply the same rules. A movie is
 * passed on as a path, while a photo is decoded, scaled and written again as a JPEG without its
 * metadata. load() runs loadNow() on a worker and drops the error text, which failureText() works
 * out again from the path.
 */
#include "platform/os/MediaPicker.h"

#include "platform/os/DocumentPicker.h"
#include "platform/os/Mp4Tracks.h"
#include "platform/os/PictureDecoder.h"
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

// Null restores a default picker. As the old one may be destroyed by the assignment, references
// from shared() must not be kept across this call.
void MediaPicker::setShared(std::shared_ptr<MediaPicker> picker)
{
    sharedPicker() = picker ? std::move(picker) : std::make_shared<MediaPicker>();
}

// Collects the patterns of the database's video types and of the image formats the installed Qt
// plugins can read. The filter is a convenience for the user: a file that matches it can still be
// refused by judge().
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
    // The cut comes before the check, and refused files are not replaced from those cut off: seven
    // chosen with a limit of 5 and one of the first five refused leave four. A negative limit
    // means no cut.
    if (limit >= 0 && paths.size() > limit)
        paths = paths.mid(0, limit);
    QStringList refused;
    // erase() already returns the next element, so the iterator advances by itself only when a
    // file is kept. The reasons are gathered into a single message instead of one box per file.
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

// A box starts with a four-byte size followed by its four-byte type, so the type sits at offset 4.
// The size is not looked at here; Mp4Tracks checks it.
bool MediaPicker::isMp4Container(const QByteArray& head)
{
    static const QList<QByteArray> first{"ftyp", "moov", "mdat", "free", "wide", "skip", "pnot"};
    return head.size() >= 8 && first.contains(head.mid(4, 4));
}

namespace {

enum class Content { Photo, Movie, Refused };

// Starts as refused, so a judgement nobody filled in lets no file through.
struct Judgement {
    Content content = Content::Refused;
    QString why; // German, when refused
};

QString quoted(const QString& name)
{
    return QStringLiteral("„%1“").arg(name);
}

QString soundOnlyText(const QString& name)
{
    return QStringLiteral("%1 enthält nur Ton und kein Bild. Hier kannst du Fotos und Videos wählen; "
                          "eine Tondatei kannst du als Datei senden.")
        .arg(quoted(name));
}

QString unsupportedVideoText(const QString& name)
{
    return QStringLiteral("Das Videoformat von %1 wird nicht unterstützt. Bitte wähle ein MP4- oder MOV-Video.")
        .arg(quoted(name));
}

// What a chosen file is, by its size and content only (never its name):
// a photo, a movie with a picture, or refused with the reason.
Judgement judge(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    // Checked before opening, so an oversized file is refused without reading any of it.
    if (file.size() > DocumentPicker::maxFileBytes)
        return {Content::Refused, DocumentPicker::tooLargeText(name)};
    if (!file.open(QIODevice::ReadOnly))
        return {Content::Refused, QStringLiteral("Die Datei %1 konnte nicht gelesen werden.").arg(quoted(name))};
    // Enough for the content rules of the type database (a transport
    // stream is recognised by five packets of 188 bytes).
    const QByteArray head = file.peek(4096);
    // Asked before the type database, because the first bytes of such a file do not say what it
    // holds; the track list does. A movie with both picture and sound is accepted by the first
    // test, so the sound test is reached only when there is no video track.
    if (MediaPicker::isMp4Container(head)) {
        const std::optional<Mp4Tracks> tracks = Mp4Tracks::read(file);
        if (!tracks)
            return {Content::Refused, QStringLiteral("Das Video %1 konnte nicht gelesen werden.").arg(quoted(name))};
        if (tracks->hasVideo())
            return {Content::Movie, {}};
        if (tracks->hasSound())
            return {Content::Refused, soundOnlyText(name)};
        return {Content::Refused, QStringLiteral("%1 enthält kein Video.").arg(quoted(name))};
    }
    const QMimeType type = QMimeDatabase().mimeTypeForData(head);
    if (type.name().startsWith(QLatin1String("video/")))
        return {Content::Refused, unsupportedVideoText(name)};
    if (type.name().startsWith(QLatin1String("audio/")))
        return {Content::Refused, soundOnlyText(name)};
    // peek() left the position at 0, so the reader sees the file from its start. Its probing may
    // move the position, hence the seek before the header is examined again.
    if (QImageReader(&file).canRead()) {
        file.seek(0);
        if (const std::optional<QString> why = PictureDecoder::headerRefusal(&file, name))
            return {Content::Refused, *why};
        return {Content::Photo, {}};
    }
    // Containers the type database knows only under another family
    // (Matroska), or by name alone.
    const QString byName = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    // Nothing is accepted from here on. The name merely chooses which reason the user reads, for
    // example the unsupported video text for an unrecognised file called "film.avi".
    if (byName.startsWith(QLatin1String("video/")) || type.name() == QLatin1String("application/x-matroska"))
        return {Content::Refused, unsupportedVideoText(name)};
    if (byName.startsWith(QLatin1String("audio/")))
        return {Content::Refused, soundOnlyText(name)};
    return {Content::Refused, QStringLiteral("%1 ist weder ein Foto noch ein Video.").arg(quoted(name))};
}

QByteArray cleanJpeg(const QImage& image)
{
    // A new image from the pixels alone: the decoded one carries the file's
    // text entries (comments, descriptions), which the writer would copy.
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    // The constructor over raw memory takes pixels and dimensions but no text entries, and it
    // needs the row length because rows may be padded. copy() then gives the image memory of its
    // own instead of borrowing that of `pixels`.
    const QImage clean =
        QImage(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), QImage::Format_RGB32).copy();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // An empty array tells the caller that writing failed; loadNow() turns it into an error.
    if (!clean.save(&buffer, "JPEG", 90))
        return {};
    return out;
}

} // namespace

std::optional<QString> MediaPicker::refusal(const QString& path)
{
    const Judgement judgement = judge(path);
    if (judgement.content == Content::Refused)
        return judgement.why;
    return std::nullopt;
}

// Judges the file anew, so the answer reflects its present state. The fallback covers a file that
// passes judge() but could not be decoded or written as JPEG.
QString MediaPicker::failureText(const QString& path)
{
    return refusal(path).value_or(PictureDecoder::unreadableText(QFileInfo(path).fileName()));
}

QByteArray MediaPicker::reencodeAsJpeg(const QByteArray& bytes)
{
    // The picture as it is meant to be seen, since the JPEG carries no
    // orientation tag any more.
    const DecodedPicture picture = PictureDecoder::decodeData(bytes, maxPhotoSide);
    return picture.ok() ? cleanJpeg(picture.image) : QByteArray();
}

// Judges the file again even if choose() already did, since it may have changed in between or come
// from elsewhere. Each failure is logged and, if `error` is given, stored there; on success
// `error` is left untouched.
std::optional<PickedMediaData> MediaPicker::loadNow(const QString& path, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<PickedMediaData> {
        qWarning().noquote() << "MediaPicker:" << why;
        if (error)
            *error = why;
        return std::nullopt;
    };
    const Judgement judgement = judge(path);
    switch (judgement.content) {
    case Content::Refused:
        return fail(judgement.why);
    case Content::Movie: {
        // Judged by its size, head and track list; the bytes stay in the
        // file until they are uploaded.
        return PickedMediaData{true, {}, QFileInfo(path).absoluteFilePath(), QFileInfo(path).size()};
    }
    case Content::Photo: {
        // Decoded from the file, scaled while decoding: a large photo is
        // never held whole.
        const DecodedPicture picture = PictureDecoder::decodeFile(path, maxPhotoSide);
        if (!picture.ok())
            return fail(picture.error);
        QByteArray jpeg = cleanJpeg(picture.image);
        if (jpeg.isEmpty())
            return fail(PictureDecoder::unreadableText(QFileInfo(path).fileName()));
        return PickedMediaData{false, std::move(jpeg)};
    }
    }
    return std::nullopt;
}

// `path` is captured by value because the worker may run after the caller's string is gone.
void MediaPicker::load(const QString& path, QObject* context, LoadCompletion completion)
{
    runOnWorker<std::optional<PickedMediaData>>(context, [path] { return loadNow(path); }, std::move(completion));
}
