/*
 * Tests how a file name is read from a storage address and how an upload reports its progress and
 * result. The service runs on the fake backend, which answers inside the call, so progress that
 * shows up later was queued by the service itself. An upload first stores the data and then asks
 * for the address; a failure in either step, or a missing address, ends in the same completion
 * callback.
 */
#include "FakeStorageBackend.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The name is the last non-empty path segment after percent-decoding, without query or fragment.
// Decoding is all or nothing: in "a%2Fb%zz.pdf" the broken %zz keeps the valid %2F encoded too, so
// the name is not split there. The byte FF is no valid UTF-8, so that name also stays raw. An
// empty address gives the fallback "Datei".
TEST(StorageFilename, Table)
{
    const std::vector<std::pair<QString, QString>> rows = {
        {"", "Datei"},
        {"https://storage.test/v0/b/app/o/shared_files%2Fg1%2FPlan%20A.pdf?alt=media&token=x", "Plan A.pdf"},
        {"https://storage.test/v0/b/app/o/chats%2Fbild.jpg", "bild.jpg"},
        {"https://storage.test/files/a%zz.pdf?alt=media", "a%zz.pdf"},
        {"https://storage.test/files/a%2Fb%zz.pdf", "a%2Fb%zz.pdf"},
        {"https://storage.test/files/ordner/", "ordner"},
        {"https://storage.test/v0/b/app/o/%C3%9Cbersicht.txt#teil", QString::fromUtf8("Übersicht.txt")},
        {"https://storage.test/v0/b/app/o/%FF.txt", "%FF.txt"},
    };
    for (const auto& [url, name] : rows)
        EXPECT_EQ(StorageService::getFilename(url), name) << url.toStdString();
}

class StorageServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeStorageBackend> backend = std::make_shared<FakeStorageBackend>();
    StorageService service {backend};
    int completions = 0;
    std::optional<QString> url;
    std::optional<AppError> error;

    StorageService::UploadCompletion record()
    {
        // Counts calls as well as keeping the last result, so a completion that ran twice would be
        // noticed.
        return [this](const std::optional<QString>& u, const std::optional<AppError>& e) {
            ++completions;
            url = u;
            error = e;
        };
    }
};

TEST_F(StorageServiceTest, ReportsProgressOnTheEventLoopAndTheAddress)
{
    // A total of 0 must not lead to a division by zero: 3 of 0 is passed on as 3.0, whereas 50 of
    // 100 becomes 0.5.
    backend->progressEvents = {{0, 0}, {3, 0}, {50, 100}, {100, 100}};
    std::vector<double> fractions;
    service.uploadFileWithProgress("abc", "chats/g1/a.jpg", "image/jpeg",
                                   [&](double f) { fractions.push_back(f); }, record());
    EXPECT_TRUE(fractions.empty()); // queued, not inside the call
    testing_support::drainEvents();
    EXPECT_EQ(fractions, (std::vector<double> {0.0, 3.0, 0.5, 1.0}));
    ASSERT_EQ(completions, 1);
    EXPECT_EQ(url, "https://storage.test/v0/b/app/o/chats%2Fg1%2Fa.jpg?alt=media");
    ASSERT_EQ(backend->puts.size(), 1u);
    EXPECT_EQ(backend->puts[0].metadata.contentType, "image/jpeg");
    EXPECT_EQ(backend->puts[0].data, "abc");
}

TEST_F(StorageServiceTest, EveryOutcomeCompletesOnce)
{
    const AppError putError {"Storage", 500, "Hochladen fehlgeschlagen."};
    const AppError urlError {"Storage", 404, "Objekt nicht gefunden."};
    struct Case {
        std::optional<AppError> put, url;
        bool noUrl;
        AppError expected;
    };
    // The cases fail at storing, at fetching the address, and at an answer with neither address
    // nor error, for which the service supplies its own error.
    for (const Case& c : {Case {putError, std::nullopt, false, putError}, Case {std::nullopt, urlError, false, urlError},
                          Case {std::nullopt, std::nullopt, true, StorageService::missingUrlError()}}) {
        backend->putError = c.put;
        backend->urlError = c.url;
        backend->answerWithoutUrl = c.noUrl;
        completions = 0;
        // An empty progress callback is allowed. The completion is checked without draining
        // events, since with this backend it runs within the call.
        service.uploadFileWithProgress("x", "p", "text/plain", {}, record());
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(url);
        EXPECT_EQ(error, c.expected);
    }
}

} // namespace
