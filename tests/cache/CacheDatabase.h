/*
 * Gives cache tests a document database whose answers they can steer. Requests go from the service
 * through one client to the transport, which hands them to an in-process engine, refuses them
 * itself or keeps back the answers. Tests fill the engine directly, past the transport, so neither
 * refusals nor holding affect their setup.
 */
#pragma once

#include "CacheTestSupport.h"

#include "platform/docdb/AccessRules.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"

#include <QSet>

#include <memory>
#include <vector>

// A transport to an in-process engine whose answers the test steers: queries
// on chosen collections fail, and while `holding` the answers to reads wait
// until release().
class ScriptedTransport : public docdb::Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<docdb::Engine> engine) : m_inner(std::move(engine)) { }

    QSet<QString> failingCollections;
    // Clearing this does not deliver what is already held; that takes a call to release().
    bool holding = false;
    int failedQueries = 0;

    int heldCount() const { return int(m_held.size()); }
    void release()
    {
        // The list is taken out first, because a receiver may send new reads while it is being
        // served. Their answers then go into a fresh list and do not disturb this loop.
        const auto held = std::exchange(m_held, {});
        for (const docdb::ServerMessage& message : held)
            m_receiver(message);
    }

    void connect(QObject* context, Receiver receiver) override
    {
        m_context = context;
        m_receiver = std::move(receiver);
        m_inner.connect(context, [this](const docdb::ServerMessage& message) {
            // Only answers to gets and queries are held; other messages pass even while holding.
            const bool read = message.type == docdb::ServerMessage::Type::GetResult
                || message.type == docdb::ServerMessage::Type::QueryResult;
            if (holding && read)
                m_held.push_back(message);
            else
                m_receiver(message);
        });
    }
    void disconnect() override { m_inner.disconnect(); }
    bool isConnected() const override { return m_inner.isConnected(); }
    void send(docdb::ClientMessage message) override
    {
        // Only one-off queries are refused; other requests on the same collection reach the
        // engine.
        if (message.type == docdb::ClientMessage::Type::RunQuery && message.query
            && failingCollections.contains(message.query->collectionPath)) {
            ++failedQueries;
            docdb::ServerMessage reply;
            reply.type = docdb::ServerMessage::Type::QueryResult;
            reply.requestId = message.requestId;
            reply.error = docdb::Error::of(docdb::Error::Code::PermissionDenied);
            // Queued, so the refusal arrives after send() has returned. It goes straight to the
            // receiver and is not held back.
            QMetaObject::invokeMethod(m_context, [this, reply] { m_receiver(reply); }, Qt::QueuedConnection);
            return;
        }
        m_inner.send(std::move(message));
    }

private:
    docdb::InProcessTransport m_inner;
    QObject* m_context = nullptr;
    Receiver m_receiver;
    std::vector<docdb::ServerMessage> m_held;
};

// A cache test with a document database: one engine, one client signed in as
// member "A" and a DatabaseService on it.
class CacheDatabaseTest : public CacheTest {
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        // The client and the service learn the member separately: the client gets a fixed id,
        // while the service asks the cache session each time.
        db->setAuthUid(QStringLiteral("A"));
        service.setCurrentUserIdProvider([] { return CacheSession::currentUserId(); });
    }

    void put(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation write;
        write.kind = docdb::Mutation::Kind::Set;
        write.path = path;
        write.fields = fields;
        // A failed assertion ends only this helper, not the test that called it.
        ASSERT_FALSE(engine->applyCommitAndWait({ write }).error.has_value()) << path.toStdString();
    }

    // Each of these four is built from the one before, so their order of declaration matters.
    std::shared_ptr<docdb::Engine> engine = [] {
        auto e = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
        e->setRules(std::make_shared<docdb::AccessRules>());
        return e;
    }();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(engine);
    std::unique_ptr<docdb::Database> db = std::make_unique<docdb::Database>(transport, docdb::Database::Options {});
    DatabaseService service { db.get() };
};
