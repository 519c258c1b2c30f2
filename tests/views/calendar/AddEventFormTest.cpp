/*
 * Drives AddEventForm from entry to commit and checks what ends up in the database, which cover
 * files are uploaded or removed and which German message the member gets. The fixture seeds an
 * admin and two rooms, and a helper hands out a form that is ready to save, so a test changes just
 * the part it is about. The cover callbacks record their calls in fixture fields and answer
 * through the event loop with the outcome those fields hold. A test therefore sets the outcome and
 * connects its signals first, calls saveEventWithImage, and waits for saved or failed before it
 * looks at stored documents.
 */
#include "viewmodels/calendar/AddEventForm.h"

#include "../../viewmodels/ViewModelTestSupport.h"

using testing_support::waitUntil;

namespace {

// Feeds both the database and the form. A room the form offers needs a stored document with the
// same id, or the commit fails.
ChurchRoom room(const QString& id, const QString& name)
{
    ChurchRoom r;
    r.id = id;
    r.churchId = "c1";
    r.name = name;
    r.createdAt = {1, 0};
    return r;
}

// No zone is given, so this is local time. End times in the tests are offsets from it:
// addSecs(3600) means 10:00 to 11:00.
const QDateTime Start(QDate(2030, 5, 4), QTime(10, 0));

} // namespace

class AddEventFormTest : public EngineFixture {
protected:
    void SetUp() override
    {
        put("profiles/u1", {{"role", "admin"}, {"churchId", "c1"}, {"fullName", "Anna Admin"}});
        put("churches/c1/rooms/saal", room("saal", "Saal").toDocument());
        put("churches/c1/rooms/keller", room("keller", "Keller").toDocument());
    }

    // The cover callbacks capture the fixture by pointer, so a form must not use them after the
    // fixture is gone. The user id is copied into its callback, which lets two forms act as
    // different users within one test.
    AddEventForm::Services services(DatabaseService* db, const QString& user)
    {
        AddEventForm::Services s;
        s.database = db;
        s.currentUid = [user] { return user; };
        s.displayName = [] { return QString(); };
        s.newEventId = [] { return docdb::Database::generateId(); };
        s.uploadCover = [this](const QByteArray& jpeg, const QString& path, auto progress, auto done) {
            uploads << path;
            uploadedBytes = jpeg;
            progress(0.5);
            // The answer is queued, so the upload call returns before done runs, and uploadError
            // is read when the event loop delivers it, not when the upload starts.
            QMetaObject::invokeMethod(qApp, [this, done] { done(uploadError); }, Qt::QueuedConnection);
        };
        // Address and error come from separate fields, so a test can deliver both at once and
        // check that the error wins.
        s.coverUrl = [this](const QString& path, auto done) {
            QMetaObject::invokeMethod(qApp, [this, done, path] {
                done(coverUrlAnswer ? std::optional<QString>("https://files.invalid/" + path) : std::nullopt,
                     coverUrlError);
            }, Qt::QueuedConnection);
        };
        s.deleteCover = [this](const QString& path) { deleted << path; };
        return s;
    }

    // A null db selects the fixture's own service, and an empty free function means that no period
    // is ever taken. The form comes back with no room selected and a period from 10:00 to 12:00.
    std::unique_ptr<AddEventForm> form(DatabaseService* db = nullptr, const QString& user = "u1",
                                       std::function<bool(const QString&, const QDateTime&, const QDateTime&)> free = {})
    {
        if (!free)
            free = [](const QString&, const QDateTime&, const QDateTime&) { return true; };
        auto f = std::make_unique<AddEventForm>("c1", std::nullopt, AddEventForm::Availability {free},
                                                services(db ? db : &service, user));
        f->setAvailableRooms({room("keller", "Keller"), room("saal", "Saal")});
        // The padding shows where the title is trimmed: the event stores "Chorprobe", while the
        // form and the room booking keep the spaces.
        f->title = "  Chorprobe ";
        f->startDate = Start;
        f->endDate = Start.addSecs(7200);
        return f;
    }

    // Paths are appended in call order and add up over several saves, so a test with more than one
    // attempt compares totals or clears the lists.
    QStringList uploads;
    QStringList deleted;
    QByteArray uploadedBytes;
    // With the defaults a cover upload succeeds. False makes the address answer empty, which
    // counts as a failure even when no error is set.
    bool coverUrlAnswer = true;
    std::optional<AppError> uploadError;
    std::optional<AppError> coverUrlError;
};

TEST_F(AddEventFormTest, SaveRules)
{
    // The availability function reads this flag through a reference, so flipping it later changes
    // the answer for a room that is already selected.
    bool saalFree = true;
    auto f = form(nullptr, "u1", [&](const QString& id, const QDateTime& s, const QDateTime& e) {
        return e > s && (id != "saal" || saalFree);
    });
    EXPECT_TRUE(f->canSave());
    // A title of nothing but white space counts as missing.
    f->title = " \n ";
    EXPECT_FALSE(f->canSave());
    f->title = "Probe";
    // A period of zero length blocks saving even though no room is selected.
    f->endDate = f->startDate;
    EXPECT_FALSE(f->canSave());
    f->toggleRoom(room("saal", "Saal"));
    EXPECT_TRUE(f->selectedRooms().isEmpty()); // no free period, no selection
    f->endDate = Start.addSecs(3600);
    f->toggleRoom(room("saal", "Saal"));
    EXPECT_TRUE(f->isSelected(room("saal", "Saal")));
    saalFree = false; // booked elsewhere meanwhile
    EXPECT_FALSE(f->selectedRoomsAreAvailable());
    EXPECT_FALSE(f->canSave());
    f->toggleRoom(room("saal", "Saal")); // deselecting always works
    EXPECT_TRUE(f->canSave());
    saalFree = true;
    f->toggleRoom(room("saal", "Saal"));
    f->setAvailableRooms({room("keller", "Keller")}); // the room left the list: dropped
    EXPECT_TRUE(f->selectedRooms().isEmpty());
    EXPECT_TRUE(f->canSave());
    // Without an id a room cannot be selected, although the period is free.
    ChurchRoom noId = room("x", "Ohne");
    noId.id.reset();
    f->toggleRoom(noId);
    EXPECT_TRUE(f->selectedRooms().isEmpty());
}

TEST_F(AddEventFormTest, WritesTheEventWithItsRoomsInOneCommit)
{
    auto f = form();
    f->description = " Noten mitbringen ";
    f->toggleRoom(room("saal", "Saal"));
    int saved = 0;
    // Connected before the save starts, so the signal cannot be missed.
    QObject::connect(f.get(), &AddEventForm::saved, [&] { ++saved; });
    f->saveEventWithImage();
    EXPECT_TRUE(f->isSaving());
    EXPECT_DOUBLE_EQ(f->uploadProgress(), 1.0); // no cover
    ASSERT_TRUE(waitUntil([&] { return saved == 1; }, 15000)) << f->errorMessage().value_or("").toStdString();

    std::optional<docdb::QuerySnapshot> events;
    // Looks the event up by church because its id is generated during the save and not known to
    // the test.
    db->collection("events").whereEqualTo("churchId", "c1").getDocuments([&](const docdb::QuerySnapshot& s, const auto&) { events = s; });
    ASSERT_TRUE(waitUntil([&] { return events.has_value(); }));
    ASSERT_EQ(events->count(), 1);
    const auto& doc = events->documents()[0];
    EXPECT_EQ(doc.get("title")->toString(), "Chorprobe");
    EXPECT_EQ(doc.get("description")->toString(), " Noten mitbringen ");
    EXPECT_EQ(doc.get("createdBy")->toString(), "u1");
    // Optional values that were not set are left out of the document.
    EXPECT_FALSE(doc.get("imageUrl"));
    EXPECT_FALSE(doc.get("channelId"));
    EXPECT_EQ(doc.get("roomIds")->asStringList(), QStringList {"saal"});
    // The event is stored twice under one id: in the top-level collection and below its church.
    const docdb::StoredDocument mirror = stored("churches/c1/events/" + doc.id());
    EXPECT_TRUE(mirror.exists);
    // The event and its booking point at each other: the event lists the reservation id, and the
    // reservation carries the event id.
    const QString reservationId = doc.get("roomReservationIds")->asStringList()->value(0);
    const docdb::StoredDocument booking = stored("churches/c1/roomReservations/" + reservationId);
    ASSERT_TRUE(booking.exists);
    EXPECT_EQ(booking.fields.at("eventId").toString(), doc.id());
    EXPECT_EQ(booking.fields.at("title").toString(), "  Chorprobe ");
}

TEST_F(AddEventFormTest, TwoClientsBookingOneRoomOneWins)
{
    // A second client on the same engine, with its own transport and signed-in user. Both forms
    // are told that the room is free, so the refusal has to come from the commit and not from the
    // form's own check.
    auto otherDb = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                                     docdb::Database::Options {});
    otherDb->setAuthUid("u2");
    put("profiles/u2", {{"role", "admin"}, {"churchId", "c1"}, {"fullName", "Bernd"}});
    DatabaseService otherService(otherDb.get());
    otherService.setCurrentUserIdProvider([] { return QString("u2"); });

    auto a = form(&service, "u1");
    auto b = form(&otherService, "u2");
    a->toggleRoom(room("saal", "Saal"));
    b->toggleRoom(room("saal", "Saal"));
    int done = 0;
    std::optional<QString> failure;
    // Both outcomes raise the counter, so the wait ends after two answers whichever form wins; the
    // order is not laid down.
    for (auto* f : {a.get(), b.get()}) {
        QObject::connect(f, &AddEventForm::saved, [&] { ++done; });
        QObject::connect(f, &AddEventForm::failed, [&](const QString& m) { ++done; failure = m; });
    }
    a->saveEventWithImage();
    b->saveEventWithImage();
    ASSERT_TRUE(waitUntil([&] { return done == 2; }, 20000));
    EXPECT_EQ(failure, QStringLiteral("Der Termin wurde nicht erstellt. Der Raum ist in diesem Zeitraum bereits reserviert."));
}

TEST_F(AddEventFormTest, CoverIsUploadedAsJpegAndDeletedWhenTheCommitFails)
{
    auto f = form();
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // Text stored in an image could travel along into the encoded file; the check below makes sure
    // that it does not.
    picture.setText("Author", "geheim");
    ASSERT_TRUE(f->setCoverImage(picture));
    // These two bytes open a JPEG file.
    EXPECT_TRUE(f->coverJpeg().startsWith("\xFF\xD8"));
    EXPECT_FALSE(f->coverJpeg().contains("geheim"));

    // A room that was deleted meanwhile makes the commit fail.
    f->setAvailableRooms({room("weg", "Weg")});
    f->toggleRoom(room("weg", "Weg"));
    std::optional<QString> failure;
    QObject::connect(f.get(), &AddEventForm::failed, [&](const QString& m) { failure = m; });
    f->saveEventWithImage();
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, 15000));
    EXPECT_TRUE(failure->startsWith("Der Termin wurde nicht erstellt. "));
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_TRUE(uploads[0].startsWith("churches/c1/events/"));
    EXPECT_TRUE(uploads[0].endsWith(".jpg"));
    // Equal lists mean that exactly the uploaded path was removed, once.
    EXPECT_EQ(deleted, uploads);
    EXPECT_FALSE(f->isSaving());
    EXPECT_EQ(f->title, "  Chorprobe "); // entries kept

    // Without a download address nothing is written and the cover is removed.
    coverUrlAnswer = false;
    // An empty list also drops the selected room, so the commit can no longer fail because of it
    // and the missing address is the one cause left.
    f->setAvailableRooms({});
    failure.reset();
    f->saveEventWithImage();
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, QStringLiteral("Das Titelbild konnte nicht gespeichert werden. Es wurde kein Termin erstellt."));
    // Two in total: one from the failed commit above and one from this attempt.
    EXPECT_EQ(deleted.size(), 2);
    EXPECT_NE(uploads[0], uploads[1]); // a new event id per attempt
}

// Where the cover's upload stops decides what the member reads and what is
// removed: nothing stored keeps the storage's words; a stored cover without
// an address is removed again with the fixed text. No event is written.
TEST_F(AddEventFormTest, CoverFailuresSayWhatHappenedAndLeaveNoCoverBehind)
{
    const AppError storageDown{QStringLiteral("Storage"), 503, QStringLiteral("Der Speicher ist nicht erreichbar.")};
    const QString coverText = QStringLiteral("Das Titelbild konnte nicht gespeichert werden. Es wurde kein Termin erstellt.");
    // upload and url are the errors that the two steps deliver, and urlAnswer says whether an
    // address comes along. deletes is true once the upload itself went through.
    struct Case {
        const char* name;
        std::optional<AppError> upload;
        std::optional<AppError> url;
        bool urlAnswer;
        QString message;
        bool deletes;
    };
    const Case cases[] = {
        {"upload refused", storageDown, std::nullopt, true, storageDown.localizedDescription(), false},
        {"address refused", std::nullopt, storageDown, false, coverText, true},
        {"address refused beside an answer", std::nullopt, storageDown, true, coverText, true},
        {"no address", std::nullopt, std::nullopt, false, coverText, true},
    };
    for (const Case& c : cases) {
        uploads.clear();
        deleted.clear();
        // Set before the save, since the callbacks read these fields when they answer.
        uploadError = c.upload;
        coverUrlError = c.url;
        coverUrlAnswer = c.urlAnswer;
        auto f = form();
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(f->setCoverImage(picture));
        std::optional<QString> failure;
        QObject::connect(f.get(), &AddEventForm::failed, [&](const QString& m) { failure = m; });
        f->saveEventWithImage();
        ASSERT_TRUE(waitUntil([&] { return failure.has_value(); })) << c.name;
        EXPECT_EQ(*failure, c.message) << c.name;
        EXPECT_EQ(deleted, c.deletes ? uploads : QStringList()) << c.name;
        EXPECT_FALSE(f->isSaving()) << c.name;
        ASSERT_EQ(uploads.size(), 1) << c.name;
        // Cover and event share their path: "churches/c1/events/ID.jpg" without its last four
        // characters is the document that must not exist.
        QString eventPath = uploads[0];
        eventPath.chop(4); // ".jpg"
        EXPECT_FALSE(stored(eventPath).exists) << c.name;
    }
}
