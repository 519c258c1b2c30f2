/*
 * Exercises the file area of a group chat: who may read and write, folder listing and navigation,
 * upload, paste, moving by drop or sheet, and deletion. The tests put documents straight into the
 * test database, build a state object on top for a signed-in client, call it as the interface
 * would, and check both the state and the stored documents. Results arrive through listeners and
 * completions, so a test waits for the expected condition before it reads anything that depends on
 * it. Uploads go to a storage double that holds completions back, and deleted objects are recorded
 * in a list, which lets a test decide when a transfer ends and see which URLs were given up.
 */
#include "viewmodels/chat/ChatFilesState.h"

#include "services/FileClipboardManager.h"
#include "services/StorageService.h"

#include "../../services/ServiceTestSupport.h"

#include <QFile>
#include <QFileInfo>

using namespace service_test;
using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

// Storage double that records uploads and leaves them unfinished until a test calls the stored
// completion. That makes the time between start and end of an upload observable, for instance to
// switch folders in it.
class ManualStorage : public StorageBackend {
public:
    struct Put {
        QString path;
        QString contentType;
        qsizetype bytes = 0;
        PutCompletion completion;
        QString localFile = {}; // set for an upload from a file
    };
    std::vector<Put> puts;
    void putData(const QString& path, const QByteArray& data, const Metadata& metadata, Progress,
                 PutCompletion completion) override
    {
        // Leaves localFile empty, so a recorded put with a local file name can only have come
        // through putFile.
        puts.push_back({path, metadata.contentType, data.size(), completion});
    }
    void putFile(const QString& path, const QString& localFile, const Metadata& metadata, Progress,
                 PutCompletion completion) override
    {
        // Takes the size from the file system without opening the file, so an upload at the size
        // limit costs the test no memory.
        puts.push_back({path, metadata.contentType, QFileInfo(localFile).size(), completion, localFile});
    }
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        // Answers at once with a URL derived from the path, which lets a test predict the
        // downloadUrl of the finished record.
        completion("https://files.test/" + path, std::nullopt);
    }
};

// Rules that refuse writes below one path and let reads through, so listeners keep working while a
// write fails. With an empty prefix nothing is refused.
class WriteRefusal : public docdb::Rules {
public:
    QString prefix;
    std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec*) override
    {
        return std::nullopt;
    }
    std::optional<docdb::Error> checkWrite(const QString&, const QString& path, const std::optional<docdb::Map>&,
                                           const std::optional<docdb::Map>&) override
    {
        // A prefix of "groups/g1/sharedFiles" matches "groups/g1/sharedFiles/abc" but leaves the
        // group document "groups/g1" writable.
        if (!prefix.isEmpty() && path.startsWith(prefix))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("verweigert")};
        return std::nullopt;
    }
};

// Builds a group whose lists can be absent or present but empty. The difference matters: an absent
// reader or writer list sets no limit, while an empty one shuts out ordinary members.
ChatGroup group(const QStringList& members, std::optional<QStringList> admins = std::nullopt,
                std::optional<QStringList> readers = std::nullopt, std::optional<QStringList> writers = std::nullopt)
{
    ChatGroup g;
    g.id = QStringLiteral("g1");
    g.churchId = QStringLiteral("c1");
    g.name = QStringLiteral("Lobpreisteam");
    g.memberIds = members;
    g.adminIds = admins;
    g.fileReaderIds = readers;
    g.fileWriterIds = writers;
    return g;
}

// Channel counterpart with the creator and an optional writer list of its own, the two channel
// values the rights table varies.
Channel channel(const QString& creator, std::optional<QStringList> writers = std::nullopt)
{
    Channel c;
    c.id = QStringLiteral("k1");
    c.createdBy = creator;
    c.fileWriterIds = writers;
    return c;
}

// Builds an item in memory without storing it. Tests that pass one to the state as a drop target
// or a move source give it the same id and parent as the stored document.
SharedFileItem record(const QString& id, const QString& name, const QString& type,
                      std::optional<QString> parent = std::nullopt, const QString& by = QStringLiteral("anna"))
{
    SharedFileItem item;
    item.id = id;
    item.name = name;
    item.type = type;
    item.parentId = parent;
    item.uploadedBy = by;
    return item;
}

// Builds the stored form of an item. Entries in extra are applied last and replace the defaults,
// so {"uploadedBy", "ben"} turns anna's file into ben's.
docdb::Map fileDoc(const QString& name, const QString& type, const docdb::Map& extra = {})
{
    docdb::Map m{{"name", name}, {"type", type}, {"uploadedBy", "anna"},
                 {"uploadedAt", at("2026-03-01T10:00:00")}};
    for (const auto& [k, v] : extra)
        m[k] = v;
    return m;
}

QStringList names(const QList<SharedFileItem>& items)
{
    QStringList out;
    for (const SharedFileItem& i : items)
        out << i.name;
    return out;
}

// Shared ground for the tests that need a database. The storage service is built from backend, so
// backend must stay declared before it: members are initialised in declaration order.
class ChatFilesStateTest : public ServiceTest {
protected:
    std::shared_ptr<ManualStorage> backend = std::make_shared<ManualStorage>();
    StorageService storage{backend};
    FileClipboardManager clipboard;
    QStringList deletedObjects;
    testing_support::TempDir temp;

    // Creates a state wired to the fixture's storage and clipboard. Two states made in one test
    // therefore share a clipboard, which is what lets a test copy in one group and paste in
    // another. The context holds plain pointers to fixture members and to the service, so the
    // state has to be gone before they are.
    std::unique_ptr<ChatFilesState> state(DatabaseService& service, const ChatGroup& g,
                                          std::optional<Channel> c = std::nullopt, const QString& groupId = "g1")
    {
        ChatFilesContext context;
        context.db = &service;
        context.storage = &storage;
        context.clipboard = &clipboard;
        // Records the URL in place of deleting anything and reports completion immediately, so
        // deletedObjects shows which stored objects the state decided to drop.
        context.deleteStoredObject = [this](const QString& url, std::function<void()> done) {
            deletedObjects << url;
            done();
        };
        return std::make_unique<ChatFilesState>(groupId, g, c, context);
    }
    // Starts listening and waits until count items are known across all folders, not just in the
    // open one. A failed ASSERT here leaves this helper but not the calling test. With a count of
    // 0 the wait can end before the first delivery.
    void listen(ChatFilesState& s, int count)
    {
        s.startListening();
        ASSERT_TRUE(waitUntil([&] { return s.allItems().size() == count; }));
    }
    // Creates a file of the given length by resizing it, without building its content in memory.
    QString writeFile(const QString& name, qint64 bytes)
    {
        const QString path = temp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(bytes);
        return path;
    }
    // Stores the group on the server side, where the database rules can see it. The ChatGroup
    // handed to the state is a separate object, so a test may vary its lists without touching this
    // document.
    void SetUp() override { put("groups/g1", groupDoc({"anna", "ben", "admin"}, {{"adminIds", QStringList{"admin"}}})); }
};

} // namespace

TEST(ChatFilesRights, ReadAndWriteRuleTable)
{
    using L = std::optional<QStringList>;
    // Membership comes first, then the reader list, then the writer lists; someone who may not
    // read may not write either. An admin passes empty lists. A channel creator passes an empty
    // reader list but is held to a filled one: with readers {a}, the creator "own" is refused. A
    // channel's writer list can admit someone the group's empty list would stop, as it does for b
    // but not for a.
    const struct {
        const char* name;
        ChatGroup group;
        std::optional<Channel> channel;
        QString uid;
        bool read;
        bool write;
    } cases[] = {
        {"member, no lists", group({"a", "b"}), {}, "a", true, true},
        {"non-member", group({"a"}), {}, "x", false, false},
        {"signed out", group({"a"}), {}, "", false, false},
        {"admin, empty lists", group({"a", "adm"}, L{{"adm"}}, L{QStringList{}}, L{QStringList{}}), {}, "adm", true, true},
        {"member, empty reader list", group({"a"}, {}, L{QStringList{}}), {}, "a", false, false},
        {"listed reader, absent writers", group({"a", "b"}, {}, L{{"a"}}), {}, "a", true, true},
        {"unlisted reader", group({"a", "b"}, {}, L{{"a"}}), {}, "b", false, false},
        {"reader, empty writers", group({"a"}, {}, {}, L{QStringList{}}), {}, "a", true, false},
        {"listed writer", group({"a", "b"}, {}, {}, L{{"b"}}), {}, "b", true, true},
        {"unlisted writer", group({"a", "b"}, {}, {}, L{{"b"}}), {}, "a", true, false},
        {"channel creator, empty readers", group({"own", "a"}, {}, L{QStringList{}}), channel("own"), "own", true, true},
        {"channel creator missing from readers", group({"own", "a"}, {}, L{{"a"}}), channel("own"), "own", false, false},
        {"channel writer list", group({"a", "b"}, {}, {}, L{QStringList{}}), channel("own", L{{"b"}}), "b", true, true},
        {"not on channel writer list", group({"a", "b"}, {}, {}, L{QStringList{}}), channel("own", L{{"b"}}), "a", true, false},
        {"both writer lists empty", group({"a"}, {}, {}, L{QStringList{}}), channel("own", L{QStringList{}}), "a", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatFilesState::canRead(c.group, c.channel, c.uid), c.read) << c.name;
        EXPECT_EQ(ChatFilesState::canWrite(c.group, c.channel, c.uid), c.write) << c.name;
    }
    // Direct conversations have no file area, so even a member who is also listed as admin is
    // refused.
    ChatGroup direct = group({"a", "b"}, L{{"a"}});
    direct.isDirect = true;
    EXPECT_FALSE(ChatFilesState::canRead(direct, std::nullopt, "a"));
}

// Managing an item takes write access plus being its uploader or an admin; copying is left to
// those who can merely read.
TEST_F(ChatFilesStateTest, MenuOffersManagingOnlyToAdminsAndUploaders)
{
    auto& service = client("ben");
    const SharedFileItem own = record("f1", "a.txt", "file", {}, "ben");
    const SharedFileItem other = record("f2", "b.txt", "file", {}, "anna");
    using A = FileMenuAction;
    const QList<A> all{A::copy, A::rename, A::move, A::remove};
    auto writer = state(service, group({"anna", "ben", "admin"}, QStringList{"admin"}));
    EXPECT_EQ(writer->menuActions(own), all);
    EXPECT_EQ(writer->menuActions(other), QList<A>{A::copy});
    // With anna as the sole listed writer, ben keeps just the copy action, even on the file he
    // uploaded himself.
    auto reader = state(service, group({"anna", "ben", "admin"}, QStringList{"admin"}, {}, QStringList{"anna"}));
    EXPECT_EQ(reader->menuActions(own), QList<A>{A::copy});
    // Signs another user in on the same service. The existing state then offers everything, so the
    // menu follows the current user and not the one present at construction.
    signIn(service, "admin");
    EXPECT_EQ(writer->menuActions(other), all);
}

// The type comparison is exact: "Zebra" has type "Folder" with a capital F and sorts among the
// files. "Alpha" and "alpha" are equal without case and keep their delivered order. "Ärger" comes
// before "Zebra", which a plain comparison of character codes would not give.
TEST_F(ChatFilesStateTest, SortsFoldersFirstCaseInsensitiveAndStable)
{
    const QList<SharedFileItem> delivered{record("1", "beta", "folder"), record("2", "Alpha", "file"),
                                          record("3", "alpha2", "folder"), record("4", "alpha", "file"),
                                          record("5", "Ärger", "file"), record("6", "Zebra", "Folder")};
    EXPECT_EQ(names(ChatFilesState::sorted(delivered)),
              (QStringList{"alpha2", "beta", "Alpha", "alpha", "Ärger", "Zebra"}));
}

TEST_F(ChatFilesStateTest, ListsTheOpenFolderLiveWithRootAbsentOrEmpty)
{
    put("groups/g1/sharedFiles/r1", fileDoc("ohne", "file"));
    put("groups/g1/sharedFiles/r2", fileDoc("leer", "file", {{"parentId", ""}}));
    put("groups/g1/sharedFiles/dir", fileDoc("Noten", "folder"));
    put("groups/g1/sharedFiles/in", fileDoc("Lied.pdf", "file", {{"parentId", "dir"}}));
    auto& service = client("anna");
    auto s = state(service, group({"anna", "ben", "admin"}, QStringList{"admin"}));
    // Waits for four items although the root shows three, because the file inside "dir" counts
    // towards allItems.
    listen(*s, 4);
    EXPECT_EQ(names(s->items()), (QStringList{"Noten", "leer", "ohne"}));

    s->openFolder(s->items().first());
    EXPECT_EQ(names(s->items()), QStringList{"Lied.pdf"});
    EXPECT_EQ(s->folderPath(), (QList<FolderCrumb>{{std::nullopt, "Dateien"}, {"dir", "Noten"}}));

    // A second client's upload shows at once.
    auto& other = client("ben");
    SharedFileItem added = record("", "Neu.txt", "file", QStringLiteral("dir"), "ben");
    // Sent without an id, as a new item that has not been stored yet.
    added.id.reset();
    Outcome outcome;
    other.addSharedFileItem("g1", added, outcome.completion());
    ASSERT_TRUE(waitUntil([&] { return s->items().size() == 2; }));
    EXPECT_EQ(names(s->items()), (QStringList{"Lied.pdf", "Neu.txt"}));

    s->navigateToFolder(0);
    EXPECT_EQ(s->folderPath(), (QList<FolderCrumb>{{std::nullopt, "Dateien"}}));
    EXPECT_FALSE(s->currentFolderId());
    // Back at the root, the two files inside "dir" are out of view again, leaving the folder and
    // the files with an absent and an empty parentId.
    EXPECT_EQ(s->items().size(), 3);
}

TEST_F(ChatFilesStateTest, BreadcrumbKeepsTheEntriesUpToTheChosenOne)
{
    auto s = state(client("anna"), group({"anna"}));
    s->openFolder(record("a", "A", "folder"));
    s->openFolder(record("b", "B", "folder", QStringLiteral("a")));
    s->openFolder(record("c", "C", "folder", QStringLiteral("b")));
    // Index 0 is the root, so index 1 keeps the root and A and drops B and C. The kept last entry
    // becomes the current folder.
    s->navigateToFolder(1);
    EXPECT_EQ(s->folderPath(), (QList<FolderCrumb>{{std::nullopt, "Dateien"}, {"a", "A"}}));
    EXPECT_EQ(s->currentFolderId(), QStringLiteral("a"));
    s->navigateToFolder(7); // beyond the end: stays
    EXPECT_EQ(s->folderPath().size(), 2);
}

TEST_F(ChatFilesStateTest, CreatesFoldersAndRenamesWithTrimmedNames)
{
    auto& service = client("anna");
    auto s = state(service, group({"anna", "ben", "admin"}, QStringList{"admin"}));
    listen(*s, 0);
    s->setNewFolderName("   ");
    s->createFolder();
    // The blank text is left as typed: a name that is empty after trimming is turned away and does
    // not clear the field.
    EXPECT_EQ(s->newFolderName(), "   ");
    s->setNewFolderName("  Noten \n");
    s->createFolder();
    // The listener may show the folder before the write's completion clears the text.
    ASSERT_TRUE(waitUntil([&] { return s->items().size() == 1 && s->newFolderName().isEmpty(); }));
    EXPECT_EQ(s->items().first().name, "Noten");
    EXPECT_FALSE(s->items().first().parentId);
    EXPECT_EQ(s->items().first().uploadedBy, "anna");

    s->beginRename(s->items().first());
    s->setRenamedItemName("  ");
    s->renameSelectedItem();
    // A blank name keeps the rename open, so the user can correct it.
    EXPECT_TRUE(s->itemToRename());
    s->setRenamedItemName(" Lieder ");
    s->renameSelectedItem();
    // Two separate signals are awaited together, since the write's completion ends the rename and
    // the listener delivers the new name, in no fixed order.
    ASSERT_TRUE(waitUntil([&] { return !s->itemToRename() && s->items().first().name == "Lieder"; }));
}

TEST_F(ChatFilesStateTest, RefusesToDeleteANonEmptyFolder)
{
    put("groups/g1/sharedFiles/dir", fileDoc("Noten", "folder"));
    put("groups/g1/sharedFiles/in", fileDoc("Lied.pdf", "file", {{"parentId", "dir"}}));
    auto s = state(client("admin"), group({"anna", "ben", "admin"}, QStringList{"admin"}));
    listen(*s, 2);
    s->requestDelete(s->items().first());
    s->deleteSelectedItem();
    // The pending item is dropped at once, while the refusal arrives later as an error message.
    EXPECT_FALSE(s->itemToDelete());
    ASSERT_TRUE(waitUntil([&] { return s->errorMessage().has_value(); }));
    EXPECT_EQ(*s->errorMessage(), ChatFilesState::folderNotEmptyText);
    EXPECT_TRUE(exists("groups/g1/sharedFiles/dir"));

    // Empties the folder from the inside first. Once its single child is gone, the same delete
    // request on the folder goes through.
    s->openFolder(s->items().first());
    s->requestDelete(s->items().first());
    s->deleteSelectedItem();
    ASSERT_TRUE(waitUntil([&] { return s->allItems().size() == 1; }));
    s->navigateToFolder(0);
    s->requestDelete(s->items().first());
    s->deleteSelectedItem();
    ASSERT_TRUE(waitUntil([&] { return s->allItems().isEmpty(); }));
}

// Size and readability are judged before anything reaches storage, so the errors can be read
// straight after the call, without waiting.
TEST_F(ChatFilesStateTest, UploadLimitIsCheckedBeforeReading)
{
    auto s = state(client("anna"), group({"anna", "ben", "admin"}, QStringList{"admin"}));
    s->handleUpload({writeFile("zu gross.bin", ChatFilesState::maxUploadBytes + 1)});
    EXPECT_EQ(s->errorMessage(), ChatFilesState::tooLargeText);
    EXPECT_FALSE(s->isUploading());
    EXPECT_TRUE(backend->puts.empty());

    // The path is never created on disk, which leads to the unreadable message in place of the
    // size one.
    s->handleUpload({temp.filePath("fehlt.txt")});
    EXPECT_EQ(s->errorMessage(), ChatFilesState::unreadableText);
    EXPECT_TRUE(backend->puts.empty());

    // The limit is inclusive: maxUploadBytes passes, one byte more was refused above. Starting
    // this upload also clears the earlier error message.
    s->handleUpload({writeFile("genau.bin", ChatFilesState::maxUploadBytes)});
    ASSERT_EQ(backend->puts.size(), 1u);
    EXPECT_EQ(backend->puts[0].bytes, ChatFilesState::maxUploadBytes);
    // Sent from the file as it is read, not from a copy in memory.
    EXPECT_TRUE(backend->puts[0].localFile.endsWith("genau.bin"));
    // Still uploading because nobody has called the stored completion.
    EXPECT_TRUE(s->isUploading());
    EXPECT_FALSE(s->errorMessage());
}

TEST_F(ChatFilesStateTest, AnUploadLandsInTheFolderOpenWhenItEnds)
{
    put("groups/g1/sharedFiles/dir", fileDoc("Noten", "folder"));
    auto s = state(client("anna"), group({"anna", "ben", "admin"}, QStringList{"admin"}));
    listen(*s, 1);
    // The backslash in the name becomes an underscore in the storage path, while the record keeps
    // the name as the user knows it.
    s->handleUpload({writeFile("Plan\\März.pdf", 12)});
    ASSERT_EQ(backend->puts.size(), 1u);
    const QString path = backend->puts[0].path;
    EXPECT_TRUE(path.startsWith("shared_files/g1/"));
    EXPECT_TRUE(path.endsWith("_Plan_März.pdf")) << path.toStdString();
    EXPECT_EQ(backend->puts[0].contentType, "application/pdf");
    // Opened while the upload is still pending. The record's parent is read when the transfer
    // ends, so the file goes to "dir" and not to the root where it was started.
    s->openFolder(s->items().first());
    // Completing without an error lets the state fetch the download URL and write the record.
    backend->puts[0].completion(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !s->isUploading(); }));
    ASSERT_TRUE(waitUntil([&] { return s->items().size() == 1; }));
    const SharedFileItem& file = s->items().first();
    EXPECT_EQ(file.name, "Plan\\März.pdf");
    EXPECT_EQ(file.parentId, QStringLiteral("dir"));
    EXPECT_EQ(file.size, 12);
    EXPECT_EQ(file.downloadUrl, "https://files.test/" + path);
}

TEST_F(ChatFilesStateTest, PasteKeepsTheClipboardOnFailureAndClearsItOnSuccess)
{
    auto& service = client("anna");
    auto s = state(service, group({"anna", "ben", "admin"}, QStringList{"admin"}));
    listen(*s, 0);
    // Carries a parent, an uploader and a reader list, so the checks after pasting can tell which
    // values are taken over and which are set anew.
    SharedFileItem copied = record("orig", "Ordner", "folder", QStringLiteral("x"), "ben");
    copied.readerIds = QStringList{"r"};
    s->copy(copied);
    ASSERT_TRUE(waitUntil([&] { return clipboard.hasCopiedItem(); }));
    EXPECT_TRUE(s->showsPasteBar());

    auto rules = std::make_shared<WriteRefusal>();
    rules->prefix = "groups/g1/sharedFiles";
    m_engine->setRules(rules);
    s->pasteCopiedItem();
    ASSERT_TRUE(waitUntil([&] { return s->errorMessage().has_value(); }));
    EXPECT_EQ(*s->errorMessage(), "Einfügen fehlgeschlagen: verweigert");
    // Gives a late clearing of the clipboard the chance to happen. Without it the next check could
    // pass simply because it ran too early.
    drainEvents();
    EXPECT_TRUE(clipboard.hasCopiedItem());

    m_engine->setRules(std::make_shared<docdb::AccessRules>());
    s->pasteCopiedItem();
    ASSERT_TRUE(waitUntil([&] { return s->items().size() == 1 && !clipboard.hasCopiedItem(); }));
    // The copy takes its name, type and reader list from the original, but gets its own id, the
    // pasting user as uploader and the open folder as parent, here the root.
    const SharedFileItem& pasted = s->items().first();
    EXPECT_EQ(pasted.name, "Ordner");
    EXPECT_TRUE(pasted.isFolder());
    EXPECT_FALSE(pasted.parentId);
    EXPECT_EQ(pasted.uploadedBy, "anna");
    EXPECT_EQ(pasted.readerIds, QStringList{"r"});
    EXPECT_NE(pasted.id, QStringLiteral("orig"));
}

// A pasted file is a second record pointing to the same stored object. Deleting a record must
// therefore look for other users of the URL across all groups, whatever congregation they belong
// to, before the object itself may go.
TEST_F(ChatFilesStateTest, AStoredObjectSharedByPasteAcrossCongregationsLivesUntilItsLastRecord)
{
    const QString url = "https://files.test/shared_files/g1/X_Lied.pdf";
    put("groups/g1/sharedFiles/a", fileDoc("Lied.pdf", "file", {{"downloadUrl", url}}));
    // The second group belongs to another congregation.
    put("groups/g2", groupDoc({"anna"}, {{"adminIds", QStringList{"anna"}}, {"churchId", "c2"}}));
    auto& service = client("anna");
    auto first = state(service, group({"anna", "ben", "admin"}, QStringList{"anna"}));
    listen(*first, 1);
    ChatGroup second = group({"anna"}, QStringList{"anna"});
    second.id = "g2";
    second.churchId = "c2";
    auto other = state(service, second, std::nullopt, "g2");
    listen(*other, 0);
    first->copy(first->items().first());
    ASSERT_TRUE(waitUntil([&] { return clipboard.hasCopiedItem(); }));
    other->pasteCopiedItem();
    // The paste is confirmed once the clipboard empties.
    ASSERT_TRUE(waitUntil([&] { return other->items().size() == 1 && !clipboard.hasCopiedItem(); }));

    std::optional<bool> kept;
    QObject::connect(first.get(), &ChatFilesState::storedObjectChecked, [&](const QString&, bool k) { kept = k; });
    first->requestDelete(first->items().first());
    first->deleteSelectedItem();
    // Waits for the check's own result. An empty deletedObjects would prove nothing before that,
    // since it is empty from the start.
    ASSERT_TRUE(waitUntil([&] { return kept.has_value(); }));
    EXPECT_TRUE(*kept);
    EXPECT_TRUE(deletedObjects.isEmpty());

    other->requestDelete(other->items().first());
    other->deleteSelectedItem();
    ASSERT_TRUE(waitUntil([&] { return !deletedObjects.isEmpty(); }));
    // The record in the second group was the last one with this URL, so now the object is deleted,
    // exactly once.
    EXPECT_EQ(deletedObjects, QStringList{url});
}

TEST_F(ChatFilesStateTest, AStoredObjectIsKeptWhenItsUseCannotBeChecked)
{
    // Reads over every conversation's files refused by the server, or no
    // server at all: the object stays.
    class GroupReadRefusal : public docdb::Rules {
    public:
        std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec* q) override
        {
            // Refuses just queries that span a collection group, the kind used to look for a URL
            // in every conversation. Ordinary reads pass.
            if (q && q->collectionGroup)
                return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("verweigert")};
            return std::nullopt;
        }
    };
    struct Case {
        const char* name;
        bool refuse;
        bool offline;
    };
    const std::vector<Case> cases = {{"refused", true, false}, {"offline", false, true}};
    auto& service = client("anna");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = QStringLiteral("https://files.test/shared_files/g1/%1.pdf").arg(c.name);
        // In the offline case no refusing rules are set, so the two failures are tested apart from
        // each other.
        m_engine->setRules(c.refuse ? std::make_shared<GroupReadRefusal>() : nullptr);
        service.db().setNetworkEnabled(!c.offline);
        std::optional<bool> inUse;
        ChatFilesState::urlInUse(service, url, [&](bool used) { inUse = used; });
        ASSERT_TRUE(waitUntil([&] { return inUse.has_value(); }));
        // A failed check counts as in use. Keeping an unneeded object costs some space, whereas
        // deleting a shared one would break the remaining records.
        EXPECT_TRUE(*inUse);
    }
    // Restores rules and network for the counter-check: a URL that no record holds is reported as
    // unused, so the answer above is not simply a constant.
    m_engine->setRules(nullptr);
    service.db().setNetworkEnabled(true);
    std::optional<bool> inUse;
    ChatFilesState::urlInUse(service, "https://files.test/niemand.pdf", [&](bool used) { inUse = used; });
    ASSERT_TRUE(waitUntil([&] { return inUse.has_value(); }));
    EXPECT_FALSE(*inUse);
}

// The return value of acceptDrop says whether the drop is taken, not whether something moved. The
// stored tree is a with b inside it, and c, f and g at the root; ben uploaded everything except g.
TEST_F(ChatFilesStateTest, DropsMoveOnlyWhatTheRulesAllow)
{
    put("groups/g1/sharedFiles/a", fileDoc("A", "folder", {{"uploadedBy", "ben"}}));
    put("groups/g1/sharedFiles/b", fileDoc("B", "folder", {{"parentId", "a"}, {"uploadedBy", "ben"}}));
    put("groups/g1/sharedFiles/c", fileDoc("C", "folder", {{"uploadedBy", "ben"}}));
    put("groups/g1/sharedFiles/f", fileDoc("f.txt", "file", {{"uploadedBy", "ben"}}));
    put("groups/g1/sharedFiles/g", fileDoc("g.txt", "file", {{"uploadedBy", "anna"}}));
    auto& service = client("ben");
    auto s = state(service, group({"anna", "ben", "admin"}, QStringList{"admin"}));
    listen(*s, 5);
    const SharedFileItem a = record("a", "A", "folder");
    const SharedFileItem b = record("b", "B", "folder", QStringLiteral("a"));
    const SharedFileItem c = record("c", "C", "folder");
    const SharedFileItem file = record("f", "f.txt", "file");

    // Refused at once.
    EXPECT_FALSE(s->acceptDrop({"f"}, file));
    EXPECT_FALSE(s->acceptDrop({}, c));
    SharedFileItem noId = c;
    noId.id.reset();
    EXPECT_FALSE(s->acceptDrop({"f"}, noId));

    // Taken, but changes nothing.
    const struct {
        QString text;
        SharedFileItem target;
    } ignored[] = {{"", c}, {"a", a}, {"zzz", c}, {"g", c} /* someone else's */, {"b", a} /* already there */,
                   {"a", b} /* into its own child */};
    for (const auto& drop : ignored)
        EXPECT_TRUE(s->acceptDrop({drop.text}, drop.target)) << drop.text.toStdString();
    // Lets any write that should not have happened reach the database before the parents are
    // compared.
    drainEvents();
    drainEvents();
    EXPECT_FALSE(text(fields("groups/g1/sharedFiles/g"), "parentId"));
    // Had a been moved into b, the two would name each other as parent and could no longer be
    // reached from the root.
    EXPECT_EQ(text(fields("groups/g1/sharedFiles/a"), "parentId"), std::nullopt);
    EXPECT_EQ(text(fields("groups/g1/sharedFiles/b"), "parentId"), QStringLiteral("a"));

    EXPECT_TRUE(s->acceptDrop({"f"}, c));
    ASSERT_TRUE(waitUntil([&] { return text(fields("groups/g1/sharedFiles/f"), "parentId") == QStringLiteral("c"); }));

    // A reader may not drop at all.
    auto reader = state(service, group({"anna", "ben", "admin"}, QStringList{"admin"}, {}, QStringList{"anna"}));
    EXPECT_FALSE(reader->acceptDrop({"f"}, a));
}

// The walk climbs from the first id through its parents in search of the second. From z it visits
// x, then y, which names x again; y is found on the way, while the search for q must stop at the
// repeat instead of running on. An empty parentId, as on r, ends the climb at the root.
TEST_F(ChatFilesStateTest, DescendantWalkEndsOnCycles)
{
    put("groups/g1/sharedFiles/x", fileDoc("X", "folder", {{"parentId", "y"}}));
    put("groups/g1/sharedFiles/y", fileDoc("Y", "folder", {{"parentId", "x"}}));
    put("groups/g1/sharedFiles/z", fileDoc("Z", "folder", {{"parentId", "x"}}));
    put("groups/g1/sharedFiles/r", fileDoc("R", "folder", {{"parentId", ""}}));
    auto s = state(client("anna"), group({"anna"}));
    listen(*s, 4);
    EXPECT_FALSE(s->isDescendant("z", "q"));
    EXPECT_TRUE(s->isDescendant("z", "y"));
    EXPECT_FALSE(s->isDescendant("r", "x"));
    EXPECT_FALSE(s->isDescendant("x", "q")); // x and y name each other
}

TEST_F(ChatFilesStateTest, MoveSheetOffersFoldersOutsideTheMovedOne)
{
    put("groups/g1/sharedFiles/a", fileDoc("A", "folder"));
    put("groups/g1/sharedFiles/b", fileDoc("B", "folder", {{"parentId", "a"}}));
    put("groups/g1/sharedFiles/c", fileDoc("C", "folder"));
    put("groups/g1/sharedFiles/f", fileDoc("f.txt", "file", {{"parentId", "a"}}));
    auto s = state(client("admin"), group({"anna", "ben", "admin"}, QStringList{"admin"}));
    listen(*s, 4);
    const SharedFileItem a = record("a", "A", "folder");
    const SharedFileItem f = record("f", "f.txt", "file", QStringLiteral("a"));
    // Moving a leaves out a itself and b, which lies inside it. For the file f no folder is left
    // out, not even its current parent A; isCurrentParent tells that one apart.
    EXPECT_EQ(names(s->moveDestinations(a)), QStringList{"C"});
    EXPECT_EQ(names(s->moveDestinations(f)), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(ChatFilesState::isCurrentParent(f, QStringLiteral("a")));
    EXPECT_FALSE(ChatFilesState::isCurrentParent(f, std::nullopt));

    s->requestMove(f);
    s->move(f, std::nullopt);
    // The sheet's item stays set until the write completes, so it cannot be expected to be empty
    // right after the call.
    EXPECT_TRUE(s->itemToMove());
    ASSERT_TRUE(waitUntil([&] { return !s->itemToMove(); }));
    // The root is stored as an empty string here and not by removing the field. Listing treats
    // both forms alike, so f then appears beside A and C.
    EXPECT_EQ(text(fields("groups/g1/sharedFiles/f"), "parentId"), QStringLiteral(""));
    ASSERT_TRUE(waitUntil([&] { return s->items().size() == 3; }));
}

TEST_F(ChatFilesStateTest, LosingReadAccessEmptiesEverythingAndTheClipboard)
{
    put("groups/g1/sharedFiles/f", fileDoc("Plan.PDF", "file", {{"downloadUrl", "https://files.test/p"}}));
    auto s = state(client("anna"), group({"anna", "ben", "admin"}, QStringList{"admin"}));
    listen(*s, 1);
    s->openFile(s->items().first());
    ASSERT_TRUE(s->activePreview());
    // Recognised from the name "Plan.PDF" despite the capitals; the stored record has no content
    // type.
    EXPECT_TRUE(s->activePreview()->isPdf);
    s->copy(s->items().first());
    ASSERT_TRUE(waitUntil([&] { return clipboard.hasCopiedItem(); }));
    bool closed = false;
    QObject::connect(s.get(), &ChatFilesState::closeAll, [&] { closed = true; });
    // The new reader list names just ben, so anna loses access. Closing, stopping the listener and
    // emptying the list and preview happen within this call, whereas the clipboard is cleared a
    // little later and has to be waited for.
    s->setGroup(group({"anna", "ben", "admin"}, QStringList{"admin"}, QStringList{"ben"}), std::nullopt);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(s->isListening());
    EXPECT_TRUE(s->allItems().isEmpty());
    EXPECT_FALSE(s->activePreview());
    ASSERT_TRUE(waitUntil([&] { return !clipboard.hasCopiedItem(); }));
    // Access given back: listening again.
    s->setGroup(group({"anna", "ben", "admin"}, QStringList{"admin"}), std::nullopt);
    // setGroup resumes listening by itself; the test does not call startListening again.
    ASSERT_TRUE(waitUntil([&] { return s->allItems().size() == 1; }));
}

// Icons follow the file extension without regard to case. Not every image type has the photo icon:
// "gif" falls back to the general one, just as "txt" does.
TEST(ChatFilesLook, IconsAndOpening)
{
    EXPECT_EQ(ChatFilesState::iconForFile("Plan.PDF"), "doc.richtext.fill");
    EXPECT_EQ(ChatFilesState::iconForFile("Bild.JPEG"), "photo.fill");
    EXPECT_EQ(ChatFilesState::iconForFile("Liste.txt"), "doc.fill");
    EXPECT_EQ(ChatFilesState::iconForFile("Bild.gif"), "doc.fill");
}
