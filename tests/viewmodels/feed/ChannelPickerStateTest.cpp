/*
 * Checks the channel picker from cached list to server result. Loading shows the church's cached
 * channels first, then the fetched ones replace them and are written back, while a failed fetch
 * leaves list and cache alone. The list's size sets the compact height, announced by a signal, and
 * expanding fixes the full height and allows searching. The cache is shared by the whole process,
 * so the fixture empties it around its tests.
 */
#include "../../services/ServiceTestSupport.h"
#include "cache/GroupChannelCacheStore.h"
#include "viewmodels/feed/ChannelPickerState.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

Channel channel(const QString& id, const QString& name, const QString& description = {})
{
    Channel c;
    c.id = id;
    c.churchId = "c1";
    c.name = name;
    c.description = description;
    c.createdBy = "owner";
    return c;
}

QStringList names(const QList<Channel>& channels)
{
    QStringList out;
    for (const Channel& c : channels)
        out << c.name;
    return out;
}

class ChannelPickerStateTest : public ServiceTest {
protected:
    // Channels left in the shared cache by an earlier test would show up at once on load and hide
    // the spinner that the empty case expects.
    void SetUp() override
    {
        GroupChannelCacheStore::shared().saveChannels({}, "c1");
        put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}}));
    }
    void TearDown() override { GroupChannelCacheStore::shared().saveChannels({}, "c1"); }
    void putChannel(const QString& id, const QString& name, const QString& description = {})
    {
        put("channels/" + id, channelDoc({"owner"}, {{"name", name}, {"description", description}}));
    }
};

} // namespace

TEST(ChannelPickerRulesTest, SortSearchAndHeights)
{
    const QList<Channel> channels{channel("1", "beta"), channel("2", "Alpha"), channel("3", "gamma"),
                                  channel("4", "Jugendkreis"), channel("5", "Senioren", "Treffen mit der Jugend"),
                                  channel("6", "alpha")};
    // Sorting ignores case, or gamma would come after Jugendkreis. Alpha and alpha keep the order
    // they have in the input.
    EXPECT_EQ(names(ChannelPickerState::filter(channels, "")),
              (QStringList{"Alpha", "alpha", "beta", "gamma", "Jugendkreis", "Senioren"}));
    // Senioren is found through its description, "Treffen mit der Jugend".
    EXPECT_EQ(names(ChannelPickerState::filter(channels, "jugend")), (QStringList{"Jugendkreis", "Senioren"}));
    EXPECT_TRUE(ChannelPickerState::filter(channels, "xyz").isEmpty());
    // Used as typed, not trimmed.
    EXPECT_TRUE(ChannelPickerState::filter(channels, " beta").isEmpty());

    // The values fit 110 plus 78 per channel, held between 220 and 380: two channels give 266 and
    // three give 344, while one would give 188 and is raised to 220, and four would give 422 and
    // is cut to 380.
    const std::pair<int, int> heights[] = {{0, 220}, {1, 220}, {2, 266}, {3, 344}, {4, 380}, {10, 380}};
    for (const auto& [count, height] : heights)
        EXPECT_EQ(ChannelPickerState::compactHeight(count), height) << count;
}

TEST_F(ChannelPickerStateTest, CacheFirstThenServerWrittenBack)
{
    GroupChannelCacheStore::shared().saveChannels({channel("old", "Alt")}, "c1");
    putChannel("k1", "beta");
    putChannel("k2", "Alpha");
    putChannel("k3", "gamma");
    DatabaseService& service = client("a");
    ChannelPickerState state("c1", std::nullopt, &service);
    QList<int> heights;
    // Connected before load, because the cached list can announce its height during that call.
    QObject::connect(&state, &ChannelPickerState::heightChanged, [&](int h) { heights << h; });
    state.load();
    // The cached list shows at once, no spinner.
    EXPECT_EQ(names(state.channels()), QStringList{"Alt"});
    EXPECT_EQ(state.content(), ChannelPickerState::Content::List);
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    EXPECT_EQ(names(state.filteredChannels()), (QStringList{"Alpha", "beta", "gamma"}));
    // 220 belongs to the one cached channel, 344 to the three from the server.
    EXPECT_EQ(heights, (QList<int>{220, 344}));
    // Three and not four: the write-back replaces the cached list, so "old" is gone.
    EXPECT_EQ(GroupChannelCacheStore::shared().loadChannels("c1").size(), 3);
}

TEST_F(ChannelPickerStateTest, EmptyAndFailedFetch)
{
    DatabaseService& service = client("a");
    ChannelPickerState empty("c1", std::nullopt, &service);
    empty.load();
    EXPECT_EQ(empty.content(), ChannelPickerState::Content::Spinner);
    ASSERT_TRUE(waitUntil([&] { return !empty.isLoading(); }));
    EXPECT_EQ(empty.content(), ChannelPickerState::Content::Empty);

    // Refuses queries on the channels collection and lets other reads pass. The query pointer can
    // be null, so it is tested before use.
    struct RefuseChannels : docdb::Rules {
        std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec* query) override
        {
            if (query && query->collectionPath == "channels")
                return docdb::Error{docdb::Error::Code::PermissionDenied, "verboten"};
            return std::nullopt;
        }
    };
    // Set after the first picker has finished, whose fetch has to succeed with no channels to
    // reach Empty rather than Failed.
    m_engine->setRules(std::make_shared<RefuseChannels>());
    ChannelPickerState failed("c1", std::nullopt, &service);
    failed.load();
    ASSERT_TRUE(waitUntil([&] { return !failed.isLoading(); }));
    EXPECT_EQ(failed.content(), ChannelPickerState::Content::Failed);

    // With a cache, a failure keeps the list and the cache.
    GroupChannelCacheStore::shared().saveChannels({channel("k1", "Jugend")}, "c1");
    ChannelPickerState cached("c1", std::nullopt, &service);
    cached.load();
    ASSERT_TRUE(waitUntil([&] { return !cached.isLoading(); }));
    EXPECT_TRUE(cached.loadFailed());
    EXPECT_EQ(names(cached.channels()), QStringList{"Jugend"});
    EXPECT_EQ(GroupChannelCacheStore::shared().loadChannels("c1").size(), 1);
}

TEST_F(ChannelPickerStateTest, SearchOnlyAtFullHeightAndSelection)
{
    GroupChannelCacheStore::shared().saveChannels({channel("k1", "Jugend"), channel("k2", "Chor")}, "c1");
    putChannel("k1", "Jugend");
    putChannel("k2", "Chor");
    DatabaseService& service = client("a");
    ChannelPickerState state("c1", channel("k2", "Chor"), &service);
    state.load();
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    // Searching belongs to the expanded picker, so it is expanded before the text is set.
    // Collapsing then has to clear the text, or a filter would stay active out of sight.
    state.setExpanded(true);
    state.setSearchText("xyz");
    EXPECT_TRUE(state.showsNoMatchRow());
    state.setExpanded(false);
    EXPECT_EQ(state.searchText(), "");
    EXPECT_FALSE(state.showsNoMatchRow());

    // channels() keeps Jugend before Chor, unlike the sorted filteredChannels(), so index 1 is the
    // preselected k2.
    EXPECT_TRUE(state.isSelected(state.channels()[1]));
    EXPECT_FALSE(state.isSelected(state.channels()[0]));
    std::optional<Channel> picked;
    QObject::connect(&state, &ChannelPickerState::chosen, [&](const Channel& c) { picked = c; });
    state.choose(state.channels()[1]);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->id, "k2");

    // An absent selection marks only a channel without id.
    ChannelPickerState none("c1", std::nullopt, &service);
    Channel unsaved = channel("", "Neu");
    // The helper stores even an empty string as an id, and that is not the same as having none, so
    // the id is reset explicitly.
    unsaved.id.reset();
    EXPECT_TRUE(none.isSelected(unsaved));
    EXPECT_FALSE(none.isSelected(channel("k1", "Jugend")));
}

TEST_F(ChannelPickerStateTest, FullHeightStaysWhenTheCountChanges)
{
    putChannel("k1", "Jugend");
    DatabaseService& service = client("a");
    ChannelPickerState state("c1", std::nullopt, &service);
    QList<int> heights;
    QObject::connect(&state, &ChannelPickerState::heightChanged, [&](int h) { heights << h; });
    state.load();
    // Expanded while the fetch is still running, so the channel arrives at full height. It must
    // neither announce another height nor collapse the picker.
    state.setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    EXPECT_EQ(heights, QList<int>{220});
    EXPECT_TRUE(state.isExpanded());
}
