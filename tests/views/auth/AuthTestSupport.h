#pragma once

#include "core/Settings.h"
#include "platform/auth/AuthClient.h"
#include "platform/auth/AuthEngine.h"
#include "platform/auth/SmsSender.h"
#include "services/AuthService.h"

#include "../../viewmodels/ViewModelTestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The embedded accounts engine and a document database on a temporary
// folder, with the AuthService of the screens over them.
class HostedAccountsTest : public ::testing::Test {
protected:
    HostedAccountsTest()
    {
        auth::AuthEngine::Options options;
        options.dataFolder = dir.filePath(QStringLiteral("accounts"));
        options.smsSender = std::make_shared<auth::OutboxSmsSender>(outboxPath());
        QString error;
        accounts = auth::AuthEngine::open(options, &error);
        // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(accounts) << error.toStdString();
        client = std::make_unique<auth::AuthClient>(accounts, auth::AuthClient::Options{});
        auth::AuthClient::setInstance(client.get());
        service = std::make_unique<AuthService>(AuthBackend::platform(), db.get());
        testing_support::drainEvents();
    }
    // The service goes first, while the client is still registered. The static instance is a raw
    // pointer, so it is cleared before the client member is destroyed.
    ~HostedAccountsTest() override
    {
        service.reset();
        auth::AuthClient::setInstance(nullptr);
    }

    // An account that exists but is not signed in.
    void createAccount(const QString& email, const QString& password)
    {
        ASSERT_TRUE(accounts->createAccount(email, password).ok());
    }
    QString outboxPath() const { return dir.filePath(QStringLiteral("outbox/sms.txt")); }
    // The code of the last SMS sent.
    QString lastSmsCode() const
    {
        QFile file(outboxPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The word boundaries demand exactly six digits, so a twelve-digit phone number in the
        // same line is not mistaken for the code. Without a match the result is an empty string.
        static const QRegularExpression code(QStringLiteral("\\b(\\d{6})\\b"));
        const auto lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : code.match(lines.last()).captured(1);
    }
    static QString message(auth::AuthError::Code code) { return auth::AuthError::defaultMessage(code); }

    // Declared first and so destroyed last: the folder outlives the engine that keeps its data
    // there.
    testing_support::TempDir dir;
    std::shared_ptr<auth::AuthEngine> accounts;
    std::unique_ptr<auth::AuthClient> client;
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::unique_ptr<docdb::Database> db = std::make_unique<docdb::Database>(
        std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options{});
    std::unique_ptr<AuthService> service;
};

// Sets a setting for one test and removes it afterwards.
class ScopedSetting {
public:
    ScopedSetting(const QString& key, const QVariant& value)
        : m_key(key)
    {
        Settings::shared().setValue(key, value);
    }
    ~ScopedSetting() { Settings::shared().remove(m_key); }

private:
    QString m_key;
};
