#include "ServiceTestSupport.h"

#include <atomic>
#include <mutex>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// The real rules, with one commit that deletes documents refused: the
// host becoming unreachable in the middle of a long deletion.
class BreakingRules : public docdb::AccessRules {
public:
    std::atomic<int> failDeletingCommit{0}; // 1: the next one, 2: the one after, ...
    std::optional<docdb::Error> authorizeCommit(const QString& uid, const std::vector<docdb::CommittedChange>& changes,
                                                const docdb::DocumentReader& reader) override
    {
        const bool deletes = std::any_of(changes.begin(), changes.end(), [](const auto& c) { return !c.after; });
        if (deletes && failDeletingCommit > 0 && --failDeletingCommit == 0)
            return docdb::Error{docdb::Error::Code::Unavailable, QStringLiteral("Verbindung verloren")};
        return docdb::AccessRules::authorizeCommit(uid, changes, reader);
    }
    // The limit of every query of a chat's content (none: unlimited).
    std::optional<docdb::Error> authorizeRead(const QString& uid, const QString& path, const docdb::QuerySpec* query,
                                              const docdb::DocumentReader& reader) override
    {
        if (query && query->collectionPath.startsWith(QStringLiteral("groups/g1/"))) {
            std::lock_guard lock(mutex);
            contentReads.push_back(query->limit);
        }
        return docdb::AccessRules::authorizeRead(uid, path, query, reader);
    }
    std::mutex mutex;
    std::vector<std::optional<int>> contentReads;
};

class ConversationDeletionTest : public ServiceTest {
protected:
    std::shared_ptr<BreakingRules> rules = std::make_shared<BreakingRules>();

    void SetUp() override
    {
        m_engine->setRules(rules);
        members({"creator", "anna"});
        put("groups/g1", groupDoc({"creator", "anna"}, {{"adminIds", QStringList{"creator"}}}));
        put("groups/g2", groupDoc({"creator", "anna"}, {{"adminIds", QStringList{"creator"}}}));
        put("groups/g2/messages/keep", {{"senderId", "anna"}, {"text", "bleibt"}});
        // More than two commits' worth of content.
        std::vector<docdb::Mutation> writes;
        for (int i = 0; i < 1100; ++i)
            writes.push_back(mutation(QStringLiteral("groups/g1/messages/m%1").arg(i, 4, 10, QLatin1Char('0')),
                                      {{"senderId", i % 2 ? "anna" : "creator"}, {"text", "hallo"}}));
        writes.push_back(mutation("groups/g1/sharedFiles/f1", {{"name", "Plan.pdf"}}));
        writes.push_back(mutation("groups/g1/todos/t1", {{"title", "Stühle"}}));
        // In commits of at most 500 writes, as the engine takes them.
        for (std::size_t from = 0; from < writes.size(); from += 500) {
            const std::size_t to = std::min(writes.size(), from + 500);
            ASSERT_FALSE(m_engine->applyCommitAndWait({writes.begin() + from, writes.begin() + to}).error);
        }
    }
    static docdb::Mutation mutation(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Set;
        m.path = path;
        m.fields = fields;
        return m;
    }
    std::optional<AppError> deleteG1(DatabaseService& service)
    {
        Outcome outcome;
        service.deleteConversationWithContents("g1", std::nullopt, outcome.completion());
        EXPECT_TRUE(outcome.wait(20000));
        return outcome.error;
    }
    std::optional<docdb::Error> write(DatabaseService& service, const QString& path, const docdb::Map& fields,
                                      bool update)
    {
        bool done = false;
        std::optional<docdb::Error> result;
        const auto completion = [&](const std::optional<docdb::Error>& error) {
            result = error;
            done = true;
        };
        if (update)
            service.db().document(path).updateData(fields, completion);
        else
            service.db().document(path).setData(fields, completion);
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return result;
    }
    static bool lists(const QList<ChatGroup>& groups, const QString& id)
    {
        return std::any_of(groups.begin(), groups.end(), [&](const ChatGroup& g) { return g.id == id; });
    }
};

TEST_F(ConversationDeletionTest, ABrokenOffDeletionHidesTheChatKeepsItClosedAndARetryFinishesIt)
{
    auto& creator = client("creator");
    auto& anna = client("anna");
    QList<ChatGroup> annasList;
    auto listener = anna.listenToGroups("anna", [&](const QList<ChatGroup>& groups) { annasList = groups; });
    ASSERT_TRUE(waitUntil([&] { return lists(annasList, "g1"); }));

    rules->failDeletingCommit = 2; // the first batch goes, the second fails
    const auto error = deleteG1(creator);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, DatabaseService::interruptedDeletion());
    // Part of the messages are gone: the chat is gone from every list with them.
    EXPECT_TRUE(exists("groups/g1"));
    EXPECT_LT(collection("groups/g1/messages").size(), 1100u);
    ASSERT_TRUE(waitUntil([&] { return !lists(annasList, "g1"); }));
    EXPECT_TRUE(lists(annasList, "g2"));
    // Nothing new lands in it, and a member cannot take the mark off.
    EXPECT_TRUE(write(anna, "groups/g1/messages/late", {{"senderId", "anna"}, {"text", "noch da?"}}, false));
    EXPECT_TRUE(write(anna, "groups/g1", {{DatabaseService::deletionMarkField, false}}, true));
    EXPECT_FALSE(exists("groups/g1/messages/late"));

    // Pressed again: the rest goes, documents already deleted are no hindrance.
    EXPECT_FALSE(deleteG1(creator));
    EXPECT_FALSE(exists("groups/g1"));
    for (const char* sub : {"messages", "sharedFiles", "todos"})
        EXPECT_TRUE(collection(QStringLiteral("groups/g1/") + sub).empty()) << sub;
    EXPECT_TRUE(exists("groups/g2/messages/keep"));
    listener.remove();
}

TEST_F(ConversationDeletionTest, AnAdminsListFinishesADeletionBrokenOffEarlier)
{
    rules->failDeletingCommit = 1;
    ASSERT_TRUE(deleteG1(client("creator")));
    ASSERT_TRUE(exists("groups/g1/messages/m0000"));

    // A member's list leaves it to the admins: nothing of it goes.
    QList<ChatGroup> annasList;
    auto annasListener = client("anna").listenToGroups("anna", [&](const QList<ChatGroup>& groups) { annasList = groups; });
    ASSERT_TRUE(waitUntil([&] { return lists(annasList, "g2"); }));
    EXPECT_FALSE(lists(annasList, "g1"));
    EXPECT_TRUE(exists("groups/g1/messages/m0000"));

    // The admin's next session takes it up.
    QList<ChatGroup> list;
    auto listener = client("creator").listenToGroups("creator", [&](const QList<ChatGroup>& groups) { list = groups; });
    ASSERT_TRUE(waitUntil([&] { return !exists("groups/g1"); }, 20000));
    EXPECT_TRUE(collection("groups/g1/messages").empty());
    EXPECT_FALSE(lists(list, "g1"));
    EXPECT_TRUE(exists("groups/g2/messages/keep"));
    listener.remove();
    annasListener.remove();
}

TEST_F(ConversationDeletionTest, OnlyWhoMayDeleteAChatMarksIt)
{
    auto& anna = client("anna");
    EXPECT_TRUE(write(anna, "groups/g1", {{DatabaseService::deletionMarkField, true}}, true));
    EXPECT_FALSE(DatabaseService::isBeingDeleted(fields("groups/g1")));
    Outcome outcome;
    anna.deleteConversationWithContents("g1", std::nullopt, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(*outcome.error, DatabaseService::interruptedDeletion()); // refused before anything changed
    EXPECT_TRUE(exists("groups/g1/messages/m0000"));
    EXPECT_FALSE(DatabaseService::isBeingDeleted(fields("groups/g1")));
}

TEST_F(ConversationDeletionTest, AChatOrChannelBeingDeletedTakesNoOneIn)
{
    members({"bob"});
    put("groups/g1", groupDoc({"creator", "anna"}, {{"adminIds", QStringList{"creator"}},
                                                    {DatabaseService::deletionMarkField, true}}));
    put("channels/k1", channelDoc({"owner"}, {{DatabaseService::deletionMarkField, true}}));
    put("channels/k2", channelDoc({"owner"}));
    auto& anna = client("anna");
    auto& bob = client("bob");
    EXPECT_TRUE(write(anna, "groups/g1", {{"memberIds", QStringList{"creator", "anna", "bob"}}}, true));
    EXPECT_TRUE(write(anna, "groups/g1", {{"name", "Neu"}}, true));
    EXPECT_TRUE(write(bob, "channels/k1", {{"memberIds", QStringList{"owner", "bob"}}}, true));
    // The same open channel without the mark lets him in.
    EXPECT_FALSE(write(bob, "channels/k2", {{"memberIds", QStringList{"owner", "bob"}}}, true));
    EXPECT_EQ(fields("groups/g1").at("memberIds"), docdb::Value(docdb::Array{QStringLiteral("creator"), QStringLiteral("anna")}));
}

} // namespace

// A large chat goes page by page: no read of its content asks for more
// than one commit's worth, so the host answers another member in between.
TEST_F(ConversationDeletionTest, AChatIsReadForDeletionInPages)
{
    EXPECT_FALSE(deleteG1(client("creator")));
    EXPECT_FALSE(exists("groups/g1"));
    EXPECT_TRUE(collection("groups/g1/messages").empty());
    std::lock_guard lock(rules->mutex);
    ASSERT_GE(rules->contentReads.size(), 4u); // messages in three pages, then the other collections
    for (const std::optional<int>& limit : rules->contentReads) {
        ASSERT_TRUE(limit.has_value());
        EXPECT_LE(*limit, 500);
    }
}
