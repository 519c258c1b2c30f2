/*
 * Runs a phone sign-in in two phases, number entry and code entry, told apart by one flag that a
 * successful SMS request sets. performAction() picks the request for the current phase. Both
 * requests clear the old error, switch the loading flag on and end in finish(), which switches it
 * off and announces the outcome. The verification id kept from the first request is what the
 * second one needs. Answers reach the object through a QPointer, so one that arrives after the
 * sheet's state is gone does nothing.
 */
#include "viewmodels/auth/PhoneAuthState.h"

#include "services/AuthService.h"

#include <QPointer>

PhoneAuthState::PhoneAuthState(Host host, AuthService& auth, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_auth(auth)
{
}

// An equal value returns before the signal, so an input that writes back what it was just given
// does not set off another round of changed(). The two setters below keep the same rule.
void PhoneAuthState::setSelectedCountryCode(const QString& code)
{
    if (m_selectedCountryCode == code)
        return;
    m_selectedCountryCode = code;
    emit changed();
}

void PhoneAuthState::setPhoneAuthNumber(const QString& number)
{
    if (m_phoneAuthNumber == number)
        return;
    m_phoneAuthNumber = number;
    emit changed();
}

void PhoneAuthState::setSmsCode(const QString& code)
{
    if (m_smsCode == code)
        return;
    m_smsCode = code;
    emit changed();
}

// Only the ends are trimmed: "+49" and " 170 123 " give "+49170 123".
QString PhoneAuthState::fullPhoneNumber() const
{
    return m_selectedCountryCode + m_phoneAuthNumber.trimmed();
}

QString PhoneAuthState::introText() const
{
    if (m_isPhoneCodeSent)
        return QStringLiteral("Gib den 6-stelligen Code ein, den wir dir per SMS gesendet haben:");
    return m_host == Host::SignIn
        ? QStringLiteral("Wähle dein Land und gib deine Nummer ein, um einen sicheren Bestätigungscode per SMS zu "
                         "erhalten.")
        : QStringLiteral("Gib deine Nummer ein, um einen Bestätigungscode per SMS zu erhalten.");
}

QString PhoneAuthState::actionTitle() const
{
    return m_isPhoneCodeSent ? QStringLiteral("Code verifizieren") : QStringLiteral("SMS-Code anfordern");
}

void PhoneAuthState::performAction()
{
    if (m_isPhoneCodeSent)
        verifySMSCode();
    else
        sendSMSCode();
}

void PhoneAuthState::sendSMSCode()
{
    emit endEditing();
    m_phoneAuthError.reset();
    m_isPhoneLoading = true;
    emit changed();
    QPointer<PhoneAuthState> self(this);
    m_auth.sendSMSCode(fullPhoneNumber(),
                       [self](const std::optional<QString>& verificationId, const std::optional<AppError>& error) {
                           if (!self)
                               return;
                           if (!error && verificationId) {
                               self->m_verificationID = verificationId;
                               self->m_isPhoneCodeSent = true;
                           }
                           // An error shows its own text, an id clears the message, and an answer
                           // with neither shows the fixed text. In the first and last case the
                           // phase is left as it was.
                           self->finish(error ? std::optional(error->localizedDescription())
                                        : verificationId ? std::nullopt
                                                         : std::optional(emptyAnswerMessage));
                       });
}

void PhoneAuthState::verifySMSCode()
{
    emit endEditing();
    // Checked before the loading flag is set, because without a request no answer would come to
    // clear it.
    if (!m_verificationID)
        return;
    m_phoneAuthError.reset();
    m_isPhoneLoading = true;
    emit changed();
    QPointer<PhoneAuthState> self(this);
    auto done = [self](const std::optional<AppError>& error) {
        if (!self)
            return;
        // The loading flag is off and changed() is out before signedIn(), so its listeners find
        // the state settled.
        self->finish(error ? std::optional(error->localizedDescription()) : std::nullopt);
        if (!error)
            emit self->signedIn();
    };
    if (m_host == Host::SignIn)
        m_auth.verifySMSCode(*m_verificationID, m_smsCode, done);
    else
        m_auth.signInWithCredential(auth::AuthCredential::phone(*m_verificationID, m_smsCode.trimmed()),
                                    std::nullopt, done);
}

void PhoneAuthState::finish(const std::optional<QString>& error)
{
    m_isPhoneLoading = false;
    m_phoneAuthError = error;
    emit changed();
}
