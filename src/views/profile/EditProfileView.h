#pragma once

#include "viewmodels/profile/ProfileState.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// "Profil bearbeiten": full name and public user name with the account's
// e-mail below, "Speichern" and the success alert whose "OK" closes the
// sheet; "Abbrechen" closes it without saving.
class EditProfileView : public QDialog {
    Q_OBJECT
public:
    explicit EditProfileView(AuthService& auth, docdb::Database* db = nullptr, QWidget* parent = nullptr);

    EditProfileState& state() { return *m_state; }
    QLineEdit* fullNameField() const { return m_fullName; }
    QLineEdit* usernameField() const { return m_username; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* errorLabel() const { return m_error; }
    // Replaces the success alert (tests, gallery); the sheet closes after it.
    void setSuccessPresenter(std::function<void()> present) { m_presentSuccess = std::move(present); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showSuccess();

    EditProfileState* m_state;
    QLineEdit* m_fullName;
    QLineEdit* m_username;
    QLabel* m_email;
    QLabel* m_error;
    QPushButton* m_save;
    std::function<void()> m_presentSuccess;
};
