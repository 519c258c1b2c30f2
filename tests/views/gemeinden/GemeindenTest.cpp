/*
 * Covers the list of congregations: the pure name filter, and the state and view that load the
 * list, mark the user's own entry and switch it on a join. The filter is tested without any
 * backend. The fixture stores churches and a signed-in profile, and the tests then go through
 * GemeindenState, whose asynchronous results are awaited. What a join did is read from the model
 * rows and from the stored profile document.
 */
#include "../profile/ProfileTestSupport.h"
#include "views/gemeinden/GemeindenView.h"

#include <QLineEdit>
#include <QListView>

using namespace profile_test;
using testing_support::waitUntil;

namespace {

Church church(const char* id, const char* name, const char* city)
{
    Church c;
    c.id = QString::fromUtf8(id);
    c.founderId = "boss";
    c.name = QString::fromUtf8(name);
    c.city = QString::fromUtf8(city);
    c.createdAt = {1, 0};
    return c;
}

// Keeps the order of the list, so comparisons with it check sorting as well as content.
QStringList names(const QList<Church>& churches)
{
    QStringList result;
    for (const Church& c : churches)
        result << c.name;
    return result;
}

} // namespace

TEST(GemeindenFilter, NameOnlyCaseInsensitiveAsTyped)
{
    const QList<Church> all{church("a", "Ev. Kirche Zürich", "Zürich"), church("b", "FeG Stuttgart", "Stuttgart"),
                            church("c", "Gemeinde am See", "Konstanz"), church("d", "ÜBERLINGEN Mitte", "Bodensee")};
    // The query is matched as a plain piece of the name, ignoring case but neither spaces nor
    // umlauts. "am " hits "Gemeinde am See", while "See " finds nothing because the name ends
    // right after "See".
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"", names(all)},
        {"feg", {"FeG Stuttgart"}},
        {"KIRCHE", {"Ev. Kirche Zürich"}},
        {"zürich", {"Ev. Kirche Zürich"}},
        {"ZÜRICH", {"Ev. Kirche Zürich"}},
        {"überlingen", {"ÜBERLINGEN Mitte"}},
        {"zurich", {}},     // umlauts are not ignored
        {"Konstanz", {}},   // the city is not searched
        {"See ", {}},       // a trailing space is part of the query
        {"am ", {"Gemeinde am See"}},
        {" Stuttgart", {"FeG Stuttgart"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(GemeindenState::filter(all, QString::fromUtf8(c.query))), c.expected) << c.query;
    // A decomposed umlaut matches the composed one.
    EXPECT_EQ(names(GemeindenState::filter(all, QStringLiteral("zu\u0308rich"))), QStringList{"Ev. Kirche Zürich"});
}

class GemeindenTest : public SignedInTest {
protected:
    void SetUp() override
    {
        put("churches/c1", church("c1", "St. Markus", "Stuttgart").toDocument());
        put("churches/c2", church("c2", "Auferstehung", "Ulm").toDocument());
        // This document has only a name and must not become a row, which is why the tests expect
        // two rows from three stored documents.
        put("churches/c3", {{"name", "Kaputt"}}); // no congregation
        put("profiles/u1", profileDocument("Anna", "anna", {{"churchId", "c1"}, {"role", "staff"}}));
        signInAs("u1");
    }
    // Reads the marker through the model roles, so it sees only rows that pass the current search.
    QStringList active(const GemeindenState& state)
    {
        QStringList result;
        for (int i = 0; i < state.rowCount(); ++i) {
            if (state.data(state.index(i), GemeindenState::ActiveRole).toBool())
                result << state.data(state.index(i), GemeindenState::IdRole).toString();
        }
        return result;
    }
};

TEST_F(GemeindenTest, ListsOncePerAppearanceAndMarkerFollowsTheJoin)
{
    GemeindenView view(*auth, &service);
    view.show();
    GemeindenState& state = view.state();
    ASSERT_TRUE(waitUntil([&] { return state.rowCount() == 2; }));
    // "Auferstehung" is c2 and still comes before c1, so the rows do not follow the document ids.
    EXPECT_EQ(names(state.churches()), (QStringList{"Auferstehung", "St. Markus"}));
    EXPECT_EQ(active(state), QStringList{"c1"});
    view.searchField()->setText("auf");
    EXPECT_EQ(state.rowCount(), 1);

    state.joinChurchAction("c2");
    // The search "auf" leaves just the row of c2, so this waits for that row to gain the marker.
    ASSERT_TRUE(waitUntil([&] { return active(state) == QStringList{"c2"}; }));
    EXPECT_EQ(state.searchText(), "auf"); // the screen keeps its query
    // The profile began as "staff" in c1; joining another congregation resets the role to
    // "member".
    EXPECT_EQ(stored("profiles/u1").fields.at("role").toString(), "member");

    // A failed join changes nothing.
    put("profiles/u1", profileDocument("Anna", "anna", {{"churchId", "c2"}}));
    // Deletes the profile behind the state's back, so the next join has no document to update.
    docdb::Mutation remove;
    remove.kind = docdb::Mutation::Kind::Delete;
    remove.path = "profiles/u1";
    ASSERT_FALSE(engine->applyCommitAndWait({remove}).error);
    state.joinChurchAction("c1");
    // The condition is never true, so this simply lets the event loop run for the whole time.
    // Without it the check below could pass before a wrong write had happened.
    testing_support::waitUntil([] { return false; }, 200);
    EXPECT_FALSE(stored("profiles/u1").exists);

    // Leaving and coming back reads again.
    view.hide();
    put("churches/c4", church("c4", "Christuskirche", "Ulm").toDocument());
    // The old query "auf" would hide the new church; with it cleared, c1, c2 and c4 remain as the
    // three rows.
    view.searchField()->clear();
    view.show();
    EXPECT_TRUE(waitUntil([&] { return state.rowCount() == 3; }));
}

TEST_F(GemeindenTest, WithoutAProfileEveryRowOffersToJoinAndSignedOutNothingIsWritten)
{
    GemeindenState state(*auth, &service);
    // Signing out takes the profile away, but the list of churches still loads; it just has no
    // marked row.
    backend->setUser(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !auth->hasUserProfile(); }));
    state.loadChurchesData();
    ASSERT_TRUE(waitUntil([&] { return state.rowCount() == 2; }));
    EXPECT_TRUE(active(state).isEmpty());
    state.joinChurchAction("c2");
    testing_support::waitUntil([] { return false; }, 100);
    // The profile stored in SetUp still names c1, so the join attempted while signed out did not
    // reach it.
    EXPECT_EQ(stored("profiles/u1").fields.at("churchId").toString(), "c1");
}
