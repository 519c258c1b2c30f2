/*
 * Writes a mail as a complete message file, headers first, into a folder that is created when
 * needed.
 */
#include "platform/functions/MailSender.h"

#include "platform/auth/PrivateFile.h"

#include <QDir>
#include <QLocale>
#include <QUuid>

namespace functions {

OutboxMailSender::OutboxMailSender(QString folder, QString from, auth::Clock clock)
    : m_folder(std::move(folder))
    , m_from(std::move(from))
    , m_clock(std::move(clock))
{
}

bool OutboxMailSender::send(const Mail& mail)
{
    // Header fields take one line each; a line break in them would forge headers.
    auto line = [](QString text) { return text.replace(u'\r', u' ').replace(u'\n', u' '); };
    // UTC matches the fixed +0000 of the Date header, and the C locale keeps its day and month
    // names English.
    const QDateTime now = m_clock().toUTC();
    const QString text = QStringLiteral("From: %1\r\nTo: %2\r\nSubject: %3\r\nDate: %4\r\n"
                                        "Content-Type: text/plain; charset=utf-8\r\n\r\n%5\r\n")
                             .arg(line(m_from), line(mail.to), line(mail.subject),
                                  QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")),
                                  mail.body);
    // The time makes names sort by sending time; the UUID separates mails of the same second.
    const QString name = now.toString(QStringLiteral("yyyyMMdd-HHmmss-"))
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".eml");
    // The folder must exist before the file is written; a failure of either step gives false.
    return auth::makePrivateFolder(m_folder)
        && auth::writePrivateFile(QDir(m_folder).filePath(name), text.toUtf8());
}

} // namespace functions
