/*
 * Builds the app's shared widgets offscreen and checks what they show, which callbacks and signals
 * they fire, and what they ask of their sources. Most tests show a widget, let pending events run,
 * then click it or post a notification. Pictures and link previews come from a loopback HTTP
 * server that can hold a request open, and avatars from a fake source that logs its calls in
 * order. Settings, the notification center, the link handler and the application's style are
 * process-wide, so what one test leaves there reaches the tests after it.
 */
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include "cache/CacheSession.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkOpener.h"
#include "core/utilities/LinkPreview.h"
#include "views/components/AppEmptyState.h"
#include "views/components/CachedAsyncImage.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/ChannelJoinRequestRow.h"
#include "views/components/Controls.h"
#include "views/components/LinkDetectingMentionText.h"
#include "views/components/LinkPreviewCards.h"
#include "views/components/MemberRowView.h"
#include "views/components/QuickActionSheet.h"
#include "views/components/UploadProgressOverlay.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLineEdit>
#include <QMenuBar>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

using testing_support::drainEvents;
using testing_support::waitUntil;

// Collects the warnings Qt prints while it lives.
class WarningCollector {
public:
    WarningCollector()
    {
        // The list is static and outlives a collector, so messages from an earlier one are dropped
        // here.
        s_warnings.clear();
        // Warnings, critical and fatal messages are kept. Nothing is passed on to the previous
        // handler, so Qt's output is silent until the destructor puts that handler back.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            // The offscreen platform announces what it cannot do; that is
            // not a fault of the widgets.
            if (type != QtDebugMsg && type != QtInfoMsg
                && !message.startsWith(QLatin1String("This plugin does not support")))
                s_warnings << message;
        });
    }
    ~WarningCollector() { qInstallMessageHandler(m_previous); }
    const QStringList& warnings() const { return s_warnings; }

private:
    // Static because Qt takes a plain function pointer as handler, and a lambda that captured this
    // could not become one. Two collectors alive at once would share this list.
    static inline QStringList s_warnings;
    QtMessageHandler m_previous;
};

// Quick actions

TEST(Chunked, SplitsIntoRowsOfTheGivenSize)
{
    const QList<int> seven{1, 2, 3, 4, 5, 6, 7};
    // Seven items in rows of three leave one for the last row, which stays short and is not
    // padded.
    EXPECT_EQ(chunked(seven, 3), (QList<QList<int>>{{1, 2, 3}, {4, 5, 6}, {7}}));
    // A size of zero or less gives no rows at all, as an empty list does.
    EXPECT_TRUE(chunked(seven, 0).isEmpty());
    EXPECT_TRUE(chunked(seven, -2).isEmpty());
    EXPECT_TRUE(chunked(QList<int>{}, 4).isEmpty());
}

// Measurements of a laid out sheet, with one entry per row in both lists and in the same order.
struct Rows {
    QList<int> tileCounts;
    QList<int> firstTileX;
};

Rows rowsOf(QuickActionSheet& sheet)
{
    // Tile positions mean something only after the layout has run, so the sheet gets a fixed size,
    // is shown and handles its events before anything is measured.
    sheet.resize(420, 300);
    sheet.show();
    drainEvents();
    Rows rows;
    for (QWidget* row : sheet.findChildren<QWidget*>(QStringLiteral("quickActionRow"))) {
        QList<QAbstractButton*> tiles = row->findChildren<QAbstractButton*>();
        rows.tileCounts << int(tiles.size());
        // Starts at the largest int so that the first tile always replaces it. Positions are
        // mapped to the sheet, which makes the left edges of different rows comparable.
        int x = INT_MAX;
        for (QAbstractButton* tile : tiles)
            x = qMin(x, tile->mapTo(&sheet, QPoint()).x());
        rows.firstTileX << x;
    }
    return rows;
}

TEST(QuickActionSheet, ShowsFourTilesToARowFromTheLeadingEdge)
{
    QuickActionSheet eight(allQuickActions(), {});
    EXPECT_EQ(rowsOf(eight).tileCounts, (QList<int>{4, 4}));

    QuickActionSheet five(allQuickActions().mid(0, 5), {});
    const Rows rows = rowsOf(five);
    EXPECT_EQ(rows.tileCounts, (QList<int>{4, 1}));
    // The single tile of the second row starts at the same x as the full row above it, so a short
    // row is neither centred nor stretched away from the edge.
    EXPECT_EQ(rows.firstTileX[0], rows.firstTileX[1]);

    QuickActionSheet none({}, {});
    EXPECT_TRUE(rowsOf(none).tileCounts.isEmpty());
}

TEST(QuickActionSheet, ChoosingCallsOnceBeforeClosing)
{
    QList<QuickActionType> chosen;
    bool visibleWhenCalled = false;
    // Lets the callback reach the dialog it is passed to. It is set right after construction and
    // before the first click, which is the earliest the callback can run.
    QuickActionSheet* sheet = nullptr;
    QuickActionSheet dialog(allQuickActions(), [&](QuickActionType type) {
        chosen << type;
        visibleWhenCalled = sheet->isVisible();
    });
    sheet = &dialog;
    dialog.show();
    drainEvents();
    auto* tile = dialog.findChild<QAbstractButton*>(QStringLiteral("event"));
    ASSERT_TRUE(tile);
    tile->click();
    // The first click has already closed the sheet. The second must not report the action again,
    // so chosen holds one entry.
    tile->click();
    EXPECT_EQ(chosen, QList<QuickActionType>{QuickActionType::Event});
    EXPECT_TRUE(visibleWhenCalled);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(quickActionInfo(QuickActionType::Event).title, QStringLiteral("Ereignis"));
    EXPECT_EQ(quickActionInfo(QuickActionType::PhotoVideo).id, QStringLiteral("photoVideo"));
}

// Join requests

ChannelJoinRequest request(std::optional<QDateTime> createdAt)
{
    ChannelJoinRequest r;
    // The tags are part of the name on purpose: a label that guessed its text format would render
    // them as bold text.
    r.userName = QStringLiteral("Paul <b>Hoffmann</b>");
    r.channelName = QStringLiteral("Jugend");
    if (createdAt)
        r.createdAt = docdb::Timestamp::fromDateTime(*createdAt);
    return r;
}

TEST(ChannelJoinRequestRow, FiresOnlyTheFirstTap)
{
    int accepted = 0, rejected = 0;
    ChannelJoinRequestRow row(request(std::nullopt), [&] { ++accepted; }, [&] { ++rejected; });
    row.show();
    drainEvents();
    row.acceptButton()->click();
    row.acceptButton()->click();
    // After the first tap the row is processing and both buttons are out of use, so neither a
    // second accept nor a change of mind gets through.
    row.rejectButton()->click();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(rejected, 0);
    EXPECT_TRUE(row.isProcessing());
    EXPECT_FALSE(row.rejectButton()->isEnabled());

    // A fresh row with the same counters. The first row left rejected at 0, so the 1 below comes
    // from this row's first click alone.
    ChannelJoinRequestRow other(request(std::nullopt), [&] { ++accepted; }, [&] { ++rejected; });
    QTest::mouseClick(other.rejectButton(), Qt::LeftButton);
    QTest::mouseClick(other.rejectButton(), Qt::LeftButton);
    EXPECT_EQ(rejected, 1);
}

TEST(ChannelJoinRequestRow, ShowsTextsPlainAndTheTimeWithoutServerDate)
{
    ChannelJoinRequestRow row(request(std::nullopt), {}, {});
    QStringList texts;
    for (QLabel* label : row.findChildren<QLabel*>()) {
        texts << label->text();
        // The format must be plain explicitly, because a QLabel by default detects rich text by
        // itself.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Paul <b>Hoffmann</b>")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Möchte „Jugend“ beitreten")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Gerade eben")));
}

TEST(ChannelJoinRequestRow, FormatsTheTimeRelatively)
{
    // A fixed current time keeps the expected texts independent of the clock.
    const QDateTime now(QDate(2026, 4, 3), QTime(18, 30));
    struct Case {
        qint64 secondsAgo;
        const char* text;
    };
    // Minutes are cut, not rounded: 3599 seconds are 59.98 minutes and give 59. From 3600 seconds
    // on the date and time are shown, here 18:30 less one hour. A time 600 seconds in the future,
    // as from a clock running ahead, counts as just now.
    for (const Case c : {Case{30, "Gerade eben"}, Case{-600, "Gerade eben"}, Case{60, "vor 1 Min."},
                         Case{59 * 60 + 59, "vor 59 Min."}, Case{60 * 60, "03.04., 17:30"}})
        EXPECT_EQ(ChannelJoinRequestRow::formatDate(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.text))
            << c.secondsAgo;
}

// Avatars

class FakeAvatarSource : public AvatarImageSource {
public:
    std::optional<QImage> loadAvatar(const QString& id) override
    {
        // Each method logs its call first, so tests can compare the exact sequence of loads,
        // reads, fetches and saves.
        calls << QStringLiteral("load:") + id;
        return cached.contains(id) ? std::optional<QImage>(cached.value(id)) : std::nullopt;
    }
    void fetchAndCacheAvatar(const QString& id, const std::optional<QString>& avatarUrl,
                             ImageCompletion completion) override
    {
        // The log entry is the id, a bar and the address, with a dash when no address was given.
        // The completion is only stored, so the test decides when the picture arrives and whether
        // the fetch fails.
        calls << QStringLiteral("fetch:") + id + u'|' + avatarUrl.value_or(QStringLiteral("-"));
        completions << completion;
    }
    void saveAvatar(const QImage& image, const QString& id) override
    {
        calls << QStringLiteral("save:") + id;
        // A saved picture is found by later loads of the same id.
        cached.insert(id, image);
    }
    void readDocument(const QString& collection, const QString& id, DocumentCompletion completion) override
    {
        // Answers before returning, and looks up by collection alone: any id in a collection gets
        // the same document.
        calls << QStringLiteral("read:") + collection + u'/' + id;
        completion(documents.contains(collection) ? std::optional<QVariantMap>(documents.value(collection))
                                                  : std::nullopt);
    }

    QStringList calls;
    QHash<QString, QImage> cached;
    QHash<QString, QVariantMap> documents;
    QList<ImageCompletion> completions;
};

QImage picture()
{
    // Pixels of a new QImage are uninitialised, so it is filled before use.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
}

class AvatarTest : public ::testing::Test {
protected:
    // The shared source is a plain pointer to a fixture member. TearDown has to clear it before
    // the fixture and the fake inside it are destroyed.
    void SetUp() override { AvatarImageSource::setShared(&source); }
    void TearDown() override { AvatarImageSource::setShared(nullptr); }

    template <typename View>
    void showView(View& view)
    {
        view.show();
        drainEvents();
    }

    FakeAvatarSource source;
};

TEST_F(AvatarTest, InitialLetterOfTheTrimmedName)
{
    struct Case {
        const char* name;
        const char* initial;
    };
    // White space alone counts as no name and gives the fallback letter U. The family emoji is
    // several code points joined into one visible character, so the initial must be that whole
    // cluster and not its first code unit.
    for (const Case c : {Case{"", "U"}, Case{"  \n ", "U"}, Case{"  émile", "É"}, Case{"anna", "A"},
                         Case{"👩‍👩‍👧 Familie", "👩‍👩‍👧"}})
        EXPECT_EQ(CachedAvatarView::initialLetter(QString::fromUtf8(c.name)), QString::fromUtf8(c.initial)) << c.name;
}

TEST_F(AvatarTest, CacheFirstThenOneFetchWithTheKnownAddress)
{
    // With the picture in the cache the view must stop after the load and never fetch, even though
    // it knows an address.
    source.cached.insert(QStringLiteral("u1"), picture());
    CachedAvatarView cachedView(QStringLiteral("u1"), QStringLiteral("https://x/a.jpg"), QStringLiteral("Anna"), 40);
    showView(cachedView);
    EXPECT_TRUE(cachedView.hasImage());
    EXPECT_EQ(source.calls, QStringList{QStringLiteral("load:u1")});

    source.calls.clear();
    CachedAvatarView fetched(QStringLiteral("u2"), QStringLiteral("https://x/b.jpg"), QStringLiteral("Ben"), 40);
    showView(fetched);
    EXPECT_EQ(source.calls, (QStringList{QStringLiteral("load:u2"), QStringLiteral("fetch:u2|https://x/b.jpg")}));
    EXPECT_FALSE(fetched.hasImage());
    // An empty answer stands for a failed fetch and leaves the view without a picture. Taking the
    // completion out of the list leaves only the profile's for the step below.
    source.completions.takeFirst()(std::nullopt);
    EXPECT_FALSE(fetched.hasImage());

    source.calls.clear();
    CachedProfileAvatar profile(QStringLiteral("u3"), QStringLiteral("person.crop.circle.fill"), 40);
    showView(profile);
    // This view is given no address, hence the dash in the log.
    EXPECT_EQ(source.calls.last(), QStringLiteral("fetch:u3|-"));
    source.completions.last()(picture());
    EXPECT_TRUE(profile.hasImage());

    source.calls.clear();
    // Without an id there is nothing to look up, so the source is not even asked for a cached
    // picture.
    CachedAvatarView anonymous(QString(), std::nullopt, QString(), 40);
    showView(anonymous);
    EXPECT_TRUE(source.calls.isEmpty());
    EXPECT_EQ(anonymous.initialLetter(), QStringLiteral("U"));
}

TEST_F(AvatarTest, AvatarNotificationForItsOwnIdOnly)
{
    CachedAvatarView row(QStringLiteral("u5"), std::nullopt, QStringLiteral("Eva"), 40);
    CachedAvatarView bubble(QStringLiteral("u5"), std::nullopt, QStringLiteral("Eva"), 24);
    showView(row);
    showView(bubble);
    // Drops the calls made when the views were first shown, so that only reactions to the
    // notifications are left in the log.
    source.calls.clear();
    NotificationCenter::shared().post(NotificationCenter::avatarDidUpdate, {{QStringLiteral("userId"), QStringLiteral("other")}});
    // An id of the wrong type is ignored like a foreign one.
    NotificationCenter::shared().post(NotificationCenter::avatarDidUpdate, {{QStringLiteral("userId"), 5}});
    EXPECT_TRUE(source.calls.isEmpty());

    // The picture goes into the cache before the post because the views answer the notification by
    // loading from there again, without a fetch. Both have it as soon as post returns; no events
    // are run in between.
    source.cached.insert(QStringLiteral("u5"), picture());
    NotificationCenter::shared().post(NotificationCenter::avatarDidUpdate, {{QStringLiteral("userId"), QStringLiteral("u5")}});
    EXPECT_TRUE(row.hasImage());
    EXPECT_TRUE(bubble.hasImage());
    EXPECT_FALSE(source.calls.join(u' ').contains(QStringLiteral("fetch")));
}

TEST_F(AvatarTest, GroupPictureArrivingAfterASignOutIsShownButNotStored)
{
    // The picture's request is held until the member has signed out.
    LoopbackHttpServer server([](const QByteArray&) -> std::optional<QByteArray> { return std::nullopt; });
    source.documents.insert(QStringLiteral("groups"),
                            {{QStringLiteral("groupImageUrl"), server.url(QStringLiteral("/late.png")).toString()}});
    CachedGroupAvatar group(QStringLiteral("g9"), QStringLiteral("person.3.fill"), 40);
    showView(group);
    // The sign-out must fall between request and answer, so the test goes on only once the server
    // holds the request.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    CacheSession::invalidate();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture().save(&buffer, "PNG");
    server.release(LoopbackHttpServer::response(200, "image/png", png));
    ASSERT_TRUE(waitUntil([&] { return group.hasImage(); }));
    // The view may show what it asked for, but after the invalidation the picture must not end up
    // in the cache under this id.
    EXPECT_FALSE(source.calls.contains(QStringLiteral("save:g9")));
}

TEST_F(AvatarTest, GroupPictureFromTheGroupThenTheChannelDocument)
{
    int downloads = 0;
    LoopbackHttpServer server([&](const QByteArray& path) -> std::optional<QByteArray> {
        // Counts failed requests as well, which the broken picture below relies on.
        ++downloads;
        if (path != "/pic.png")
            return LoopbackHttpServer::response(404, "text/plain", "nein");
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture().save(&buffer, "PNG");
        return LoopbackHttpServer::response(200, "image/png", png);
    });
    const QString picUrl = server.url(QStringLiteral("/pic.png")).toString();

    // An empty group picture goes to the channel document, not to "avatarUrl".
    source.documents.insert(QStringLiteral("groups"),
                            {{QStringLiteral("groupImageUrl"), QString()}, {QStringLiteral("avatarUrl"), picUrl}});
    source.documents.insert(QStringLiteral("channels"), {{QStringLiteral("channelImageUrl"), picUrl}});
    CachedGroupAvatar group(QStringLiteral("g1"), QStringLiteral("person.3.fill"), 40);
    showView(group);
    ASSERT_TRUE(waitUntil([&] { return group.hasImage(); }));
    // The whole path in order: cache miss, group document, channel document, and a save once the
    // download has succeeded.
    EXPECT_EQ(source.calls, (QStringList{QStringLiteral("load:g1"), QStringLiteral("read:groups/g1"),
                                         QStringLiteral("read:channels/g1"), QStringLiteral("save:g1")}));

    // A failed download keeps the placeholder and reads no channel.
    source.calls.clear();
    // This replaces the group document. The groupImageUrl key is now missing rather than empty,
    // and in that case avatarUrl is used.
    source.documents.insert(QStringLiteral("groups"),
                            {{QStringLiteral("avatarUrl"), server.url(QStringLiteral("/gone.png")).toString()}});
    CachedGroupAvatar broken(QStringLiteral("g2"), QStringLiteral("person.3.fill"), 40);
    showView(broken);
    // The first download was the good picture, so the second is the one answered with 404.
    ASSERT_TRUE(waitUntil([&] { return downloads == 2; }));
    // The counter rises when the server handles the request, which is before the view has seen the
    // answer.
    drainEvents();
    EXPECT_FALSE(broken.hasImage());
    EXPECT_EQ(source.calls, (QStringList{QStringLiteral("load:g2"), QStringLiteral("read:groups/g2")}));

    // Channel notifications reload by "channelId" only.
    source.calls.clear();
    NotificationCenter::shared().post(NotificationCenter::channelAvatarDidUpdate, {{QStringLiteral("groupId"), QStringLiteral("g2")}});
    EXPECT_TRUE(source.calls.isEmpty());
    NotificationCenter::shared().post(NotificationCenter::channelAvatarDidUpdate, {{QStringLiteral("channelId"), QStringLiteral("g2")}});
    // Reading with value(0) gives an empty string if nothing was logged, so a missing reload fails
    // the check instead of stopping the run.
    EXPECT_EQ(source.calls.value(0), QStringLiteral("load:g2"));
}

// Cards and rows

UserProfile user(std::optional<QString> id, const QString& username)
{
    UserProfile profile;
    profile.id = id;
    profile.fullName = QStringLiteral("Maria Schneider");
    profile.username = username;
    return profile;
}

TEST(MemberRowView, ShowsThePublicUserNameOnly)
{
    // The name is trimmed before the at sign is put in front.
    MemberRowView withName(user(QStringLiteral("u1"), QStringLiteral(" maria ")));
    ASSERT_TRUE(withName.findChild<QLabel*>(QStringLiteral("username")));
    EXPECT_EQ(withName.findChild<QLabel*>(QStringLiteral("username"))->text(), QStringLiteral("@maria"));

    // A phone number in the user name field must stay private: the label is not merely empty but
    // absent. A missing id becomes an empty one in the avatar.
    MemberRowView phone(user(std::nullopt, QStringLiteral("+491701234567")));
    EXPECT_FALSE(phone.findChild<QLabel*>(QStringLiteral("username")));
    EXPECT_EQ(phone.avatar()->userId(), QString());
}

TEST(AppEmptyState, ButtonOnlyWithTitleAndAction)
{
    int taps = 0;
    AppEmptyState both(QStringLiteral("newspaper"), QStringLiteral("Leer"), QStringLiteral("Nichts da"),
                       QStringLiteral("Erstellen"), [&] { ++taps; });
    ASSERT_TRUE(both.actionButton());
    both.actionButton()->click();
    EXPECT_EQ(taps, 1);
    // Either half alone, a title without an action or an action without a title, gives no button.
    // The temporary lives until the end of the statement, long enough for this null check.
    EXPECT_FALSE(AppEmptyState(QStringLiteral("bell"), QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("Los"))
                     .actionButton());
    EXPECT_FALSE(AppEmptyState(QStringLiteral("bell"), QStringLiteral("t"), QStringLiteral("m"), std::nullopt, [] {})
                     .actionButton());
}

TEST(UploadProgressOverlay, PercentCutTowardZero)
{
    struct Case {
        double progress;
        int percent;
    };
    // The value is cut and not limited to 0 to 100: 0.999 gives 99, 1.5 gives 150 and -0.25 gives
    // -25. NaN needs its own case, since converting it to int is undefined in C++.
    for (const Case c : {Case{0, 0}, Case{0.999, 99}, Case{1, 100}, Case{1.5, 150}, Case{-0.25, -25},
                         Case{std::nan(""), 0}})
        EXPECT_EQ(UploadProgressOverlay::percent(c.progress), c.percent) << c.progress;
    // 0.424 is 42.4 percent, and both labels show the same cut value.
    UploadProgressOverlay overlay(0.424, QStringLiteral("Foto"));
    EXPECT_EQ(overlay.detailLabel()->text(), QStringLiteral("42% abgeschlossen"));
    EXPECT_EQ(overlay.percentLabel()->text(), QStringLiteral("42%"));
}

TEST(AnimatedSegmentedPicker, TapChoosesASegment)
{
    // With -1 no segment is chosen, so there is no highlight until the first click.
    AnimatedSegmentedPicker picker({QStringLiteral("Chat"), QStringLiteral("Dateien")}, -1);
    picker.resize(300, 44);
    picker.show();
    drainEvents();
    EXPECT_TRUE(picker.highlight().isNull());
    QList<int> emitted;
    QObject::connect(&picker, &AnimatedSegmentedPicker::selectionChanged, [&](int index) { emitted << index; });
    // The picker is 300 wide with two segments, so x = 225 falls in the middle of the second,
    // which has index 1.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(225, 22));
    // A click on the segment already chosen is reported again, hence two entries in emitted.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(225, 22));
    EXPECT_EQ(emitted, (QList<int>{1, 1}));
    EXPECT_EQ(picker.selection(), 1);
    EXPECT_FALSE(picker.highlight().isNull());
}

// Message text and previews

TEST(LinkDetectingMentionText, OpensOnlyTrustedLinks)
{
    QList<QUrl> opened;
    // Links land in the list instead of a browser. The handler captures a local variable, so it is
    // removed before the test ends.
    LinkOpener::setHandler([&](const QUrl& url) { opened << url; });
    LinkDetectingMentionText text(QStringLiteral("<i>x</i> https://example.org @Anna"), std::nullopt, false, true);
    // The label shows rich text for its links, so markup typed by a member has to arrive escaped.
    EXPECT_TRUE(text.text().contains(QStringLiteral("&lt;i&gt;x&lt;/i&gt;")));
    // Emitting the signal stands in for a click. The javascript address is dropped, and only the
    // https one reaches the handler.
    emit text.linkActivated(QStringLiteral("javascript:alert(1)"));
    emit text.linkActivated(QStringLiteral("https://example.org"));
    LinkOpener::setHandler({});
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org"))});
}

TEST(LinkPreviewCards, CachedCardsShowAtOnceAndNewOnesFetchWhenShown)
{
    LoopbackHttpServer server([](const QByteArray&) -> std::optional<QByteArray> {
        return LoopbackHttpServer::response(200, "text/html; charset=utf-8", "<title>Seite</title>");
    });
    const QUrl cachedUrl(QStringLiteral("https://cached.example/a"));
    LinkMetadata metadata;
    metadata.url = cachedUrl;
    metadata.title = QStringLiteral("Aus dem Speicher");
    // Saved before the cards are made, because a card takes known metadata at construction and
    // needs no request for it.
    LinkPreviewCache::shared().save(metadata, cachedUrl);
    const QUrl live = server.url(QStringLiteral("/live"));

    LinkPreviewCards cards(cachedUrl.toString() + u' ' + live.toString() + QStringLiteral(" https://c.example https://d.example"));
    const QList<LinkPreviewCard*> list = cards.cards();
    // The text holds four links but gives three cards, in the order of the text; the last link is
    // left out.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0]->metadata()->title, QStringLiteral("Aus dem Speicher"));
    // Nothing is fetched for a card that has not been shown yet.
    EXPECT_FALSE(list[1]->metadata().has_value());

    // Only the shown card with a loopback address may fetch; hide the rest.
    list[2]->setVisible(false);
    cards.show();
    ASSERT_TRUE(waitUntil([&] { return list[1]->metadata().has_value(); }));
    EXPECT_EQ(list[1]->metadata()->title, QStringLiteral("Seite"));
    // The fetched title is also stored in the shared cache, so a later card for this address finds
    // it there.
    EXPECT_EQ(LinkPreviewCache::shared().metadata(live)->title, QStringLiteral("Seite"));
    EXPECT_EQ(list[1]->accessibleName(), QStringLiteral("Link öffnen: Seite"));
    EXPECT_TRUE(LinkPreviewCards(QStringLiteral("keine Links")).cards().isEmpty());
}

TEST(LinkPreviewCards, CardHiddenBeforeTheAnswerSavesNothing)
{
    LoopbackHttpServer server([](const QByteArray&) -> std::optional<QByteArray> { return std::nullopt; });
    const QUrl url = server.url(QStringLiteral("/held"));
    // The card has no parent, so the test owns it and deletes it at the end.
    auto* card = new LinkPreviewCard(url);
    card->show();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    // Hidden after the request went out and before the answer is released. The late title must
    // then reach neither the card nor the shared cache.
    card->hide();
    server.release(LoopbackHttpServer::response(200, "text/html", "<title>Zu spät</title>"));
    drainEvents();
    EXPECT_FALSE(card->metadata().has_value());
    EXPECT_FALSE(LinkPreviewCache::shared().metadata(url).has_value());
    delete card;
}

// Every component builds, lays out and paints offscreen without a warning, in
// both appearances.
TEST(Components, BuildAndPaintWithoutWarnings)
{
    // Created before the style is applied, so warnings from the style itself count too.
    WarningCollector collector;
    AppStyle::apply(*qApp);
    for (const char* appearance : {"light", "dark"}) {
        // Set before the page is built, so its widgets are created under the appearance being
        // tested.
        Settings::shared().setValue(AppStyle::appearanceKey, QString::fromLatin1(appearance));
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        // The layout hands each widget to the page, which lives on the stack and deletes them all
        // at the end of the round.
        column->addWidget(new AppEmptyState(QStringLiteral("newspaper"), QStringLiteral("Leer"),
                                            QStringLiteral("Noch nichts"), QStringLiteral("Los"), [] {}));
        column->addWidget(new MemberRowView(user(QStringLiteral("u1"), QStringLiteral("maria"))));
        column->addWidget(new UploadProgressOverlay(0.5, QStringLiteral("Foto")));
        column->addWidget(new ChannelJoinRequestRow(request(QDateTime::currentDateTime()), {}, {}));
        column->addWidget(new LinkDetectingMentionText(QStringLiteral("Hallo @Anna, https://x.example"), std::nullopt, true, false));
        column->addWidget(new AnimatedSegmentedPicker({QStringLiteral("A"), QStringLiteral("B")}, 0));
        column->addWidget(new AppButton(QStringLiteral("Senden"), true));
        column->addWidget(new CachedGroupAvatar(QString(), QStringLiteral("person.3.fill"), 32));
        column->addWidget(new CachedProfileAvatar(QString(), QStringLiteral("person.crop.circle.fill"), 32));
        column->addWidget(new CachedAsyncImage(std::nullopt));
        auto* field = new QLineEdit;
        AppStyle::styleTextField(field);
        column->addWidget(field);
        page.resize(420, 900);
        page.show();
        drainEvents();
        // Grabbing renders the page into a pixmap, so the painting code runs in any case.
        EXPECT_FALSE(page.grab().isNull());
        QuickActionSheet sheet(allQuickActions(), {});
        sheet.show();
        drainEvents();
        EXPECT_FALSE(sheet.grab().isNull());
    }
    // Removes the appearance so that later tests do not inherit the dark one.
    Settings::shared().remove(AppStyle::appearanceKey);
    EXPECT_TRUE(collector.warnings().isEmpty()) << qPrintable(collector.warnings().join(u'\n'));
}

// In a sheet, a button that takes focus does not turn into the filled
// default; a button named default stays it.
TEST(Components, SheetButtonsBecomeDefaultOnlyWhenNamed)
{
    AppStyle::apply(*qApp);
    QDialog dialog;
    auto* layout = new QHBoxLayout(&dialog);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    auto* send = new QPushButton(QStringLiteral("Senden"));
    send->setDefault(true);
    for (QPushButton* button : {cancel, done, send})
        layout->addWidget(button);
    dialog.show();
    drainEvents();
    // Qt turns autoDefault on for push buttons in a dialog, and such a button becomes the default
    // when it takes focus. Here it has to be off once the dialog is shown, while the button set as
    // default keeps that role and still answers Return.
    EXPECT_FALSE(cancel->autoDefault());
    EXPECT_FALSE(done->autoDefault());
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_TRUE(send->isDefault());
}

// The bars' overflow arrows are read only when drawn, and then are the base
// style's own.
TEST(Components, OverflowArrowsComeFromTheBaseStyleWhenDrawn)
{
    AppStyle::apply(*qApp);
    // A separate instance of the base style to compare with. The factory passes ownership to the
    // caller.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const auto arrow : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon icon = qApp->style()->standardIcon(arrow);
        // The icon must report that it has content before anything has been drawn from it, or
        // callers would treat it as missing.
        ASSERT_FALSE(icon.isNull());
        const QImage drawn = icon.pixmap(QSize(16, 16)).toImage();
        ASSERT_FALSE(drawn.isNull());
        // Compares the images pixel by pixel at the same size.
        EXPECT_EQ(drawn, fusion->standardIcon(arrow).pixmap(QSize(16, 16)).toImage()) << int(arrow);
        // A copy made before the first drawing draws the same.
        const QIcon copy = QIcon(qApp->style()->standardIcon(arrow));
        EXPECT_EQ(copy.pixmap(QSize(16, 16)).toImage(), drawn);
        EXPECT_FALSE(copy.availableSizes().isEmpty());
    }
    QMenuBar bar;
    bar.addMenu(QStringLiteral("Datei"));
    bar.resize(300, 30);
    bar.show();
    drainEvents();
    EXPECT_FALSE(bar.grab().isNull());
}

// The look comes in two parts: everything but the font (a window's first
// frame without text needs no more), then the app font.
TEST(Components, StyleFirstThenTheFont)
{
    // Set first so that the check after applyStyle can tell an untouched font from the app's own.
    const QFont plain(QStringLiteral("Sans"), 9);
    qApp->setFont(plain);
    // Must leave the font alone while already setting palette and style sheet.
    AppStyle::applyStyle(*qApp);
    EXPECT_EQ(qApp->font(), plain);
    EXPECT_EQ(qApp->palette().color(QPalette::Highlight), AppStyle::palette().color(QPalette::Highlight));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    AppStyle::applyFont(*qApp);
    // Family and pixel size are compared one by one, which leaves other font attributes out of the
    // check.
    EXPECT_EQ(qApp->font().families(), Typography::font(TextStyle::Body).families());
    EXPECT_EQ(qApp->font().pixelSize(), Typography::font(TextStyle::Body).pixelSize());
}

} // namespace
