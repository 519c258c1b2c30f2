/*
 * Writes each message to a file as UTC time, number and text, separated by tabs, instead of
 * sending it.
 */
#include "platform/auth/SmsSender.h"

#include "platform/auth/PrivateFile.h"

namespace auth {

OutboxSmsSender::OutboxSmsSender(QString outboxPath, Clock clock)
    : m_path(std::move(outboxPath))
    , m_clock(std::move(clock))
{
}

bool OutboxSmsSender::send(const QString& phoneNumber, const QString& text)
{
    QString line = m_clock().toUTC().toString(Qt::ISODate) + u'\t' + phoneNumber + u'\t' + text;
    // A line break in the text would split the record.
    line.replace(u'\n', u' ');
    return appendPrivateFile(m_path, line.toUtf8() + '\n');
}

} // namespace auth
