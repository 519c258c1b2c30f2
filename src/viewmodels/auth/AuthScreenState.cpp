/*
 * Drives the sign-in form as a small state machine of mode, role and step, from which the visible
 * inputs and button texts are derived on demand. The main path runs from nextStep(), which checks
 * the current step, to handleAuthAction(), which picks the service call. Results come back through
 * resultHandler() and later(), so state changes from the service happen in a separate turn of the
 * event loop. Messages, progress flags and inputs are shared by all actions, and changed() tells
 * the screen to read them again.
 */
#include "viewmodels/auth/AuthScreenState.h"

#include "core/Settings.h"
#include "core/utilities/LinkOpener.h"
#include "services/AuthInputValidation.h"
#include "services/AuthService.h"

#include <QPointer>

#include <cmath>

namespace {

using Field = AuthScreenState::Field;

// The inputs of each registration step, per role.
std::vector<Field> registrationFields(bool admin, int step)
{
    // The steps must agree with the checks in nextStep(): an input required there but not listed
    // here could never be filled in. A step outside 1 to 3 shows no inputs.
    switch (step) {
    case 1:
        return admin ? std::vector{Field::ResponsiblePersonName, Field::ChurchName}
                     : std::vector{Field::FirstName, Field::LastName, Field::Username};
    case 2:
        return admin ? std::vector{Field::Website, Field::Address, Field::PhoneNumber} : std::vector{Field::Email};
    case 3:
        return admin ? std::vector{Field::Email, Field::Password, Field::ConfirmPassword}
                     : std::vector{Field::Password, Field::ConfirmPassword};
    default:
        return {};
    }
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace

AuthScreenState::AuthScreenState(AuthService& auth, Clock clock, QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    // A member the host signed out (her session expired, her password was
    // changed or reset elsewhere …) is told why: when the screen is made and
    // when it happens while the screen is shown.
    showSessionEnd();
    // This object is the connection's context, so the connection ends when the screen state is
    // destroyed. The call above needs no signal, as nobody can be connected during construction.
    connect(&m_auth, &AuthService::currentUserChanged, this, [this] {
        if (showSessionEnd())
            emit changed();
    });
}

bool AuthScreenState::showSessionEnd()
{
    const QString reason = m_auth.sessionEndReason();
    // A reason that is already on display counts as no change, so repeated user changes do not
    // trigger needless redraws.
    if (reason.isEmpty() || m_errorMessage == reason)
        return false;
    showError(reason);
    return true;
}

void AuthScreenState::setText(Field field, const QString& text)
{
    // The enum value is the array index, so ConfirmPassword has to stay last for fieldCount to
    // cover every input.
    QString& slot = m_fields[size_t(field)];
    if (slot == text)
        return;
    slot = text;
    emit changed();
}

QString AuthScreenState::fullName() const
{
    // Trimming removes the joining blank when one part is missing: "Anna" and an empty last name
    // give "Anna".
    return (text(Field::FirstName) + QLatin1Char(' ') + text(Field::LastName)).trimmed();
}

std::vector<AuthScreenState::Field> AuthScreenState::visibleFields() const
{
    if (!m_isRegistering)
        return {Field::Email, Field::Password};
    return registrationFields(m_isAdminRole, m_registrationStep);
}

QString AuthScreenState::title() const
{
    return m_isRegistering ? QStringLiteral("Konto erstellen") : QStringLiteral("Willkommen zurück");
}

QString AuthScreenState::subtitle() const
{
    return m_isRegistering ? QStringLiteral("Tritt deiner Gemeinde bei oder gründe eine neue")
                           : QStringLiteral("Melde dich an, um mit deiner Gemeinde verbunden zu bleiben");
}

QString AuthScreenState::stepText() const
{
    return QStringLiteral("Schritt %1 von 3").arg(m_registrationStep);
}

QString AuthScreenState::roleText() const
{
    return m_isAdminRole ? QStringLiteral("Gemeindegründer") : QStringLiteral("Mitglied");
}

QString AuthScreenState::mainButtonTitle() const
{
    if (!m_isRegistering)
        return QStringLiteral("Anmelden");
    // The same limit as in nextStep(), so the button promises an account exactly on the step that
    // submits.
    return m_registrationStep > 2 ? QStringLiteral("Konto erstellen") : QStringLiteral("Weiter");
}

QString AuthScreenState::forgotPasswordTitle() const
{
    return m_isResettingPassword ? QStringLiteral("E-Mail wird angefordert …") : QStringLiteral("Passwort vergessen?");
}

QString AuthScreenState::modeSwitchTitle() const
{
    return m_isRegistering ? QStringLiteral("Bereits ein Konto? Hier anmelden")
                           : QStringLiteral("Noch kein Konto? Hier registrieren");
}

void AuthScreenState::clearMessages()
{
    m_errorMessage.reset();
    m_successMessage.reset();
}

void AuthScreenState::showError(const QString& message)
{
    // A new message replaces an older one of the other colour: a green notice
    // left under a new red error would read as if both were current.
    m_successMessage.reset();
    m_errorMessage = message;
}

void AuthScreenState::fail(const QString& message)
{
    showError(message);
    emit changed();
}

// Progress is raised before the service is called and lowered by the result handler. The mode is
// tested before the role, and the inputs are passed on as typed, except for the joined full name.
void AuthScreenState::handleAuthAction()
{
    emit endEditing();
    clearMessages();
    m_isLoading = true;
    emit changed();
    const auto done = resultHandler();
    if (!m_isRegistering) {
        m_auth.signIn(text(Field::Email), text(Field::Password), done);
    }
    else if (m_isAdminRole) {
        m_auth.registerAdmin(text(Field::Email), text(Field::Password), text(Field::ResponsiblePersonName),
                             text(Field::ChurchName), text(Field::Website), text(Field::Address),
                             text(Field::PhoneNumber), done);
    }
    else {
        m_auth.registerMember(text(Field::Email), text(Field::Password), fullName(), text(Field::Username), done);
    }
}

void AuthScreenState::handleGoogleSignIn()
{
    emit endEditing();
    QWidget* window = m_presentingWindow ? m_presentingWindow() : nullptr;
    // Left before the loading flag is raised: without a service call no result would arrive to
    // lower it again.
    if (!window)
        return;
    m_isLoading = true;
    emit changed();
    m_auth.signInWithGoogle(window, resultHandler());
}

// The service answers some refusals before the call returns; the result is
// handled in a later turn of the event loop either way. A result that
// arrives after the screen is gone (the root replaces it at sign-in) is
// dropped.
void AuthScreenState::later(std::function<void()> work)
{
    // Passing this object as context makes Qt discard the queued work if the object is destroyed
    // first, which is why the queued lambdas use their pointer without another test.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// The service keeps this function until it has an answer, so it holds a guarded pointer and not a
// plain one. Success only ends the loading state and sets no message.
std::function<void(const std::optional<AppError>&)> AuthScreenState::resultHandler()
{
    return [self = QPointer(this)](const std::optional<AppError>& error) {
        if (!self)
            return;
        self->later([self, error] {
            self->m_isLoading = false;
            if (error)
                self->showError(error->localizedDescription());
            emit self->changed();
        });
    };
}

void AuthScreenState::handleForgotPassword()
{
    // A second request is refused while one is running or while a sign-in is loading.
    if (m_isResettingPassword || m_isLoading)
        return;
    emit endEditing();
    clearMessages();
    const QString address = text(Field::Email).trimmed();
    if (!AuthInputValidation::isValidEmail(address))
        return fail(QStringLiteral("Bitte gib zuerst eine gültige E-Mail-Adresse ein."));
    const QDateTime now = m_clock();
    if (m_resetCooldownUntil && *m_resetCooldownUntil > now) {
        // Rounded up so that the wait never reads as zero: 200 ms left gives 1 second, 59,200 ms
        // gives 60.
        const auto seconds = qint64(std::ceil(double(now.msecsTo(*m_resetCooldownUntil)) / 1000.0));
        return fail(QStringLiteral("Bitte warte noch %1 Sekunden, bevor du eine weitere E-Mail anforderst.")
                        .arg(seconds));
    }
    m_isResettingPassword = true;
    emit changed();
    m_auth.resetPassword(address, [self = QPointer(this)](const std::optional<AppError>& error) {
        if (!self)
            return;
        self->later([self, error] {
            self->m_isResettingPassword = false;
            if (error) {
                self->showError(error->localizedDescription());
            }
            else {
                // The cooldown starts only after a success and counts from the moment the answer
                // is handled, so a failed request can be repeated at once.
                self->m_resetCooldownUntil = self->m_clock().addSecs(resetCooldownSeconds);
                self->m_errorMessage.reset();
                self->m_successMessage = QStringLiteral(
                    "Falls für diese Adresse ein Konto vorhanden ist und ein Zurücksetzen möglich ist, erhältst du "
                    "eine E-Mail. Bitte prüfe auch Spam und Werbung. Bei Google- oder SMS-Anmeldung kannst du dich "
                    "weiterhin über diese Methode anmelden.");
            }
            emit self->changed();
        });
    });
}

void AuthScreenState::nextStep()
{
    clearMessages();
    // Gives the message of the first rule the current step breaks, or nothing when it may be left.
    // A member on step 1 without a username, for example, gets the message about the three names
    // and stays there.
    const auto check = [this]() -> std::optional<QString> {
        if (m_isAdminRole && m_registrationStep == 1
            && (isBlank(text(Field::ResponsiblePersonName)) || isBlank(text(Field::ChurchName))))
            return QStringLiteral("Bitte fülle die Verantwortlichen- und Gemeindefelder aus.");
        if (m_isAdminRole && m_registrationStep == 2 && isBlank(text(Field::Address)))
            return QStringLiteral("Bitte gib eine Adresse ein.");
        if (!m_isAdminRole && m_registrationStep == 1
            && (isBlank(text(Field::FirstName)) || isBlank(text(Field::LastName)) || isBlank(text(Field::Username))))
            return QStringLiteral("Bitte fülle Vorname, Nachname und Benutzername aus.");
        // Reached only once the required inputs are filled. Founders are measured by the
        // responsible person's name, members by first and last name together.
        if (m_registrationStep == 1)
            if (auto tooLong = AuthInputValidation::nameTooLong(m_isAdminRole ? text(Field::ResponsiblePersonName)
                                                                               : fullName()))
                return tooLong;
        if (!m_isAdminRole && m_registrationStep == 2 && !AuthInputValidation::isValidEmail(text(Field::Email)))
            return QStringLiteral("Bitte gib eine gültige E-Mail-Adresse ein.");
        // Passwords are tested untrimmed, since blanks can be part of one.
        if (m_registrationStep > 2 && (text(Field::Password).isEmpty() || text(Field::ConfirmPassword).isEmpty()))
            return QStringLiteral("Bitte gib dein Passwort zur Bestätigung zweimal ein.");
        if (m_registrationStep > 2 && text(Field::Password) != text(Field::ConfirmPassword))
            return QStringLiteral("Die Passwörter stimmen nicht überein.");
        return std::nullopt;
    };
    if (const auto message = check())
        return fail(*message);
    // Steps 1 and 2 move on to 2 and 3. Step 3 stays where it is and submits, so a refused
    // registration can be corrected in place.
    if (m_registrationStep <= 2) {
        ++m_registrationStep;
        emit changed();
        return;
    }
    handleAuthAction();
}

void AuthScreenState::prevStep()
{
    clearMessages();
    if (m_registrationStep > 1)
        --m_registrationStep;
    emit changed();
}

// The typed texts are kept, so an e-mail address entered in one mode is still there in the other.
// Role and step start over, because a step only has meaning within one registration.
void AuthScreenState::toggleMode()
{
    m_isRegistering = !m_isRegistering;
    m_registrationStep = 1;
    m_isAdminRole = false;
    clearMessages();
    emit changed();
}

void AuthScreenState::setAdminRole(bool admin)
{
    if (admin) {
        if (const auto site = AuthService::setupSiteUrl()) {
            // The signal is sent even if the role was already member: a picker that has moved to
            // the founder entry needs it to move back.
            m_isAdminRole = false;
            emit changed();
            LinkOpener::open(*site);
            return;
        }
    }
    if (m_isAdminRole == admin)
        return;
    m_isAdminRole = admin;
    emit changed();
}
