#pragma once

#include "viewmodels/auth/PhoneAuthState.h"

#include <QDialog>

class AuthService;
class QLabel;
class QLineEdit;
class QComboBox;
class QStackedWidget;
namespace AuthUi {
class BusyButton;
}

// The modal phone sign-in sheet of the sign-in screen and of the onboarding.
// The host keeps one sheet and opens it again and again; its state stays.
// Closes itself when the sign-in succeeded.
class PhoneAuthSheet : public QDialog {
    Q_OBJECT
public:
    using Host = PhoneAuthState::Host;

    PhoneAuthSheet(Host host, AuthService& auth, QWidget* parent = nullptr);

    PhoneAuthState& state() { return m_state; }

signals:
    // Verification succeeded; the sheet has closed itself.
    void signedIn();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refresh();
    void endEditing();

    PhoneAuthState m_state;
    QLabel* m_intro = nullptr;
    QStackedWidget* m_inputs = nullptr;
    QComboBox* m_countryMenu = nullptr;
    QLineEdit* m_number = nullptr;
    QLineEdit* m_code = nullptr;
    AuthUi::BusyButton* m_action = nullptr;
    QLabel* m_error = nullptr;
};
