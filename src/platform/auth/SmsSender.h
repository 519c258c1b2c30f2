#pragma once

#include "platform/auth/AuthTypes.h"

#include <QString>

namespace auth {

// Delivers the text of a verification SMS. Called on the engine's thread.
class SmsSender {
public:
    virtual ~SmsSender() = default;
    // Returns false when the message could not be handed on.
    virtual bool send(const QString& phoneNumber, const QString& text) = 0;
};

// The embedded default: appends each message as one line to an outbox file
// readable by its owner only. Codes go nowhere else, never to a log.
class OutboxSmsSender : public SmsSender {
public:
    OutboxSmsSender(QString outboxPath, Clock clock = systemClock());
    bool send(const QString& phoneNumber, const QString& text) override;
    const QString& outboxPath() const { return m_path; }

private:
    QString m_path;
    Clock m_clock;
};

} // namespace auth
