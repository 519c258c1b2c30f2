#pragma once

#include <QObject>
#include <QString>

#include <optional>

class AuthService;

// State and actions of the phone sign-in sheet: number entry with a dial
// code, then entry of the SMS code. The state lives as long as its sheet, so
// closing and reopening it shows the phase and the inputs as they were left.
// Main thread only.
class PhoneAuthState : public QObject {
    Q_OBJECT
public:
    // The sign-in screen and the onboarding differ in one text and in how the
    // code is checked (see verifySMSCode()).
    enum class Host { SignIn, Onboarding };

    static inline const QString defaultCountryCode = QStringLiteral("+49");
    // Shown when a request is answered with neither a result nor an error.
    static inline const QString emptyAnswerMessage =
        QStringLiteral("Die Anmeldung hat keine Antwort geliefert. Bitte versuche es erneut.");

    PhoneAuthState(Host host, AuthService& auth, QObject* parent = nullptr);

    Host host() const { return m_host; }

    QString selectedCountryCode() const { return m_selectedCountryCode; }
    void setSelectedCountryCode(const QString& code);
    QString phoneAuthNumber() const { return m_phoneAuthNumber; }
    void setPhoneAuthNumber(const QString& number);
    QString smsCode() const { return m_smsCode; }
    void setSmsCode(const QString& code);

    const std::optional<QString>& verificationID() const { return m_verificationID; }
    bool isPhoneCodeSent() const { return m_isPhoneCodeSent; }
    const std::optional<QString>& phoneAuthError() const { return m_phoneAuthError; }
    bool isPhoneLoading() const { return m_isPhoneLoading; }

    // The dial code followed by the number trimmed at both ends.
    QString fullPhoneNumber() const;
    // The intro and button texts of the current phase.
    QString introText() const;
    QString actionTitle() const;

    // The action button: sends the number in number entry, verifies the code
    // in code entry.
    void performAction();
    // Requests an SMS code for fullPhoneNumber(); no check of the input.
    void sendSMSCode();
    // Signs in with the stored verification id and the typed code (trimmed in
    // the onboarding, as typed on the sign-in screen); nothing without an id.
    void verifySMSCode();

signals:
    // Any field above changed.
    void changed();
    // The code was accepted and the account is signed in.
    void signedIn();
    // The sheet should end text editing (drop the keyboard focus); sent as
    // each send or verify starts.
    void endEditing();

private:
    void finish(const std::optional<QString>& error);

    Host m_host;
    AuthService& m_auth;
    QString m_selectedCountryCode = defaultCountryCode;
    QString m_phoneAuthNumber;
    QString m_smsCode;
    std::optional<QString> m_verificationID;
    bool m_isPhoneCodeSent = false;
    std::optional<QString> m_phoneAuthError;
    bool m_isPhoneLoading = false;
};
