/*
 * Starts a host on the fixture's data folder and clock and connects the client singletons to it; a
 * failed start throws, which fails the test early.
 */
#include "HostedTestSupport.h"

#include "platform/host/Host.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace hosted_test {

HostFixture::HostFixture()
{
    host::Host::Options options;
    options.dataFolder = dir.filePath(QStringLiteral("data"));
    options.clock = clock.clock();
    m_host = std::make_unique<host::Host>(options);
    QString error;
    if (!m_host->start(&error))
        throw std::runtime_error(error.toStdString());
    m_host->connectClients();
}

// Defined here because deleting the host through its unique_ptr needs the complete type.
HostFixture::~HostFixture() = default;

std::pair<int, QByteArray> httpGet(const QUrl& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    testing_support::waitUntil([&] { return reply->isFinished(); }, 10000);
    // Stays 0 when no HTTP answer arrived.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return {status, body};
}

} // namespace hosted_test
