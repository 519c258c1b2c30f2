/*
 * Checks how the main window fits into a German Linux desktop: the shortcut texts, the quit and
 * sign-out actions, and the packaged desktop entry. The Window helper assembles a real
 * RootController and MainWindow on hooks and services that do nothing, so actions can be triggered
 * without a host or an account. Tests that need something from the system, such as Qt's German
 * texts, the source tree or the validator, skip when it isn't there.
 */
#include "app/DesktopIntegration.h"
#include "app/MainWindow.h"

#include "core/utilities/MacWindowCommands.h"
#include "views/shell/ContentView.h"

#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

class NoHooks : public SessionHooks {
public:
    void startPermissionListener() override { }
    void stopPermissionListener() override { }
    void syncAllCaches() override { }
    void resetAllCaches() override { }
    void startMediaAutoSaver(const std::optional<QString>&) override { }
};

class NoServices : public ContentServices {
public:
    void preloadAllContactAvatars() override { }
    void startUnreadListening(const QString&) override { }
    void markTabAsRead(int, const QString&) override { }
    void syncGroups(const QString&) override { }
    void syncEvents(const QString&, const QString&) override { }
    void preloadAllMedia(const QString&, const QString&) override { }
};

// The members are declared in the order they depend on each other: the root uses the hooks, and
// the window uses the root and, through its content builder, the services. They are destroyed in
// reverse, so nothing outlives what it uses.
struct Window {
    NoHooks hooks;
    NoServices services;
    RootController root{hooks, true};
    // The first two builders give blank labels, since these tests don't look at those screens. The
    // third also hands its controller back through the reference, so the window can reach it.
    MainWindow window{root,
                      {[] { return new QLabel; }, [] { return new QLabel; },
                       [this](ContentController*& made) {
                           made = new ContentController(services);
                           return new ContentView(made);
                       }},
                      false};
};

// The source tree's packaging folder: beside tests/ when this file's path is
// known, else found above the test binary (build folders live in the tree).
QString packagingFile(const QString& name)
{
    const QString relative = QStringLiteral("packaging/") + name;
    const QFileInfo source(QString::fromUtf8(__FILE__));
    // The path the compiler recorded may be relative, and then means nothing from the current
    // folder. An absolute one leads from tests/app two levels up to the tree's root.
    if (source.isAbsolute()) {
        const QString candidate = source.absoluteDir().absoluteFilePath(QStringLiteral("../../") + relative);
        if (QFile::exists(candidate))
            return candidate;
    }
    // Goes up one folder at a time: from /tree/build/tests it tries that folder, then /tree/build,
    // then finds /tree/packaging. At the file system's root cdUp() fails and the empty result
    // tells the caller to skip.
    for (QDir dir(QCoreApplication::applicationDirPath());; ) {
        if (QFile::exists(dir.absoluteFilePath(relative)))
            return dir.absoluteFilePath(relative);
        if (!dir.cdUp())
            return {};
    }
}

QString entryValue(const QString& entry, const QString& key)
{
    // The first line starting with the key and "=" wins, so "Name" matches neither "Name[de]=" nor
    // "GenericName=". For "Exec=brisvaner" the key has 4 characters and the value starts at 5. A
    // missing key gives an empty string.
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

TEST(DesktopIntegrationTest, ShortcutsSpeakGermanWithQtsTranslations)
{
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    Window w;
    QAction* feed = w.window.commands().action(0);
    EXPECT_EQ(feed->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Ctrl+1"));

    QTranslator* translator = DesktopIntegration::installQtTranslations(*qApp);
    ASSERT_NE(translator, nullptr);
    // The same action as before, created before the translator: the text is translated when it is
    // asked for, so installing later is enough.
    EXPECT_EQ(feed->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Strg+1"));
    EXPECT_EQ(w.window.quitAction()->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Strg+Q"));
    // The translator applies to the whole application, and other tests here expect "Ctrl+1", so it
    // is taken out before it is deleted.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

TEST(DesktopIntegrationTest, MissingTranslationsLeaveQtsOwnTexts)
{
    QTemporaryDir empty;
    // A folder without the translation file gives null, and the texts stay in English.
    EXPECT_EQ(DesktopIntegration::installQtTranslations(*qApp, empty.path()), nullptr);
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_1).toString(QKeySequence::NativeText), QStringLiteral("Ctrl+1"));
}

TEST(DesktopIntegrationTest, QuitUsesTheDesktopsShortcutAndClosesTheWindow)
{
    Window w;
    QAction* quit = w.window.quitAction();
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    const QList<QKeySequence> desktopKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    // Some platforms have no standard binding for quitting; then only the Ctrl+Q above is
    // required.
    if (!desktopKeys.isEmpty()) {
        EXPECT_EQ(quit->shortcuts(), desktopKeys);
    }
    EXPECT_TRUE(quit->isEnabled());
    w.window.show();
    quit->trigger();
    EXPECT_FALSE(w.window.isVisible());
}

TEST(DesktopIntegrationTest, SignOutOnlyWhileSignedInAndThroughTheGivenFunction)
{
    Window w;
    int signOuts = 0;
    w.window.setSignOut([&signOuts] { ++signOuts; });
    QAction* signOut = w.window.signOutAction();
    // A function is set, but nobody is signed in, so the action stays off.
    EXPECT_FALSE(signOut->isEnabled()); // the sign-in screen shows

    w.root.setCurrentUserId(QStringLiteral("u1"));
    ASSERT_EQ(w.root.branch(), RootBranch::Content);
    EXPECT_TRUE(signOut->isEnabled());
    signOut->trigger();
    EXPECT_EQ(signOuts, 1);

    w.window.setSignOut({});
    // Signed in but without a function, the action is off as well: it needs both.
    EXPECT_FALSE(signOut->isEnabled());
    w.window.setSignOut([&signOuts] { ++signOuts; });
    // The reverse case: the function is back, but the user is gone.
    w.root.setCurrentUserId(std::nullopt);
    EXPECT_FALSE(signOut->isEnabled());
}

TEST(DesktopIntegrationTest, DesktopEntryMatchesTheAppAndValidates)
{
    const QString path = packagingFile(QStringLiteral("brisvaner.desktop"));
    if (path.isEmpty())
        GTEST_SKIP() << "the source tree is not above the test binary";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_EQ(entryValue(entry, QStringLiteral("Name")), DesktopIntegration::displayName);
    EXPECT_EQ(entryValue(entry, QStringLiteral("StartupWMClass")), DesktopIntegration::applicationName);
    EXPECT_EQ(entryValue(entry, QStringLiteral("Icon")), DesktopIntegration::desktopFileName);
    EXPECT_EQ(entryValue(entry, QStringLiteral("Exec")), QStringLiteral("brisvaner"));
    // Desktops match a window to its entry by the file's name, so this must equal the name the app
    // announces.
    EXPECT_EQ(QFileInfo(file.fileName()).completeBaseName(), DesktopIntegration::desktopFileName);
    EXPECT_TRUE(QFile::exists(packagingFile(QStringLiteral("icons/brisvaner.svg"))));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // Comes last, so the comparisons above have already run and count even where the validator is
    // missing.
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess process;
    process.start(validator, {file.fileName()});
    ASSERT_TRUE(process.waitForFinished(30000));
    // Reading the output consumes it. The message is only evaluated on failure, so on success the
    // next check still sees everything the validator wrote.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                     << process.readAllStandardError().toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().trimmed().isEmpty()); // no warnings either
}
