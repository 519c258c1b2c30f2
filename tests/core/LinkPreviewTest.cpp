/*
 * Tests the path from a web address to a link preview: a bounded download, the reading of title,
 * text and image from the page, and a file cache with a memory layer. The fetch tests share a
 * fixture whose loopback server gives fixed answers by path and leaves /slow open. Its two helpers
 * wait for the callback and check that it came exactly once, so the tests can treat a fetch as a
 * plain call with a result.
 */
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include "core/utilities/BoundedFetch.h"
#include "core/utilities/LinkPreview.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;
using testing_support::waitUntil;

// Each line carries a trap: a plain title competes with og:title, one attribute uses single
// quotes, the dash is a numeric entity, the description holds escaped tags, and the image address
// is relative.
const QByteArray kPage = R"(<html><head><meta charset="utf-8"><title>Fallback &amp; Titel</title>
<meta property="og:title" content="Gemeindefest &#8211; Einladung">
<meta property="og:site_name" content='Gemeinde'>
<meta name="description" content="Spiele &lt;b&gt;und&lt;/b&gt; Kuchen">
<meta property="og:image" content="/bild.jpg">
</head><body>Hallo</body></html>)";

LinkMetadata demo(const QUrl& url)
{
    LinkMetadata metadata;
    metadata.url = url;
    metadata.title = QStringLiteral("Titel");
    metadata.summary = QStringLiteral("Text");
    return metadata;
}

TEST(LinkMetadata, ReadsOpenGraphAsPlainText)
{
    const QUrl url(QStringLiteral("https://gemeinde.example/fest"));
    const LinkMetadata metadata = LinkMetadata::fromPage(url, kPage, QStringLiteral("text/html"));
    EXPECT_EQ(metadata.title, QStringLiteral("Gemeindefest – Einladung"));
    EXPECT_EQ(metadata.siteName, QStringLiteral("Gemeinde"));
    // The entities are decoded once, to visible angle brackets. The result is text and must be
    // escaped again before it is shown as HTML.
    EXPECT_EQ(metadata.summary, QStringLiteral("Spiele <b>und</b> Kuchen"));
    // "/bild.jpg" is resolved against the page address, which drops "/fest".
    EXPECT_EQ(metadata.imageUrl, QUrl(QStringLiteral("https://gemeinde.example/bild.jpg")));
    EXPECT_EQ(LinkMetadata::fromJson(metadata.toJson()), metadata);

    // The bytes fc and df are ü and ß in ISO-8859-1 and are not valid UTF-8 here, so the title
    // comes out right only if the charset in the content type is used.
    const QByteArray latin1 = "<title>Gr\xfc\xdf Gott</title>";
    EXPECT_EQ(LinkMetadata::fromPage(url, latin1, QStringLiteral("text/html; charset=ISO-8859-1")).title,
              QStringLiteral("Grüß Gott"));
    // The same page yields nothing when it is announced as an image: the content type decides
    // before the body is looked at.
    EXPECT_TRUE(LinkMetadata::fromPage(url, kPage, QStringLiteral("image/png")).title.isEmpty());
    const QByteArray script = "<meta property=\"og:image\" content=\"javascript:alert(1)\">";
    EXPECT_FALSE(LinkMetadata::fromPage(url, script, QString()).imageUrl.isValid());
}

TEST(LinkPreviewCache, KeepsEntriesSevenDaysAfterTheirWrite)
{
    TempDir dir;
    // The clock is handed in as a function, so age is measured against this fixed moment and not
    // against the running time of the test.
    QDateTime now = QDateTime::currentDateTimeUtc();
    const QUrl url(QStringLiteral("https://example.org/a"));
    // A temporary cache writes the entry and is gone at once; later instances have only the file
    // to go by.
    LinkPreviewCache(dir.path(), [&] { return now; }).save(demo(url), url);

    LinkPreviewCache reader(dir.path(), [&] { return now; });
    const QString file = reader.fileFor(url);
    EXPECT_EQ(QFileInfo(file).fileName().size(), 64);

    struct AgeCase {
        qint64 ageSeconds;
        bool valid;
    };
    // The limit is exclusive: 6 days and 23 hours are 601200 seconds and still valid, while
    // exactly 7 days, 604800 seconds, are already too old.
    for (const AgeCase c : {AgeCase{6 * 86400 + 23 * 3600, true}, AgeCase{7 * 86400, false}}) {
        QFile f(file);
        // setFileTime needs an open file, and ReadWrite keeps the content that WriteOnly would cut
        // off.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(now.addSecs(-c.ageSeconds), QFileDevice::FileModificationTime));
        f.close();
        // A new instance for each age, since one that had already read the entry could answer from
        // memory without looking at the file's time.
        LinkPreviewCache fresh(dir.path(), [&] { return now; });
        EXPECT_EQ(fresh.metadata(url).has_value(), c.valid) << c.ageSeconds;
    }

    QFile corrupt(file);
    // WriteOnly empties the file, and the write renews its modification time. The entry is
    // therefore refused for its broken JSON and not for its age.
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("{kaputt");
    corrupt.close();
    EXPECT_FALSE(LinkPreviewCache(dir.path()).metadata(url).has_value());
    // An address that was never saved gives an empty result, just like the broken file.
    EXPECT_FALSE(LinkPreviewCache(dir.path()).metadata(QUrl(QStringLiteral("https://example.org/b"))).has_value());
}

TEST(LinkPreviewCache, MemoryAnswersWithoutTheFile)
{
    TempDir dir;
    LinkPreviewCache cache(dir.path());
    const QUrl url(QStringLiteral("https://example.org/a"));
    cache.save(demo(url), url);
    // With the file gone, only the memory of this same instance can supply the answer.
    QFile::remove(cache.fileFor(url));
    EXPECT_EQ(cache.metadata(url), demo(url));
}

class FetchTest : public ::testing::Test {
protected:
    // Shorthand for a plain GET through the shared manager; tests that need a body or a sink fill
    // in a request themselves and call send.
    std::optional<BoundedFetch::Result> fetch(const QUrl& url, BoundedFetch::Limits limits = {})
    {
        BoundedFetch::Request request;
        request.url = url;
        request.limits = limits;
        request.manager = &manager;
        return send(request);
    }

    // Turns the callback into a return value and holds the rule that a request reports once,
    // whether it succeeds or fails.
    std::optional<BoundedFetch::Result> send(const BoundedFetch::Request& request)
    {
        std::optional<BoundedFetch::Result> result;
        int calls = 0;
        BoundedFetch::send(request, &context, [&](const BoundedFetch::Result& r) {
            result = r;
            ++calls;
        });
        EXPECT_TRUE(waitUntil([&] { return calls > 0; }, 5000));
        // Leaves room for a wrong second callback before the calls are counted.
        testing_support::drainEvents();
        EXPECT_EQ(calls, 1);
        return result;
    }

    QNetworkAccessManager manager;
    QObject context;
    // The paths are the vocabulary of the tests below; one that is not listed is held open like
    // /slow.
    LoopbackHttpServer server{[](const QByteArray& path) -> std::optional<QByteArray> {
        if (path == "/page")
            return LoopbackHttpServer::response(200, "text/html", kPage);
        if (path == "/moved")
            return LoopbackHttpServer::redirect("/page");
        if (path == "/to-file")
            return LoopbackHttpServer::redirect("file:///etc/passwd");
        // A little over 2 MiB, far beyond the 64 KiB limits set by the tests, with the title at
        // the very start.
        if (path == "/big")
            return LoopbackHttpServer::response(200, "text/html", "<title>Gro\xc3\x9f</title>" + QByteArray(2 * 1024 * 1024, 'x'));
        if (path == "/missing")
            return LoopbackHttpServer::response(404, "text/html", "nein");
        if (path == "/post")
            return LoopbackHttpServer::response(201, "application/json", R"({"ok":true})");
        return std::nullopt; // "/slow": never answered
    }};
};

TEST_F(FetchTest, FollowsRedirectsOnlyToTheWeb)
{
    const auto moved = fetch(server.url(QStringLiteral("/moved")));
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->ok);
    EXPECT_EQ(moved->body, kPage);
    // finalUrl is the address after the redirect, not the one asked for.
    EXPECT_EQ(moved->finalUrl, server.url(QStringLiteral("/page")));

    // The web server itself points to a local file. The scheme has to be checked at the redirect
    // too, not just on the first address.
    const auto toFile = fetch(server.url(QStringLiteral("/to-file")));
    ASSERT_TRUE(toFile);
    EXPECT_FALSE(toFile->ok);
    EXPECT_FALSE(fetch(server.url(QStringLiteral("/missing")))->ok);
    EXPECT_FALSE(fetch(QUrl(QStringLiteral("file:///etc/passwd")))->ok);
}

TEST_F(FetchTest, StopsAtTheSizeLimit)
{
    BoundedFetch::Limits strict;
    strict.maxBytes = 64 * 1024;
    EXPECT_FALSE(fetch(server.url(QStringLiteral("/big")), strict)->ok);

    // The same limit with truncateAtLimit: passing it now ends in success, with a body cut to
    // exactly 65536 bytes.
    BoundedFetch::Limits head = strict;
    head.truncateAtLimit = true;
    const auto truncated = fetch(server.url(QStringLiteral("/big")), head);
    ASSERT_TRUE(truncated->ok);
    EXPECT_EQ(truncated->body.size(), head.maxBytes);
}

TEST_F(FetchTest, GivesUpAfterTheTimeOut)
{
    BoundedFetch::Limits quick;
    quick.timeoutMs = 200;
    EXPECT_FALSE(fetch(server.url(QStringLiteral("/slow")), quick)->ok);
}

TEST_F(FetchTest, InactivityTimeOutAndHttpErrorBodies)
{
    BoundedFetch::Limits silent;
    // The overall time-out is set to 0 so that the silence of the server is what ends the request.
    silent.timeoutMs = 0;
    silent.inactivityTimeoutMs = 200;
    EXPECT_EQ(fetch(server.url(QStringLiteral("/slow")), silent)->failure, BoundedFetch::Failure::TimedOut);

    // An error status is an answer: its body is kept for the caller.
    const auto missing = fetch(server.url(QStringLiteral("/missing")));
    EXPECT_FALSE(missing->ok);
    // `ok` and `failure` say different things: a 404 is not ok, yet nothing failed in transport.
    // Callers that need the reason must read the status as well.
    EXPECT_EQ(missing->failure, BoundedFetch::Failure::None);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "nein");
    EXPECT_EQ(fetch(QUrl(QStringLiteral("ftp://example.org/x")))->failure, BoundedFetch::Failure::Refused);
}

TEST_F(FetchTest, PostsTheBodyWithItsContentType)
{
    // The manager is left unset here, so this also covers a request that brings none of its own.
    BoundedFetch::Request request;
    request.url = server.url(QStringLiteral("/post"));
    request.postBody = QByteArrayLiteral(R"({"kind":"reset"})");
    request.contentType = "application/json";
    const auto posted = send(request);
    EXPECT_TRUE(posted->ok);
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"({"ok":true})");
    EXPECT_TRUE(server.lastHead().startsWith("POST /post "));
    EXPECT_TRUE(server.lastHead().toLower().contains("content-type: application/json"));
    EXPECT_EQ(server.lastBody(), R"({"kind":"reset"})");
}

TEST_F(FetchTest, WritesIntoASinkUpToTheLimit)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BoundedFetch::Request request;
    request.url = server.url(QStringLiteral("/page"));
    request.sink = &sink;
    const auto written = send(request);
    EXPECT_TRUE(written->ok);
    // The bytes go either to the sink or to the body, so the body stays empty here.
    EXPECT_TRUE(written->body.isEmpty());
    EXPECT_EQ(sink.data(), kPage);

    QBuffer small;
    small.open(QIODevice::WriteOnly);
    request.url = server.url(QStringLiteral("/big"));
    request.sink = &small;
    request.limits.maxBytes = 64 * 1024;
    EXPECT_EQ(send(request)->failure, BoundedFetch::Failure::TooLarge);

    // Opened for reading only, so writing to it fails and the error is laid to the sink. The 64
    // KiB limit set above still applies, but the page is far smaller.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    request.url = server.url(QStringLiteral("/page"));
    request.sink = &readOnly;
    EXPECT_EQ(send(request)->failure, BoundedFetch::Failure::Sink);
}

TEST_F(FetchTest, DestroyedContextCancelsQuietly)
{
    int calls = 0;
    auto* owner = new QObject;
    BoundedFetch::get(manager, server.url(QStringLiteral("/slow")), {}, owner, [&](const BoundedFetch::Result&) { ++calls; });
    // Waits until the server has the request, so that the deletion hits a fetch under way and not
    // one still unsent.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    delete owner;
    // The answer is sent after all; it must find no callback to run once the owner is gone.
    server.release(LoopbackHttpServer::response(200, "text/html", kPage));
    testing_support::drainEvents();
    EXPECT_EQ(calls, 0);
}

TEST_F(FetchTest, MetadataFetcherReadsThePage)
{
    std::optional<LinkMetadata> metadata;
    bool done = false;
    // The callback gets an optional, so `done` is kept apart from it: an empty result would end
    // the wait and then fail the next check.
    LinkMetadataFetcher::fetch(server.url(QStringLiteral("/page")), &context, [&](std::optional<LinkMetadata> m) {
        metadata = m;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->title, QStringLiteral("Gemeindefest – Einladung"));
}

} // namespace
