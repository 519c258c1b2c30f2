#pragma once

#include "viewmodels/auth/AuthScreenState.h"

#include <QWidget>

#include <array>
#include <utility>

class AnimatedSegmentedPicker;
class AuthService;
class PhoneAuthSheet;
class QLabel;
class QScrollArea;
class AppButton;
namespace AuthUi {
class AuthTextField;
class BusyButton;
class TextButton;
}

// The screen of a user who is not signed in: e-mail and Google sign-in, the
// phone sheet, member registration in three steps and the password-reset
// request. Binds to its AuthScreenState; the app root replaces it once an
// account is signed in.
class AuthView : public QWidget {
    Q_OBJECT
public:
    // `clock` decides the password-reset cooldown; the system clock without.
    explicit AuthView(AuthService& auth, QWidget* parent = nullptr, AuthScreenState::Clock clock = {});

    AuthScreenState& state() { return m_state; }
    PhoneAuthSheet& phoneSheet() { return *m_phoneSheet; }
    AuthUi::AuthTextField* field(AuthScreenState::Field field) const { return m_fields[size_t(field)]; }

    // The phone button: presents the phone sheet with its state as left.
    void showPhoneSheet();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* buildFields();
    QWidget* buildSignInButtons();
    QWidget* buildRegistrationButtons();
    QWidget* buildSeparator();
    void refresh();
    void endEditing();

    AuthScreenState m_state;
    PhoneAuthSheet* m_phoneSheet;
    QScrollArea* m_scroll = nullptr;
    std::pair<bool, int> m_shownPage{false, 1}; // mode and step the scroll position belongs to
    std::array<AuthUi::AuthTextField*, AuthScreenState::fieldCount> m_fields {};
    QWidget* m_nameRow = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_stepHeader = nullptr;
    QLabel* m_stepText = nullptr;
    QLabel* m_roleText = nullptr;
    AnimatedSegmentedPicker* m_rolePicker = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_success = nullptr;
    QWidget* m_signInButtons = nullptr;
    AuthUi::BusyButton* m_signIn = nullptr;
    AuthUi::TextButton* m_forgotPassword = nullptr;
    QWidget* m_registrationButtons = nullptr;
    AppButton* m_back = nullptr;
    AuthUi::BusyButton* m_next = nullptr;
    AppButton* m_google = nullptr;
    AuthUi::TextButton* m_modeSwitch = nullptr;
};
