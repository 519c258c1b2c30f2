#pragma once

#include <QMetaType>
#include <QString>

// One error type for the whole app: a domain ("Chat", "Poll", "AuthService",
// ...), an HTTP-like code and the German message that screens show unchanged.
struct AppError {
    QString domain;
    int code = 0;
    QString message;

    // The text a screen shows. Errors raised without a message fall back to a
    // generic German text that names domain and code.
    QString localizedDescription() const
    {
        if (!message.isEmpty())
            return message;
        return QStringLiteral("Der Vorgang konnte nicht abgeschlossen werden. (%1-Fehler %2)")
            .arg(domain)
            .arg(code);
    }

    bool operator==(const AppError&) const = default;
};

Q_DECLARE_METATYPE(AppError)
