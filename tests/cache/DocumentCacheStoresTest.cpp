/*
 * Runs the stores that keep documents in files against a real directory and checks both what loads
 * and what lies on disk. The builders derive every field from a number or an id, so an expected
 * list is made by calling the same builder again and compared whole. The file names ending in A
 * belong to the member the fixture signs in, and signIn({}) changes which names are used from that
 * line on. Settings, files and the shared stores keep their state through a test, so the order of
 * its steps matters.
 */
#include "CacheTestSupport.h"
#include "TestSupport.h"

#include "sync/AppCacheManager.h"
#include "cache/CacheFiles.h"
#include "cache/ChatCacheStore.h"
#include "cache/FeedCacheStore.h"
#include "cache/GroupChannelCacheStore.h"
#include "cache/ProfileChurchCacheStore.h"
#include "cache/RoomCalendarCache.h"
#include "cache/SyncStateStore.h"

#include <QDirIterator>
#include <functional>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The number sets id, text and time together: message(3) is m3, created at 1,700,000,003. A higher
// number is therefore also a newer message.
Message message(int n)
{
    Message m;
    m.id = QStringLiteral("m%1").arg(n);
    m.senderId = QStringLiteral("u1");
    m.senderName = QStringLiteral("Anna");
    m.text = QStringLiteral("Nachricht %1").arg(n);
    m.createdAt = docdb::Timestamp { 1'700'000'000 + n, 0 };
    return m;
}

// Both ends are included, so messages(51, 250) has 200 entries and messages(3, 3) has one.
QList<Message> messages(int from, int to)
{
    QList<Message> list;
    for (int n = from; n <= to; ++n)
        list.append(message(n));
    return list;
}

ChurchRoom room(const QString& id)
{
    ChurchRoom r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.name = QStringLiteral("Saal ") + id;
    r.createdAt = docdb::Timestamp { 1'700'000'000, 0 };
    return r;
}

RoomReservation reservation(const QString& id)
{
    RoomReservation r;
    r.id = id;
    r.churchId = QStringLiteral("c1");
    r.roomId = QStringLiteral("r1");
    r.status = QStringLiteral("confirmed");
    r.startDate = docdb::Timestamp { 1'700'000'000, 0 };
    // The end lies 3600 seconds after the start, a reservation of one hour.
    r.endDate = docdb::Timestamp { 1'700'003'600, 0 };
    r.createdAt = r.startDate;
    return r;
}

Church church(const QString& name)
{
    Church c;
    c.id = QStringLiteral("c1");
    c.name = name;
    c.createdAt = docdb::Timestamp { 1'700'000'000, 0 };
    return c;
}

} // namespace

using DocumentCacheStores = CacheTest;

TEST_F(DocumentCacheStores, ChatKeepsTheNewest200InOrder)
{
    ChatCacheStore& store = ChatCacheStore::shared();
    store.saveMessages(messages(1, 250), "g1");
    // Of 250 messages the oldest 50 are cut off, which leaves 51 to 250.
    EXPECT_EQ(store.loadMessages("g1"), messages(51, 250));

    // Exactly 200 messages fit without a cut. A save replaces the file rather than merging,
    // otherwise 201 to 250 would still be there.
    store.saveMessages(messages(1, 200), "g1");
    EXPECT_EQ(store.loadMessages("g1"), messages(1, 200));

    store.saveMessages({}, "g1");
    // Saving an empty list writes an empty array instead of removing the file. A chat that was
    // never saved loads empty too, so only the bytes on disk show the difference.
    EXPECT_EQ(readFile(documentsFile("chatCache/g1.json")), "[]");
    EXPECT_TRUE(store.loadMessages("never-saved").isEmpty());
}

TEST_F(DocumentCacheStores, DamagedFileLoadsEmptyAndStaysUnchanged)
{
    ChatCacheStore::shared().saveMessages(messages(1, 2), "g1");
    const QString path = documentsFile("chatCache/g1.json");
    QByteArray bytes = readFile(path);
    // The pattern takes in the closing bracket of the array, so only the last record, m2, gets a
    // version that cannot be read.
    bytes.replace("\"version\":1}]", "\"version\":2}]");
    writeFile(path, bytes);

    // A plain load is all or nothing: the sound record m1 is not returned either.
    EXPECT_TRUE(ChatCacheStore::shared().loadMessages("g1").isEmpty());
    // Loading must not rewrite or delete the file, so that a later update can still rescue rows
    // from it.
    EXPECT_EQ(readFile(path), bytes);
}

TEST_F(DocumentCacheStores, UpdateOfADamagedFileKeepsTheReadableRowsAndTheDamagedFile)
{
    const QString path = documentsFile("chatCache/g1.json");
    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> damage;
        QList<Message> kept; // the readable rows beside the change
    };
    const Case cases[] = {
        {"one record unreadable",
         [](QByteArray bytes) { return bytes.replace("\"version\":1}]", "\"version\":2}]"); }, messages(1, 1)},
        {"not JSON at all", [](QByteArray bytes) { return bytes.left(bytes.size() / 2); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round from two sound rows, so the damage of the round before has no
        // influence.
        ChatCacheStore::shared().saveMessages(messages(1, 2), "g1");
        const QByteArray damaged = c.damage(readFile(path));
        writeFile(path, damaged);

        ChatCacheStore::shared().updateMessages(messages(3, 3), {}, "g1");
        // The update keeps what it can read and adds m3: with one bad record the result is m1 and
        // m3, with a file cut in half it is m3 alone.
        EXPECT_EQ(ChatCacheStore::shared().loadMessages("g1"), c.kept + messages(3, 3));
        // The damaged bytes are kept beside the new file. In the second round they replace the
        // copy left by the first.
        EXPECT_EQ(readFile(path + ".damaged"), damaged);
    }
}

// Updates of an open chat are read back at once and reach the file later:
// after the delay, when the room closes, and when the store goes away with
// the application; a cache reset drops them.
TEST_F(DocumentCacheStores, ChatUpdatesReachTheFileLaterWithoutLoss)
{
    const QString path = documentsFile("chatCache/g1.json");
    // Reads the file without going through the store, which would also show updates that are still
    // waiting in memory.
    const auto onDisk = [&path] { return CacheFiles::loadList<Message>(path, {}); };
    const QList<Message> updated = messages(1, 2) + messages(3, 3);
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds delay;
        std::function<void(ChatCacheStore&)> after; // what writes the update
    };
    // An hour cannot pass during the test, so in the cases that use it the write must come from
    // the call under test or from the end of the store.
    const milliseconds hour = std::chrono::hours(1);
    const Case cases[] = {
        {"the store ends", hour, [](ChatCacheStore&) {}},
        {"flush", hour, [](ChatCacheStore& store) { store.flush(); }},
        {"the room closes", hour, [](ChatCacheStore& store) { store.close("g1"); }},
        {"the delay passes", milliseconds(0),
         [&](ChatCacheStore&) { EXPECT_TRUE(testing_support::waitUntil([&]() -> bool { return onDisk() == updated; })); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // A store of its own, not the shared one, so that leaving the block runs its
            // destructor before the file is checked again.
            ChatCacheStore store;
            store.writeDelay = c.delay;
            store.saveMessages(messages(1, 2), "g1");
            store.updateMessages(messages(3, 3), {}, "g1");
            EXPECT_EQ(store.loadMessages("g1"), updated);
            // A save writes at once while an update waits. This holds for a delay of 0 as well, so
            // the update call itself does not write.
            EXPECT_EQ(onDisk(), messages(1, 2));
            c.after(store);
            // Writing the update out or closing the room must not change what the store returns.
            EXPECT_EQ(store.loadMessages("g1"), updated);
        }
        EXPECT_EQ(onDisk(), updated);
    }

    ChatCacheStore& shared = ChatCacheStore::shared();
    shared.writeDelay = std::chrono::hours(1);
    shared.saveMessages(messages(1, 2), "g1");
    shared.updateMessages(messages(3, 3), {}, "g1");
    AppCacheManager::shared().resetAllCaches();
    // Had the reset left the update waiting, this flush would write it and bring the deleted file
    // back.
    shared.flush();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(shared.loadMessages("g1").isEmpty());
    // The shared store outlives this test, and an hour's delay would hold back writes in later
    // ones. A fresh store supplies the default value.
    shared.writeDelay = ChatCacheStore().writeDelay;
}

TEST_F(DocumentCacheStores, SaveWithADocumentWithoutIdKeepsTheOldFile)
{
    ChatCacheStore::shared().saveMessages(messages(1, 2), "g1");
    QList<Message> broken = messages(3, 4);
    // Only the second of the two messages lacks its id, yet the first must not be written either:
    // the save takes all or nothing.
    broken[1].id.reset();
    ChatCacheStore::shared().saveMessages(broken, "g1");
    EXPECT_EQ(ChatCacheStore::shared().loadMessages("g1"), messages(1, 2));
}

TEST_F(DocumentCacheStores, FeedFileBelongsToTheSignedInMember)
{
    FeedCacheStore::shared().savePosts({}, "c1");
    // An empty list of posts still creates a file, and its name holds the church first and then
    // the member.
    EXPECT_TRUE(QFile::exists(documentsFile("feed_c1_A.json")));

    signIn({});
    EXPECT_TRUE(FeedCacheStore::shared().loadPosts("c1").isEmpty());
    FeedCacheStore::shared().savePosts({}, "c1");
    // Without a member the feed goes to a file of its own and never mixes with that of A. The
    // rooms file differs here: it is not written at all.
    EXPECT_TRUE(QFile::exists(documentsFile("feed_c1_signed-out.json")));
}

TEST_F(DocumentCacheStores, IdsThatCannotNameAFileWriteNothing)
{
    // Covers the empty name, the two directory names, both kinds of separator and a NUL character.
    for (const QString& id : QStringList { "", ".", "..", "../evil", "a/b", "a\\b", QString(QChar(0)) + "x" }) {
        SCOPED_TRACE(id.toStdString());
        ChatCacheStore::shared().saveMessages(messages(1, 1), id);
        GroupChannelCacheStore::shared().saveGroups({}, id);
        ProfileChurchCacheStore::shared().saveChurch(church("x"), id);
        EXPECT_TRUE(ChatCacheStore::shared().loadMessages(id).isEmpty());
        EXPECT_FALSE(ProfileChurchCacheStore::shared().loadChurch(id));
    }
    // absolutePath() of the directory's own entry is its parent, so the next check looks for a
    // file that climbed out of the documents directory.
    const QString root = QFileInfo(CacheSession::documentsDirectory()).absolutePath();
    EXPECT_FALSE(QFile::exists(root + "/evil.json"));
    QDirIterator files(CacheSession::documentsDirectory(), QDir::Files, QDirIterator::Subdirectories);
    // The message is built only when the check fails, so next() is not called on an iterator that
    // has run out.
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}

TEST_F(DocumentCacheStores, ChurchIsReplacedAndUnknownChurchIsNothing)
{
    ProfileChurchCacheStore& store = ProfileChurchCacheStore::shared();
    store.saveChurch(church("Alt"), "c1");
    store.saveChurch(church("Neu"), "c1");
    // Stops the test here if nothing was stored, because the next line dereferences the result.
    ASSERT_TRUE(store.loadChurch("c1"));
    EXPECT_EQ(store.loadChurch("c1")->name, "Neu");
    EXPECT_FALSE(store.loadChurch("c2"));
}

TEST_F(DocumentCacheStores, RoomsFile)
{
    RoomCalendarCache::save({ { room("r1") }, { reservation("v1") } }, "c1");
    const QString path = documentsFile("rooms_c1_A.json");
    RoomCalendarCache::Snapshot loaded = RoomCalendarCache::load("c1");
    EXPECT_EQ(loaded.rooms, QList { room("r1") });
    EXPECT_EQ(loaded.reservations, QList { reservation("v1") });

    // Without the reservations key the rooms still load.
    QJsonObject object = QJsonDocument::fromJson(readFile(path)).object();
    object.remove("reservations");
    writeFile(path, QJsonDocument(object).toJson());
    loaded = RoomCalendarCache::load("c1");
    EXPECT_EQ(loaded.rooms.size(), 1);
    EXPECT_TRUE(loaded.reservations.isEmpty());

    // One invalid reservation empties both lists.
    object.insert("reservations", QJsonArray { QJsonObject { { "version", 1 } } });
    writeFile(path, QJsonDocument(object).toJson());
    loaded = RoomCalendarCache::load("c1");
    EXPECT_TRUE(loaded.rooms.isEmpty());
    EXPECT_TRUE(loaded.reservations.isEmpty());

    // Nobody signed in: no file at all.
    signIn({});
    // c2 has not been saved before, so any file found for it could only come from this call.
    RoomCalendarCache::save({ { room("r2") }, {} }, "c2");
    EXPECT_TRUE(RoomCalendarCache::load("c2").rooms.isEmpty());
    EXPECT_FALSE(QFile::exists(documentsFile("rooms_c2_.json")));
}

TEST_F(DocumentCacheStores, MarkSyncedStoresTheDate)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    SyncStateStore::shared().markSynced("events_c1");
    const QDateTime stored = Settings::shared().value("sync_events_c1_lastSync").toDateTime();
    // The second of slack allows for a stored date without its fraction: with a start at 10.7 and
    // a stored 10.0, the bound is 9.7.
    EXPECT_GE(stored, before.addSecs(-1));
}

// Fills each kind of storage once, resets, and then checks which side of the line each falls on.
// Synced data goes, while rooms, onboarding and chat preferences stay.
TEST_F(DocumentCacheStores, ResetKeepsRoomsAndPreferences)
{
    SyncStateStore::shared().markSynced("feed_c1");
    Settings::shared().setValue("hasCompletedOnboarding", true);
    // Written straight to the settings, because only the survival of the key is checked and not
    // whether the list is usable.
    Settings::shared().setValue("chat-quick-reactions.A", QStringList { "👍" });
    RoomCalendarCache::save({ { room("r1") }, {} }, "c1");
    GroupChannelCacheStore::shared().saveGroups({}, "A");
    ChatCacheStore::shared().saveMessages(messages(1, 3), "g1");
    FeedCacheStore::shared().savePosts({}, "c1");

    AppCacheManager::shared().resetAllCaches();

    Settings& settings = Settings::shared();
    // A sync date that outlived the feed would make the emptied cache look freshly synced.
    EXPECT_FALSE(settings.contains("sync_feed_c1_lastSync"));
    EXPECT_TRUE(settings.contains("hasCompletedOnboarding"));
    EXPECT_TRUE(settings.contains("chat-quick-reactions.A"));
    EXPECT_TRUE(QFile::exists(documentsFile("rooms_c1_A.json")));
    EXPECT_FALSE(QFile::exists(documentsFile("cache_groups_A.json")));
    EXPECT_FALSE(QFile::exists(documentsFile("feed_c1_A.json")));
    EXPECT_TRUE(ChatCacheStore::shared().loadMessages("g1").isEmpty());
    // The messages are gone, but their directory must exist after the reset.
    EXPECT_TRUE(QDir(documentsFile("chatCache")).exists());
}
