#pragma once

#include "platform/docdb/Client.h"
#include "platform/docdb/AccessRules.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/AuthBackend.h"
#include "services/DatabaseService.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

inline auth::User account(const QString& uid)
{
    auth::User user;
    user.uid = uid;
    return user;
}

// An accounts backend whose answers the test sets. Answers arrive through the
// event loop, as the real client's do.
class FakeAuthBackend : public AuthBackend {
public:
    std::optional<auth::User> user;
    std::optional<auth::Result<auth::User>> credentialResult; // default: signs in `credentialUser`
    auth::User credentialUser {"phone-user-1234", {}, {}, {}, {}, "phone"};
    std::optional<auth::Result<QString>> phoneResult;
    std::optional<auth::Result<auth::GoogleSignIn::Account>> googleResult;
    QString clientId = QStringLiteral("client-id");
    std::function<void()> beforeCredentialAnswer;

    std::optional<auth::User> currentUser() const override { return user; }
    int addAuthStateListener(StateListener listener) override
    {
        const int handle = m_next++;
        m_listeners[handle] = listener;
        later([listener, u = user] { listener(u); });
        return handle;
    }
    void removeAuthStateListener(int handle) override { m_listeners.erase(handle); }
    void signIn(const QString& email, const QString&, UserCallback completion) override
    {
        lastEmail = email;
        later([completion] { completion(auth::AuthError::of(auth::AuthError::Code::WrongPassword)); });
    }
    void createUser(const QString& email, const QString&, UserCallback completion) override
    {
        lastEmail = email;
        later([this, completion] {
            setUser(auth::User {"new-member", lastEmail, {}, {}, {}, "password"});
            completion(*user);
        });
    }
    void verifyPhoneNumber(const QString& phoneNumber, TextCallback completion) override
    {
        lastPhone = phoneNumber;
        later([this, completion] { completion(*phoneResult); });
    }
    void signInWithCredential(const auth::AuthCredential& credential, UserCallback completion) override
    {
        lastCredential = credential;
        later([this, completion] {
            if (credentialResult && !credentialResult->ok()) {
                completion(*credentialResult);
                return;
            }
            setUser(credentialUser);
            if (beforeCredentialAnswer)
                beforeCredentialAnswer();
            completion(credentialUser);
        });
    }
    QString googleClientId() const override { return clientId; }
    void signInWithGoogle(GoogleCallback completion) override
    {
        later([this, completion] { completion(*googleResult); });
    }
    void signOut() override { setUser(std::nullopt); }

    void setUser(const std::optional<auth::User>& next)
    {
        user = next;
        for (const auto& [handle, listener] : m_listeners)
            listener(user);
    }

    QString lastEmail;
    QString lastPhone;
    std::optional<auth::AuthCredential> lastCredential;

private:
    static void later(std::function<void()> work) { QMetaObject::invokeMethod(qApp, work, Qt::QueuedConnection); }
    std::map<int, StateListener> m_listeners;
    int m_next = 1;
};

// One engine and one client signed in as `uid`, with a DatabaseService on it.
class EngineFixture : public ::testing::Test {
protected:
    EngineFixture()
    {
        // The engine runs the access rules the hosts run.
        engine->setRules(std::make_shared<docdb::AccessRules>());
        db->setAuthUid(uid);
        service.setCurrentUserIdProvider([this] { return uid; });
    }

    void put(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Set;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(engine->applyCommitAndWait({m}).error) << path.toStdString();
    }
    docdb::StoredDocument stored(const QString& path) { return engine->readDocumentAndWait(path); }
    // The signed-in member's profile in congregation `churchId`, with `extra`
    // fields (role, rights) on top.
    void putOwnProfile(const QString& churchId = QStringLiteral("c1"), const docdb::Map& extra = {})
    {
        docdb::Map profile {{"fullName", QStringLiteral("Ich")}, {"role", QStringLiteral("member")}, {"churchId", churchId}};
        for (const auto& [k, v] : extra)
            profile[k] = v;
        put(QStringLiteral("profiles/") + uid, profile);
    }

    QString uid = QStringLiteral("u1");
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    std::unique_ptr<docdb::Database> db = std::make_unique<docdb::Database>(
        std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {});
    DatabaseService service {db.get()};
};

// Answers each request with the next canned reply (the last one repeats) and
// records the request bodies.
class ReplyServer : public QTcpServer {
public:
    std::vector<QByteArray> replies;
    QList<QByteArray> requests;
    // While set, answers wait until release() (a download still under way).
    bool hold = false;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> held;

    void release()
    {
        hold = false;
        for (const auto& [socket, body] : std::as_const(held))
            if (socket)
                answer(socket, body);
        held.clear();
    }

    ReplyServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const int length = at < 0 ? 0 : head.mid(at + 15).split('\r').first().trimmed().toInt();
                    if (buffer->size() < end + 4 + length)
                        return;
                    requests << buffer->mid(end + 4, length);
                    const QByteArray body = replies.size() > 1 ? replies.front() : replies.back();
                    if (replies.size() > 1)
                        replies.erase(replies.begin());
                    if (hold)
                        held.append({socket, body});
                    else
                        answer(socket, body);
                });
            }
        });
    }
    static void answer(QTcpSocket* socket, const QByteArray& body)
    {
        socket->write(body);
        socket->disconnectFromHost();
    }
    static QByteArray reply(int status, const QByteArray& body)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
};

