#pragma once

#include "core/AppError.h"
#include "services/AuthService.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

// State and actions of the sign-in screen: e-mail sign-in, Google sign-in,
// member registration in three steps and the password-reset request with its
// cooldown. The screen only binds to it; it writes nothing itself and never
// navigates, the root replaces the screen once an account is signed in. Main
// thread only.
class AuthScreenState : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The text inputs, in the order the form shows them.
    enum class Field {
        FirstName, LastName, Username, ResponsiblePersonName, ChurchName, Website, Address, PhoneNumber, Email,
        Password, ConfirmPassword,
    };
    static constexpr int fieldCount = int(Field::ConfirmPassword) + 1;

    static constexpr int resetCooldownSeconds = 60;
    // The setting with the address of the congregation set-up web site.
    static inline const QString& setupSiteKey = AuthService::setupSiteKey;

    // Without a clock the system clock is used.
    explicit AuthScreenState(AuthService& auth, Clock clock = {}, QObject* parent = nullptr);

    bool isRegistering() const { return m_isRegistering; }
    bool isAdminRole() const { return m_isAdminRole; }
    int registrationStep() const { return m_registrationStep; }
    bool isLoading() const { return m_isLoading; }
    bool isResettingPassword() const { return m_isResettingPassword; }
    const std::optional<QDateTime>& resetCooldownUntil() const { return m_resetCooldownUntil; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& successMessage() const { return m_successMessage; }

    QString text(Field field) const { return m_fields[size_t(field)]; }
    void setText(Field field, const QString& text);
    // First and last name joined by a blank, trimmed.
    QString fullName() const;
    // The inputs the form shows in the current mode, role and step.
    std::vector<Field> visibleFields() const;

    // Texts that follow the state.
    QString title() const;
    QString subtitle() const;
    QString stepText() const;
    QString roleText() const;
    QString mainButtonTitle() const;
    QString forgotPasswordTitle() const;
    QString modeSwitchTitle() const;

    // The window a Google sign-in is shown over; without one the Google
    // button does nothing.
    void setPresentingWindow(std::function<QWidget*()> window) { m_presentingWindow = std::move(window); }

    // "Anmelden" in sign-in mode; in registration mode the final step.
    void handleAuthAction();
    void handleGoogleSignIn();
    void handleForgotPassword();
    // The registration buttons "Weiter"/"Konto erstellen" and "Zurück".
    void nextStep();
    void prevStep();
    // The underlined switch between sign-in and registration.
    void toggleMode();
    // The role picker. Choosing the founder role opens the set-up web site and
    // returns to the member role; without a valid site address it stays.
    void setAdminRole(bool admin);

signals:
    void changed();
    // The screen should end text editing (drop the keyboard focus).
    void endEditing();

private:
    // The one result handler of sign-in, Google sign-in and registration.
    std::function<void(const std::optional<AppError>&)> resultHandler();
    void later(std::function<void()> work);
    void clearMessages();
    // Sets the error and drops an older success message (no signal).
    void showError(const QString& message);
    void fail(const QString& message);
    // Shows why the host ended the last session, when it did; whether that
    // changed the error shown.
    bool showSessionEnd();

    AuthService& m_auth;
    Clock m_clock;
    std::function<QWidget*()> m_presentingWindow;
    bool m_isRegistering = false;
    bool m_isAdminRole = false;
    int m_registrationStep = 1;
    bool m_isLoading = false;
    bool m_isResettingPassword = false;
    std::optional<QDateTime> m_resetCooldownUntil;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    std::array<QString, fieldCount> m_fields;
};
