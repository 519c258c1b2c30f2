// The program as the member starts it: its window shows before the rest of
// the app is loaded, the session module then starts the services, and a
// missing module or a malformed certificate pin ends the run with its German
// message. Runs the built program in probe mode (it reports its steps and
// quits once the services run, without waiting on dialogs).
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QStringList lines; // stdout
    QString errors;    // stderr
};

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, sub] : {std::pair{"HOME", ""}, std::pair{"XDG_CONFIG_HOME", "/.config"},
                                    std::pair{"XDG_DATA_HOME", "/.local/share"},
                                    std::pair{"XDG_CACHE_HOME", "/.cache"}}) {
        QDir().mkpath(home + QLatin1String(sub));
        environment.insert(QString::fromLatin1(name), home + QLatin1String(sub));
    }
    environment.insert(QStringLiteral("BRISVANER_STARTUP_PROBE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        run.lines << line.section(u' ', 0, 0);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

TEST(ProgramRun, WindowFirstThenTheModuleStartsTheServices)
{
    testing_support::TempDir home;
    const ProgramRun run = runProgram(QStringLiteral(BRISVANER_PROGRAM_PATH), {}, home.path());
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const qsizetype frame = run.lines.indexOf(QStringLiteral("first-frame"));
    const qsizetype module = run.lines.indexOf(QStringLiteral("stage-module"));
    const qsizetype ready = run.lines.indexOf(QStringLiteral("services-ready"));
    ASSERT_GE(frame, 0) << run.lines.join(u' ').toStdString();
    EXPECT_GT(module, frame);
    EXPECT_GT(ready, module);
    // The services made their data under the member's data folder.
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral(".local/share"))).exists());
}

TEST(ProgramRun, RunsThatCannotGoOnEndWithTheirMessage)
{
    testing_support::TempDir folder;
    // The program alone, without the module beside it or installed.
    const QString alone = folder.filePath(QStringLiteral("bin/brisvaner"));
    QDir().mkpath(folder.filePath(QStringLiteral("bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRISVANER_PROGRAM_PATH), alone));
    QFile(alone).setPermissions(QFile(alone).permissions() | QFileDevice::ExeOwner);

    const struct {
        const char* name;
        QString program;
        QStringList arguments;
        const char* message;
    } cases[] = {
        {"module missing", alone, {}, "Die App konnte nicht vollständig geladen werden: „brisvaner-session.so“ fehlt"},
        {"malformed pin", QStringLiteral(BRISVANER_PROGRAM_PATH),
         {QStringLiteral("--zertifikat-sha256"), QStringLiteral("ab:cd")},
         "Der Zertifikat-Fingerabdruck „ab:cd“ ist kein SHA-256-Wert"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir home;
        const ProgramRun run = runProgram(c.program, c.arguments, home.path());
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.message))) << c.name << ": " << run.errors.toStdString();
        // The window was on screen before; the services never ran.
        EXPECT_TRUE(run.lines.contains(QStringLiteral("first-frame"))) << c.name;
        EXPECT_FALSE(run.lines.contains(QStringLiteral("services-ready"))) << c.name;
    }
}
