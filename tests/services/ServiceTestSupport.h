#pragma once

// One in-process engine per test with as many clients as the test needs; each
// client has its own DatabaseService whose signed-in user the test sets.

#include "TestSupport.h"
#include "platform/docdb/AccessRules.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace service_test {

inline docdb::Timestamp at(const QString& isoLocal)
{
    return docdb::Timestamp::fromDateTime(QDateTime::fromString(isoLocal, Qt::ISODate));
}

// Records the one call of an error completion.
struct Outcome {
    bool called = false;
    int calls = 0;
    std::optional<AppError> error;

    DatabaseService::ErrorCompletion completion()
    {
        return [this](const std::optional<AppError>& e) {
            called = true;
            ++calls;
            error = e;
        };
    }
    bool wait(int ms = 5000) { return testing_support::waitUntil([this] { return called; }, ms); }
};

// Records the one call of a join completion.
struct JoinOutcome {
    bool called = false;
    bool success = false;
    QString message;

    DatabaseService::JoinCompletion completion()
    {
        return [this](bool ok, const QString& text) {
            called = true;
            success = ok;
            message = text;
        };
    }
    bool wait(int ms = 5000) { return testing_support::waitUntil([this] { return called; }, ms); }
};

class ServiceTest : public ::testing::Test {
protected:
    // The engine runs the access rules the hosts run, so every write a test
    // makes through a client must be one a member may make.
    ServiceTest() { m_engine->setRules(std::make_shared<docdb::AccessRules>()); }

    struct Client {
        std::unique_ptr<docdb::Database> db;
        std::unique_ptr<DatabaseService> service;
        QString uid;
    };

    // A client signed in as `uid` (empty: nobody signed in).
    DatabaseService& client(const QString& uid)
    {
        auto transport = std::make_shared<docdb::InProcessTransport>(m_engine);
        auto c = std::make_unique<Client>();
        c->db = std::make_unique<docdb::Database>(transport, docdb::Database::Options{});
        c->db->setAuthUid(uid);
        c->service = std::make_unique<DatabaseService>(c->db.get());
        c->uid = uid;
        Client* raw = c.get();
        c->service->setCurrentUserIdProvider([raw] { return raw->uid; });
        m_clients.push_back(std::move(c));
        return *m_clients.back()->service;
    }
    // Signs the client of `service` in as `uid` (empty: signs out).
    void signIn(DatabaseService& service, const QString& uid)
    {
        for (auto& c : m_clients) {
            if (c->service.get() == &service)
                c->uid = uid;
        }
    }

    void put(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Set;
        m.path = path;
        m.fields = fields;
        const auto result = m_engine->applyCommitAndWait({m});
        ASSERT_FALSE(result.error.has_value()) << path.toStdString();
    }
    docdb::StoredDocument stored(const QString& path) { return m_engine->readDocumentAndWait(path); }
    docdb::Map fields(const QString& path) { return stored(path).fields; }
    bool exists(const QString& path) { return stored(path).exists; }
    std::vector<docdb::StoredDocument> collection(const QString& path)
    {
        docdb::QuerySpec querySpec;
        querySpec.collectionPath = path;
        return m_engine->runQueryAndWait(querySpec);
    }
    static QStringList strings(const docdb::Map& map, const QString& key)
    {
        const auto it = map.find(key);
        return it == map.end() ? QStringList{} : it->second.asStringList().value_or(QStringList{});
    }
    static std::optional<QString> text(const docdb::Map& map, const QString& key)
    {
        const auto it = map.find(key);
        return it == map.end() ? std::nullopt : it->second.asString();
    }

    // Minimal documents that decode into their records.
    docdb::Map groupDoc(const QStringList& members, const docdb::Map& extra = {})
    {
        docdb::Map m{{"churchId", "c1"}, {"name", "Gruppe"}, {"memberIds", members},
                     {"isDirect", false}, {"lastMessageAt", at("2026-03-01T10:00:00")}};
        for (const auto& [k, v] : extra)
            m[k] = v;
        return m;
    }
    docdb::Map channelDoc(const QStringList& members, const docdb::Map& extra = {})
    {
        docdb::Map m{{"churchId", "c1"}, {"name", "Kanal"}, {"description", ""}, {"isPublic", true},
                     {"memberIds", members}, {"createdBy", "owner"}, {"createdAt", at("2026-01-01T10:00:00")}};
        for (const auto& [k, v] : extra)
            m[k] = v;
        return m;
    }
    docdb::Map profileDoc(const QString& fullName, const docdb::Map& extra = {})
    {
        docdb::Map m{{"username", fullName.toLower()}, {"fullName", fullName}, {"role", "member"},
                     {"createdAt", at("2026-01-01T10:00:00")}};
        for (const auto& [k, v] : extra)
            m[k] = v;
        return m;
    }

    std::shared_ptr<docdb::Engine> m_engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::vector<std::unique_ptr<Client>> m_clients;
};

} // namespace service_test
