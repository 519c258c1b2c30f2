#include "../../services/ServiceTestSupport.h"
#include "views/components/ChannelJoinRequestRow.h"
#include "views/feed/NotificationsSheet.h"

#include <QPushButton>

using namespace service_test;
using testing_support::waitUntil;

namespace {

class NotificationsSheetTest : public ServiceTest {
protected:
    NotificationsSheet* makeSheet(DatabaseService& service, const QString& uid)
    {
        return new NotificationsSheet(
            new NotificationsSheetState("c1", [uid] { return uid; }, &service.db(), &service));
    }
};

} // namespace

TEST_F(NotificationsSheetTest, EmptySectionsAndStatus)
{
    auto& a = client("a");
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    EXPECT_TRUE(sheet->isShowingSpinner());
    sheet->state().fetchNotificationsData();
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isLoading(); }));
    EXPECT_FALSE(sheet->isShowingSpinner());
    const QStringList texts = sheet->sectionTexts();
    for (const char* expected : {"Keine neuen Aktivitäten in den letzten 7 Tagen.", "Keine offenen Anfragen.",
                                 "Keine neuen Nachrichten.", "Mitglied"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    sheet->state().disappear();
}

TEST_F(NotificationsSheetTest, FailedAcceptShowsMessageAndFreesRow)
{
    auto& a = client("a");
    put("channelJoinRequests/gone_b",
        {{"channelId", "gone"}, {"channelName", "Kanal"}, {"churchId", "c1"}, {"userId", "b"}, {"userName", "Bea"},
         {"status", "pending"}, {"approverIds", QStringList{"a"}}, {"createdAt", at("2026-03-09T10:00:00")}});
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    sheet->state().loadJoinRequests();
    ASSERT_TRUE(waitUntil([&] { return sheet->joinRows().size() == 1; }));
    ChannelJoinRequestRow* row = sheet->joinRows()[0];
    row->acceptButton()->click();
    EXPECT_TRUE(row->isProcessing());
    ASSERT_TRUE(waitUntil([&] { return !sheet->decisionMessage().isEmpty(); }));
    EXPECT_EQ(sheet->decisionMessage(), "Kanal nicht gefunden.");
    testing_support::drainEvents();
    ASSERT_EQ(sheet->joinRows().size(), 1);
    EXPECT_FALSE(sheet->joinRows()[0]->isProcessing());
    EXPECT_TRUE(sheet->joinRows()[0]->acceptButton()->isEnabled());
}

TEST_F(NotificationsSheetTest, PostPageAndBack)
{
    auto& a = client("a");
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    FeedPost post;
    post.id = "p1";
    post.churchId = "c1";
    post.authorName = "Johanna";
    post.content = "Hallo";
    post.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime());
    QWidget* page = sheet->openPost(post);
    EXPECT_EQ(sheet->currentPage(), page);
    EXPECT_EQ(page->property("pageTitle").toString(), "Beitrag");
    sheet->goBack();
    EXPECT_NE(sheet->currentPage(), page);
}
