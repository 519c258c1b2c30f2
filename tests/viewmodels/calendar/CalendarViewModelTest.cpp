#include "viewmodels/calendar/CalendarViewModel.h"

#include "cache/EventCacheStore.h"
#include "cache/UserDefaults.h"
#include "services/ICSParser.h"

#include "../ViewModelTestSupport.h"
#include "LoopbackHttpServer.h"

namespace {

using testing_support::waitUntil;

Event event(const QString& id, int64_t start, std::optional<QString> channel = std::nullopt, bool imported = false)
{
    Event e;
    e.id = id;
    e.churchId = "c1";
    e.title = id;
    e.startDate = {start, 0};
    e.endDate = {start + 3600, 0};
    e.createdAt = {1, 0};
    e.channelId = channel;
    if (imported) {
        e.isImported = true;
        e.sourceURL = "feed";
    }
    return e;
}

QStringList ids(const QList<Event>& events)
{
    QStringList out;
    for (const Event& e : events)
        out << e.id.value_or("?");
    return out;
}

QString icsStamp(const QDateTime& at)
{
    return at.toUTC().toString("yyyyMMdd'T'HHmmss'Z'");
}

QByteArray feed(const QList<std::tuple<QString, QDateTime, QString>>& entries)
{
    QString text = "BEGIN:VCALENDAR\r\n";
    for (const auto& [title, start, location] : entries) {
        text += "BEGIN:VEVENT\r\nSUMMARY:" + title + "\r\nDTSTART:" + icsStamp(start) + "\r\nDTEND:"
            + icsStamp(start.addSecs(3600)) + "\r\n";
        if (!location.isEmpty())
            text += "LOCATION:" + location + "\r\n";
        text += "END:VEVENT\r\n";
    }
    return (text + "END:VCALENDAR\r\n").toUtf8();
}

} // namespace

TEST(CalendarVisibility, ChannelFilterAndOrder)
{
    const QList<Event> native = {event("late", 300), event("channelA", 100, "A"), event("emptyChannel", 100, ""),
                                 event("channelB", 100, "B"), event("noChannel", 200)};
    const QList<Event> imported = {event("feedSameStart", 200, std::nullopt, true), event("feedEarly", 50, "B", true)};
    EXPECT_EQ(ids(CalendarViewModel::visibleEvents(native, {}, imported)),
              (QStringList {"feedEarly", "emptyChannel", "noChannel", "feedSameStart", "late"}));
    EXPECT_EQ(ids(CalendarViewModel::visibleEvents(native, {"A"}, imported)),
              (QStringList {"feedEarly", "channelA", "emptyChannel", "noChannel", "feedSameStart", "late"}));
}

TEST(CalendarVisibility, FeedAddresses)
{
    using M = docdb::Map;
    const QList<std::pair<M, QStringList>> cases = {
        {M {{"icsUrls", docdb::Array {"  a ", "", " "}}, {"icsUrl", "b"}}, {"a"}},
        {M {{"icsUrls", docdb::Array {}}, {"icsUrl", "b"}}, {}},
        {M {{"icsUrls", "nope"}, {"icsUrl", "\n b \t"}}, {"b"}},
        {M {{"icsUrl", "   "}}, {}},
        {M {{"icsUrl", 5}}, {}},
        {M {{"icsUrls", docdb::Array {"x", "y"}}}, {"x", "y"}},
    };
    for (const auto& [church, expected] : cases)
        EXPECT_EQ(CalendarViewModel::feedAddresses(church), expected);
}

class CalendarViewModelTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EventCacheStore::shared().saveEvents({}, "c1_u1");
        EventCacheStore::shared().saveEvents({}, "c2_u1");
        UserDefaults::setValue(CalendarViewModel::channelSettingKey("c1_u1"), QStringList());
        put("churches/c1", {{"name", "Gemeinde"}});
        put("churches/c1/rooms/saal", {{"churchId", "c1"}, {"name", "Saal 1"}, {"details", ""},
                                       {"createdAt", docdb::Timestamp {1, 0}}});
    }

    void setProfile(const docdb::Map& extra)
    {
        docdb::Map profile {{"name", "Ich"}, {"churchId", "c1"}};
        for (const auto& [k, v] : extra)
            profile[k] = v;
        put("profiles/u1", profile);
    }

    QStringList shown() const { return ids(model.events()); }

    // createdAt of each feed booking, by document id.
    std::map<QString, int64_t> storedBookings()
    {
        // Shared with the callback: an answer after a failed wait must not
        // write into this frame.
        auto out = std::make_shared<std::optional<std::map<QString, int64_t>>>();
        db->collection("churches/c1/roomReservations").getDocuments([out](const docdb::QuerySnapshot& s, const auto&) {
            out->emplace();
            for (const auto& doc : s.documents()) {
                const docdb::Value* created = doc.get("createdAt");
                if (doc.id().startsWith("ics_"))
                    (**out)[doc.id()] = created && created->isTimestamp() ? created->toTimestamp().toMSecsSinceEpoch() : 0;
            }
        });
        waitUntil([&] { return out->has_value(); });
        return out->value_or(std::map<QString, int64_t> {});
    }

    CalendarViewModel model {&service, db.get(), [this] { return uid; }};
};

TEST_F(CalendarViewModelTest, CacheFirstThenLiveFilteredByJoinedChannels)
{
    EventCacheStore::shared().saveEvents({event("cachedChannel", 50, "A"), event("cached", 10)}, "c1_u1");
    setProfile({{"joinedChannelIds", docdb::Array {"A"}}});
    put("events/e1", event("e1", 100).toDocument());
    put("events/e2", event("e2", 200, "A").toDocument());
    put("events/e3", event("e3", 300, "B").toDocument());
    auto other = event("other", 100);
    other.churchId = "c2";
    put("events/other", other.toDocument());

    model.startListeningToEvents("c1");
    EXPECT_EQ(shown(), (QStringList {"cached", "cachedChannel"})); // unfiltered, sorted
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringList {"e1", "e2"}; })) << shown().join(",").toStdString();
    EXPECT_EQ(UserDefaults::stringList("calendarChannels_c1_u1"), QStringList {"A"});
    EXPECT_EQ(ids(EventCacheStore::shared().loadEvents("c1_u1")), (QStringList {"e1", "e2"}));
}

TEST_F(CalendarViewModelTest, LateDeliveriesOfAnEarlierRunAreIgnored)
{
    setProfile({});
    put("events/e1", event("e1", 100).toDocument());
    model.startListeningToEvents("c1");
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringList {"e1"}; }));
    setProfile({{"churchId", "c2"}}); // the member now belongs to c2
    model.startListeningToEvents("c2");
    put("events/e9", event("e9", 100).toDocument());
    testing_support::drainEvents();
    auto second = event("c2event", 500);
    second.churchId = "c2";
    put("events/c2event", second.toDocument());
    ASSERT_TRUE(waitUntil([&] { return shown().contains("c2event"); }));
    EXPECT_FALSE(shown().contains("e9"));
}

TEST_F(CalendarViewModelTest, NoSignedInUserShowsNothing)
{
    EventCacheStore::shared().saveEvents({event("cached", 10)}, "c1_");
    uid.clear();
    model.startListeningToEvents("c1");
    EXPECT_TRUE(model.events().isEmpty());
}

TEST_F(CalendarViewModelTest, FeedImportShowsEventsAndBooksFutureRoomsOnce)
{
    const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
    const QDateTime lastWeek = QDateTime::currentDateTimeUtc().addDays(-7);
    LoopbackHttpServer server;
    server.route("/a.ics", {200, feed({{"Probe", tomorrow, "Haus - Saal 1"}, {"Alt", lastWeek, "Saal 1"}})});
    put("churches/c1", {{"name", "Gemeinde"}, {"icsUrls", docdb::Array {server.url("/a.ics").toString()}}});
    setProfile({{"role", "member"}, {"customPermissions", docdb::Map {{"canReserveRooms", true}}}});

    model.startListeningToEvents("c1");
    ASSERT_TRUE(waitUntil([&] { return model.events().size() == 2 && model.canImportBookings(); }));
    ASSERT_TRUE(waitUntil([&] { return storedBookings().size() == 1; }));
    const auto first = storedBookings();
    for (const Event& e : model.events()) {
        EXPECT_TRUE(e.isImported.value_or(false));
        EXPECT_EQ(e.sourceURL, server.url("/a.ics").toString());
    }

    // Importing the same feed again rewrites the same booking without conflict.
    model.startListeningToEvents("c1");
    ASSERT_TRUE(waitUntil([&] {
        const auto now = storedBookings();
        return now.size() == 1 && now.begin()->first == first.begin()->first
            && now.begin()->second != first.begin()->second;
    }, 15000));
    testing_support::drainEvents();
    EXPECT_EQ(model.errorMessage(), QString());
}

TEST_F(CalendarViewModelTest, TwentyWeeklyBookingsOfOneRoomAreAllStored)
{
    const QDateTime first = QDateTime::currentDateTimeUtc().addDays(1);
    QList<std::tuple<QString, QDateTime, QString>> weekly;
    for (int week = 0; week < 20; ++week)
        weekly.append({"Chorprobe", first.addDays(7 * week), "Saal 1"});
    LoopbackHttpServer server;
    server.route("/a.ics", {200, feed(weekly)});
    put("churches/c1", {{"name", "Gemeinde"}, {"icsUrl", server.url("/a.ics").toString()}});
    setProfile({{"role", "member"}, {"customPermissions", docdb::Map {{"canReserveRooms", true}}}});

    model.startListeningToEvents("c1");
    ASSERT_TRUE(waitUntil([&] { return storedBookings().size() == 20; }, 20000)) << storedBookings().size();
    testing_support::drainEvents();
    EXPECT_EQ(model.errorMessage(), QString());
}

TEST_F(CalendarViewModelTest, WithoutTheRightNothingIsWritten)
{
    LoopbackHttpServer server;
    server.route("/a.ics", {200, feed({{"Probe", QDateTime::currentDateTimeUtc().addDays(1), "Saal 1"}})});
    put("churches/c1", {{"name", "Gemeinde"}, {"icsUrl", server.url("/a.ics").toString()}});
    setProfile({{"role", "admin"}, {"customPermissions", docdb::Map {{"canPostNews", true}}}});
    model.startListeningToEvents("c1");
    int finishedCount = 0;
    QObject::connect(&model, &CalendarViewModel::importFinished, [&] { ++finishedCount; });
    ASSERT_TRUE(waitUntil([&] { return finishedCount >= 1 && model.events().size() == 1; }));
    EXPECT_FALSE(model.canImportBookings());
    EXPECT_TRUE(storedBookings().empty());
}

TEST_F(CalendarViewModelTest, FailingFeedKeepsItsEventsAndTheNextIsImported)
{
    LoopbackHttpServer server;
    const QString bad = server.url("/bad.ics").toString();
    const QString good = server.url("/good.ics").toString();
    server.route("/good.ics", {200, feed({{"Neu", QDateTime::currentDateTimeUtc().addDays(2), ""}})});
    auto kept = event("keptFromCache", 10, std::nullopt, true);
    kept.sourceURL = bad;
    auto dropped = event("removedFeed", 20, std::nullopt, true);
    dropped.sourceURL = "https://gone.example/x.ics";
    EventCacheStore::shared().saveEvents({kept, dropped}, "c1_u1");
    put("churches/c1", {{"name", "Gemeinde"}, {"icsUrls", docdb::Array {bad, good}}});
    setProfile({});

    model.startListeningToEvents("c1");
    int finishedCount = 0;
    QObject::connect(&model, &CalendarViewModel::importFinished, [&] { ++finishedCount; });
    ASSERT_TRUE(waitUntil([&] { return finishedCount >= 1; }));
    EXPECT_EQ(model.errorMessage(), CalendarViewModel::FeedFailedMessage);
    ASSERT_EQ(model.events().size(), 2);
    EXPECT_EQ(model.events()[0].id, "keptFromCache");
    EXPECT_EQ(model.events()[1].title, "Neu");
}

TEST_F(CalendarViewModelTest, ANewRunStopsTheOldDownload)
{
    LoopbackHttpServer server([](const QByteArray&) -> std::optional<QByteArray> { return std::nullopt; });
    put("churches/c1", {{"name", "Gemeinde"}, {"icsUrl", server.url("/slow.ics").toString()}});
    setProfile({});
    model.startListeningToEvents("c1");
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    model.startListeningToEvents("c2");
    server.release(LoopbackHttpServer::response(200, "text/calendar",
                                                feed({{"Spät", QDateTime::currentDateTimeUtc().addDays(1), ""}})));
    testing_support::drainEvents();
    EXPECT_TRUE(model.events().isEmpty());
}

TEST(ICSDownload, RefusesWhatItMustNotRead)
{
    LoopbackHttpServer server([&](const QByteArray& target) -> std::optional<QByteArray> {
        if (target.startsWith("/missing"))
            return LoopbackHttpServer::response(404, "text/plain", "nope");
        if (target.startsWith("/big"))
            return LoopbackHttpServer::response(200, "text/calendar", QByteArray(ICSParser::MaxFeedBytes + 10, 'x'));
        if (target.startsWith("/latin1"))
            return LoopbackHttpServer::response(200, "text/calendar", "BEGIN:VEVENT\nSUMMARY:\xe4\n");
        return LoopbackHttpServer::redirect("http://127.0.0.1:1/x.ics");
    });
    const QList<std::pair<QString, int>> cases = {
        {server.url("/missing").toString(), ICSParser::BadServerResponse},
        {server.url("/big").toString(), ICSParser::DataTooLarge},
        {server.url("/latin1").toString(), ICSParser::CannotDecodeRawData},
        {"file:///etc/passwd", ICSParser::BadURL},
        {"webcal://example.org/x.ics", ICSParser::BadURL},
        {"kein link", ICSParser::BadURL},
    };
    for (const auto& [url, code] : cases) {
        QObject context;
        std::optional<AppError> error;
        bool called = false;
        ICSParser::parse(url, "c1", {}, &context, [&](const auto& result, const auto& e) {
            called = true;
            EXPECT_FALSE(result.has_value());
            error = e;
        });
        EXPECT_FALSE(called) << url.toStdString();
        ASSERT_TRUE(waitUntil([&] { return called; }, 10000)) << url.toStdString();
        ASSERT_TRUE(error) << url.toStdString();
        EXPECT_EQ(error->code, code) << url.toStdString();
    }
}
