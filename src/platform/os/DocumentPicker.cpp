/*
 * Lets the user pick files of any type and turns them into bytes, a content type and, where one
 * cannot be taken, a German reason. Paths given to read() go to a worker, where readNow() checks
 * the size, reads at most one byte past the limit and asks mimeTypeFor() for the type. The dialogs
 * are virtual and reached through shared(), so a substitute can replace them; reading and typing
 * are static and keep no state between calls.
 */
#include "platform/os/DocumentPicker.h"

#include "platform/os/MediaPicker.h"
#include "platform/os/WorkerCall.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>

namespace {

// Hands out the pointer itself by reference, so that setShared() can assign to it. The default
// picker is made on first use.
std::shared_ptr<DocumentPicker>& sharedPicker()
{
    static std::shared_ptr<DocumentPicker> picker = std::make_shared<DocumentPicker>();
    return picker;
}

const QString kOctetStream = QStringLiteral("application/octet-stream");

} // namespace

DocumentPicker& DocumentPicker::shared()
{
    return *sharedPicker();
}

// A null `picker` puts a fresh default back, so shared() has an object to refer to. The previous
// picker loses this owner here: a reference taken from shared() earlier must not be used
// afterwards unless someone else still holds it.
void DocumentPicker::setShared(std::shared_ptr<DocumentPicker> picker)
{
    sharedPicker() = picker ? std::move(picker) : std::make_shared<DocumentPicker>();
}

std::optional<QString> DocumentPicker::choose(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Dokument auswählen"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QStringList DocumentPicker::chooseSeveral(QWidget* parent)
{
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Dateien auswählen"));
}

QString DocumentPicker::mimeTypeForFileName(const QString& fileName)
{
    // Just the last suffix counts, in lower case because the table below is matched exactly:
    // "Bericht.PDF" gives "pdf", "archiv.tar.gz" gives "gz". The database is then asked about a
    // made-up name, "datei.pdf", so the rest of the real name cannot influence the match.
    const QString extension = QFileInfo(fileName).suffix().toLower();
    QString type = kOctetStream;
    if (!extension.isEmpty()) {
        const QMimeType known =
            QMimeDatabase().mimeTypeForFile(QStringLiteral("datei.") + extension, QMimeDatabase::MatchExtension);
        if (known.isValid() && !known.isDefault())
            type = known.name();
    }
    if (type == kOctetStream) {
        static const QHash<QString, QString> fallback{
            {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
            {QStringLiteral("doc"), QStringLiteral("application/msword")},
            {QStringLiteral("docx"), QStringLiteral("application/msword")},
            {QStringLiteral("txt"), QStringLiteral("text/plain")},
            {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
            {QStringLiteral("xlsx"), QStringLiteral("application/vnd.ms-excel")},
        };
        type = fallback.value(extension, kOctetStream);
    }
    return type;
}

QString DocumentPicker::mimeTypeFor(const QString& fileName, const QByteArray& head)
{
    const auto isMedia = [](const QString& type) {
        return type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("video/"))
            || type.startsWith(QLatin1String("audio/"));
    };
    const QString byName = mimeTypeForFileName(fileName);
    // MP4 files do not say by their first bytes whether they hold a picture
    // (and many brands, such as those of fragmented files, are listed
    // nowhere): a media name decides, else they are MP4 video.
    if (MediaPicker::isMp4Container(head))
        return isMedia(byName) ? byName : QStringLiteral("video/mp4");
    const QMimeDatabase db;
    // The content overrides the name just when it is media of a different type: PNG bytes named
    // "brief.pdf" become image/png. If the name's type is a subtype of what the content shows, the
    // name is the more exact of the two and stays.
    const QMimeType byContent = db.mimeTypeForData(head);
    if (isMedia(byContent.name()) && byContent.name() != byName && !db.mimeTypeForName(byName).inherits(byContent.name()))
        return byContent.name();
    return byName;
}

QString DocumentPicker::byteCountText(qint64 bytes)
{
    // A fixed locale keeps the decimal comma whatever the system language is. Kilobytes are
    // divided as floating point and rounded, so 1500 gives "2 KB" and not "1 KB".
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1000)
        return german.toString(bytes) + QStringLiteral(" Byte");
    if (bytes < 1000 * 1000)
        return german.toString(qRound64(bytes / 1000.0)) + QStringLiteral(" KB");
    if (bytes < qint64(1000) * 1000 * 1000)
        return german.toString(bytes / 1e6, 'f', 1) + QStringLiteral(" MB");
    return german.toString(bytes / 1e9, 'f', 2) + QStringLiteral(" GB");
}

QString DocumentPicker::tooLargeText(const QString& fileName, qint64 limit)
{
    return storage::tooLargeText(fileName, limit);
}

std::optional<QString> DocumentPicker::sizeRefusal(const QString& path, qint64 limit)
{
    // A file of exactly `limit` bytes passes. A missing file has size 0 and passes too; readNow()
    // then reports it as unreadable.
    if (QFileInfo(path).size() > limit)
        return tooLargeText(QFileInfo(path).fileName(), limit);
    return std::nullopt;
}

DocumentPicker::ReadResult DocumentPicker::readNow(const QString& path, qint64 limit)
{
    ReadResult result;
    result.name = QFileInfo(path).fileName();
    QFile file(path);
    if (file.size() > limit) {
        result.error = tooLargeText(result.name, limit);
        result.tooLarge = true;
        return result;
    }
    // One byte more than allowed is requested, which tells a full file from an oversized one
    // without holding the rest: with a limit of 100, 100 bytes are accepted and 101 are refused.
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(limit + 1);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        qWarning().noquote() << "DocumentPicker: nicht lesbar:" << result.name << file.errorString();
        result.error = QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.").arg(result.name);
    } else if (bytes.size() > limit) {
        result.error = tooLargeText(result.name, limit);
        result.tooLarge = true;
    } else {
        // The type is taken from the head before the bytes are moved away. `data` is set in this
        // branch alone, so an empty file yields an empty array, while a failure leaves it without
        // a value.
        result.mimeType = mimeTypeFor(result.name, bytes.left(4096));
        result.data = std::move(bytes);
    }
    return result;
}

void DocumentPicker::read(const QStringList& paths, QObject* context, std::function<void(QList<ReadResult>)> completion,
                          qint64 limit)
{
    // One task reads the files in turn and a failed file still adds its entry, so results match
    // `paths` by index. All contents are held together until the completion has them, up to
    // `limit` bytes for each path.
    runOnWorker<QList<ReadResult>>(
        context,
        [paths, limit] {
            QList<ReadResult> results;
            for (const QString& path : paths)
                results.append(readNow(path, limit));
            return results;
        },
        std::move(completion));
}
