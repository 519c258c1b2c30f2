/*
 * Pairs the account service with an error text that views can bind to and also overwrite.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "services/AuthService.h"

// State of the sign-in screens: the account service and the last error text.
class AuthViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
public:
    explicit AuthViewModel(AuthService* authService, QObject* parent = nullptr)
        : QObject(parent)
        , m_authService(authService)
    {
    }

    AuthService* authService() const { return m_authService; }
    QString errorMessage() const { return m_errorMessage; }
    // Setting the same text again sends no signal, which keeps a two-way binding from looping.
    void setErrorMessage(const QString& message)
    {
        if (m_errorMessage == message)
            return;
        m_errorMessage = message;
        emit errorMessageChanged();
    }

signals:
    void errorMessageChanged();

private:
    // Not owned: the pointer turns null when the service is destroyed, so authService() can return
    // null.
    QPointer<AuthService> m_authService;
    QString m_errorMessage;
};
