// Settings written by one process are read by the next one with their types:
// lists of any length (one entry, none) stay lists. The test binary runs
// itself twice, once as the process that writes and quits and once as a
// fresh process that reads.
#include "cache/UserDefaults.h"
#include "core/Settings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

const char* const roleVariable = "BRISVANER_SETTINGS_ROLE";
const QString prefix = QStringLiteral("acrossProcesses/");

QString key(const char* name)
{
    return prefix + QLatin1String(name);
}

struct ListCase {
    const char* name;
    QStringList values;
};

const ListCase listCases[] = {
    {"oneEntry", {QStringLiteral("Bild-1.jpg")}},
    {"oneEntryWithComma", {QStringLiteral("a, b")}},
    {"twoEntries", {QStringLiteral("m1"), QStringLiteral("m2")}},
    {"none", {}},
};

void writeAndQuit()
{
    for (const ListCase& c : listCases)
        Settings::shared().setValue(key(c.name), c.values);
    Settings::shared().setValue(key("variantList"), QVariantList{QStringLiteral("nur-eine")});
    UserDefaults::setStringSet(key("hiddenSet"), {QStringLiteral("nachricht-7")});
    Settings::shared().setValue(key("text"), QStringLiteral("x, y"));
    Settings::shared().setValue(key("number"), 42);
    // The app quits at once after the change.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QCoreApplication::exec();
}

void readInFreshProcess()
{
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        const std::optional<QStringList> read = UserDefaults::stringList(key(c.name));
        ASSERT_TRUE(read.has_value()) << Settings::shared().value(key(c.name)).typeName();
        EXPECT_EQ(*read, c.values);
    }
    EXPECT_EQ(UserDefaults::stringList(key("variantList")), QStringList{QStringLiteral("nur-eine")});
    EXPECT_EQ(UserDefaults::stringSet(key("hiddenSet")), QSet<QString>{QStringLiteral("nachricht-7")});
    EXPECT_EQ(Settings::shared().value(key("text")).toString(), QStringLiteral("x, y"));
    EXPECT_EQ(Settings::shared().value(key("number")).toInt(), 42);
}

// Runs this test in a child process of the test binary with `role`.
int runChild(const QString& role, QString* output)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), role);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SettingsAcrossProcesses.ListsKeepTheirTypesInTheNextProcess")});
    if (!child.waitForFinished(60000))
        return -1;
    *output = QString::fromLocal8Bit(child.readAll());
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace

TEST(SettingsAcrossProcesses, ListsKeepTheirTypesInTheNextProcess)
{
    const QByteArray role = qgetenv(roleVariable);
    if (role == "write")
        return writeAndQuit();
    if (role == "read")
        return readInFreshProcess();

    Settings::shared().removeKeysWithPrefix(prefix);
    Settings::shared().sync();
    QString output;
    ASSERT_EQ(runChild(QStringLiteral("write"), &output), 0) << output.toStdString();
    ASSERT_EQ(runChild(QStringLiteral("read"), &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

    Settings::shared().sync();
    Settings::shared().removeKeysWithPrefix(prefix);
    Settings::shared().sync();
}
