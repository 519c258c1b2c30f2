// The assembled app on the embedded services with the demo congregation,
// walked as a member and as the founder: every destination opens, and what
// one subsystem opens in another gets its whole context (the tile forms are
// enabled for the founder, the forms follow the calendar's live lists, a
// sign-out takes this device's push token out of the account under the real
// access rules, picked times are whole minutes).
#include "app/AppSession.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "core/Settings.h"
#include "platform/docdb/Engine.h"
#include "platform/host/AdminCommands.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "viewmodels/calendar/CalendarViewModel.h"
#include "viewmodels/feed/NotificationsSheetState.h"
#include "viewmodels/onboarding/OnboardingState.h"
#include "views/admin/EditChurchView.h"
#include "views/admin/GemeindeManagementView.h"
#include "views/calendar/AddEventView.h"
#include "views/calendar/CalendarView.h"
#include "views/feed/ChurchFeedExtrasManagement.h"
#include "views/menu/MenuView.h"
#include "views/onboarding/OnboardingView.h"
#include "views/rooms/EditReservationSheet.h"
#include "views/rooms/NewRoomReservationView.h"
#include "views/rooms/ReservationDetailSheet.h"
#include "views/shell/ContentView.h"

#include "TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "WalkSupport.h"

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// Starts a complete AppSession in a temporary folder for each test, fills it with the demo
// congregation and drives it through its own windows, controllers and form states. The tests that
// need an account go through signIn(), which returns the ContentView once the root has switched
// and the profile has arrived; from there they select tabs, open menu pages or work on the
// calendar. Work finishes asynchronously, so a step that depends on a result first waits for a
// visible condition, up to 15 seconds. A test that signs in twice waits for the sign-in branch in
// between, because the old content branch would otherwise satisfy the next wait at once.
const QString password = QStringLiteral("Demo-Passwort-2026");
const QString founderEmail = QStringLiteral("johanna.weber@demo.brisvaner.invalid");
const QString memberEmail = QStringLiteral("miriam.schulz@demo.brisvaner.invalid");

// The visible buttons of `screen` that read "Zurück".
int backButtons(QWidget* screen)
{
    // Buttons are judged by visibility relative to `screen`, not by what is on the desktop, so a
    // page inside a window that isn't shown can still be counted.
    int count = 0;
    for (QPushButton* button : screen->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(screen) && button->text().contains(QStringLiteral("Zurück")))
            ++count;
    }
    return count;
}

class AppWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written before the session starts, so the first screen is already chosen with onboarding
        // done. The value lives in the shared settings, outside the session, which is why
        // TearDown() has to remove it again.
        Settings::shared().setValue(QStringLiteral("hasCompletedOnboarding"), true);
        AppSession::Options options;
        // The host's data goes into this test's own temporary folder, so accounts and documents
        // don't carry over to the next test.
        options.host.dataFolder = dir.filePath(QStringLiteral("hosted"));
        options.showSplash = false;
        session = std::make_unique<AppSession>(options);
        QString error;
        // A fatal failure here skips the test body, but TearDown() still runs; resetting the
        // session there works in whatever state the start left it.
        ASSERT_TRUE(session->start(&error)) << error.toStdString();
        // The demo accounts are created with the same password constant signIn() uses, so a test
        // picks its account by email alone.
        demo = host::loadDemoData(session->host(), password);
        ASSERT_FALSE(demo.error) << demo.error->toStdString();
        session->window().show();
    }

    void TearDown() override
    {
        // The session ends before the setting is removed and before `dir` is destroyed with the
        // fixture, so it never runs without its flag or its data folder.
        session.reset();
        Settings::shared().remove(QStringLiteral("hasCompletedOnboarding"));
    }

    // Signs in through the account service and waits for the signed-in window.
    ContentView* signIn(const QString& email)
    {
        // ASSERT macros need a function that returns void, so this one only uses EXPECT and may
        // return null. Callers therefore assert the returned pointer before they use it.
        bool done = false;
        std::optional<AppError> failure;
        session->authService().signIn(email, password, [&](const std::optional<AppError>& e) {
            failure = e;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 15000));
        // The message is evaluated only when the expectation fails, so `failure` is dereferenced
        // only when it holds an error.
        EXPECT_FALSE(failure) << failure->localizedDescription().toStdString();
        // The sign-in callback reports the account's answer, not the window's state, so the switch
        // to the content branch is awaited separately before the root widget is cast.
        EXPECT_TRUE(waitUntil([&] { return session->root().branch() == RootBranch::Content; }, 15000));
        auto* content = qobject_cast<ContentView*>(session->window().rootWidget());
        EXPECT_TRUE(content);
        if (content) {
            // The profile comes after the branch change. Tests read the congregation id from it
            // right after signIn(), so it must be there before the function returns.
            EXPECT_TRUE(waitUntil([&] { return content->controller().profile().has_value(); }, 15000));
        }
        return content;
    }

    // Reads the user's document straight from the host's store, not through the signed-in account,
    // so it also works for someone who has signed out. A missing field gives nullopt; a field that
    // is present counts as a token whatever its value.
    std::optional<docdb::Value> storedToken(const QString& uid)
    {
        const auto stored = session->host().documents()->readDocumentAndWait(QStringLiteral("users/") + uid).fields;
        if (!stored.contains(QStringLiteral("fcmToken")))
            return std::nullopt;
        return stored.at(QStringLiteral("fcmToken"));
    }

    CalendarScreen* openCalendar(ContentView* content)
    {
        // Tab 1 is the calendar. The rooms are awaited as well, because callers take the first
        // room and compare room counts without waiting again.
        content->controller().setSelectedTab(1);
        auto* calendar = walk::screen<CalendarScreen>(content->currentScreen());
        EXPECT_TRUE(calendar);
        if (calendar) {
            EXPECT_TRUE(waitUntil([&] { return !calendar->state().rooms().isEmpty(); }, 15000));
        }
        return calendar;
    }

    // Declared before `session`, so the folder is destroyed after it.
    testing_support::TempDir dir;
    std::unique_ptr<AppSession> session;
    host::AdminOutcome demo;
};

} // namespace

TEST_F(AppWalk, EveryDestinationOpensForMemberAndFounder)
{
    // Both accounts use the same running session, one after the other, so the second pass also
    // shows that the first sign-out left nothing blocking.
    for (const QString& email : {memberEmail, founderEmail}) {
        SCOPED_TRACE(email.toStdString());
        ContentView* content = signIn(email);
        ASSERT_TRUE(content);
        // The controller's destinations are 0 to 7, the same eight that the sidebar lists.
        for (int tab = 0; tab <= 7; ++tab) {
            content->controller().setSelectedTab(tab);
            QWidget* screen = content->currentScreen();
            ASSERT_TRUE(screen) << tab;
            EXPECT_FALSE(walk::isPlaceholder(screen)) << tab;
        }
        content->controller().setSelectedTab(4);
        auto* menu = qobject_cast<MenuView*>(content->currentScreen());
        ASSERT_TRUE(menu);
        // The cards come from the menu's current context, so each account walks the ones it is
        // offered. The title goes into the failure message to tell which card broke.
        for (const MenuCard& card : MenuView::cards(menu->context())) {
            menu->open(card.destination);
            QWidget* page = menu->topScreen();
            ASSERT_TRUE(page) << card.title.toStdString();
            EXPECT_FALSE(walk::isPlaceholder(page)) << card.title.toStdString();
            // Returns to the menu before the next card, so pages don't pile up on each other.
            menu->goBack();
        }
        session->window().signOutAction()->trigger();
        // Without this wait the next signIn() could find the old content branch and take the
        // previous account's window.
        ASSERT_TRUE(waitUntil([&] { return session->root().branch() == RootBranch::SignIn; }, 15000));
    }
}

TEST_F(AppWalk, SigningOutTakesThisDevicesPushTokenOutOfTheAccount)
{
    ASSERT_TRUE(signIn(memberEmail));
    // Kept now, because uid() follows the signed-in account and the member's document is still
    // read after the sign-out.
    const QString member = session->authService().uid();
    // The token is stored some time after sign-in. It has to be seen here first, or its absence
    // later would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return storedToken(member).has_value(); }, 15000));

    // The menu's "Abmelden": the token leaves the document while the account
    // may still write there, under the host's rules.
    session->window().signOutAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return session->root().branch() == RootBranch::SignIn; }, 15000));
    // Checked once, without waiting: by the time the sign-in screen shows, the token must already
    // be gone.
    EXPECT_FALSE(storedToken(member).has_value());

    // The next member at this computer gets the token; the previous one
    // stays without it.
    ASSERT_TRUE(signIn(founderEmail));
    const QString founder = session->authService().uid();
    EXPECT_TRUE(waitUntil([&] { return storedToken(founder).has_value(); }, 15000));
    // Asked again after the founder's token is stored, so a late write to the member's document
    // would be noticed.
    EXPECT_FALSE(storedToken(member).has_value());
}

TEST_F(AppWalk, TheTileFormsAreEnabledForTheFounderOnly)
{
    // The founder comes first and can edit; the member signs in afterwards in the same session and
    // must not inherit that right.
    for (const auto& [email, enabled] : {std::pair{founderEmail, true}, std::pair{memberEmail, false}}) {
        SCOPED_TRACE(email.toStdString());
        ContentView* content = signIn(email);
        ASSERT_TRUE(content);
        const QString churchId = content->controller().profile()->churchId.value_or(QString());
        ASSERT_FALSE(churchId.isEmpty());
        // One builder makes both forms; the flag selects which, and both must obey the same right.
        for (const bool newsletter : {false, true}) {
            // The congregation editor's rows open the forms its builder makes.
            std::unique_ptr<QWidget> built(EditChurchView::buildFeedExtras(churchId, newsletter, nullptr));
            // `built` owns the form, which has no parent, and deletes it at the end of each pass;
            // `form` is only a typed view of it.
            auto* form = qobject_cast<ChurchFeedExtrasManagement*>(built.get());
            ASSERT_TRUE(form) << newsletter;
            form->show();
            if (enabled) {
                // The right arrives after the form is built, so both the state and the switch on
                // screen are awaited.
                EXPECT_TRUE(waitUntil([&] { return form->canEdit() && form->toggle()->isEnabled(); }, 15000))
                    << newsletter;
            } else {
                // A missing right gives no event to wait for. Pending events are run first, so an
                // enabling that is already queued would still be caught.
                testing_support::drainEvents();
                EXPECT_FALSE(form->canEdit());
            }
        }
        session->window().signOutAction()->trigger();
        ASSERT_TRUE(waitUntil([&] { return session->root().branch() == RootBranch::SignIn; }, 15000));
    }
}

TEST_F(AppWalk, CalendarFormsFollowTheLiveListsAndStoreWholeMinutes)
{
    ContentView* content = signIn(founderEmail);
    ASSERT_TRUE(content);
    CalendarScreen* calendar = openCalendar(content);
    ASSERT_TRUE(calendar);
    const QString churchId = *calendar->state().churchId();

    // A booking made at a time with seconds is stored at whole minutes.
    calendar->state().requestNewReservation();
    auto* booking = calendar->findChild<NewRoomReservationView*>();
    ASSERT_TRUE(booking);
    NewRoomReservationState& form = booking->state();
    // Even the start the form suggests by itself has no seconds or milliseconds.
    EXPECT_EQ(form.start().time().second(), 0);
    EXPECT_EQ(form.start().time().msec(), 0);
    // Forty days ahead at 03:00:25.500, with the end an hour later at 04:00:25.500. The booking
    // must be stored as 03:00:00 to 04:00:00. The slot also has to be free in the demo data, since
    // canReserve() is asserted below.
    const QDateTime start(QDate::currentDate().addDays(40), QTime(3, 0, 25, 500));
    form.setStart(start);
    form.setEnd(start.addSecs(3600));
    form.setTitle(QStringLiteral("Probe mit Sekunden"));
    const QString roomId = *form.rooms().front().id;
    // The times are set first, then the availability for them is awaited; canReserve() below is
    // asserted without waiting, so an unverified state would fail there.
    ASSERT_TRUE(waitUntil([&] { return form.availability().isVerified(); }, 15000));
    form.toggleRoom(roomId);
    ASSERT_TRUE(form.canReserve());
    form.reserve();
    // The booking's id isn't known here, so it is found by its title in the calendar's live list.
    // That also proves that the calendar sees it, not just that the write was accepted.
    const auto stored = [&]() -> std::optional<RoomReservation> {
        for (const RoomReservation& r : calendar->state().reservations())
            if (r.title == QStringLiteral("Probe mit Sekunden"))
                return r;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return stored().has_value(); }, 15000)) << form.error().value_or(QString()).toStdString();
    // Held as a copy, because the live list can change while the later steps run.
    const RoomReservation reservation = *stored();
    EXPECT_EQ(reservation.startDate.toDateTime(), QDateTime(start.date(), QTime(3, 0)));
    EXPECT_EQ(reservation.endDate.toDateTime(), QDateTime(start.date(), QTime(4, 0)));
    // QDateTime only resolves milliseconds, so the two comparisons above can't see a finer
    // remainder; the timestamp's own field can.
    EXPECT_EQ(reservation.startDate.nanoseconds, 0);

    // The booking's detail sheet shows the title saved in its edit sheet.
    calendar->state().selectReservation(reservation);
    ReservationDetailSheet* detail = nullptr;
    // The calendar may hold more than one detail sheet, so the one for this booking is picked by
    // id.
    for (auto* sheet : calendar->findChildren<ReservationDetailSheet*>())
        if (sheet->state().reservation().id == reservation.id)
            detail = sheet;
    ASSERT_TRUE(detail);
    detail->openEditSheet();
    auto* edit = detail->findChild<EditReservationSheet*>();
    ASSERT_TRUE(edit);
    // The edit sheet checks the availability anew, and saving is only asserted once that answer is
    // in.
    ASSERT_TRUE(waitUntil([&] { return edit->state().availability().isVerified(); }, 15000));
    edit->state().setTitle(QStringLiteral("Probe umbenannt"));
    ASSERT_TRUE(edit->state().canSave());
    edit->state().saveChanges();
    // The edit sheet saves, but the title is read from the detail sheet behind it, which must take
    // over the change while it stays open.
    EXPECT_TRUE(waitUntil([&] { return detail->state().reservation().title == QStringLiteral("Probe umbenannt"); },
                          15000));

    // The new-event form sees rooms that arrive while it is open.
    calendar->state().requestNewEvent();
    auto* newEvent = calendar->findChild<AddEventView*>();
    ASSERT_TRUE(newEvent);
    // Counted before the write and compared with the calendar's own rooms, so the expected `before
    // + 1` starts from a list known to be complete.
    const qsizetype before = newEvent->form().availableRooms().size();
    EXPECT_EQ(before, calendar->state().rooms().size());
    EXPECT_EQ(newEvent->form().startDate.time().second(), 0);
    ChurchRoom room;
    room.churchId = churchId;
    room.name = QStringLiteral("Kapelle");
    room.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTimeUtc());
    bool added = false;
    // The room is written through the database service, past the form and the calendar, so the
    // form can learn of it only from the live list.
    DatabaseService::shared().addChurchRoom(churchId, room, [&](const std::optional<AppError>& e) {
        EXPECT_FALSE(e) << e->localizedDescription().toStdString();
        added = true;
    });
    ASSERT_TRUE(waitUntil([&] { return added; }, 15000));
    // A finished write doesn't mean the list has reached the form, so this is a second wait.
    EXPECT_TRUE(waitUntil([&] { return newEvent->form().availableRooms().size() == before + 1; }, 15000));
}

TEST_F(AppWalk, AdministrationAndNotificationsAsTheFounderSeesThem)
{
    ContentView* content = signIn(founderEmail);
    ASSERT_TRUE(content);
    content->controller().setSelectedTab(4);
    auto* menu = qobject_cast<MenuView*>(content->currentScreen());
    ASSERT_TRUE(menu);
    // The editing right can arrive later than the profile signIn() waited for, and the
    // administration page is opened with it.
    ASSERT_TRUE(waitUntil([&] { return menu->context().canEditChurchDetails; }, 15000));

    // One navigation bar: the administration's own, also on its pages.
    menu->open(MenuDestination::ManageCongregation);
    // The parent holds the screen together with any bar placed around it, so a second bar outside
    // the screen would be counted too.
    QWidget* page = menu->topScreen()->parentWidget();
    auto* management = walk::screen<GemeindeManagementView>(menu->topScreen());
    ASSERT_TRUE(management);
    EXPECT_EQ(backButtons(page), 0);
    // The first card opens a page within the administration, and one back button in total must
    // lead out of it.
    management->cards()[0]->click();
    EXPECT_EQ(backButtons(page), 1);
    menu->goBack();
    menu->open(MenuDestination::CongregationInfo);
    EXPECT_EQ(backButtons(menu->topScreen()->parentWidget()), 0);
    menu->goBack();

    // The notifications read the founder's role in German and date the
    // coming events, each once, as the calendar has them.
    const QString churchId = content->controller().profile()->churchId.value_or(QString());
    NotificationsSheetState notifications(churchId, [this] { return session->authService().uid(); });
    notifications.fetchNotificationsData();
    // Both conditions are needed: the role is compared next, and the activity list is walked after
    // that.
    ASSERT_TRUE(waitUntil([&] { return !notifications.isLoading() && !notifications.userRole().isEmpty(); }, 15000));
    EXPECT_EQ(NotificationsSheetState::roleText(notifications.userRole()), QStringLiteral("Gründer"));
    QStringList eventTitles;
    for (const FeedActivityItem& item : notifications.activities()) {
        if (item.icon != QStringLiteral("calendar"))
            continue;
        eventTitles << item.title;
        // An event more than a minute ahead must not read as having just happened. One starting
        // within the next 60 seconds is left out of the check.
        if (item.date > notifications.now().addSecs(60)) {
            EXPECT_NE(NotificationsSheetState::formatDate(item.date, notifications.now()), QStringLiteral("Gerade eben"))
                << item.title.toStdString();
        }
    }
    // Exactly one: zero would mean the event is missing, two that it was listed twice.
    EXPECT_EQ(eventTitles.count(QStringLiteral("Gemeindefest")), 1) << eventTitles.join(", ").toStdString();
    CalendarScreen* calendar = openCalendar(content);
    ASSERT_TRUE(calendar);
    ASSERT_TRUE(waitUntil([&] { return !calendar->viewModel().events().isEmpty(); }, 15000));
    // One copy of the list, so begin() and end() below belong to the same container.
    const QList<Event> events = calendar->viewModel().events();
    for (const FeedActivityItem& item : notifications.activities()) {
        if (item.icon != QStringLiteral("calendar"))
            continue;
        // An event's activity carries the event's id behind a prefix: id "x1" becomes "event-x1".
        // Matching by id rather than title keeps events of the same name apart.
        const auto same = std::find_if(events.begin(), events.end(), [&](const Event& e) {
            return QStringLiteral("event-") + e.id.value_or(QString()) == item.id;
        });
        ASSERT_NE(same, events.end()) << item.title.toStdString();
        EXPECT_EQ(same->title, item.title);
        EXPECT_EQ(same->startDate.toDateTime(), item.date);
    }
}

TEST_F(AppWalk, WithoutAGoogleClientIdTheOnboardingCardSaysWhy)
{
    // Built on its own with an empty context; nobody signs in here, and the session only provides
    // the window passed to the sign-in.
    std::unique_ptr<QWidget> screen(ShellScreens::build(ShellScreen::Onboarding, {}));
    auto* onboarding = walk::screen<OnboardingView>(screen.get());
    ASSERT_TRUE(onboarding);
    onboarding->state().signInWithGoogle(&session->window());
    ASSERT_TRUE(waitUntil([&] { return !onboarding->state().googleError().isEmpty(); }, 15000));
    EXPECT_TRUE(onboarding->state().googleError().contains(QStringLiteral("Google-Anmeldung")))
        << onboarding->state().googleError().toStdString();
    // The failed attempt leaves the onboarding on its first step.
    EXPECT_EQ(onboarding->state().currentStep(), 0);
}
