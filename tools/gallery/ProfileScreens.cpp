// The profile and congregation screens for the gallery: the profile page
// (plain, uploading, failed), the profile editor, the directory, the info
// page, the administration menu, the data editor (editable and read-only),
// the rights list and the rights sheet (founder notice, time limit on);
// light and dark, on an in-process database with a demo-like congregation.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/AuthBackend.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "services/StorageService.h"
#include "viewmodels/profile/ProfileViewModel.h"
#include "views/admin/EditChurchView.h"
#include "views/admin/GemeindeManagementView.h"
#include "views/admin/PermissionEditSheet.h"
#include "views/components/Motion.h"
#include "views/gemeinden/GemeindenView.h"
#include "views/profile/EditProfileView.h"
#include "views/profile/GemeindeInfoView.h"
#include "views/profile/ProfileView.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>

#include <cstdio>
#include <memory>

namespace {

// Keeps events flowing for a fixed time. It suits changes that offer no condition to test, such as
// a repaint; where there is one, waitFor() is used.
void settle(int ms = 250)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Tests the condition before handling the first events, so one that already holds costs no time.
// It gives up after the limit and returns a last check. The callers here go on either way, so
// after a timeout the picture shows whatever state was reached.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Unlike a one-off snapshot this leaves the widget visible, so the same view can be changed and
// saved again, as the profile page is while its upload runs. The size is used exactly as given.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// One signed-in account for the whole run.
class GalleryAccount : public AuthBackend {
public:
    explicit GalleryAccount(QString uid)
        : user{uid, uid + QStringLiteral("@lindenplatz.example"), {}, {}, {}, QStringLiteral("password")}
    {
    }
    std::optional<auth::User> currentUser() const override { return user; }
    // The listener is called through the event queue and so only after this function has returned;
    // the caller never gets the user in the middle of registering. The user is captured by value,
    // which keeps the queued call independent of this object. The id can be a constant, because
    // removing a listener does nothing.
    int addAuthStateListener(StateListener listener) override
    {
        QMetaObject::invokeMethod(qApp, [listener, u = user] { listener(u); }, Qt::QueuedConnection);
        return 1;
    }
    void removeAuthStateListener(int) override { }
    // The callbacks of the sign-in methods are never called and signing out does nothing, so the
    // account given at construction stays signed in for the whole run.
    void signIn(const QString&, const QString&, UserCallback) override { }
    void createUser(const QString&, const QString&, UserCallback) override { }
    void verifyPhoneNumber(const QString&, TextCallback) override { }
    void signInWithCredential(const auth::AuthCredential&, UserCallback) override { }
    QString googleClientId() const override { return {}; }
    void signInWithGoogle(GoogleCallback) override { }
    void signOut() override { }

    auth::User user;
};

// A storage that reports 40 % and then waits, or refuses every upload.
class GalleryStorage : public StorageBackend {
public:
    explicit GalleryStorage(bool fail)
        : m_fail(fail)
    {
    }
    // Answers inside the call itself. In the failing case it reports an error and no progress;
    // otherwise it reports progress once and never calls completion, which freezes the page in its
    // uploading state for as long as the picture needs.
    void putData(const QString&, const QByteArray&, const Metadata&, Progress progress, PutCompletion completion) override
    {
        if (m_fail) {
            completion(AppError{QStringLiteral("Storage"), 507, QStringLiteral("Der Speicher ist voll.")});
            return;
        }
        progress(40, 100);
    }
    // Answers at once with neither an address nor an error.
    void downloadUrl(const QString&, UrlCompletion completion) override { completion(std::nullopt, std::nullopt); }

private:
    bool m_fail;
};

// Returns encoded PNG bytes and not a QImage, since that is what picturePicked() takes. The
// picture is a single colour and small, so it is quick to make for each use.
QByteArray picture()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(245, 156, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Both objects sit behind pointers, so moving an Account into the fixture doesn't change their
// addresses. The views are given references to them and need them to stay in place.
struct Account {
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<PermissionManager> permissions;
};

// Holds the data for both passes. The constructor writes the documents first, then signs in three
// users on the same database and waits until their profiles have arrived. Views keep pointers and
// references into it, so it has to outlive them.
class Fixture {
public:
    Fixture()
    {
        // Two of the six rights are granted, so that a staff member with a mixed set appears in
        // the data.
        const docdb::Map rights{{"canEditCalendar", true},      {"canManageMembers", false},
                                {"canPostNews", true},          {"canEditChurchDetails", false},
                                {"canCreateChannels", false},   {"canReserveRooms", false}};
        // The founderId equals the uid of the first account and the id of her profile document;
        // that link is what makes her the founder in the screens.
        put("churches/linden", {{"founderId", "johanna"},
                                {"name", "Gemeinde am Lindenplatz"},
                                {"city", "Lindenau"},
                                {"address", "Lindenplatz 3"},
                                {"website", "https://lindenplatz.example.org"},
                                {"phoneNumber", "+49 341 555010"},
                                {"denomination", "Evangelisch-freikirchlich"},
                                {"contactEmail", "gemeindebuero@lindenplatz.example.org"},
                                {"generalInfo", "Gottesdienst ist jeden Sonntag um 10 Uhr, parallel dazu "
                                                "Kindergottesdienst. Das Gemeindebüro ist dienstags und "
                                                "donnerstags von 9 bis 12 Uhr besetzt."},
                                {"createdAt", docdb::Timestamp{1700000000, 0}}});
        // Together with the first one these make three congregations, the number of rows that the
        // directory picture waits for.
        put("churches/mannheim", church("Evangelische Kirchengemeinde Lindenhof", "Mannheim"));
        put("churches/neckar", church("Freie Gemeinde am Neckar", "Heidelberg"));
        put("profiles/johanna", profile("Johanna Weber", "johanna", "founder"));
        put("profiles/thomas", profile("Thomas Keller", "thomas.k", "admin"));
        docdb::Map miriam = profile("Miriam Schulz", "miriam", "staff");
        miriam["customPermissions"] = rights;
        // The limit is counted from now, so the rights are still valid whenever the pictures are
        // made.
        miriam["permissionsValidUntil"] = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addDays(30));
        put("profiles/miriam", miriam);
        put("profiles/daniel", profile("Daniel Hoffmann", "daniel.h", "member"));
        put("profiles/ruth", profile("Ruth Becker", "ruth", "member"));
        // Comes after the documents are written, so the listeners started here can find the
        // profiles in place.
        founder = account("johanna");
        member = account("daniel");
        admin = account("thomas");
        // Profiles and rights arrive through the event loop. Without this wait the first screens
        // could be built for users who have no profile or rights yet. The admin's right to manage
        // members is included because the rights list is rendered from his account.
        waitFor([&] {
            return founder.auth->hasUserProfile() && member.auth->hasUserProfile() && admin.auth->hasUserProfile()
                && admin.permissions->canManageMembers();
        });
    }

    // The pointers lead into this fixture; nothing is handed over.
    ChurchScreenServices services() { return {&database, nullptr, &service, {}}; }

    // The order of these members matters. Each one is built from those above it, and since
    // destruction runs backwards, the accounts are gone before the service, the database and the
    // engine they use.
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    docdb::Database database{std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options{}};
    DatabaseService service{&database};
    Account founder;
    Account member;
    Account admin;

private:
    // Commits straight to the engine, past the client database, and returns only once the change
    // is applied. The accounts created later therefore start from complete data.
    void put(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Set;
        m.path = path;
        m.fields = fields;
        engine->applyCommitAndWait({m});
    }
    static docdb::Map church(const char* name, const char* city)
    {
        return {{"founderId", "someone"}, {"name", QString::fromUtf8(name)}, {"city", QString::fromUtf8(city)},
                {"address", ""}, {"website", ""}, {"phoneNumber", ""}, {"denomination", ""},
                {"createdAt", docdb::Timestamp{1700000000, 0}}};
    }
    static docdb::Map profile(const char* name, const char* username, const char* role)
    {
        return {{"fullName", QString::fromUtf8(name)}, {"username", QString::fromUtf8(username)},
                {"role", QString::fromUtf8(role)}, {"churchId", "linden"},
                {"createdAt", docdb::Timestamp{1700000000, 0}}};
    }
    // The same uid goes to both services, so that the signed-in user and the rights belong to one
    // person. Rights are only followed from startListening() on, which the wait in the constructor
    // relies on.
    Account account(const QString& uid)
    {
        Account result;
        result.auth = std::make_unique<AuthService>(std::make_shared<GalleryAccount>(uid), &database);
        result.permissions = std::make_unique<PermissionManager>(&database, [uid] { return uid; });
        result.permissions->startListening();
        return result;
    }
};

// Renders the profile page in three states and the editor in two. Each block has its own view
// model, so an upload or an error from one doesn't carry over into the next.
bool renderProfile(Fixture& f, const QDir& dir, const QString& suffix)
{
    bool ok = true;
    StorageService none(std::make_shared<GalleryStorage>(false));
    {
        ProfileViewModel model(&f.service, &none, &f.database);
        ProfileView view(*f.founder.auth, *f.founder.permissions, &model, &f.database);
        ok &= save(view, dir, QStringLiteral("profile-page") + suffix, {560, 760});
        // Starts the upload only after the plain page is saved. The storage reports 40 of 100 and
        // then stays silent, so the progress rises above 0 and remains there during the grab.
        view.state().picturePicked(picture());
        waitFor([&] { return model.uploadProgress() > 0; });
        ok &= save(view, dir, QStringLiteral("profile-page-uploading") + suffix, {560, 900});
    }
    {
        StorageService failing(std::make_shared<GalleryStorage>(true));
        ProfileViewModel model(&f.service, &failing, &f.database);
        ProfileView view(*f.member.auth, *f.member.permissions, &model, &f.database);
        // Shown before the picture is picked, so that the page is already live when the upload is
        // refused. The wait ends as soon as the model has an error message to display.
        view.show();
        view.state().picturePicked(picture());
        waitFor([&] { return !model.errorMessage().isEmpty(); });
        ok &= save(view, dir, QStringLiteral("profile-page-error") + suffix, {560, 760});
    }
    {
        EditProfileView editor(*f.founder.auth, &f.database);
        ok &= save(editor, dir, QStringLiteral("profile-editor") + suffix, {520, 560});
        // A user name in the form of a phone number provides the invalid input. save() has to be
        // called, as the picture is meant to show the editor's answer to an attempt to store it.
        editor.state().setUsername(QStringLiteral("+4917012345"));
        editor.state().save();
        ok &= save(editor, dir, QStringLiteral("profile-editor-invalid") + suffix, {520, 560});
    }
    return ok;
}

// Each block waits for a sign that its data has arrived before it takes the picture, and its view
// is destroyed at the closing brace, before the next one is built.
bool renderCongregation(Fixture& f, const QDir& dir, const QString& suffix)
{
    bool ok = true;
    {
        GemeindenView directory(*f.founder.auth, &f.service);
        directory.show();
        waitFor([&] { return directory.state().rowCount() == 3; });
        ok &= save(directory, dir, QStringLiteral("congregation-directory") + suffix, {640, 520});
    }
    {
        GemeindeInfoView info(QStringLiteral("linden"), &f.database);
        info.show();
        // The sections depend on the congregation's document, so the first title is the sign that
        // it has been read.
        waitFor([&] { return !info.sectionTitles().isEmpty(); });
        ok &= save(info, dir, QStringLiteral("congregation-info") + suffix, {600, 820});
    }
    {
        GemeindeManagementView menu(QStringLiteral("linden"), *f.founder.auth, *f.founder.permissions, f.services());
        waitFor([&] { return menu.cards().size() == 3; });
        ok &= save(menu, dir, QStringLiteral("congregation-menu") + suffix, {600, 720});
    }
    {
        EditChurchView editor(QStringLiteral("linden"), false, *f.founder.auth, *f.founder.permissions, f.services());
        editor.show();
        // The name and the founder status are separate facts, so both are awaited; a picture taken
        // after the name alone could still show the editor without the founder's rights.
        waitFor([&] { return !editor.state().churchName().isEmpty() && editor.state().isFounder(); });
        ok &= save(editor, dir, QStringLiteral("congregation-editor") + suffix, {600, 820});
    }
    {
        // Apart from the account the call is the same as above; the plain member's missing rights
        // make this the read-only picture. There is no positive sign for a missing right, so only
        // the name can be awaited.
        EditChurchView editor(QStringLiteral("linden"), false, *f.member.auth, *f.member.permissions, f.services());
        editor.show();
        waitFor([&] { return !editor.state().churchName().isEmpty(); });
        ok &= save(editor, dir, QStringLiteral("congregation-editor-readonly") + suffix, {600, 820});
    }
    {
        // Seen by the admin, so that the founder's row is listed.
        ChurchPermissionsManagementView rights(QStringLiteral("linden"), *f.admin.auth, *f.admin.permissions,
                                               f.services());
        rights.show();
        // Four rows are expected from the five profiles in this congregation. The second test
        // holds the picture back until the staff member's time limit is there too; a list that is
        // complete in number could still lack it.
        waitFor([&] {
            const auto& members = rights.state().members().members();
            return members.size() == 4 && std::all_of(members.begin(), members.end(), [](const ChurchMember& m) {
                       return m.role != QStringLiteral("staff") || m.permissionsValidUntil.has_value();
                   });
        });
        settle(300);
        ok &= save(rights, dir, QStringLiteral("congregation-rights") + suffix, {600, 560});
    }
    {
        // The member is written out here and not read from the fixture. The founder has neither
        // single rights nor a time limit, and the sheet is given half the height of the next one.
        PermissionEditSheet founderSheet({"johanna", "Johanna Weber", "johanna", "founder", std::nullopt, std::nullopt},
                                         QStringLiteral("linden"), {}, &f.database);
        ok &= save(founderSheet, dir, QStringLiteral("permission-sheet-founder") + suffix, {520, 360});
        // Lists only the granted rights and a limit 30 days ahead, the same as the staff member
        // has in the fixture.
        PermissionEditSheet sheet({"miriam", "Miriam Schulz", "miriam", "staff",
                                   std::map<QString, bool>{{"canEditCalendar", true}, {"canPostNews", true}},
                                   QDateTime::currentDateTime().addDays(30)},
                                  QStringLiteral("linden"), {}, &f.database);
        ok &= save(sheet, dir, QStringLiteral("permission-sheet") + suffix, {520, 720});
    }
    return ok;
}

} // namespace

bool renderProfileScreens(const QDir& dir)
{
    // Set before the first view exists, so that a grab doesn't catch an animation halfway.
    Settings::shared().setValue(Motion::reduceMotionKey, true);
    // One fixture serves both passes. A step that changed a stored document in the light pass
    // would show up in the dark pictures as well, so the render functions should leave the data as
    // they found it.
    Fixture fixture;
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        const QString suffix = QStringLiteral("-") + appearance;
        // The &= evaluates its right side in each case, so the congregation screens are rendered
        // even if a profile picture failed.
        ok &= renderProfile(fixture, dir, suffix);
        ok &= renderCongregation(fixture, dir, suffix);
    }
    return ok;
}
