/*
 * Tests what the room editor accepts and stores, and how the list of rooms follows cache and
 * database. Most tests drive an editor state, a list model or a view through a client of the
 * in-process engine, then compare its state or the stored documents. Saves, deletes and deliveries
 * finish through the event loop, so a test waits for isSaving or a row count before it judges, and
 * drains the loop where nothing may arrive. Editor tests count on the two rooms that their SetUp
 * stores, which explains the expected sizes of 2 and 3.
 */
#include "RoomsTestSupport.h"
#include "views/rooms/AddEditRoomView.h"
#include "views/rooms/SimpleRoomManagementView.h"

#include <QMessageBox>

using namespace rooms_test;
using testing_support::waitUntil;

namespace {

// The whole text is compared with errorMessage, so a change of wording in the editor has to be
// repeated here.
const QString kClash =
    QStringLiteral("Ein Raum mit diesem Namen ist bereits vorhanden. Bitte bearbeite den vorhandenen Raum.");

} // namespace

// An empty field and a refused one both give no value; the flag tells them apart. So "   " is
// valid and means no capacity, while "0" is invalid. At the upper end 9223372036854775807 is still
// taken and the next number is refused instead of wrapping round.
TEST(RoomCapacity, ParsedAsAPositiveWholeNumberOrNothing)
{
    const struct {
        const char* text;
        bool valid;
        std::optional<int64_t> value;
    } cases[] = {
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {" 5 ", true, 5},
        {"+05", true, 5},
        {"007", true, 7},
        {"9223372036854775807", true, INT64_MAX},
        {"0", false, std::nullopt},
        {"-1", false, std::nullopt},
        {"-0", false, std::nullopt},
        {"+", false, std::nullopt},
        {"1 000", false, std::nullopt},
        {"1,5", false, std::nullopt},
        {"1.5", false, std::nullopt},
        {"zehn", false, std::nullopt},
        {"٣", false, std::nullopt}, // digits of other scripts are not ASCII digits
        {"9223372036854775808", false, std::nullopt},
        {"-9223372036854775808", false, std::nullopt},
        {"99999999999999999999", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so a parseCapacity that forgets to write it
        // fails in both directions.
        bool valid = !c.valid;
        const auto value = AddEditRoomState::parseCapacity(QString::fromUtf8(c.text), &valid);
        EXPECT_EQ(valid, c.valid) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// Stores r1 with a capacity of 120 and r2 without one, so that tests can clear a capacity, clash
// with a name or delete a room without further preparation.
class RoomEditorTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        putRoom(room("r1", "Gemeindesaal", 120));
        putRoom(room("r2", "Jugendraum"));
    }

    // Starts a save or delete and turns the event loop until isSaving is false again. An action
    // refused at once never sets isSaving, so the wait ends immediately. The ASSERT leaves just
    // this helper and not the calling test, which goes on to its own checks.
    void run(AddEditRoomState& editor, void (AddEditRoomState::*action)())
    {
        (editor.*action)();
        ASSERT_TRUE(waitUntil([&] { return !editor.isSaving(); }));
    }
};

TEST_F(RoomEditorTest, NewRoomIsStoredTrimmedWithItsCapacity)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    // A fixed clock makes createdAt predictable; the last check of this test compares it to the
    // second.
    a.setClock([] { return local("2026-03-01T09:30:00"); });
    AddEditRoomState editor(QStringLiteral("c1"), std::nullopt, a);
    EXPECT_EQ(editor.navigationTitle(), QStringLiteral("Raum hinzufügen"));
    editor.setName(QStringLiteral("   "));
    EXPECT_FALSE(editor.canSave());
    // Outer spaces and the line break have to go, but the three spaces inside the name have to
    // stay: the stored name is "Kleiner   Saal".
    editor.setName(QStringLiteral("  Kleiner   Saal \n"));
    editor.setDetails(QStringLiteral("  Beamer\nFlipchart  "));
    editor.setCapacity(QStringLiteral(" 5 "));
    bool finished = false;
    QObject::connect(&editor, &AddEditRoomState::finished, [&] { finished = true; });
    run(editor, &AddEditRoomState::saveRoom);
    ASSERT_FALSE(editor.errorMessage().has_value()) << editor.errorMessage()->toStdString();
    EXPECT_TRUE(finished);

    const auto rooms = collection(QStringLiteral("churches/c1/rooms"));
    ASSERT_EQ(rooms.size(), 3u);
    // The new room's id is not known here, so the document is found by its trimmed name. A name
    // stored untrimmed would already fail at the ASSERT after the search.
    const auto added = std::find_if(rooms.begin(), rooms.end(), [](const auto& d) {
        return d.fields.at(QStringLiteral("name")).asString() == QStringLiteral("Kleiner   Saal");
    });
    ASSERT_NE(added, rooms.end());
    // The id "x" is a filler, as the checks below look at fields alone.
    const auto stored = ChurchRoom::fromDocument(QStringLiteral("x"), added->fields);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->details, QStringLiteral("Beamer\nFlipchart"));
    EXPECT_EQ(stored->capacity, 5);
    EXPECT_EQ(stored->churchId, QStringLiteral("c1"));
    EXPECT_EQ(stored->createdAt, at("2026-03-01T09:30:00"));
}

TEST_F(RoomEditorTest, RefusedCapacityWritesNothing)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    AddEditRoomState editor(QStringLiteral("c1"), std::nullopt, a);
    editor.setName(QStringLiteral("Küche"));
    editor.setCapacity(QStringLiteral("0"));
    // Called without run because the refusal has to be there as soon as saveRoom returns, with no
    // save under way.
    editor.saveRoom();
    EXPECT_FALSE(editor.isSaving());
    EXPECT_EQ(editor.errorMessage(), AddEditRoomState::capacityMessage);
    // Gives a write that was queued in spite of the refusal the chance to land before the rooms
    // are counted.
    testing_support::drainEvents();
    EXPECT_EQ(collection(QStringLiteral("churches/c1/rooms")).size(), 2u);
}

TEST_F(RoomEditorTest, ClearingTheCapacityRemovesTheFieldAndKeepsCreatedAt)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    // The editor gets the same values that SetUp stored for r1, as if the room had been opened
    // from the list.
    AddEditRoomState editor(QStringLiteral("c1"), room("r1", "Gemeindesaal", 120), a);
    EXPECT_EQ(editor.navigationTitle(), QStringLiteral("Raum bearbeiten"));
    EXPECT_EQ(editor.capacity(), QStringLiteral("120"));
    editor.setCapacity(QString());
    editor.setName(QStringLiteral("gemeinde  SAAL")); // its own name in other case and spacing
    run(editor, &AddEditRoomState::saveRoom);
    ASSERT_FALSE(editor.errorMessage().has_value()) << editor.errorMessage()->toStdString();
    const auto stored = fields(QStringLiteral("churches/c1/rooms/r1"));
    // The field has to be absent from the document, not stored as zero or null.
    EXPECT_EQ(stored.count(QStringLiteral("capacity")), 0u);
    EXPECT_EQ(text(stored, QStringLiteral("name")), QStringLiteral("gemeinde  SAAL"));
    EXPECT_EQ(stored.at(QStringLiteral("createdAt")).asTimestamp(), at("2026-01-01T08:00:00"));
}

TEST_F(RoomEditorTest, NamesClashByCaseAndSpacing)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    putRoom(room("r3", "Kleiner Saal"));
    // Each spelling folds to a stored name: case is ignored, outer white space is dropped, and
    // three inner spaces count as one, so "kleiner   saal" meets "Kleiner Saal".
    for (const char* name : {"jugendraum", "  JUGENDRAUM ", "Jugendraum\t", "kleiner   saal", "\nKLEINER SAAL"}) {
        AddEditRoomState editor(QStringLiteral("c1"), std::nullopt, a);
        editor.setName(QString::fromUtf8(name));
        run(editor, &AddEditRoomState::saveRoom);
        EXPECT_EQ(editor.errorMessage(), kClash) << name;
    }
    // Two rooms from SetUp plus r3: none of the five attempts added a document.
    EXPECT_EQ(collection(QStringLiteral("churches/c1/rooms")).size(), 3u);
    // Renaming is checked as well as adding: r1 may keep its own name in another spelling, but may
    // not take that of r2.
    AddEditRoomState renamed(QStringLiteral("c1"), room("r1", "Gemeindesaal", 120), a);
    renamed.setName(QStringLiteral("  Jugendraum\t"));
    run(renamed, &AddEditRoomState::saveRoom);
    EXPECT_EQ(renamed.errorMessage(), kClash);
    EXPECT_EQ(text(fields(QStringLiteral("churches/c1/rooms/r1")), QStringLiteral("name")),
              QStringLiteral("Gemeindesaal"));
    AddEditRoomState accent(QStringLiteral("c1"), std::nullopt, a);
    accent.setName(QStringLiteral("Jugendräum"));
    run(accent, &AddEditRoomState::saveRoom);
    EXPECT_FALSE(accent.errorMessage().has_value()) << "an accent makes another name";
}

TEST_F(RoomEditorTest, DeleteRemovesOnlyTheRoom)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    // A booking of the room about to be deleted; it has to outlive the room.
    putBooking(booking("b1", "r2", "2026-03-10T10:00:00", "2026-03-10T11:00:00"));
    AddEditRoomState editor(QStringLiteral("c1"), room("r2", "Jugendraum"), a);
    run(editor, &AddEditRoomState::deleteRoom);
    ASSERT_FALSE(editor.errorMessage().has_value());
    EXPECT_FALSE(exists(QStringLiteral("churches/c1/rooms/r2")));
    EXPECT_TRUE(exists(QStringLiteral("churches/c1/roomReservations/b1")));
}

TEST_F(RoomEditorTest, OfflineSaveShowsTheReadError)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    a.db().setNetworkEnabled(false);
    AddEditRoomView view(QStringLiteral("c1"), std::nullopt, a);
    view.show();
    view.state().setName(QStringLiteral("Küche"));
    view.state().saveRoom();
    // The save is pending right after the call, which is the moment when closing the sheet has to
    // be refused.
    EXPECT_TRUE(view.state().isSaving());
    EXPECT_FALSE(view.close()) << "a saving sheet must not close";
    ASSERT_TRUE(waitUntil([&] { return !view.state().isSaving(); }));
    EXPECT_TRUE(view.state().errorMessage().has_value());
    EXPECT_EQ(collection(QStringLiteral("churches/c1/rooms")).size(), 2u);
    view.state().clearError();
}

class RoomListTest : public RoomsTest { };

TEST_F(RoomListTest, CachedRoomsFirstAndKeptByAnEmptyOfflineSnapshot)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    // The cache is filled before the model starts, and the client is offline, so the first row can
    // come from nowhere else.
    RoomCalendarCache::save({{room("k1", "Aus dem Cache")}, {}}, QStringLiteral("c1"));
    a.db().setNetworkEnabled(false);
    RoomManagementModel model(a);
    int deliveries = 0;
    QObject::connect(&model, &RoomManagementModel::roomsChanged, [&] { ++deliveries; });
    model.start(QStringLiteral("c1"));
    EXPECT_TRUE(model.rooms().isEmpty()) << "handed over through the event loop";
    ASSERT_TRUE(waitUntil([&] { return deliveries >= 1; }));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Aus dem Cache"));
    // Lets the empty offline snapshot arrive; it must not wipe out the cached row.
    testing_support::drainEvents();
    ASSERT_EQ(model.rowCount(), 1);

    putRoom(room("r1", "Saal"));
    a.db().setNetworkEnabled(true);
    // The row count is 1 before and after, so the id shows whether the cached k1 gave way to the
    // stored r1.
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 1 && model.rooms()[0].id == QStringLiteral("r1"); }));
}

TEST_F(RoomListTest, RestartRemovesTheOldListener)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    putRoom(room("r1", "Saal"));
    RoomManagementModel model(a);
    model.start(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 1; }));
    // Nothing is stored for c2, so its first delivery empties the list.
    model.start(QStringLiteral("c2"));
    EXPECT_EQ(model.rowCount(), 1) << "the old rooms stay until the first delivery";
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 0; }));
    // putRoom writes to c1, so a listener left over from the first start would bring a row back.
    putRoom(room("r2", "Küche"));
    testing_support::drainEvents();
    EXPECT_EQ(model.rowCount(), 0) << "a change of the first congregation arrived";
}

TEST_F(RoomListTest, ScreenShowsEmptyStateThenRowsAndOpensTheEditor)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    SimpleRoomManagementView view(QStringLiteral("c1"), a);
    QDialog* presented = nullptr;
    // The presenter receives the dialog in place of the screen showing it, so the test can inspect
    // it and has to delete it at the end.
    view.setEditorPresenter([&](QDialog* editor) { presented = editor; });
    view.show();
    testing_support::drainEvents();
    EXPECT_EQ(view.model().rowCount(), 0);
    putRoom(room("r1", "Saal", 40));
    ASSERT_TRUE(waitUntil([&] { return view.model().rowCount() == 1; }));
    view.openEditor(view.model().rooms()[0]);
    auto* editor = qobject_cast<AddEditRoomView*>(presented);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->state().name(), QStringLiteral("Saal"));
    EXPECT_EQ(editor->state().capacity(), QStringLiteral("40"));
    delete editor;
}

TEST_F(RoomEditorTest, ARefusalShowsOneAlertWhoseClosingClearsIt)
{
    DatabaseService& a = client(QStringLiteral("u1"));
    AddEditRoomView view(QStringLiteral("c1"), std::nullopt, a);
    view.show();
    AddEditRoomState& editor = view.state();
    editor.setName(QStringLiteral("Küche"));
    editor.setCapacity(QStringLiteral("zehn"));
    editor.saveRoom();
    editor.saveRoom(); // a second refusal while the first alert is pending
    testing_support::drainEvents();
    const auto alerts = view.findChildren<QMessageBox*>();
    // Two refusals in a row have to share one box, or the user would have to close the same
    // message twice.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->windowTitle(), QStringLiteral("Aktion nicht möglich"));
    EXPECT_EQ(alerts[0]->text(), AddEditRoomState::capacityMessage);
    // Closing the alert has to clear the error in the state too, not just remove the box.
    alerts[0]->reject();
    testing_support::drainEvents();
    EXPECT_FALSE(editor.errorMessage().has_value());
    EXPECT_TRUE(view.findChildren<QMessageBox*>().isEmpty());
    view.hide();
}
