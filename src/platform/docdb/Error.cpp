/*
 * Supplies the German sentence a screen shows for an error code. Error::of() pairs this text with
 * the code, so an error made without words of its own still carries a message.
 */
#include "platform/docdb/Error.h"

namespace docdb {

QString Error::defaultMessage(Code code)
{
    // Each case returns and there is no default label, so a compiler that checks switches over
    // enums can point out an enumerator added without a text.
    switch (code) {
    case Code::Cancelled: return QStringLiteral("Der Vorgang wurde abgebrochen.");
    case Code::Unknown: return QStringLiteral("Ein unbekannter Fehler ist aufgetreten.");
    case Code::InvalidArgument: return QStringLiteral("Ungültige Angaben für die Datenbank.");
    case Code::DeadlineExceeded: return QStringLiteral("Der Server hat nicht rechtzeitig geantwortet.");
    case Code::NotFound: return QStringLiteral("Dokument nicht gefunden.");
    case Code::AlreadyExists: return QStringLiteral("Das Dokument existiert bereits.");
    case Code::PermissionDenied: return QStringLiteral("Dafür fehlt dir die Berechtigung.");
    case Code::ResourceExhausted: return QStringLiteral("Zu viele Anfragen. Bitte versuche es später erneut.");
    case Code::FailedPrecondition: return QStringLiteral("Das Dokument wurde inzwischen geändert.");
    case Code::Aborted:
        return QStringLiteral("Die Daten wurden gleichzeitig geändert. Bitte versuche es erneut.");
    case Code::OutOfRange: return QStringLiteral("Der Wert liegt außerhalb des erlaubten Bereichs.");
    case Code::Unimplemented: return QStringLiteral("Dieser Vorgang wird nicht unterstützt.");
    case Code::Internal: return QStringLiteral("Interner Fehler der Datenbank.");
    case Code::Unavailable: return QStringLiteral("Keine Verbindung zum Server.");
    case Code::DataLoss: return QStringLiteral("Daten sind verloren gegangen oder beschädigt.");
    case Code::Unauthenticated: return QStringLiteral("Bitte melde dich an.");
    }
    // Reached only by a value that names no enumerator, such as 0 or 17 cast to Code; it gets the
    // same text as Unknown.
    return QStringLiteral("Ein unbekannter Fehler ist aufgetreten.");
}

} // namespace docdb
