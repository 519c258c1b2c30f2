// The feed for the gallery: the list with demo posts and the bell's badge,
// loading and both empty states, the notifications sheet filled and empty,
// the extras tiles, both administrators' forms and the watchword reader on a
// day of a generated table, on a day without entry and after a failed load;
// light and dark. Everything runs on an in-process engine.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "views/feed/ChurchFeedExtras.h"
#include "views/feed/ChurchFeedExtrasManagement.h"
#include "views/feed/DailyWatchwordView.h"
#include "views/feed/FeedView.h"
#include "views/feed/NotificationsSheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {

// Runs the event loop for the full time given, even when nothing is pending: processEvents returns
// early if the queue is empty and the loop simply asks again until the clock passes ms. Replies of
// the in-process database and repaints get their turn here.
void settle(int ms = 300)
{
    QElapsedTimer timer;
    timer.start();
    // Each pass handles events for at most about 20 ms before the clock is read again, so a busy
    // queue can't stretch the wait by much.
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Resizes, shows, grabs and hides one page. The result only tells whether the picture was written,
// not whether the page had reached the state it should show; callers that need a certain state
// wait for it first. With wait false the page is grabbed without a single turn of the event loop.
bool shoot(QWidget& widget, const QDir& dir, const QString& name, QSize size, bool wait = true)
{
    // Sized before it is shown, so the first layout already has the final width.
    widget.resize(size);
    widget.show();
    if (wait)
        settle();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    // The .png at the end of the path selects the format; a picture of the same name from an
    // earlier run is replaced.
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// Builds the fields of one post in church c1. The author id comes from the first three letters of
// the name, so "Thomas Keller" gives "u-tho"; it doesn't point to one of the seeded profiles. The
// age is in minutes: 12 becomes 720 seconds before now, and 60 * 30 becomes 30 hours.
docdb::Map postDoc(const QString& author, const QString& content, int minutesAgo, const QString& subject = {})
{
    docdb::Map m{{"churchId", "c1"},
                 {"churchName", "Evangelische Gemeinde am See"},
                 {"authorId", "u-" + author.left(3).toLower()},
                 {"authorName", author},
                 {"content", content},
                 {"createdAt", docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo))},
                 {"mediaUrls", QStringList{}},
                 {"attachmentUrls", QStringList{}}};
    // Without a subject the field is left out altogether instead of being stored empty.
    if (!subject.isEmpty())
        m["subject"] = subject;
    return m;
}

// Writes a table with one entry per day from 1 January 2026 and returns its path. The valid one
// has 365 entries and ends on 31 December, as 2026 is no leap year; the other stops after 12, on
// 12 January, and serves the page of the failed load.
QString watchwordFile(const QTemporaryDir& dir, bool valid)
{
    QJsonArray days;
    const QDate first(2026, 1, 1);
    for (int i = 0; i < (valid ? 365 : 12); ++i) {
        days.append(QJsonObject{{"date", first.addDays(i).toString("yyyy-MM-dd")},
                                {"weekday", ""},
                                {"occasion", i == 0 ? QStringLiteral("Neujahr") : QString()},
                                {"oldReference", QStringLiteral("Beispielvers %1").arg(i + 1)},
                                {"oldText", QStringLiteral("Hier steht der Text der Losung dieses Tages, wie ihn die "
                                                           "lokale Datei liefert.")},
                                {"newReference", QStringLiteral("Beispieltext %1").arg(i + 1)},
                                {"newText", QStringLiteral("Hier steht der Lehrtext, der zur Losung gehört.")}});
    }
    const QString path = dir.filePath(valid ? "valid.json" : "broken.json");
    // The file is closed and flushed when f goes out of scope, so the caller can read the path as
    // soon as it is returned.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(days).toJson());
    return path;
}

} // namespace

// Seeds one database, then takes every page once per appearance from it. The database, the service
// and both tables are handed to the pages as pointers, so they are declared ahead of the loop and
// outlive each page. Returns false if any picture couldn't be written.
bool renderFeedScreens(const QDir& dir)
{
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    docdb::Database db(std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options{});
    // The uid "me" ties the data together: it is the signed-in user here, the service's current
    // user, the profile, a member of g1 and k1, and the approver of the join request. Change it in
    // all these places or in none.
    db.setAuthUid(QStringLiteral("me"));
    DatabaseService service(&db);
    service.setCurrentUserIdProvider([] { return QStringLiteral("me"); });
    // Taken once, so the dates derived from it keep exact distances to each other.
    const auto now = QDateTime::currentDateTime();
    db.document("churches/c1").setData({{"name", "Evangelische Gemeinde am See"}, {"dailyWatchwordEnabled", true},
                                       {"newsletterEnabled", true},
                                       {"newsletterURL", "https://media.brisvaner.invalid/brief.pdf"},
                                       {"newsletterName", "Gemeindebrief-Juli.pdf"}});
    // A church without posts, events or groups; the two empty feeds and the empty notifications
    // sheet use it.
    db.document("churches/empty").setData({{"name", "Neue Gemeinde"}});
    db.document("profiles/me").setData({{"fullName", "Johanna Weber"}, {"role", "gründer"}, {"churchId", "c1"},
                                        {"permissionsValidUntil", docdb::Timestamp::fromDateTime(now.addDays(30))}});
    db.document("profiles/u2").setData({{"fullName", "Miriam Schulz"}});
    db.document("posts/p1").setData(postDoc("Thomas Keller", "Danke an alle, die heute beim Gottesdienst mitgeholfen haben!", 12));
    db.document("posts/p2").setData(postDoc("Johanna Weber", "Am Samstag treffen wir uns um 10 Uhr zum Gartentag. Bitte Handschuhe mitbringen.", 180, "Gartentag"));
    // At 30 hours this post is older than the last-seen mark set below, while p1 and p2 are newer.
    db.document("posts/p3").setData(postDoc("Miriam Schulz", "Die Jugend sucht noch Helfer für das Sommerfest.", 60 * 30));
    db.document("churches/c1/events/e1").setData({{"churchId", "c1"}, {"title", "Gemeindefest"},
                                                  {"startDate", docdb::Timestamp::fromDateTime(now.addDays(5))},
                                                  {"endDate", docdb::Timestamp::fromDateTime(now.addDays(5).addSecs(7200))},
                                                  {"createdAt", docdb::Timestamp::fromDateTime(now.addDays(-1))}});
    // The last message comes from u2 and not from "me", so the notifications sheet has a chat
    // written by somebody else.
    db.document("groups/g1").setData({{"churchId", "c1"}, {"name", "Lobpreisteam"}, {"memberIds", QStringList{"me", "u2"}},
                                      {"isDirect", false}, {"lastMessageAt", docdb::Timestamp::fromDateTime(now.addSecs(-300))},
                                      {"lastMessageText", "Probe heute um 19 Uhr?"}, {"lastMessageSenderId", "u2"}});
    db.document("channels/k1").setData({{"churchId", "c1"}, {"name", "Ankündigungen"}, {"description", ""},
                                        {"isPublic", true}, {"memberIds", QStringList{"me"}}, {"createdBy", "me"},
                                        {"createdAt", docdb::Timestamp::fromDateTime(now.addDays(-60))}});
    // Pending and with "me" among the approvers; the filled notifications page waits for this
    // request to appear.
    db.document("channelJoinRequests/k1_u2").setData({{"channelId", "k1"}, {"channelName", "Ankündigungen"}, {"churchId", "c1"},
                                                      {"userId", "u2"}, {"userName", "Miriam Schulz"}, {"status", "pending"},
                                                      {"approverIds", QStringList{"me"}},
                                                      {"createdAt", docdb::Timestamp::fromDateTime(now.addSecs(-3600))}});
    // The same four values as in churches/c1, stored under the key the extras store uses for that
    // church. Keep both in step when one changes.
    Settings::shared().setValue(ChurchFeedExtrasStore::settingsKey("c1"),
                                QVariantMap{{"dailyWatchwordEnabled", true}, {"newsletterEnabled", true},
                                            {"newsletterURL", "https://media.brisvaner.invalid/brief.pdf"},
                                            {"newsletterName", "Gemeindebrief-Juli.pdf"}});
    // One day back, which puts the posts of 12 minutes and 3 hours ago after the mark.
    Settings::shared().setValue("notificationsLastSeen", now.addDays(-1));
    settle(200);

    // The folder and both files are removed when the function returns; the tables are loaded right
    // away.
    QTemporaryDir tmp;
    const DailyWatchwordTable table = DailyWatchwordTable::load(watchwordFile(tmp, true));
    const DailyWatchwordTable broken = DailyWatchwordTable::load(watchwordFile(tmp, false));
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // A fixed clock for the tiles and the reader, set to the first day of the table. The pictures
    // therefore show the same entry whatever day the gallery runs, and one step back leaves the
    // table.
    const QDateTime fixtureDay(QDate(2026, 1, 1), QTime(9, 0));

    // Makes a new state for each page. The hooks cut off the cache and the media prefetch: loading
    // yields no posts, saving and prefetching do nothing. So a page gets its posts from the
    // in-process database alone, and the loading page can't be filled from an earlier one.
    const auto feedState = [&](const QString& churchId) {
        FeedViewState::Hooks hooks;
        hooks.loadCache = [](const QString&) { return QList<FeedPost>{}; };
        hooks.saveCache = [](const QList<FeedPost>&, const QString&) {};
        hooks.prefetch = [](const FeedMediaLists&) {};
        return new FeedViewState([churchId] { return FeedSession{churchId, QStringLiteral("me")}; }, 10, &db, &service,
                                 hooks);
    };

    // Collected with &= and not with a short-circuiting &&, so one failed picture doesn't keep the
    // remaining pages from being taken.
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        // Gives whatever reacts to the changed setting a turn before the next widgets are built.
        QApplication::processEvents();
        const QString suffix = QStringLiteral("-") + appearance;
        {
            // The badge is waited for in up to 20 rounds of 100 ms, so about 2 seconds at most,
            // before shoot adds its own 300 ms.
            FeedView feed(feedState("c1"), [] { return true; }, &service);
            feed.state().startFeedFlow();
            feed.state().checkForUnreadNotifications();
            feed.resize(820, 900);
            feed.show();
            // The badge's count runs after the posts: wait for it (bounded).
            for (int i = 0; i < 20 && feed.bell()->count() == 0; ++i)
                settle(100);
            ok &= shoot(feed, dir, "feed-posts" + suffix, {820, 900});
        }
        {
            FeedView feed(feedState("c1"), [] { return true; }, &service);
            feed.state().startFeedFlow();
            // No wait: nothing runs the event loop between the start of the flow and the grab, so
            // queued replies can't arrive and the page is still loading.
            ok &= shoot(feed, dir, "feed-loading" + suffix, {820, 520}, false);
        }
        {
            FeedView feed(feedState("empty"), [] { return true; }, &service);
            feed.state().startFeedFlow();
            ok &= shoot(feed, dir, "feed-empty-canpost" + suffix, {820, 620});
        }
        {
            // Differs from the page before only in the callback's answer, false instead of true;
            // this is what separates the read-only page from the one that may post.
            FeedView feed(feedState("empty"), [] { return false; }, &service);
            feed.state().startFeedFlow();
            ok &= shoot(feed, dir, "feed-empty-readonly" + suffix, {820, 620});
        }
        {
            // Waits up to 30 times 100 ms, until a join request and a chat are there and loading
            // has ended. When the time runs out, the sheet is taken as it stands.
            NotificationsSheet sheet(new NotificationsSheetState("c1", [] { return QStringLiteral("me"); }, &db, &service));
            sheet.resize(560, 1100);
            sheet.show();
            // The page shows every kind of row: wait for the join request and the chat (bounded).
            for (int i = 0; i < 30 && (sheet.state().joinRequests().isEmpty() || sheet.state().chatItems().isEmpty()
                                       || sheet.state().isLoading()); ++i)
                settle(100);
            ok &= shoot(sheet, dir, "notifications-filled" + suffix, {560, 1100});
        }
        {
            // The uid "nobody" appears in no member or approver list, and the church has no
            // content, so no row can come from either side.
            NotificationsSheet sheet(new NotificationsSheetState("empty", [] { return QStringLiteral("nobody"); }, &db, &service));
            ok &= shoot(sheet, dir, "notifications-empty" + suffix, {560, 700});
        }
        {
            QWidget page;
            // The bare page paints its own background, and the stretch below keeps the tiles at
            // the top at their natural height.
            page.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&page);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* store = new ChurchFeedExtrasStore(&db);
            layout->addWidget(new ChurchFeedExtras("c1", store, &table, [fixtureDay] { return fixtureDay; }));
            layout->addStretch();
            ok &= shoot(page, dir, "feed-extras-tiles" + suffix, {720, 130});
        }
        {
            PermissionManager permissions(&db, [] { return QStringLiteral("me"); });
            // The role is applied directly from a literal map, so the forms don't depend on the
            // stored profile arriving in time.
            permissions.applyProfile({{"role", "founder"}});
            ChurchFeedExtrasManagement newsletter("c1", true, {&permissions, &db, nullptr});
            // Started before the grab, so the church's values can reach the form during the wait
            // in shoot. The watchword form below needs the same order.
            newsletter.store().listen("c1");
            ok &= shoot(newsletter, dir, "feed-extras-form-newsletter" + suffix, {520, 380});
            ChurchFeedExtrasManagement daily("c1", false, {&permissions, &db, nullptr});
            daily.store().listen("c1");
            ok &= shoot(daily, dir, "feed-extras-form-watchword" + suffix, {520, 300});
        }
        {
            DailyWatchwordView reader(new DailyWatchwordReaderState(&table, [fixtureDay] { return fixtureDay; }, zone));
            ok &= shoot(reader, dir, "watchword-reader-day" + suffix, {620, 900});
            DailyWatchwordView other(new DailyWatchwordReaderState(&table, [fixtureDay] { return fixtureDay; }, zone));
            // Goes from 1 January 2026 to 31 December 2025, one day before the table's first
            // entry.
            other.state().stepDay(-1);
            ok &= shoot(other, dir, "watchword-reader-no-entry" + suffix, {620, 600});
            DailyWatchwordView failed(new DailyWatchwordReaderState(&broken, [fixtureDay] { return fixtureDay; }, zone));
            ok &= shoot(failed, dir, "watchword-reader-failed" + suffix, {620, 600});
        }
    }
    // The setting is shared by the whole process, so light is put back for whatever is rendered
    // next.
    Settings::shared().setValue(AppStyle::appearanceKey, QStringLiteral("light"));
    QApplication::processEvents();
    return ok;
}
