/*
 * Checks how a tapped chat attachment finds its viewer. A table of cases runs the pure choice,
 * which works from address, file name, kind and the storage base address. The fixture then tests
 * the opening itself: it installs a presenter that records calls instead of showing windows, and
 * sets the storage base address that the opening code reads. Both settings are global, so they are
 * undone after each test.
 */
#include "views/chat/AttachmentOpener.h"

#include "viewmodels/chat/MessageBubbleRules.h"

#include <gtest/gtest.h>

namespace {

// Scheme, host and path prefix all count when an address is compared with this base.
const QUrl storage("https://storage.gemeinde.example/v0/b/app/o/");

struct ViewerCase {
    const char* url;
    const char* fileName;
    ChatMediaKind kind;
    ChatAttachmentViewer expected;
};

class AttachmentViewerChoice : public testing::TestWithParam<ViewerCase> { };

TEST_P(AttachmentViewerChoice, FollowsKindNameAndAddress)
{
    const ViewerCase& c = GetParam();
    EXPECT_EQ(chatAttachmentViewer(QUrl(c.url), c.fileName, c.kind, storage), c.expected) << c.url;
}

// With an empty file name the ending comes from the address, and only the last one counts:
// "Plan.pdf" opens as a PDF, "Plan.pdf.txt" as a document. A picture is refused if it differs from
// the base by http alone, and a video if only the path lies elsewhere. A local file address is
// refused even though its name ends in .pdf.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentViewerChoice,
    testing::Values(
        ViewerCase {"https://storage.gemeinde.example/v0/b/app/o/a.jpg", "", ChatMediaKind::Photo,
                    ChatAttachmentViewer::Image},
        ViewerCase {"https://storage.gemeinde.example/v0/b/app/o/clip.mp4", "", ChatMediaKind::Video,
                    ChatAttachmentViewer::Video},
        // Files go by the name, whatever kind the caller guessed.
        ViewerCase {"https://storage.gemeinde.example/v0/b/app/o/x", "Brief.PDF", ChatMediaKind::File,
                    ChatAttachmentViewer::Pdf},
        ViewerCase {"https://storage.gemeinde.example/v0/b/app/o/x", "Liste.xlsx", ChatMediaKind::Pdf,
                    ChatAttachmentViewer::Document},
        ViewerCase {"https://storage.gemeinde.example/v0/b/app/o/uuid_Plan.pdf", "", ChatMediaKind::File,
                    ChatAttachmentViewer::Pdf},
        ViewerCase {"https://storage.gemeinde.example/v0/b/app/o/uuid_Plan.pdf.txt", "", ChatMediaKind::File,
                    ChatAttachmentViewer::Document},
        // A file opens its viewer on a tap wherever it lies on the web;
        // pictures and videos open only from the storage service.
        ViewerCase {"https://fremd.example/v0/b/app/o/a.pdf", "a.pdf", ChatMediaKind::File,
                    ChatAttachmentViewer::Pdf},
        ViewerCase {"https://fremd.example/liste.xlsx", "", ChatMediaKind::File, ChatAttachmentViewer::Document},
        ViewerCase {"https://fremd.example/a.jpg", "", ChatMediaKind::Photo, ChatAttachmentViewer::Refused},
        ViewerCase {"http://storage.gemeinde.example/v0/b/app/o/a.jpg", "", ChatMediaKind::Photo,
                    ChatAttachmentViewer::Refused},
        ViewerCase {"file:///home/u/geheim.pdf", "geheim.pdf", ChatMediaKind::File, ChatAttachmentViewer::Refused},
        ViewerCase {"https://storage.gemeinde.example/anderswo/a.mp4", "", ChatMediaKind::Video,
                    ChatAttachmentViewer::Refused},
        ViewerCase {"", "a.pdf", ChatMediaKind::File, ChatAttachmentViewer::Refused}));

class AttachmentOpenerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Remembered so that TearDown() can put it back for tests that run later in the same
        // process.
        previousBase = MessageBubbleRules::storageBaseUrl();
        MessageBubbleRules::setStorageBaseUrl(storage);
        setChatAttachmentPresenter([this](QWidget*, ChatAttachmentViewer viewer, const QUrl& url, const QString& name) {
            shown.push_back({viewer, url, name});
        });
    }
    void TearDown() override
    {
        // The presenter captures this fixture, so it must be removed before the fixture is
        // destroyed; a later call would otherwise reach a dead object.
        setChatAttachmentPresenter({});
        MessageBubbleRules::setStorageBaseUrl(previousBase);
    }

    struct Shown {
        ChatAttachmentViewer viewer;
        QUrl url;
        QString name;
    };
    std::vector<Shown> shown;
    QUrl previousBase;
};

TEST_F(AttachmentOpenerTest, AFileTileOpensItsViewerWithTheStoredName)
{
    // The path is percent-encoded: %2F is a slash, %20 a blank and %C3%A4 the letter ä. Decoded,
    // the part after the last slash is the expected name; the query after "?" does not belong to
    // it. No name is passed in, so it has to come from here.
    const QUrl url("https://storage.gemeinde.example/v0/b/app/o/chat%2F1b2_Gemeindebrief%20M%C3%A4rz.pdf?alt=media");
    EXPECT_TRUE(openChatAttachment(nullptr, url, QString(), ChatMediaKind::File));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].viewer, ChatAttachmentViewer::Pdf);
    EXPECT_EQ(shown[0].url, url);
    EXPECT_EQ(shown[0].name, "1b2_Gemeindebrief März.pdf");
}

TEST_F(AttachmentOpenerTest, AForeignAddressShowsTheNoticeAndOpensNothing)
{
    // The return value says that nothing was opened, yet the presenter is still called once, with
    // Refused, which is how the notice gets shown.
    EXPECT_FALSE(openChatAttachment(nullptr, QUrl("https://fremd.example/v.mp4"), QString(), ChatMediaKind::Video));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].viewer, ChatAttachmentViewer::Refused);
    EXPECT_FALSE(chatAttachmentRefusedText().isEmpty());
}

TEST_F(AttachmentOpenerTest, WithoutAStorageAddressNothingOpens)
{
    // With no base address there is nothing a picture could match, so even an address that the
    // fixture's base would accept is refused.
    MessageBubbleRules::setStorageBaseUrl(QUrl());
    EXPECT_FALSE(openChatAttachment(nullptr, QUrl("https://storage.gemeinde.example/v0/b/app/o/a.jpg"), QString(),
                                    ChatMediaKind::Photo));
}

} // namespace
