// Files whose path names only their congregation (a picture of an event
// shared into a chat, a channel's picture) are read with the documents that
// name them, by who may read those; before they are named and once nothing
// names them, by their uploader alone, who may still delete them.

#include "TestSupport.h"

#include "platform/docdb/Engine.h"
#include "platform/storage/StorageEngine.h"
#include "platform/storage/StorageRules.h"

#include <gtest/gtest.h>

#include <functional>

using docdb::Map;
using docdb::Mutation;
using docdb::Value;
using Action = storage::StorageRules::Action;

namespace {

const QString F = QStringLiteral("Founder1"); // founder of c1
const QString U = QStringLiteral("Uploader1"); // a member of c1 who uploads
const QString M = QStringLiteral("Member1"); // in the uploader's chat
const QString N = QStringLiteral("Neighbour1"); // of c1, in no chat with the uploader
const QString S = QStringLiteral("Stranger1"); // of c2

class StorageRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files = storage::StorageEngine::open({dir.filePath(QStringLiteral("files")), QStringLiteral("bucket")});
        ASSERT_TRUE(files);
        rules = std::make_unique<storage::StorageRules>(engine, files);
        files->setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:8080")));
        put("churches/c1", {{"name", "Gemeinde Eins"}, {"founderId", F}});
        put("churches/c2", {{"name", "Gemeinde Zwei"}, {"founderId", S}});
        put("profiles/" + F, {{"role", "founder"}, {"churchId", "c1"}});
        for (const QString& member : {U, M, N})
            put("profiles/" + member, {{"role", "member"}, {"churchId", "c1"}});
        put("profiles/" + S, {{"role", "founder"}, {"churchId", "c2"}});
        put("groups/g1", {{"churchId", "c1"}, {"name", "Zu zweit"}, {"memberIds", QStringList{U, M}}});
    }

    void put(const QString& path, const Map& fields)
    {
        Mutation m;
        m.path = path;
        m.fields = fields;
        ASSERT_FALSE(engine->applyCommitAndWait({m}).error) << path.toStdString();
    }
    void remove(const QString& path)
    {
        Mutation m;
        m.kind = Mutation::Kind::Delete;
        m.path = path;
        ASSERT_FALSE(engine->applyCommitAndWait({m}).error) << path.toStdString();
    }
    // Stores a file as `owner` uploads it; its download address.
    QUrl upload(const QString& path, const QString& owner)
    {
        storage::StorageMetadata stored;
        const storage::StorageEngine::Upload what{path, "image/jpeg", owner, "c1", 0, 0};
        EXPECT_FALSE(files->putUpload(what, "JPEG", {}, &stored));
        return files->downloadUrl(stored);
    }
    // As the host asks: a read names the caller as uploader only when she is.
    bool reads(const QString& uid, const QString& path)
    {
        const auto record = files->record(path);
        const QString owner = record && record->owner == uid ? uid : QString();
        return rules->decide(uid, path, Action::Read, owner).allowed;
    }
    bool deletes(const QString& uid, const QString& path)
    {
        const auto record = files->record(path);
        return rules->decide(uid, path, Action::Delete, record ? record->owner : QString()).allowed;
    }

    struct Reader {
        const QString& who;
        bool reads;
    };
    void expectReaders(const QString& path, const char* stage, std::initializer_list<Reader> readers)
    {
        for (const Reader& r : readers)
            EXPECT_EQ(reads(r.who, path), r.reads) << stage << ": " << r.who.toStdString();
    }

    testing_support::TempDir dir;
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::shared_ptr<storage::StorageEngine> files;
    std::unique_ptr<storage::StorageRules> rules;
};

} // namespace

// A picture of an event shared into a chat: the card in the chat names it
// (its members read it), then the event in the calendar as well (every
// member reads it); once both are gone only its uploader reads and deletes it.
TEST_F(StorageRulesTest, ASharedEventsPictureIsReadWithWhatNamesIt)
{
    const QString picture = QStringLiteral("events/c1/BILD.jpg");
    const QUrl url = upload(picture, U);
    expectReaders(picture, "named by nothing yet",
                  {{U, true}, {M, false}, {N, false}, {F, false}, {S, false}});

    // The app stores the address as the host answered it: fully encoded.
    put("groups/g1/messages/m1",
        {{"senderId", U}, {"text", "Termin"}, {"mediaUrls", QStringList{url.toString(QUrl::FullyEncoded)}}});
    expectReaders(picture, "a card in the chat", {{U, true}, {M, true}, {N, false}, {F, false}, {S, false}});

    put("events/e1", {{"churchId", "c1"}, {"title", "Fest"}, {"createdBy", U}, {"imageUrl", url.toString()}});
    expectReaders(picture, "and the event", {{U, true}, {M, true}, {N, true}, {F, true}, {S, false}});
    // A member of another congregation never, whatever names it there.
    put("events/e2", {{"churchId", "c2"}, {"title", "Fremd"}, {"createdBy", S}, {"imageUrl", url.toString()}});
    expectReaders(picture, "named in another congregation", {{S, false}});
    remove("events/e2");

    remove("events/e1");
    expectReaders(picture, "the event gone, the card left", {{M, true}, {N, false}, {F, false}});
    remove("groups/g1/messages/m1");
    expectReaders(picture, "both gone", {{U, true}, {M, false}, {N, false}, {F, false}, {S, false}});
    EXPECT_FALSE(deletes(F, picture)); // the calendar right reads nothing that names it
    EXPECT_FALSE(deletes(M, picture));
    EXPECT_TRUE(deletes(U, picture));
    // A path of no stored file is refused alike, whoever asks.
    expectReaders(QStringLiteral("events/c1/KEINS.jpg"), "nothing stored", {{U, false}, {M, false}, {F, false}});
}

// A channel's picture is read with the channel (every member of its
// congregation) or its chat while one of them names it; then only its
// uploader reads and deletes it.
TEST_F(StorageRulesTest, AChannelsPictureIsReadWithItsChannel)
{
    const QString logo = QStringLiteral("channel_logos/c1_LOGO.jpg");
    const QUrl url = upload(logo, F);
    expectReaders(logo, "before the channel", {{F, true}, {U, false}, {N, false}, {S, false}});

    put("channels/ch1", {{"churchId", "c1"}, {"createdBy", F}, {"name", "Neuigkeiten"},
                         {"memberIds", QStringList{F}}, {"logoUrl", url.toString(QUrl::FullyEncoded)}});
    put("groups/gc", {{"churchId", "c1"}, {"channelId", "ch1"}, {"isChannel", true}, {"name", "Neuigkeiten"},
                      {"memberIds", QStringList{F, M}}, {"adminIds", QStringList{F}},
                      {"groupImageUrl", url.toString(QUrl::FullyEncoded)}});
    expectReaders(logo, "with its channel", {{F, true}, {U, true}, {N, true}, {S, false}});

    remove("channels/ch1");
    expectReaders(logo, "the channel gone, its chat left", {{M, true}, {S, false}});
    remove("groups/gc");
    expectReaders(logo, "both gone", {{F, true}, {U, false}, {M, false}, {N, false}, {S, false}});
    EXPECT_FALSE(deletes(U, logo));
    EXPECT_TRUE(deletes(F, logo));
}

// Documents of others naming the same address (another congregation's
// events and channels, chats the reader is not in), however many and
// wherever their ids sort, neither lend the file to their readers nor hide
// the document that names it for the reader.
TEST_F(StorageRulesTest, DecoysNamingAPictureNeitherLendNorHideIt)
{
    struct Named {
        QString path;
        Map fields;
    };
    struct Case {
        const char* label;
        QString file;
        std::function<Named(const QString& address, int i)> decoy;
        std::function<Named(const QString& address)> real;
        const QString& reader;
    };
    const std::vector<Case> cases = {
        {"events of another congregation", QStringLiteral("events/c1/FEST.jpg"),
         [](const QString& a, int i) {
             return Named{QStringLiteral("events/0d%1").arg(i, 2, 10, QLatin1Char('0')),
                          {{"churchId", "c2"}, {"title", "x"}, {"createdBy", S}, {"imageUrl", a}}};
         },
         [](const QString& a) {
             return Named{"events/e1", {{"churchId", "c1"}, {"title", "Fest"}, {"createdBy", U}, {"imageUrl", a}}};
         },
         N},
        {"channels of another congregation", QStringLiteral("channel_logos/c1_LOGO.jpg"),
         [](const QString& a, int i) {
             return Named{QStringLiteral("channels/0d%1").arg(i, 2, 10, QLatin1Char('0')),
                          {{"churchId", "c2"}, {"createdBy", S}, {"name", "x"}, {"logoUrl", a}}};
         },
         [](const QString& a) {
             return Named{"channels/ch1", {{"churchId", "c1"}, {"createdBy", F}, {"name", "Neu"}, {"logoUrl", a}}};
         },
         N},
        {"chats the reader is not in", QStringLiteral("channel_logos/c1_BILD.jpg"),
         [](const QString& a, int i) {
             return Named{QStringLiteral("groups/0d%1").arg(i, 2, 10, QLatin1Char('0')),
                          {{"churchId", "c1"}, {"name", "x"}, {"memberIds", QStringList{U}}, {"groupImageUrl", a}}};
         },
         [](const QString& a) {
             return Named{"groups/gc", {{"churchId", "c1"}, {"channelId", "gone"}, {"isChannel", true},
                                        {"name", "Neu"}, {"memberIds", QStringList{F, M}}, {"groupImageUrl", a}}};
         },
         M},
    };
    for (const Case& c : cases) {
        const QUrl url = upload(c.file, F);
        for (const QString& address : {url.toString(), url.toString(QUrl::FullyEncoded)})
            for (int i = 0; i < 12; ++i) {
                const Named d = c.decoy(address, i + (address == url.toString() ? 0 : 12));
                put(d.path, d.fields);
            }
        EXPECT_FALSE(reads(c.reader, c.file)) << c.label << ": only decoys";
        EXPECT_FALSE(reads(S, c.file)) << c.label << ": only decoys";
        const Named real = c.real(url.toString(QUrl::FullyEncoded));
        put(real.path, real.fields);
        EXPECT_TRUE(reads(c.reader, c.file)) << c.label << ": named for the reader";
        EXPECT_FALSE(reads(S, c.file)) << c.label << ": named in the file's congregation";
        remove(real.path);
    }
}
