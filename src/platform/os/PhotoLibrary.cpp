/*
 * Saves copies of files into an album folder below the user's pictures directory. addAsset()
 * queues the work on the global thread pool, where copyIntoAlbum() writes a temporary file and
 * renames it once it is complete, so a half-written copy does not appear under a final name. The
 * outcome, nothing or a German error, is posted back to the application's thread.
 */
#include "platform/os/PhotoLibrary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>

namespace {

const QString kAlbum = QStringLiteral("Brisvaner");

// Only letters and digits survive from the source's extension.
QString safeExtension(const QString& file)
{
    // "Foto.JP-G" gives "jpg". At most eight characters are kept, and the result may be empty, in
    // which case the target gets no dot either.
    QString extension = QFileInfo(file).suffix().toLower();
    extension.removeIf([](QChar c) { return !(c.isLetterOrNumber() && c.unicode() < 128); });
    return extension.left(8);
}

// Returns the reason for a failure and nothing on success. Only the Photo type is checked for
// being a readable image; anything else is copied as it is.
std::optional<QString> copyIntoAlbum(const QString& source, PhotoLibrary::ResourceType type,
                                     const QString& album)
{
    if (type == PhotoLibrary::ResourceType::Photo && !QImageReader(source).canRead())
        return QStringLiteral("Die Datei ist kein Bild.");
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return QStringLiteral("Die Datei konnte nicht gelesen werden: ") + input.errorString();
    if (!QDir().mkpath(album))
        return QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(album);

    // Created in the album itself so that the later rename stays within one folder. On every early
    // return its destructor removes the partial file.
    QTemporaryFile temporary(album + QStringLiteral("/.brisvaner-XXXXXX.part"));
    if (!temporary.open())
        return QStringLiteral("Die Datei konnte nicht angelegt werden: ") + temporary.errorString();
    // Copied in pieces of 1 MiB, so a long video is not held in memory. An empty piece counts as a
    // failure only together with an error, and a short write ends the copy.
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(1 << 20);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError)
            return QStringLiteral("Die Datei konnte nicht gelesen werden: ") + input.errorString();
        if (temporary.write(chunk) != chunk.size())
            return QStringLiteral("Die Datei konnte nicht geschrieben werden: ") + temporary.errorString();
    }
    // Buffered bytes are written out before the rename, so a full disk is reported here and not
    // after the file has its final name.
    if (!temporary.flush())
        return QStringLiteral("Die Datei konnte nicht geschrieben werden: ") + temporary.errorString();

    const QString extension = safeExtension(source);
    const QString stem = album + QStringLiteral("/Brisvaner_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // Files saved within the same second share a stem: the first gets the plain name, the next
    // "_1", and so on up to "_999". A failed rename, for instance because the name was taken after
    // the check, also moves on to the next number.
    for (int n = 0; n < 1000; ++n) {
        const QString target = stem + (n ? QStringLiteral("_%1").arg(n) : QString())
            + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
        // rename() never replaces an existing file.
        if (!QFileInfo::exists(target) && temporary.rename(target)) {
            // The object still follows the renamed file and would delete the finished copy when it
            // goes out of scope.
            temporary.setAutoRemove(false);
            return std::nullopt;
        }
    }
    return QStringLiteral("Für die Datei wurde kein freier Name gefunden.");
}

} // namespace

PhotoLibrary& PhotoLibrary::shared()
{
    static PhotoLibrary library;
    return library;
}

PhotoLibrary::PhotoLibrary()
    : m_picturesDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
{
}

QString PhotoLibrary::albumDirectory() const
{
    return m_picturesDirectory + QLatin1Char('/') + kAlbum;
}

// Returns at once. The album path is worked out here and captured by value, so the worker does not
// touch this object. The completion is queued to the thread of the application object, and an
// empty one is allowed.
void PhotoLibrary::addAsset(const QString& file, ResourceType type, Completion completion)
{
    QThreadPool::globalInstance()->start([file, type, album = albumDirectory(), completion] {
        const std::optional<QString> error = copyIntoAlbum(file, type, album);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completion, error] { if (completion) completion(error); },
            Qt::QueuedConnection);
    });
}
