/*
 * Gives document store tests one engine on a temporary directory and as many in-process clients of
 * it as they ask for. The store's calls answer through callbacks; the static helpers start such a
 * call, wait until its callback has run and hand back the result, so a test reads as straight-line
 * code. Reads and writes each go through one shared waiting helper.
 */
#pragma once

#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace docdb_test {

using namespace docdb;

// An engine with clients connected in process; waits for results by
// spinning the event loop.
class DocdbFixture : public ::testing::Test {
protected:
    // A test that resets the engine and opens this same path again gets the same stored data back.
    void SetUp() override { engine = std::make_shared<Engine>(Engine::Options{dir.filePath("engine"), {}}); }

    // Each client gets its own transport to the shared engine; with an empty cacheName, cachePath
    // keeps its default.
    std::unique_ptr<Database> makeClient(const QString& cacheName = {})
    {
        Database::Options options;
        if (!cacheName.isEmpty())
            options.cachePath = dir.filePath(cacheName);
        return std::make_unique<Database>(std::make_shared<InProcessTransport>(engine), options);
    }

    static std::optional<Error> awaitWrite(const std::function<void(ErrorCallback)>& start)
    {
        bool done = false;
        std::optional<Error> error;
        start([&](const std::optional<Error>& e) {
            EXPECT_FALSE(done) << "completion called twice";
            error = e;
            done = true;
        });
        // Must stand before the wait, after which done is expected to be true.
        EXPECT_FALSE(done) << "completion called inside the call";
        EXPECT_TRUE(testing_support::waitUntil([&] { return done; }));
        return error;
    }

    // Starts a read with a callback and waits for its one answer.
    template <typename Snapshot, typename Start>
    static Snapshot awaitRead(Start start, std::optional<Error>* error)
    {
        bool done = false;
        Snapshot result;
        start([&](const Snapshot& s, const std::optional<Error>& e) {
            result = s;
            // A caller that passes no error pointer expects success, so an error fails the test
            // here.
            if (error)
                *error = e;
            else
                EXPECT_FALSE(e) << e->message.toStdString();
            done = true;
        });
        // Unlike awaitWrite, this also accepts an answer given inside start.
        EXPECT_TRUE(testing_support::waitUntil([&] { return done; }));
        return result;
    }

    static DocumentSnapshot get(const DocumentReference& ref, Source source = Source::Default,
                                std::optional<Error>* error = nullptr)
    {
        return awaitRead<DocumentSnapshot>([&](DocumentCallback cb) { ref.getDocument(cb, source); }, error);
    }

    static QuerySnapshot run(const Query& query, Source source = Source::Default,
                             std::optional<Error>* error = nullptr)
    {
        return awaitRead<QuerySnapshot>([&](QueryCallback cb) { query.getDocuments(cb, source); }, error);
    }

    static std::optional<Error> transact(Database& db, TransactionBlock block)
    {
        return awaitWrite([&](ErrorCallback cb) { db.runTransaction(block, cb); });
    }

    // Keeps the snapshot's order, so comparing the list also checks the sorting.
    static QStringList ids(const QuerySnapshot& s)
    {
        QStringList out;
        for (const auto& d : s.documents())
            out << d.id();
        return out;
    }

    // Declared before engine, so it is destroyed after the fixture's engine pointer is released.
    testing_support::TempDir dir;
    std::shared_ptr<Engine> engine;
};

} // namespace docdb_test
