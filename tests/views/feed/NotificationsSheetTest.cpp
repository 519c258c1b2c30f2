/*
 * Drives the notifications sheet the way a user does: documents are written to the test database,
 * the sheet's state loads them, and mouse clicks land at positions computed from the lists'
 * layout. Decisions travel from a click through the request model to the service, and the outcome
 * comes back as a message, a freed row or a row that leaves the list. The request model and the
 * picture loader are also tested without a sheet, with a recording callback and a source whose
 * downloads the test answers by hand.
 */
#include "../../services/ServiceTestSupport.h"
#include "viewmodels/components/RemoteImageSource.h"
#include "views/feed/NotificationsSheet.h"
#include "views/feed/NotificationsSheetLists.h"

#include <QListView>
#include <QTest>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// The sheet's clock, fixed so that the seven-day window doesn't depend on the day the tests run.
// The posts and events of these tests are dated relative to it.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

class NotificationsSheetTest : public ServiceTest {
protected:
    // The signed-in member of c1, no role named.
    void SetUp() override { put("profiles/a", {{"username", "anna"}, {"fullName", "Anna"}, {"churchId", "c1"}}); }
    // The caller owns the returned sheet; the tests put it into a unique_ptr. The user id is
    // captured by value because the state keeps asking for it after this function has returned.
    NotificationsSheet* makeSheet(DatabaseService& service, const QString& uid)
    {
        return new NotificationsSheet(new NotificationsSheetState(
            "c1", [uid] { return uid; }, &service.db(), &service, [] { return kNow; }));
    }
    void putRequest(const QString& id, const QString& channelId)
    {
        // Pending and with "a" among the approvers, so the signed-in member gets to see it. The
        // channel itself is not written here; a test that accepts such a request gets the failure
        // path.
        put("channelJoinRequests/" + id,
            {{"channelId", channelId}, {"channelName", "Kanal"}, {"churchId", "c1"}, {"userId", "b"},
             {"userName", "Bea"}, {"status", "pending"}, {"approverIds", QStringList{"a"}},
             {"createdAt", at("2026-03-09T10:00:00")}});
    }
    // Shows the sheet and waits until the lists are filled.
    static void showFilled(NotificationsSheet& sheet)
    {
        // Rows need a real size before their rectangles can be used for clicks. Showing the sheet
        // also starts the loading, so callers don't fetch by themselves.
        sheet.resize(560, 1100);
        sheet.show();
        // A failed ASSERT leaves only this helper, not the calling test, so callers check the row
        // count again before they click.
        ASSERT_TRUE(waitUntil([&] { return !sheet.state().isLoading(); }));
        testing_support::drainEvents();
    }
    // Takes the pill's rectangle from the delegate instead of fixed coordinates, so a changed
    // layout doesn't break the tests. visualRect() is in viewport coordinates, hence the click
    // goes to the viewport and not to the list.
    static void clickPill(QListView* list, int row, ChannelJoinRequestDelegate::Button button)
    {
        const QModelIndex index = list->model()->index(row, 0);
        const QRect pill = ChannelJoinRequestDelegate::pillRect(index, list->visualRect(index), button);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pill.center());
    }
};

} // namespace

TEST_F(NotificationsSheetTest, EmptySectionsAndStatus)
{
    auto& a = client("a");
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    EXPECT_TRUE(sheet->isShowingSpinner());
    // This sheet is never shown, so the test has to start the loading itself.
    sheet->state().fetchNotificationsData();
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isLoading(); }));
    EXPECT_FALSE(sheet->isShowingSpinner());
    const QStringList texts = sheet->sectionTexts();
    // "Mitglied" is the status for a profile that names no role, as the one written in SetUp().
    for (const char* expected : {"Keine neuen Aktivitäten in den letzten 7 Tagen.", "Keine offenen Anfragen.",
                                 "Keine neuen Nachrichten.", "Mitglied"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    // isHidden() tells whether a widget was hidden explicitly, so it has meaning although the
    // sheet is not on screen; isVisible() would be false in either case.
    for (QListView* list : {sheet->activityList(), sheet->joinRequestList(), sheet->chatList()})
        EXPECT_TRUE(list->isHidden());
    sheet->state().disappear();
}

// A decision the service turns down must leave the request in place, show why, and free the row
// for another try.
TEST_F(NotificationsSheetTest, FailedAcceptShowsMessageAndFreesRow)
{
    auto& a = client("a");
    // No channel "gone" exists, which makes accepting fail.
    putRequest("gone_b", "gone");
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    showFilled(*sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->joinRequestModel().rowCount() == 1; }));
    QListView* list = sheet->joinRequestList();
    ASSERT_FALSE(list->isHidden());
    EXPECT_TRUE(sheet->sectionTexts().contains(QStringLiteral("Möchte „Kanal“ beitreten")));

    clickPill(list, 0, ChannelJoinRequestDelegate::Button::Accept);
    // The mark is set within the click, before the service has answered, so a second tap finds the
    // row already busy.
    EXPECT_TRUE(sheet->joinRequestModel().isProcessing(0));
    ASSERT_TRUE(waitUntil([&] { return !sheet->decisionMessage().isEmpty(); }));
    EXPECT_EQ(sheet->decisionMessage(), "Kanal nicht gefunden.");
    testing_support::drainEvents();
    // The failure keeps the row and lifts only its mark. The reject below proves that by setting
    // the mark anew.
    ASSERT_EQ(sheet->joinRequestModel().rowCount(), 1);
    EXPECT_FALSE(sheet->joinRequestModel().isProcessing(0));

    // The row takes taps again.
    clickPill(list, 0, ChannelJoinRequestDelegate::Button::Reject);
    EXPECT_TRUE(sheet->joinRequestModel().isProcessing(0));
    sheet->state().disappear();
}

// The successful path: the request is made through b's service instead of being written by hand,
// and a's decision is then followed into the channel document.
TEST_F(NotificationsSheetTest, AcceptedRequestLeavesTheList)
{
    auto& a = client("a");
    auto& b = client("b");
    put("channels/k1", channelDoc({"a"}, {{"createdBy", "a"}, {"joinMode", "request"}}));
    put("profiles/b", profileDoc("Bea", {{"churchId", "c1"}}));
    JoinOutcome asked;
    b.requestChannelJoin("k1", "b", "Bea", std::nullopt, asked.completion());
    // The request must be stored before a's sheet loads, or the list could start out empty.
    ASSERT_TRUE(asked.wait());
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    showFilled(*sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->joinRequestModel().rowCount() == 1; }));
    clickPill(sheet->joinRequestList(), 0, ChannelJoinRequestDelegate::Button::Accept);
    // The row goes without the test asking for a reload. With the last request gone, the list
    // hides and the text for an empty section returns.
    ASSERT_TRUE(waitUntil([&] { return sheet->joinRequestModel().rowCount() == 0; }));
    EXPECT_TRUE(sheet->decisionMessage().isEmpty());
    EXPECT_TRUE(sheet->joinRequestList()->isHidden());
    EXPECT_TRUE(sheet->sectionTexts().contains(QStringLiteral("Keine offenen Anfragen.")));
    EXPECT_TRUE(strings(fields("channels/k1"), "memberIds").contains("b"));
    sheet->state().disappear();
}

TEST_F(NotificationsSheetTest, EachRowsPillsDecideForThatRow)
{
    auto& a = client("a");
    // The part before the underscore becomes the channel id, "gone1_b" giving "gone1", so the
    // three requests differ in channel as well as in id.
    for (const char* id : {"gone1_b", "gone2_b", "gone3_b"})
        putRequest(id, QString::fromLatin1(id).section('_', 0, 0));
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    showFilled(*sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->joinRequestModel().rowCount() == 3; }));
    testing_support::drainEvents();
    // Rows above the last one carry the gap to their neighbour below.
    for (int row = 0; row < 3; ++row) {
        // Earlier marks stay while the next row is clicked: after row 1, rows 0 and 1 are
        // processing and row 2 is not. A pill that hit its neighbour would mark the wrong row at
        // once.
        clickPill(sheet->joinRequestList(), row, ChannelJoinRequestDelegate::Button::Reject);
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(sheet->joinRequestModel().isProcessing(other), other <= row) << row << " " << other;
    }
    sheet->state().disappear();
}

// Marks belong to a request's id, not to its row, so they have to survive reloads that move the
// rows. The model is used alone, with a callback that records the decisions.
TEST(JoinRequestListTest, ProcessingMarksByRequest)
{
    QList<std::pair<QString, bool>> decided;
    ChannelJoinRequestListModel model([&](const ChannelJoinRequest& r, bool accept) { decided.append({*r.id, accept}); });
    const auto request = [](const QString& id) {
        ChannelJoinRequest r;
        r.id = id;
        r.channelId = "k";
        r.userId = id;
        return r;
    };
    model.setRequests({request("r1"), request("r2")});
    EXPECT_TRUE(model.decide(1, false));
    EXPECT_FALSE(model.decide(1, true)); // a second tap while processing is ignored
    EXPECT_TRUE(model.isProcessing(1));
    EXPECT_FALSE(model.isProcessing(0));
    // One entry only: the ignored second tap returned false and did not reach the callback either.
    ASSERT_EQ(decided.size(), 1);
    EXPECT_EQ(decided[0], std::make_pair(QStringLiteral("r2"), false));

    // A reload with the same requests keeps the mark; one that drops r1 moves r2 up with it.
    EXPECT_FALSE(model.setRequests({request("r1"), request("r2")}));
    // setRequests() returned false because nothing changed; it returns true when the list differs.
    EXPECT_TRUE(model.isProcessing(1));
    EXPECT_TRUE(model.setRequests({request("r2"), request("r3")}));
    // r2 has moved from row 1 to row 0 and takes its mark along. r3 now stands in row 1, which was
    // marked before, and must not inherit it.
    EXPECT_TRUE(model.isProcessing(0));
    EXPECT_FALSE(model.isProcessing(1));
    // Finishing goes by id as well, since the row may have moved in the meantime. Afterwards r2
    // can be decided again.
    model.finishProcessing("r2");
    EXPECT_FALSE(model.isProcessing(0));
    EXPECT_TRUE(model.decide(0, true));
    // Row 5 lies beyond the two entries and is refused instead of being read.
    EXPECT_FALSE(model.decide(5, true));
}

TEST_F(NotificationsSheetTest, PillsAreHitTestedAndTheRestOfTheRowIsInert)
{
    auto& a = client("a");
    putRequest("gone_b", "gone");
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    showFilled(*sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->joinRequestModel().rowCount() == 1; }));
    QListView* list = sheet->joinRequestList();
    const QModelIndex first = list->model()->index(0, 0);
    const QRect row = list->visualRect(first);
    const QRect accept = ChannelJoinRequestDelegate::pillRect(first, row, ChannelJoinRequestDelegate::Button::Accept);
    const QRect reject = ChannelJoinRequestDelegate::pillRect(first, row, ChannelJoinRequestDelegate::Button::Reject);
    EXPECT_TRUE(row.contains(accept) && row.contains(reject));
    EXPECT_FALSE(accept.intersects(reject));
    // Two points in the upper part of the row, and one at the pills' height but 30 pixels right of
    // the reject pill. The last one shows that the width is tested too, not just the height.
    for (const QPoint at : {row.topLeft() + QPoint(20, 20), QPoint(row.center().x(), row.top() + 20),
                            QPoint(reject.right() + 30, reject.center().y())}) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(sheet->joinRequestModel().isProcessing(0)) << at.x() << "," << at.y();
    }
    sheet->state().disappear();
}

TEST_F(NotificationsSheetTest, PostRowsOpenThePostEventRowsDoNot)
{
    auto& a = client("a");
    put("churches/c1", {{"name", "Gemeinde am See"}});
    // Two hours old by the sheet's clock, so it falls into the seven-day window. The event below
    // was created a minute ago and begins in three days.
    put("posts/p1", {{"churchId", "c1"}, {"authorId", "u"}, {"authorName", "Johanna"}, {"content", "Hallo"},
                     {"createdAt", docdb::Timestamp::fromDateTime(kNow.addSecs(-7200))},
                     {"mediaUrls", QStringList{}}, {"attachmentUrls", QStringList{}}});
    put("churches/c1/events/e1", {{"churchId", "c1"}, {"title", "Gemeindefest"},
                                  {"startDate", docdb::Timestamp::fromDateTime(kNow.addDays(3))},
                                  {"endDate", docdb::Timestamp::fromDateTime(kNow.addDays(3).addSecs(3600))},
                                  {"createdAt", docdb::Timestamp::fromDateTime(kNow.addSecs(-60))}});
    std::unique_ptr<NotificationsSheet> sheet(makeSheet(a, "a"));
    showFilled(*sheet);
    QListView* list = sheet->activityList();
    ASSERT_EQ(list->model()->rowCount(), 2);
    // The order of the rows is not assumed: the loop notes which row is the post and which the
    // event, and a value left at -1 means that kind didn't arrive.
    int postRow = -1;
    int eventRow = -1;
    for (int row = 0; row < 2; ++row)
        (list->model()->index(row, 0).data(FeedActivityListModel::IsPostRole).toBool() ? postRow : eventRow) = row;
    ASSERT_GE(postRow, 0);
    ASSERT_GE(eventRow, 0);
    EXPECT_TRUE(sheet->sectionTexts().contains("Gemeindefest"));
    QWidget* main = sheet->currentPage();

    // Clicking the event row must leave the main page current.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(eventRow, 0)).center());
    EXPECT_EQ(sheet->currentPage(), main);
    // A row outside the visible part has a rectangle outside the viewport, where the click would
    // miss it. So the list scrolls first and the rectangle is computed afterwards.
    list->scrollTo(list->model()->index(postRow, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(postRow, 0)).center());
    ASSERT_NE(sheet->currentPage(), main);
    EXPECT_EQ(sheet->currentPage()->property("pageTitle").toString(), "Beitrag");
    sheet->goBack();
    EXPECT_EQ(sheet->currentPage(), main);
    sheet->state().disappear();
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
    // Only the address is compared; the page itself is not used again after goBack().
    EXPECT_NE(sheet->currentPage(), page);
}

namespace {

// Downloads that wait for the test to answer them.
class HeldPictures : public RemoteImageSource {
public:
    std::optional<QImage> cachedImage(const QUrl& url) override
    {
        // Answers solely from what the test has put into `cached`. Saved pictures go to a separate
        // table, so a download that is found again later must have been kept by the class under
        // test.
        return cached.contains(url) ? std::optional<QImage>(cached.value(url)) : std::nullopt;
    }
    void saveImage(const QImage& image, const QUrl& url) override { saved.insert(url, image); }
    void download(const QUrl& url, QObject* context, DownloadCompletion completion) override
    {
        // The answer may come after the asking object is gone; the guarded pointer then turns it
        // into nothing.
        QPointer<QObject> alive(context);
        pending.append({url, [alive, completion](const Download& d) {
                             if (alive)
                                 completion(d);
                         }});
    }
    QHash<QUrl, QImage> cached;
    QHash<QUrl, QImage> saved;
    // Entries are not removed when answered, so the size counts the downloads started so far.
    QList<std::pair<QUrl, DownloadCompletion>> pending;
};

// One plain colour, so that a single pixel tells which picture came back.
QImage square(Qt::GlobalColor color)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

// A cached picture is shown at once and still refreshed by a download, while an address asked for
// twice is fetched once.
TEST(NotificationPicturesTest, CachedAtOnceOneDownloadPerAddress)
{
    HeldPictures source;
    // The shared source is a bare pointer to a local object. The inner block ends the life of
    // `pictures` before the pointer is reset at the end of the test.
    RemoteImageSource::setShared(&source);
    const QUrl known("https://files.invalid/logo.png");
    const QUrl fresh("https://files.invalid/bild.jpg");
    const QUrl broken("https://files.invalid/kaputt.jpg");
    source.cached.insert(known, square(Qt::red));
    {
        NotificationPictures pictures;
        int arrived = 0;
        QObject::connect(&pictures, &NotificationPictures::arrived, [&] { ++arrived; });
        EXPECT_EQ(pictures.picture(known).pixelColor(0, 0), QColor(Qt::red)) << "the cached picture at once";
        EXPECT_TRUE(pictures.picture(fresh).isNull());
        EXPECT_TRUE(pictures.picture(fresh).isNull());
        EXPECT_TRUE(pictures.picture(broken).isNull());
        EXPECT_TRUE(pictures.picture(std::nullopt).isNull());
        EXPECT_TRUE(pictures.picture(QUrl("kein-link")).isNull());
        // The three are known, fresh and broken: fresh was asked for twice, and the absent and the
        // relative address start nothing.
        ASSERT_EQ(source.pending.size(), 3) << "one download per address, none for unusable ones";

        // The answers run inside this loop over `pending` by reference, so nothing may start a new
        // download meanwhile; an append could move the entries.
        for (auto& [url, completion] : source.pending) {
            RemoteImageSource::Download answer;
            if (url == fresh)
                answer.image = square(Qt::blue);
            else if (url == known)
                answer.image = square(Qt::green);
            else
                answer.error = QStringLiteral("404");
            completion(answer);
        }
        // fresh and known arrive; the failed one sends no signal. Asking for it again below gives
        // an empty picture and starts no new download.
        EXPECT_EQ(arrived, 2);
        EXPECT_EQ(pictures.picture(fresh).pixelColor(0, 0), QColor(Qt::blue));
        EXPECT_EQ(pictures.picture(known).pixelColor(0, 0), QColor(Qt::green)) << "a fresh download replaces the cached one";
        EXPECT_TRUE(pictures.picture(broken).isNull());
        EXPECT_TRUE(source.saved.contains(fresh));
        EXPECT_EQ(source.pending.size(), 3) << "no second download";
    }
    RemoteImageSource::setShared(nullptr);
}
