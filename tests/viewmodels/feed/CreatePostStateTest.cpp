/*
 * Follows a post from the composer's form through its uploads to the stored document. The fixture
 * seeds a church and two profiles and hands the composer a fixed clock, a storage whose uploads
 * the test finishes and a picker whose loads the test answers. Sharing runs asynchronously, so
 * tests wait for isUploading() to end, or for uploads to be recorded, before they look at results.
 * The written post is then read back under lastPostId(). An upload stays open until finish() is
 * called, unless finishAtOnce was set before it arrived.
 */
#include "../../services/ServiceTestSupport.h"
#include "ComposerTestSupport.h"
#include "viewmodels/feed/CreatePostState.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPdfWriter>
#include <QPainter>
#include <QTemporaryDir>

using namespace service_test;
using composer_test::StepMediaPicker;
using composer_test::StepStorage;
using testing_support::waitUntil;

namespace {

// The composer's clock stands still at this moment, so createdAt and the expiry limits can be
// compared exactly.
const QDateTime kNow(QDate(2026, 3, 6), QTime(12, 0), Qt::UTC);

// Builds a real PDF in memory, so that the page count has something to parse. The writer begins
// with its first page already open, hence newPage() only from the second one on: three pages take
// two calls.
QByteArray pdfBytes(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Seite %1").arg(i + 1));
    }
    // Ending the painter completes the PDF; bytes returned before that would be a truncated
    // document.
    painter.end();
    return bytes;
}

// The option ids are fixed, so a poll read back from a stored post compares equal to a fresh call
// of this function.
FeedPollDTO samplePoll()
{
    FeedPollDTO poll;
    poll.question = "Wann grillen wir?";
    poll.options = {{"A", "Samstag", {}}, {"B", "Sonntag", {}}};
    return poll;
}

class CreatePostStateTest : public ServiceTest {
protected:
    // Profile "a" is the author and holds the posting right explicitly. "b" has no entry for it
    // and serves as the second client that reads a post back.
    void SetUp() override
    {
        put("churches/c1", {{"name", "Gemeinde am See"}});
        put("profiles/a", profileDoc("Johanna Weber", {{"churchId", "c1"},
                                                       {"customPermissions", docdb::Map{{"canPostNews", true}}}}));
        put("profiles/b", profileDoc("Ben", {{"churchId", "c1"}}));
    }

    // Builds a composer for the given user. The context points at the fixture's storage service
    // and picker, so the composer must not outlive the fixture. The account keeps "c1" as its last
    // value even when churchId differs, which lets a test leave only the composer's own church
    // empty.
    std::unique_ptr<CreatePostState> composer(const QString& uid = "a", const QString& churchId = "c1",
                                              std::optional<QString> displayName = QStringLiteral("Johanna Weber"))
    {
        DatabaseService& service = client(uid);
        CreatePostContext context;
        context.service = &service;
        context.storage = &storageService;
        context.account = [uid, displayName] { return ComposerAccount{uid, displayName, "c1"}; };
        context.clock = [] { return kNow; };
        context.mediaPicker = &picker;
        return std::make_unique<CreatePostState>(churchId, uid, context);
    }
    // Shares and waits for the end of publishing.
    bool shareAndWait(CreatePostState& state)
    {
        // A true result only means that publishing ended in time, not that it succeeded: a refused
        // save returns true as well, so callers check errorMessage() or the stored post. Uploads
        // have to finish by themselves here, so a test with files sets finishAtOnce first.
        state.share();
        // Large picked files are read through once (their type and poster):
        // a loaded machine takes a while.
        return waitUntil([&] { return !state.isUploading(); }, 30000);
    }
    docdb::Map post(const QString& id) { return fields("posts/" + id); }
    static QList<docdb::Map> attachments(const docdb::Map& post)
    {
        QList<docdb::Map> out;
        for (const auto& value : post.at("attachments").toArray())
            out << value.toMap();
        return out;
    }

    // Declared before storageService, which is constructed from it; members are initialised in the
    // order of declaration.
    std::shared_ptr<StepStorage> backend = std::make_shared<StepStorage>();
    StorageService storageService{backend};
    StepMediaPicker picker;
};

} // namespace

// The rows also fix which rule wins. Before the first snapshot everything is allowed, even with a
// false entry and expired rights. A leader role comes next and overrides the same obstacles. Only
// for other roles do the entry and the two kinds of expiry decide.
TEST(CreatePostRightsTest, PostingRightTable)
{
    using Map = QMap<QString, bool>;
    using Times = QMap<QString, QDateTime>;
    // One minute on either side of the clock. A limit equal to kNow still allows posting, so only
    // a time strictly before now has expired.
    const QDateTime past = kNow.addSecs(-60), future = kNow.addSecs(60);
    struct Case {
        const char* name;
        bool loaded;
        QString role;
        Map permissions;
        std::optional<QDateTime> validUntil;
        Times expirations;
        bool allowed;
    };
    // Roles are compared whole, after trimming and without regard to case: "  ADMIN\n" counts as a
    // leader, "admins" does not. A missing entry allows posting, a false one forbids it, and the
    // expiry of a different right has no effect.
    const Case cases[] = {
        {"before the first snapshot", false, "member", {{"canPostNews", false}}, past, {}, true},
        {"leader role in capitals and blanks", true, "  ADMIN\n", {{"canPostNews", false}}, past, {}, true},
        {"leader role german", true, "Leitung", {}, std::nullopt, {{"canPostNews", past}}, true},
        {"role only beginning with one", true, "admins", {{"canPostNews", false}}, std::nullopt, {}, false},
        {"missing entry allows", true, "member", {}, std::nullopt, {}, true},
        {"entry false", true, "member", {{"canPostNews", false}}, std::nullopt, {}, false},
        {"entry true", true, "member", {{"canPostNews", true}}, future, {{"canPostNews", future}}, true},
        {"all rights expired", true, "member", {{"canPostNews", true}}, past, {}, false},
        {"all rights expire now", true, "member", {{"canPostNews", true}}, kNow, {}, true},
        {"this right expired", true, "member", {{"canPostNews", true}}, std::nullopt, {{"canPostNews", past}}, false},
        {"this right expires now", true, "member", {}, std::nullopt, {{"canPostNews", kNow}}, true},
        {"other right expired", true, "member", {}, std::nullopt, {{"canCreateEvents", past}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CreatePostState::evaluatePostingRight(c.loaded, c.role, c.permissions, c.validUntil, c.expirations,
                                                        kNow),
                  c.allowed)
            << c.name;
}

// Videos and documents stay in their files until they are sent and go to the
// storage from there; photos, re-encoded and small, from memory.
TEST_F(CreatePostStateTest, VideosAndDocumentsAreSentFromTheirFiles)
{
    QTemporaryDir dir;
    // Writes only the leading bytes and then stretches the file to its full size, so large files
    // are quick to make. The head carries the signature of the format: "ftyp" at offset 4 for MP4,
    // "%PDF-" at the start for PDF.
    const auto sparse = [&](const QString& name, qint64 size, const QByteArray& head) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head);
        EXPECT_TRUE(file.resize(size));
        return file.fileName();
    };
    const QString video = sparse("Taufe.mp4", 90LL * 1024 * 1024, "....ftypisom");
    const QString document = sparse("Gemeindebrief.pdf", 40LL * 1024 * 1024, "%PDF-1.4\n");
    auto state = composer();
    state->setPostText("Taufe am Sonntag");
    state->setPickerSelection({"foto", video});
    // The picker is asked for one item at a time: load 1 exists only once load 0 has been
    // answered, so these two lines cannot be swapped.
    picker.answer(0, PickedMediaData{false, "jpeg"});
    // The movie arrives with empty bytes and a file path and size instead, which is what makes the
    // composer send it from its file.
    picker.answer(1, PickedMediaData{true, {}, video, 90LL * 1024 * 1024});
    ASSERT_TRUE(waitUntil([&] { return state->selectedMediaFiles().size() == 2; }));
    // Sizes are in decimal megabytes with a German comma: 90 * 1024 * 1024 is 94,371,840 bytes,
    // shown as 94,4 MB. The document's 41,943,040 bytes become 41,9 MB in the same way.
    EXPECT_EQ(state->selectedMediaFiles()[1].sizeString, "94,4 MB");
    state->processImportedFile({document});
    ASSERT_TRUE(state->currentFile());
    EXPECT_TRUE(state->currentFile()->data.isEmpty());
    EXPECT_EQ(state->currentFile()->mimeType, "application/pdf");
    EXPECT_EQ(state->currentFile()->sizeString, "41,9 MB");

    // Has to be set before sharing, because the fake looks at the flag when an upload arrives.
    backend->finishAtOnce = true;
    ASSERT_TRUE(shareAndWait(*state));
    ASSERT_EQ(backend->puts.size(), 3u);
    // The document is uploaded first, then the media in the order they were picked. Each upload
    // fills either localFile or data, and the other one stays empty.
    EXPECT_EQ(backend->puts[0].localFile, QFileInfo(document).absoluteFilePath());
    EXPECT_TRUE(backend->puts[0].data.isEmpty());
    EXPECT_TRUE(backend->puts[1].localFile.isEmpty());
    EXPECT_EQ(backend->puts[1].data, "jpeg");
    EXPECT_EQ(backend->puts[2].localFile, video);
    EXPECT_EQ(backend->puts[2].contentType, "video/mp4");
    EXPECT_TRUE(backend->puts[2].data.isEmpty());
    const docdb::Map doc = post(state->lastPostId());
    // Photo and video end up in mediaUrls, while the document appears only among the attachments.
    EXPECT_EQ(doc.at("mediaUrls").toArray().size(), 2u);
    EXPECT_EQ(attachments(doc).size(), 1);
}

TEST_F(CreatePostStateTest, LiveProfileDecidesTheRight)
{
    // Stored before the composer exists, yet without effect on it until appear() has brought the
    // first snapshot.
    put("profiles/a", profileDoc("Anna", {{"customPermissions", docdb::Map{{"canPostNews", false}}}}));
    auto state = composer();
    state->setPostText("Hallo");
    // Before the first snapshot everything is open.
    EXPECT_TRUE(state->canShare());
    EXPECT_FALSE(state->showsPermissionBanner());
    // Starts listening to the profile; from here on each change to it reaches the composer without
    // another call.
    state->appear();
    ASSERT_TRUE(waitUntil([&] { return state->profileLoaded(); }));
    EXPECT_FALSE(state->canPostNews());
    EXPECT_TRUE(state->showsPermissionBanner());
    EXPECT_FALSE(state->canShare());
    EXPECT_FALSE(state->canEdit());

    // The administration gives the right back; the composer follows live.
    put("profiles/a", profileDoc("Anna", {{"customPermissions", docdb::Map{{"canPostNews", true}}},
                                          {"permissionExpirations",
                                           docdb::Map{{"canPostNews", docdb::Timestamp::fromDateTime(kNow)}}}}));
    // The expiry stored above equals the composer's clock, and at that very moment the right still
    // holds.
    ASSERT_TRUE(waitUntil([&] { return state->canPostNews(); }));
    EXPECT_TRUE(state->canShare());

    // Now the limit for all rights lies one second in the past, which is enough to take the right
    // away again.
    put("profiles/a", profileDoc("Anna", {{"permissionsValidUntil", docdb::Timestamp::fromDateTime(kNow.addSecs(-1))}}));
    ASSERT_TRUE(waitUntil([&] { return !state->canPostNews(); }));
    state->disappear();
    EXPECT_FALSE(state->isListeningToProfile());
}

// With an empty user id there is no profile to wait for. appear() therefore counts it as loaded at
// once, without a listener, and the right stays open as it does before a first snapshot.
TEST_F(CreatePostStateTest, NoSignedInUserRegistersNothing)
{
    auto state = composer("");
    state->setPostText("Hallo");
    state->appear();
    EXPECT_TRUE(state->profileLoaded());
    EXPECT_FALSE(state->isListeningToProfile());
    EXPECT_TRUE(state->canPostNews());
    EXPECT_TRUE(state->canShare());
}

// Text and subject count only if they hold something besides whitespace, and either one is enough.
TEST_F(CreatePostStateTest, WhatCanBeShared)
{
    auto state = composer();
    EXPECT_FALSE(state->canShare());
    state->setPostText(" \n\t ");
    state->setPostSubject("  \n");
    EXPECT_FALSE(state->canShare());
    state->setPostSubject("Betreff");
    EXPECT_TRUE(state->canShare());
    // Emptied again, so that apart from the blank text only the poll is left to justify sharing.
    state->setPostSubject("");
    state->setCreatedFeedPoll(samplePoll());
    EXPECT_TRUE(state->canShare()); // a poll alone
}

// Covers the substitutes for missing names: a church without a name becomes "Unbekannte Gemeinde",
// and an author without a display name becomes "Admin".
TEST_F(CreatePostStateTest, TextOnlyPostFieldByField)
{
    // Overwrites the seeded church with a document that has no name field.
    put("churches/c1", {{"ort", "kein Name"}});
    auto state = composer("a", "c1", std::nullopt);
    state->setPostText("  Hallo Gemeinde  ");
    state->setPostSubject(" \n ");
    int posted = 0;
    QObject::connect(state.get(), &CreatePostState::posted, [&] { ++posted; });
    ASSERT_TRUE(shareAndWait(*state));
    EXPECT_EQ(posted, 1);
    // Without files the storage is not touched, and the progress still ends at 1.
    EXPECT_TRUE(backend->puts.empty());
    EXPECT_EQ(state->uploadProgress(), 1.0);
    EXPECT_FALSE(state->errorMessage());

    const QString id = state->lastPostId();
    // The id is a UUID in capitals without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    const docdb::Map doc = post(id);
    EXPECT_EQ(text(doc, "id"), id);
    EXPECT_EQ(text(doc, "churchId"), "c1");
    EXPECT_EQ(text(doc, "churchName"), "Unbekannte Gemeinde");
    EXPECT_EQ(text(doc, "authorId"), "a");
    EXPECT_EQ(text(doc, "authorName"), "Admin");
    // The content is stored exactly as typed, outer blanks included. The subject is trimmed
    // instead, and one that was only whitespace is left out below.
    EXPECT_EQ(text(doc, "content"), "  Hallo Gemeinde  ");
    EXPECT_TRUE(doc.at("mediaUrls").toArray().empty());
    EXPECT_TRUE(doc.at("attachmentUrls").toArray().empty());
    EXPECT_TRUE(doc.at("attachments").toArray().empty());
    EXPECT_TRUE(doc.at("reactions").toMap().empty());
    EXPECT_EQ(doc.at("createdAt").toTimestamp(), docdb::Timestamp::fromDateTime(kNow));
    // Optional fields without a value are missing from the document, not stored as empty strings;
    // the arrays and the reactions above are written even when empty.
    EXPECT_FALSE(doc.count("subject"));
    EXPECT_FALSE(doc.count("taggedChannelId"));
    EXPECT_FALSE(doc.count("taggedChannelName"));
}

TEST_F(CreatePostStateTest, SubjectTrimmedAndChannelWithoutId)
{
    auto state = composer();
    state->setPostSubject("\n  Sommerfest am Sonntag \t");
    // This channel has a name but no id, so only its name is written to the post.
    Channel channel;
    channel.name = "Jugend";
    state->setSelectedChannel(channel);
    ASSERT_TRUE(shareAndWait(*state));
    const docdb::Map doc = post(state->lastPostId());
    EXPECT_EQ(text(doc, "subject"), "Sommerfest am Sonntag");
    EXPECT_EQ(text(doc, "churchName"), "Gemeinde am See");
    EXPECT_EQ(text(doc, "authorName"), "Johanna Weber");
    EXPECT_EQ(text(doc, "taggedChannelName"), "Jugend");
    EXPECT_FALSE(doc.count("taggedChannelId"));
    // A subject alone is enough to share; the content is then stored as an empty string, not left
    // out.
    EXPECT_EQ(text(doc, "content"), "");

    // The same channel with an id, in a new composer, now writes taggedChannelId too.
    channel.id = "k1";
    auto second = composer();
    second->setPostText("x");
    second->setSelectedChannel(channel);
    ASSERT_TRUE(shareAndWait(*second));
    EXPECT_EQ(text(post(second->lastPostId()), "taggedChannelId"), "k1");
}

TEST_F(CreatePostStateTest, DocumentThenPollAndPdfRecognition)
{
    struct Case {
        const char* name;
        SelectedFileItem file;
        std::optional<QString> type;
        std::optional<QString> pages;
        QString contentType;
    };
    // Either the ending, in any case, or the MIME type marks a file as a PDF. The page count comes
    // from the bytes, so "kein pdf" gets the type but no pages. The upload keeps the given MIME
    // type even where the ending says PDF; only an empty one is replaced by
    // application/octet-stream.
    const Case cases[] = {
        {"pdf by name in capitals", {pdfBytes(3), "Plan/Woche\x01.PDF", "application/octet-stream", "12 KB"}, "pdf", "3",
         "application/octet-stream"},
        {"pdf by type, bytes no pdf", {"kein pdf", "brief", "application/pdf", "8 Byte"}, "pdf", std::nullopt,
         "application/pdf"},
        {"text document", {"Hallo", "liste.txt", "text/plain", "5 Byte"}, std::nullopt, std::nullopt, "text/plain"},
        {"empty type", {"Hallo", "daten", "", "5 Byte"}, std::nullopt, std::nullopt, "application/octet-stream"},
    };
    backend->finishAtOnce = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage belongs to the fixture and keeps its records across composers, so index 0 is
        // this case's upload only after clearing.
        backend->puts.clear();
        auto state = composer();
        state->setCreatedFeedPoll(samplePoll());
        state->attachDocument(c.file);
        ASSERT_TRUE(shareAndWait(*state));
        ASSERT_EQ(backend->puts.size(), 1u);
        const QString id = state->lastPostId();
        EXPECT_EQ(backend->puts[0].path,
                  "churches/c1/feed_files/" + id + "_" + CreatePostState::storageSafeName(c.file.name));
        EXPECT_EQ(backend->puts[0].contentType, c.contentType);
        const QList<docdb::Map> entries = attachments(post(id));
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(text(entries[0], "url"), "https://files.test/" + backend->puts[0].path);
        // Readers see the original name, slash and control character included; only the storage
        // path uses the cleaned one.
        EXPECT_EQ(text(entries[0], "name"), c.file.name);
        EXPECT_EQ(text(entries[0], "size"), c.file.sizeString);
        EXPECT_EQ(text(entries[0], "type"), c.type);
        EXPECT_EQ(text(entries[0], "pages"), c.pages);
        // url, name and size are present in each case, type and pages only when known: five fields
        // for the real PDF, four for the one without readable bytes, three for the others.
        EXPECT_EQ(entries[0].size(), size_t(3 + (c.type ? 1 : 0) + (c.pages ? 1 : 0)));
        EXPECT_EQ(text(entries[1], "type"), "poll");
        // The poll follows the document as an entry of its own and travels as JSON text, which has
        // to read back equal to the poll that was set.
        EXPECT_EQ(FeedPollDTO::fromJson(text(entries[1], "json")->toUtf8()), samplePoll());
    }
    // Slash, backslash and control characters each become one underscore, so the two control
    // characters in a row give two.
    EXPECT_EQ(CreatePostState::storageSafeName("a/b\\c\x01\td.pdf"), "a_b_c__d.pdf");
}

TEST_F(CreatePostStateTest, MediaProgressPathsAndOrder)
{
    auto state = composer();
    state->setPickerSelection({"p0", "p1", "p2", "p3"});
    // Each answer makes the composer request the next item, so answering the latest load four
    // times walks through p0 to p3. Only p1 is a movie, which gives it the .mp4 path below.
    picker.answerLast(false);
    picker.answerLast(true);
    picker.answerLast(false);
    picker.answerLast(false);
    ASSERT_EQ(state->selectedMediaFiles().size(), 4);
    state->share();
    // All four uploads are open together; none waits for another to finish.
    ASSERT_TRUE(waitUntil([&] { return backend->puts.size() == 4; }));
    const QString id = state->lastPostId();
    const QString folder = "churches/c1/feed_files/" + id;
    EXPECT_EQ(backend->puts[0].path, folder + "_media_0.jpg");
    EXPECT_EQ(backend->puts[0].contentType, "image/jpeg");
    EXPECT_EQ(backend->puts[1].path, folder + "_media_1.mp4");
    EXPECT_EQ(backend->puts[1].contentType, "video/mp4");
    EXPECT_EQ(backend->puts[2].path, folder + "_media_2.jpg");

    backend->report(1, 50, 100);
    backend->report(0, 100, 100);
    // Half of one file and all of another, out of four: (0.5 + 1 + 0 + 0) / 4 = 0.375. The reports
    // come in for file 1 before file 0, which makes no difference.
    ASSERT_TRUE(waitUntil([&] { return qAbs(state->uploadProgress() - 0.375) < 1e-9; }));

    // Finished out of order; the URLs keep the picked order.
    for (size_t i : {3u, 1u, 0u, 2u})
        backend->finish(i, true);
    ASSERT_TRUE(waitUntil([&] { return !state->isUploading(); }));
    const docdb::Map doc = post(id);
    const QStringList urls = doc.at("mediaUrls").asStringList().value_or(QStringList{});
    ASSERT_EQ(urls.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(urls[i], "https://files.test/" + backend->puts[size_t(i)].path);

    // A second client reads the post back complete.
    DatabaseService& reader = client("b");
    QList<Post> posts;
    bool done = false;
    reader.fetchPosts("c1", [&](const QList<Post>& list, const std::optional<AppError>&) {
        posts = list;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].id, id);
    EXPECT_EQ(posts[0].mediaUrls, urls);
    EXPECT_EQ(posts[0].authorId, "a");
    // Only media were sent, so the list of attachments may be absent or empty.
    EXPECT_TRUE(!posts[0].attachments || posts[0].attachments->isEmpty());
}

TEST_F(CreatePostStateTest, FailuresKeepTheFormAndWriteNothing)
{
    struct Case {
        const char* name;
        bool withDocument;
        QString expected;
    };
    const Case cases[] = {
        {"document", true, "Dokument-Upload fehlgeschlagen: kaputt"},
        {"media, the last error kept", false, "Upload fehlgeschlagen: zuletzt"},
    };
    // Both cases start with the same text and three photos; they differ in the document and in the
    // upload that fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->puts.clear();
        auto state = composer();
        state->setPostText("Hallo");
        state->setPickerSelection({"p0", "p1", "p2"});
        for (int i = 0; i < 3; ++i)
            picker.answerLast(false);
        if (c.withDocument) {
            QTemporaryDir dir;
            QFile file(dir.filePath("plan.txt"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
            // QFile buffers its writes; closing puts the byte on disk before the composer looks at
            // the file.
            file.close();
            state->processImportedFile({file.fileName()});
        }
        state->share();
        EXPECT_TRUE(state->isUploading());
        // Inputs are frozen while the share runs.
        state->setPostText("geändert");
        state->removeAllMedia();
        EXPECT_EQ(state->postText(), "Hallo");
        EXPECT_EQ(state->selectedMediaFiles().size(), 3);
        ASSERT_TRUE(waitUntil([&] { return !backend->puts.empty(); }));
        if (c.withDocument) {
            ASSERT_EQ(backend->puts.size(), 1u); // no media before the document
            // A failed document ends the share by itself; the wait below succeeds without any
            // media upload being finished.
            backend->finish(0, false);
        } else {
            ASSERT_EQ(backend->puts.size(), 3u);
            // One failure does not end the share while other uploads are open: after 0 failed and
            // 2 succeeded it still runs, and only the answer for 1 completes it. The later message
            // then replaces "zuerst".
            backend->finish(0, false, "zuerst");
            backend->finish(2, true);
            EXPECT_TRUE(state->isUploading());
            backend->finish(1, false, "zuletzt");
        }
        ASSERT_TRUE(waitUntil([&] { return !state->isUploading(); }));
        EXPECT_EQ(state->errorMessage(), c.expected);
        // The post is written only after its uploads have succeeded, so the id that was already
        // assigned has no document.
        EXPECT_FALSE(exists("posts/" + state->lastPostId()));
        EXPECT_EQ(state->postText(), "Hallo");
        EXPECT_EQ(state->selectedMediaFiles().size(), 3);
    }
}

TEST_F(CreatePostStateTest, SaveFailureThenRetryWithNewId)
{
    // Refuses writes below posts/ while the flag is set and lets others through, so the profile
    // and church stay writable.
    struct RefusePosts : docdb::Rules {
        bool refuse = true;
        std::optional<docdb::Error> checkWrite(const QString&, const QString& path, const std::optional<docdb::Map>&,
                                               const std::optional<docdb::Map>&) override
        {
            if (refuse && path.startsWith("posts/"))
                return docdb::Error{docdb::Error::Code::PermissionDenied, "verboten"};
            return std::nullopt;
        }
    };
    // The test keeps its own pointer to the rules the engine uses, so it can lift the refusal
    // later by changing the flag.
    auto rules = std::make_shared<RefusePosts>();
    m_engine->setRules(rules);
    auto state = composer();
    state->setPostText("Hallo");
    ASSERT_TRUE(shareAndWait(*state));
    ASSERT_TRUE(state->errorMessage());
    // Only the beginning is fixed, as the rest of the message is not part of this check.
    EXPECT_TRUE(state->errorMessage()->startsWith("Fehler beim Speichern: ")) << state->errorMessage()->toStdString();
    const QString first = state->lastPostId();
    EXPECT_FALSE(exists("posts/" + first));

    rules->refuse = false;
    int posted = 0;
    // Connected after the failed attempt, so the counter covers the retry alone.
    QObject::connect(state.get(), &CreatePostState::posted, [&] { ++posted; });
    ASSERT_TRUE(shareAndWait(*state));
    EXPECT_FALSE(state->errorMessage());
    // The retry shares the form that was kept, but under a fresh id.
    EXPECT_NE(state->lastPostId(), first);
    EXPECT_TRUE(exists("posts/" + state->lastPostId()));
    EXPECT_EQ(posted, 1);
}

TEST_F(CreatePostStateTest, NoCongregationRefusesTheShare)
{
    auto state = composer("a", "");
    state->setPostText("Hallo");
    state->share();
    // The refusal happens inside share() itself: the composer never enters the uploading state,
    // and the message is there at once.
    EXPECT_FALSE(state->isUploading());
    EXPECT_EQ(state->errorMessage(), "Keine Gemeinde-Information verfügbar.");
    // Lets queued work run first, so that a late upload or write would show up in the checks
    // below.
    testing_support::drainEvents();
    EXPECT_TRUE(backend->puts.empty());
    EXPECT_TRUE(collection("posts").empty());
}

TEST_F(CreatePostStateTest, ClosedComposerGetsNoCompletion)
{
    auto state = composer();
    state->setPickerSelection({"p0"});
    picker.answerLast(false);
    state->share();
    ASSERT_TRUE(waitUntil([&] { return backend->puts.size() == 1; }));
    // Closes the composer while its upload is open. The storage still holds the callbacks, and
    // calling them now must neither reach the destroyed object nor write the post.
    state.reset();
    backend->report(0, 1, 2);
    backend->finish(0, true);
    testing_support::drainEvents();
    EXPECT_TRUE(collection("posts").empty());
}

TEST_F(CreatePostStateTest, PickerSelectionNewestWins)
{
    auto state = composer();
    state->setPickerSelection({"alt0", "alt1"});
    // Only the first item is requested; "alt1" would follow once "alt0" is answered.
    ASSERT_EQ(picker.loads.size(), 1u);
    // A new choice while the first is still loading.
    state->setPickerSelection({"neu0", "neu1", "neu2"});
    picker.answer(0, PickedMediaData{false, "alt"}); // stale: dropped
    // Load 0 belongs to "alt0" and load 1 to "neu0". The count staying at two shows that the stale
    // answer did not continue the old selection with "alt1".
    EXPECT_EQ(picker.loads.size(), 2u);
    // From here the answers go to neu0, neu1 and neu2 in turn, each one triggering the next load.
    picker.answerLast(true);
    picker.answer(picker.loads.size() - 1, std::nullopt); // neither movie nor picture: left out
    picker.answerLast(false);
    ASSERT_FALSE(state->isProcessingMedia());
    const auto& media = state->selectedMediaFiles();
    ASSERT_EQ(media.size(), 2);
    EXPECT_EQ(media[0].name, "video.mp4");
    EXPECT_EQ(media[0].mimeType, "video/mp4");
    // Movies carry a size text, photos do not.
    EXPECT_FALSE(media[0].sizeString.isEmpty());
    EXPECT_EQ(media[1].mimeType, "image/jpeg");
    EXPECT_TRUE(media[1].sizeString.isEmpty());
    EXPECT_TRUE(QRegularExpression("^image_[0-9A-F]{6}\\.jpg$").match(media[1].name).hasMatch()) << media[1].name.toStdString();
    EXPECT_NE(CreatePostState::newPhotoName(), CreatePostState::newPhotoName());

    // Removing a tile removes its selection entry and rebuilds from the rest.
    state->removeMedia(0);
    EXPECT_EQ(state->selectedPickerItems(), (QStringList{"neu1", "neu2"}));
    // "neu1" gave no tile but stayed in the selection, so the rebuild asks for it again before
    // "neu2".
    picker.answer(picker.loads.size() - 1, std::nullopt);
    picker.answerLast(false);
    EXPECT_EQ(state->selectedMediaFiles().size(), 1);

    state->removeAllMedia();
    EXPECT_TRUE(state->selectedMediaFiles().isEmpty());
    EXPECT_TRUE(state->selectedPickerItems().isEmpty());
    const size_t before = picker.loads.size();
    state->setPickerSelection({"a", "b", "c", "d", "e", "f"});
    // The selection is cut to five items, and again a single load starts.
    EXPECT_EQ(state->selectedPickerItems().size(), 5);
    EXPECT_EQ(picker.loads.size(), before + 1);
}

TEST_F(CreatePostStateTest, ImportedDocument)
{
    auto state = composer();
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its bytes are on disk before the composer
    // reads the path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    };
    state->processImportedFile({write("Gemeindebrief.PDF", pdfBytes(1))});
    ASSERT_TRUE(state->currentFile());
    EXPECT_EQ(state->currentFile()->name, "Gemeindebrief.PDF");
    EXPECT_EQ(state->currentFile()->mimeType, "application/pdf");
    EXPECT_FALSE(state->currentFile()->sizeString.isEmpty());

    // A second document replaces the first; an unreadable one changes nothing.
    state->processImportedFile({write("liste.zzqx", "abc")});
    EXPECT_EQ(state->currentFile()->name, "liste.zzqx");
    // The ending is unknown, so the general type is used although the content is plain text.
    EXPECT_EQ(state->currentFile()->mimeType, "application/octet-stream");
    EXPECT_EQ(state->currentFile()->sizeString, "3 Byte");
    state->processImportedFile({dir.filePath("fehlt.pdf")});
    EXPECT_EQ(state->currentFile()->name, "liste.zzqx");
    EXPECT_FALSE(state->errorMessage());

    // An error handed in without a file is shown word for word, and the document chosen earlier
    // remains until it is removed below.
    state->processImportedFile({}, QStringLiteral("Zugriff verweigert"));
    EXPECT_EQ(state->errorMessage(), "Zugriff verweigert");
    state->removeDocument();
    EXPECT_FALSE(state->currentFile());
}
