#pragma once

#include "platform/auth/AuthTypes.h"

#include <QString>

namespace functions {

struct Mail {
    QString to;
    QString subject;
    QString body; // plain text
};

// Delivers the mails of the server functions.
class MailSender {
public:
    virtual ~MailSender() = default;
    virtual bool send(const Mail& mail) = 0;
};

// The embedded default: each mail becomes one file in an outbox folder,
// readable by its owner only.
class OutboxMailSender : public MailSender {
public:
    OutboxMailSender(QString folder, QString from, auth::Clock clock = auth::systemClock());
    bool send(const Mail& mail) override;
    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
    QString m_from;
    auth::Clock m_clock;
};

} // namespace functions
