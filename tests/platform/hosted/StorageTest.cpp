/*
 * Runs the storage client against a host on a fresh data folder: uploads from memory and from
 * files, download addresses fetched over HTTP, deletion by address, and refusals. The client
 * answers through callbacks, which the fixture's helpers turn into blocking calls that return the
 * value and the error together. Where an upload is refused for its size or the quota, the host's
 * own storage engine is asked whether anything was kept. The quota test calls that engine
 * directly, since there it sets the congregation and the quota itself.
 */
#include "HostedTestSupport.h"

#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/storage/StorageClient.h"
#include "platform/storage/StorageRules.h"

#include "HeapInUse.h"

#include <QFile>

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace storage;
using hosted_test::waitFor;
using Code = StorageError::Code;

namespace {

using PutResult = std::pair<std::optional<StorageMetadata>, std::optional<StorageError>>;
using UrlResult = std::pair<QUrl, std::optional<StorageError>>;

// The client is a single instance shared by the whole process; each test brings its own host
// through `fixture`. The helpers wait inside waitFor, which throws if the callback does not come
// in time, so a lost completion fails the test instead of hanging it.
class StorageTest : public ::testing::Test {
protected:
    StorageClient& client() { return StorageClient::instance(); }

    PutResult upload(const QString& path, const QByteArray& data, UploadTask** task = nullptr)
    {
        return waitFor<PutResult>([&](auto done) {
            auto* t = client().reference().child(path).putData(
                data, QStringLiteral("image/jpeg"),
                [done](const std::optional<StorageMetadata>& m, const std::optional<StorageError>& e) { done({m, e}); });
            if (task)
                *task = t;
        });
    }
    UrlResult downloadUrl(const QString& path)
    {
        return waitFor<UrlResult>([&](auto done) {
            client().reference().child(path).downloadURL(
                [done](const QUrl& url, const std::optional<StorageError>& e) { done({url, e}); });
        });
    }
    std::optional<StorageError> deleteByUrl(const QUrl& url)
    {
        // `done` can be passed straight on because a deletion reports nothing but an optional
        // error; empty means deleted.
        return waitFor<std::optional<StorageError>>([&](auto done) { client().deleteObject(url, done); });
    }

    hosted_test::HostFixture fixture;
};

TEST_F(StorageTest, UploadReportsProgressAndCompletesExactlyOnce)
{
    // 1 MiB + 17 = 1048593 bytes is an odd number, so no even chunk size divides it and the last
    // report has to account for a partial chunk.
    const QByteArray data(1024 * 1024 + 17, 'x');
    std::vector<std::pair<qint64, qint64>> progress;
    int completions = 0;
    size_t progressAtCompletion = 0;
    std::optional<StorageMetadata> stored;
    // Called without the blocking helper, because the observer must be attached to the returned
    // task before the test starts waiting.
    auto* task = client().reference().child(QStringLiteral("chats/g1/bild.jpg")).putData(
        data, QStringLiteral("image/jpeg"), [&](const std::optional<StorageMetadata>& m, const std::optional<StorageError>&) {
            ++completions;
            progressAtCompletion = progress.size();
            stored = m;
        });
    task->observeProgress([&](qint64 completed, qint64 total) { progress.emplace_back(completed, total); });
    ASSERT_TRUE(testing_support::waitUntil([&] { return completions > 0; }));
    // Gives a second completion or a late progress report the chance to run; without it the two
    // counts below would prove little.
    testing_support::drainEvents();

    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size, data.size());
    EXPECT_EQ(stored->contentType, QStringLiteral("image/jpeg"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progressAtCompletion, progress.size()); // nothing after the completion
    EXPECT_EQ(progress.back(), std::make_pair(qint64(data.size()), qint64(data.size())));
    // Strictly increasing, so a repeated report of the same count fails too. Starting at 1 keeps
    // `i - 1` within the vector.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1].first, progress[i].first);

    // Without an observer the upload completes just the same.
    EXPECT_TRUE(upload(QStringLiteral("avatars/leer.jpg"), QByteArray()).first);
}

TEST_F(StorageTest, DownloadUrlHasTheHostedFormAndServesTheBytes)
{
    const QByteArray data("JPEG-Daten");
    ASSERT_TRUE(upload(QStringLiteral("shared_files/g1/Ordner/Plan 2026.jpg"), data).first);
    const auto [url, error] = downloadUrl(QStringLiteral("shared_files/g1/Ordner/Plan 2026.jpg"));
    ASSERT_FALSE(error);
    // The slashes of the object's path appear as %2F, which makes the whole path one component of
    // the address. The port is left open.
    static const QRegularExpression form(QStringLiteral(
        "^http://127\\.0\\.0\\.1:\\d+/v0/b/brisvaner\\.local/o/shared_files%2Fg1%2FOrdner%2FPlan%202026\\.jpg"
        "\\?alt=media&token=[0-9a-f-]{36}$"));
    // The fully encoded form is needed here, as the default one would show %20 as a space and miss
    // the pattern.
    EXPECT_TRUE(form.match(url.toString(QUrl::FullyEncoded)).hasMatch()) << url.toString().toStdString();
    // The name a screen derives: the last path component, decoded, after the last "/".
    EXPECT_EQ(QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).section(u'/', -1).toLatin1()).section(u'/', -1),
              QStringLiteral("Plan 2026.jpg"));

    EXPECT_EQ(hosted_test::httpGet(url), std::make_pair(200, data));
    QUrl wrongToken = url;
    wrongToken.setQuery(QStringLiteral("alt=media&token=00000000-0000-0000-0000-000000000000"));
    // A wrong token gets the same 404 as a deleted object, so the answer does not tell whether the
    // file exists.
    EXPECT_EQ(hosted_test::httpGet(wrongToken).first, 404);
}

TEST_F(StorageTest, DeleteByUrlAndForeignUrls)
{
    ASSERT_TRUE(upload(QStringLiteral("events/e1.jpg"), "bild").first);
    const QUrl url = downloadUrl(QStringLiteral("events/e1.jpg")).first;

    // In turn: the right bucket on another host, the right host with another bucket, text that is
    // no address, and an empty address.
    const QUrl foreign[] = {
        QUrl(QStringLiteral("https://example.org/v0/b/brisvaner.local/o/events%2Fe1.jpg?alt=media&token=x")),
        QUrl(url.toString().replace(QStringLiteral("/b/brisvaner.local/"), QStringLiteral("/b/fremd/"))),
        QUrl(QStringLiteral("kein url")),
        QUrl(),
    };
    for (const auto& other : foreign) {
        const auto error = deleteByUrl(other);
        ASSERT_TRUE(error) << other.toString().toStdString();
        EXPECT_EQ(error->code, Code::InvalidArgument);
    }

    // Succeeds only if the object is still there, which also shows that none of the foreign
    // addresses removed it.
    EXPECT_FALSE(deleteByUrl(url));
    EXPECT_EQ(hosted_test::httpGet(url).first, 404);
    EXPECT_EQ(downloadUrl(QStringLiteral("events/e1.jpg")).second->code, Code::ObjectNotFound);
    EXPECT_EQ(deleteByUrl(url)->code, Code::ObjectNotFound);
}

TEST_F(StorageTest, RefusesBadPathsAndOfflineUploads)
{
    for (const QString& path : {QStringLiteral("a/../b"), QStringLiteral("a/./b"), QStringLiteral("x\\y"),
                               QStringLiteral("a\nb"), QString(QChar(u'a')).repeated(1100)}) {
        const auto [stored, error] = upload(path, "x");
        EXPECT_FALSE(stored);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, Code::InvalidArgument);
    }
    EXPECT_EQ(upload(QString(), "x").second->code, Code::InvalidArgument);

    // The path that follows is valid, so the changed error code comes from the switched-off
    // network and not from the path check.
    client().setNetworkEnabled(false);
    EXPECT_EQ(upload(QStringLiteral("avatars/u1.jpg"), "x").second->code, Code::RetryLimitExceeded);
}

// A sparse file of `size` bytes (no disk space taken) with marks at both ends.
QString bigFile(const QString& path, qint64 size)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("anfang");
    // Growing the file first lets the last four bytes be overwritten in place, so it ends at
    // exactly `size`. The two marks take 6 + 4 bytes, so a size below 10 would make them overlap.
    EXPECT_TRUE(file.resize(size));
    file.seek(size - 4);
    file.write("ende");
    return path;
}

// A picked video of 250 MiB goes into the storage straight from its file:
// while it is stored the upload holds a few chunks of it in memory, never
// the file; a file larger than an object may be is refused before it is read.
TEST_F(StorageTest, LocalFilesAreStoredAChunkAtATime)
{
    // The largest object there may be: exactly the limit.
    constexpr qint64 size = kMaxUploadBytes;
    const QString source = bigFile(fixture.dir.filePath(QStringLiteral("Gottesdienst.mp4")), size);
    // Measured after the source file has been made, so that only the upload's own memory counts.
    // The peak is known just at the moments `sample` runs: at each progress report and at the
    // completion.
    const qint64 before = testing_support::heapBytesInUse();
    qint64 peak = before;
    const auto sample = [&] { peak = std::max(peak, testing_support::heapBytesInUse()); };
    PutResult result;
    bool done = false;
    int reports = 0;
    UploadTask* task = client().reference().child(QStringLiteral("chats/g1/video.mp4")).putFile(
        source, QStringLiteral("video/mp4"), [&](const std::optional<StorageMetadata>& m, const std::optional<StorageError>& e) {
            sample();
            result = {m, e};
            done = true;
        });
    task->observeProgress([&](qint64, qint64 total) {
        EXPECT_EQ(total, size);
        ++reports;
        sample();
    });
    // A longer limit than in the small uploads, as the largest permitted object has to pass
    // through.
    ASSERT_TRUE(testing_support::waitUntil([&] { return done; }, 60'000));
    // The streamed message is evaluated only when the assertion fails, that is, when there is an
    // error to dereference.
    ASSERT_FALSE(result.second) << result.second->message.toStdString();
    ASSERT_TRUE(result.first);
    EXPECT_EQ(result.first->size, size);
    EXPECT_EQ(result.first->contentType, QStringLiteral("video/mp4"));
    EXPECT_GT(reports, 1);
    // Far below the size of the object, so an upload that loaded the whole file would exceed it;
    // the several reports checked before show that it went in pieces.
    EXPECT_LT(peak - before, 16LL * 1024 * 1024) << "bytes held while uploading: " << peak - before;

    // The stored object is the whole file, both ends included; the picked file stays.
    StorageMetadata metadata;
    // Fetched from the host's engine by path and token, so the comparison uses the stored bytes
    // and not what the client reported.
    const auto stored = fixture.host().files()->fileForDownload(QStringLiteral("chats/g1/video.mp4"),
                                                                result.first->downloadToken, &metadata);
    ASSERT_TRUE(stored);
    QFile copy(*stored);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.size(), size);
    EXPECT_EQ(copy.read(6), "anfang");
    copy.seek(size - 4);
    EXPECT_EQ(copy.read(4), "ende");
    EXPECT_TRUE(QFile::exists(source));

    // One byte past the largest object: refused with the limit named, without a byte stored.
    QFile::remove(source);
    // With the accepted upload above, this pins the limit from both sides: `kMaxUploadBytes`
    // passes, one byte more does not.
    const QString tooBig = bigFile(fixture.dir.filePath(QStringLiteral("zu gross.mp4")), kMaxUploadBytes + 1);
    const auto refused = waitFor<PutResult>([&](auto finish) {
        client().reference().child(QStringLiteral("chats/g1/gross.mp4")).putFile(
            tooBig, QStringLiteral("video/mp4"),
            [finish](const std::optional<StorageMetadata>& m, const std::optional<StorageError>& e) { finish({m, e}); });
    });
    EXPECT_FALSE(refused.first);
    ASSERT_TRUE(refused.second);
    EXPECT_EQ(refused.second->code, Code::QuotaExceeded);
    EXPECT_EQ(refused.second->message, QStringLiteral("Die Datei ist zu groß. Erlaubt sind höchstens 100 MiB."));
    EXPECT_FALSE(fixture.host().files()->metadata(QStringLiteral("chats/g1/gross.mp4")));

    // A file that is gone fails in the completion.
    const auto missing = waitFor<PutResult>([&](auto finish) {
        client().reference().child(QStringLiteral("chats/g1/fort.mp4")).putFile(
            fixture.dir.filePath(QStringLiteral("fort.mp4")), QStringLiteral("video/mp4"),
            [finish](const std::optional<StorageMetadata>& m, const std::optional<StorageError>& e) { finish({m, e}); });
    });
    EXPECT_FALSE(missing.first);
    ASSERT_TRUE(missing.second);
}

} // namespace

// A congregation's documents count beside its files in its quota: an
// upload that would take both past it is refused and stores nothing,
// another congregation still uploads, and deleting documents frees space.
TEST_F(StorageTest, DocumentsCountBesideFilesInTheCongregationsQuota)
{
    auto& host = fixture.host();
    docdb::Mutation chat;
    chat.path = QStringLiteral("groups/g1");
    chat.fields = {{"churchId", "c1"}, {"name", QString(4000, QLatin1Char('n'))}};
    ASSERT_FALSE(host.documents()->applyCommitAndWait({chat}).error);
    // The size is taken from the engine instead of being assumed, because a document counts for
    // more than the 4000 characters of its name.
    const qint64 documents = host.documents()->churchDocumentBytes(QStringLiteral("c1"));
    ASSERT_GT(documents, 4000);

    // Leaves room for 1000 bytes of files: 900 fit, and 200 more would make 1100. The 2000 bytes
    // for c2 pass under the same figure because c1's documents and files do not count there.
    const qint64 quota = documents + 1000;
    auto upload = [&](const QString& path, const QString& church, qint64 bytes) {
        const StorageEngine::Upload what{path, QStringLiteral("image/jpeg"), QStringLiteral("u1"), church, quota};
        return host.files()->putUpload(what, QByteArray(bytes, 'j'), {}, nullptr);
    };
    EXPECT_FALSE(upload(QStringLiteral("chats/g1/a.jpg"), QStringLiteral("c1"), 900));
    const auto refused = upload(QStringLiteral("chats/g1/b.jpg"), QStringLiteral("c1"), 200);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, Code::QuotaExceeded);
    EXPECT_TRUE(refused->message.startsWith(QStringLiteral("Der Speicherplatz der Gemeinde ist voll")));
    EXPECT_FALSE(host.files()->metadata(QStringLiteral("chats/g1/b.jpg")));
    EXPECT_FALSE(upload(QStringLiteral("chats/g2/c.jpg"), QStringLiteral("c2"), 2000));

    // The same mutation is used again with another kind, so it deletes the very document it
    // created.
    chat.kind = docdb::Mutation::Kind::Delete;
    ASSERT_FALSE(host.documents()->applyCommitAndWait({chat}).error);
    EXPECT_EQ(host.documents()->churchDocumentBytes(QStringLiteral("c1")), 0);
    // The upload refused before now fits: the files come to 900 + 200 = 1100 bytes, while the
    // quota is still more than 5000.
    EXPECT_FALSE(upload(QStringLiteral("chats/g1/b.jpg"), QStringLiteral("c1"), 200));
}

// A chat's picture names its chat; a direct chat's id holds '_' itself, so a
// chat made with the id "direct" never owns (or sweeps) a direct chat's picture.
TEST(ChatPicturePath, NamesExactlyOneChat)
{
    // Normally the chat is what stands before the first '_'. After "direct" two non-empty parts
    // and a further '_' are required: "direct_anna_bert_" yields "direct_anna_bert", but without
    // the last '_' the result is empty. "direct_x.jpg" yields nothing rather than "direct", and an
    // empty id, as in "_bild.jpg", names no chat.
    const struct {
        const char* name;
        const char* chat;
    } rows[] = {{"g1_bild.jpg", "g1"},
                {"direct_anna_bert_bild.jpg", "direct_anna_bert"},
                {"direct_anna_bert_", "direct_anna_bert"},
                {"direct_anna_bert", ""},
                {"direct_anna", ""},
                {"direct__bert_x.jpg", ""},
                {"direct_anna__x.jpg", ""},
                {"direct_x.jpg", ""},
                {"_bild.jpg", ""},
                {"bild.jpg", ""}};
    for (const auto& row : rows)
        EXPECT_EQ(storage::chatOfPicture(QString::fromLatin1(row.name)), QString::fromLatin1(row.chat)) << row.name;
}
