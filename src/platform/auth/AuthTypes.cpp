/*
 * Supplies the default clock, the German user-facing text for each error code, and the JSON form
 * of users and sessions. A session is written as one flat object: the user's fields come first and
 * the token fields are added beside them, so the user reader also works on a session object.
 * Readers and writers share only their key strings, so a key must be changed on both sides at
 * once. The functions keep no state between calls.
 */
#include "platform/auth/AuthTypes.h"

#include <QJsonObject>

namespace auth {

Clock systemClock()
{
    // UTC keeps expiry times independent of the machine's time zone and of daylight saving
    // changes.
    return [] { return QDateTime::currentDateTimeUtc(); };
}

QString AuthError::defaultMessage(Code code)
{
    switch (code) {
    case Code::InvalidEmail:
        return QStringLiteral("Die E-Mail-Adresse ist ungültig.");
    case Code::WrongPassword:
        return QStringLiteral("Das Passwort ist falsch.");
    case Code::UserNotFound:
        return QStringLiteral("Zu dieser E-Mail-Adresse gibt es kein Konto.");
    case Code::EmailAlreadyInUse:
        return QStringLiteral("Diese E-Mail-Adresse wird bereits von einem anderen Konto verwendet.");
    case Code::WeakPassword:
        // The 6 is written out here and has to follow AuthEngine::kMinPasswordLength.
        return QStringLiteral("Das Passwort ist zu schwach. Es muss mindestens 6 Zeichen lang sein.");
    case Code::NetworkError:
        return QStringLiteral("Keine Verbindung zum Server. Bitte prüfe deine Internetverbindung.");
    case Code::UserDisabled:
        return QStringLiteral("Dieses Konto wurde deaktiviert.");
    case Code::TooManyRequests:
        return QStringLiteral("Zu viele Anfragen. Bitte versuche es später erneut.");
    case Code::InvalidCredential:
        return QStringLiteral("Die Anmeldedaten sind ungültig oder abgelaufen.");
    case Code::AccountExistsWithDifferentCredential:
        return QStringLiteral(
            "Zu dieser E-Mail-Adresse gibt es bereits ein Konto mit einer anderen Anmeldemethode.");
    case Code::UserTokenExpired:
        return QStringLiteral("Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.");
    case Code::NoSignedInUser:
        return QStringLiteral("Es ist niemand angemeldet.");
    case Code::InvalidPhoneNumber:
        return QStringLiteral(
            "Die Telefonnummer ist ungültig. Bitte gib sie mit Ländervorwahl ein.");
    case Code::InvalidVerificationCode:
        return QStringLiteral("Der Bestätigungscode ist falsch.");
    case Code::InvalidVerificationId:
        return QStringLiteral("Die Bestätigung ist ungültig. Bitte fordere einen neuen Code an.");
    case Code::SessionExpired:
        return QStringLiteral("Der Bestätigungscode ist abgelaufen. Bitte fordere einen neuen an.");
    case Code::MissingClientId:
        return QStringLiteral("Die Client-ID für die Google-Anmeldung konnte nicht geladen werden. "
                              "Die Google-Anmeldung ist nicht eingerichtet.");
    case Code::WebSignInCancelled:
        return QStringLiteral("Die Google-Anmeldung wurde abgebrochen.");
    case Code::Internal:
        // Leaves the switch for the general message below, which also answers any value without a
        // case of its own.
        break;
    }
    return QStringLiteral("Bei der Anmeldung ist ein interner Fehler aufgetreten.");
}

QJsonObject userToJson(const User& user)
{
    return QJsonObject{{QStringLiteral("uid"), user.uid},
                       {QStringLiteral("email"), user.email},
                       {QStringLiteral("displayName"), user.displayName},
                       {QStringLiteral("photoUrl"), user.photoUrl},
                       {QStringLiteral("phoneNumber"), user.phoneNumber},
                       {QStringLiteral("providerId"), user.providerId}};
}

User userFromJson(const QJsonObject& o)
{
    // A missing key or a value that is not a string gives an empty string, so reading never fails.
    auto text = [&](const char* key) { return o.value(QLatin1String(key)).toString(); };
    // Filled by position: the order must match the fields of User, and since all six values are
    // strings, the compiler would not notice a swap.
    return User{text("uid"), text("email"), text("displayName"), text("photoUrl"), text("phoneNumber"),
                text("providerId")};
}

QJsonObject sessionToJson(const Session& session)
{
    QJsonObject object = userToJson(session.user);
    // insert() replaces an existing key, so the token keys must differ from those userToJson()
    // writes.
    object.insert(QStringLiteral("idToken"), session.idToken);
    // ISODate has whole seconds only: a UTC expiry of 12:00:00.750 is written as 12:00:00Z and
    // read back without the fraction.
    object.insert(QStringLiteral("idTokenExpiresAt"), session.idTokenExpiresAt.toString(Qt::ISODate));
    object.insert(QStringLiteral("refreshToken"), session.refreshToken);
    return object;
}

Session sessionFromJson(const QJsonObject& object)
{
    // userFromJson() picks its keys from the same object and ignores the token fields. A missing
    // or unreadable expiry becomes an invalid QDateTime, not an error.
    return Session{userFromJson(object), object.value(QStringLiteral("idToken")).toString(),
                   QDateTime::fromString(object.value(QStringLiteral("idTokenExpiresAt")).toString(), Qt::ISODate),
                   object.value(QStringLiteral("refreshToken")).toString()};
}

} // namespace auth
