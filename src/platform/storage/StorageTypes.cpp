/*
 * Supplies the German text for each storage error code and tests object paths for characters and
 * segments the storage refuses.
 */
#include "platform/storage/StorageTypes.h"

namespace storage {

QString StorageError::defaultMessage(Code code)
{
    switch (code) {
    case Code::ObjectNotFound:
        return QStringLiteral("Die Datei wurde nicht gefunden.");
    case Code::Unauthorized:
        return QStringLiteral("Du hast keine Berechtigung für diese Datei.");
    case Code::RetryLimitExceeded:
        return QStringLiteral("Keine Verbindung zum Speicher. Bitte prüfe deine Internetverbindung.");
    // Names the default limit only; StorageError::tooLarge builds its own text when another limit
    // applies.
    case Code::QuotaExceeded:
        return tooLargeText();
    case Code::InvalidArgument:
        return QStringLiteral("Die Speicheradresse ist ungültig.");
    case Code::Unknown:
        break;
    }
    return QStringLiteral("Beim Speichern der Datei ist ein Fehler aufgetreten.");
}

std::optional<QString> checkObjectPath(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("Der Pfad ist leer.");
    // Counts UTF-8 bytes, not characters: 600 times "ä" makes 1200 bytes and is refused.
    if (path.toUtf8().size() > 1024)
        return QStringLiteral("Der Pfad ist zu lang.");
    for (const QChar c : path) {
        if (c.category() == QChar::Other_Control || c == u'\\')
            return QStringLiteral("Der Pfad enthält unzulässige Zeichen.");
    }
    // split keeps empty parts, so "/a", "a/" and "a//b" each yield an empty segment and fail here.
    for (const auto& segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return QStringLiteral("Der Pfad enthält einen leeren oder unzulässigen Abschnitt.");
    }
    return std::nullopt;
}

} // namespace storage
