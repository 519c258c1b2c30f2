/*
 * Builds the paths of the document caches and reads and writes their files whole. Failures are
 * reported in different ways: ensureFolder() and writeAtomically() return an error text, where
 * nothing means success, documentFile() logs and returns nothing, and readIfExists() throws. The
 * load and save templates in the header turn these into log lines, so their callers see no error.
 */
#include "cache/CacheFiles.h"

#include "cache/CacheSession.h"
#include "platform/auth/PrivateFile.h"

#include <QDir>
#include <QFileInfo>

namespace CacheFiles {

std::optional<QString> ensureFolder(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("Kein Speicherort für Dokumente verfügbar.");
    // The caches hold message texts and pictures of others: the folder and its
    // files are the owner's only (widened modes are narrowed again).
    if (auth::makePrivateFolder(folder))
        return std::nullopt;
    return QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(folder);
}

std::optional<QString> documentFile(const QString& prefix, const QStringList& ids,
                                    const QString& pathMessage, const QString& subfolder)
{
    for (const QString& id : ids) {
        if (!CacheSession::isSafeFileName(id)) {
            // A NUL in the id is shown as "?" so that the log line stays readable.
            logFailure(pathMessage, QStringLiteral("Ungültige ID für einen Dateinamen: \"%1\"")
                                        .arg(QString(id).replace(QChar(0), QLatin1Char('?'))));
            return std::nullopt;
        }
    }
    QString folder = CacheSession::documentsDirectory();
    // An empty documents folder stays empty, so ensureFolder() reports the missing location;
    // appending the subfolder would turn it into a path at the file system's root.
    if (!subfolder.isEmpty() && !folder.isEmpty())
        folder += QLatin1Char('/') + subfolder;
    if (auto error = ensureFolder(folder)) {
        logFailure(pathMessage, *error);
        return std::nullopt;
    }
    // Prefix "p_" with the ids "a" and "b" gives "p_a_b.json"; without a prefix a single id "a"
    // gives "a.json".
    return folder + QLatin1Char('/') + prefix + ids.join(QLatin1Char('_')) + QStringLiteral(".json");
}

std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes)
{
    if (!auth::writePrivateFile(path, bytes))
        return QStringLiteral("Die Datei %1 konnte nicht geschrieben werden.").arg(path);
    return std::nullopt;
}

std::optional<QByteArray> readIfExists(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw LocalCodecError(LocalCodecError::Kind::Io, file.errorString());
    return file.readAll();
}

void logFailure(const QString& message, const QString& description)
{
    // An empty message silences the failure, so a caller can opt out of logging.
    if (message.isEmpty())
        return;
    qInfo().noquote() << message + description;
}

} // namespace CacheFiles
