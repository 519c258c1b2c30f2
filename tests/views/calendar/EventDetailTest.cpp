/*
 * Checks who may manage an event, how its period is written, and what deleting it does. The first
 * two and the picture rule are static functions tested with plain values. The deletion tests run
 * against stored documents, with u1 signed in as an ordinary member, so the creator of the event
 * decides whether the delete goes through. Confirmation and picture removal are injected as
 * callbacks, which lets the tests answer the question and record the removed addresses.
 */
#include "views/calendar/CalendarEventDetailSheet.h"

#include "../../viewmodels/ViewModelTestSupport.h"

using testing_support::waitUntil;

namespace {

// The default creator is someone other than u1, the user in these tests. Pass "u1" for an own
// event, or std::nullopt for one without a creator.
Event event(std::optional<QString> createdBy = "creator")
{
    Event e;
    e.id = "e1";
    e.churchId = "c1";
    e.title = "Gottesdienst";
    e.startDate = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 1, 4), QTime(10, 0)));
    e.endDate = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 1, 4), QTime(11, 30)));
    e.createdAt = {1, 0};
    e.createdBy = createdBy;
    return e;
}

} // namespace

TEST(EventDetailTest, ManagementRule)
{
    Event imported = event();
    imported.isImported = true;
    Event noId = event();
    noId.id.reset();
    struct Case {
        const char* name;
        Event e;
        QString uid;
        std::optional<QString> role;
        std::optional<QString> church;
        bool hasProfile;
        bool expected;
    };
    // The first rows show the ways in: a leading role, compared without regard to case, or being
    // the creator. From "other congregation" on, the role is admin throughout, so each refusal
    // comes from the condition the row names and not from a weak role. In "signed out" user and
    // creator are equal too, and that must not count as ownership.
    const QList<Case> cases = {
        {"founder any case", event(), "u1", "Gründer", "c1", true, true},
        {"FOUNDER", event(), "u1", "FOUNDER", "c1", true, true},
        {"admin", event(), "u1", "admin", "c1", true, true},
        {"creator", event("u1"), "u1", "member", "c1", true, true},
        {"other member", event(), "u1", "member", "c1", true, false},
        {"no creator", event(std::nullopt), "u1", "member", "c1", true, false},
        {"other congregation", event(), "u1", "admin", "c2", true, false},
        {"no congregation", event(), "u1", "admin", std::nullopt, true, false},
        {"no profile", event(), "u1", "admin", "c1", false, false},
        {"signed out", event(""), "", "admin", "c1", true, false},
        {"imported", imported, "u1", "admin", "c1", true, false},
        {"no id", noId, "u1", "admin", "c1", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventDetailState::canManage(c.e, c.uid, c.role, c.church, c.hasProfile), c.expected) << c.name;
}

TEST(EventDetailTest, PeriodText)
{
    auto at = [](int d, int h, int m) { return QDateTime(QDate(2026, 1, d), QTime(h, m)); };
    // Within one day the date appears once, with both times below it.
    EXPECT_EQ(EventDetailState::dateRangeText(at(4, 10, 0), at(4, 11, 30)),
              QStringLiteral("Sonntag, 04. Januar 2026\n10:00 – 11:30"));
    // Equal start and end still print as a range and do not collapse to one time.
    EXPECT_EQ(EventDetailState::dateRangeText(at(4, 10, 0), at(4, 10, 0)),
              QStringLiteral("Sonntag, 04. Januar 2026\n10:00 – 10:00"));
    // Across days each end carries its own date and time, with "bis" on a line between them.
    EXPECT_EQ(EventDetailState::dateRangeText(at(9, 18, 0), at(11, 13, 0)),
              QStringLiteral("Freitag, 09. Januar 2026, 18:00\nbis\nSonntag, 11. Januar 2026, 13:00"));
}

// The event is stored in two places, under events and under the congregation. Its creator is not
// u1, who has only the member role, so a delete of this event is refused.
class EventDetailDeleteTest : public EngineFixture {
protected:
    void SetUp() override
    {
        put("profiles/u1", {{"role", "member"}, {"churchId", "c1"}, {"fullName", "Ich"}});
        put("events/e1", event().toDocument());
        put("churches/c1/events/e1", event().toDocument());
    }
};

TEST_F(EventDetailDeleteTest, RefusedDeleteKeepsTheSheetOpenWithTheMessage)
{
    CalendarEventDetailSheet sheet(event(), true, service);
    std::optional<QString> shown;
    // Keeps the last message seen while changes are signalled, so the check does not depend on the
    // error still being set afterwards.
    QObject::connect(&sheet.state(), &EventDetailState::changed, [&] {
        if (sheet.state().mutationError())
            shown = sheet.state().mutationError();
    });
    sheet.setConfirmDelete([] { return false; });
    sheet.requestDelete();
    EXPECT_FALSE(sheet.state().isDeleting()); // cancelled: no request

    sheet.setConfirmDelete([] { return true; });
    sheet.requestDelete();
    // The flag is set before requestDelete() returns, so the wait below cannot end before the
    // delete has begun.
    EXPECT_TRUE(sheet.state().isDeleting());
    ASSERT_TRUE(waitUntil([&] { return !sheet.state().isDeleting(); }, 10000));
    EXPECT_EQ(shown, QStringLiteral("Du darfst diesen Termin nicht ändern."));
    EXPECT_FALSE(stored("events/e1").fields.empty());
}

// The picture of an event goes with it, and only once the event is gone.
TEST_F(EventDetailDeleteTest, DeletingAnEventRemovesItsPictureOnlyOnceItIsGone)
{
    const QString picture = QStringLiteral("https://speicher.example/churches/c1/events/e1.jpg");
    Event withPicture = event("u1");
    withPicture.imageUrl = picture;
    struct Case {
        const char* name;
        std::optional<QString> createdBy;
        bool deleted;
    };
    // Each pass writes both documents again with its own creator, so the second does not depend on
    // what the first left behind. The refused case must leave the picture alone; the own event
    // must remove exactly one address.
    for (const Case& c : {Case{"another's event: refused", "creator", false}, Case{"own event", "u1", true}}) {
        Event e = withPicture;
        e.createdBy = c.createdBy;
        put("events/e1", e.toDocument());
        put("churches/c1/events/e1", e.toDocument());
        EventDetailState state(e, service);
        QStringList removed;
        // Stands in for the real removal and records the addresses instead.
        state.setFileRemover([&](const QString& url) { removed << url; });
        state.deleteEvent();
        ASSERT_TRUE(waitUntil([&] { return !state.isDeleting(); }, 10000)) << c.name;
        EXPECT_EQ(stored("events/e1").exists, !c.deleted) << c.name;
        EXPECT_EQ(removed, c.deleted ? QStringList{picture} : QStringList{}) << c.name;
    }
}

// A picture shared with an event into a chat is shown by the chat's card as
// well: deleting the event leaves it (the host removes it once nothing names
// it); the event's own cover goes with it.
TEST(EventDetailPicture, OnlyAnEventsOwnPictureGoesWithIt)
{
    struct Case {
        const char* address;
        bool goes;
    };
    // The folder decides: an address under churches/c1/events belongs to the event, one directly
    // under events/c1 does not. The slashes may be written as %2F or plainly, and both forms must
    // be recognised.
    const Case cases[] = {
        {"http://127.0.0.1:8080/v0/b/brisvaner/o/churches%2Fc1%2Fevents%2Fe1.jpg?alt=media&token=t", true},
        {"http://127.0.0.1:8080/v0/b/brisvaner/o/events%2Fc1%2FA1B2.jpg?alt=media&token=t", false},
        {"https://speicher.example/churches/c1/events/e1.jpg", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventDetailState::pictureGoesWithEvent(QString::fromLatin1(c.address)), c.goes) << c.address;
}
