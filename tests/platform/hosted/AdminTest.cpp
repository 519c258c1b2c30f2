/*
 * Runs the admin commands that fill a data folder, first in process and then through the built
 * tool. The fixture starts a host on a new temporary folder for each test; a command writes
 * through that host, and the test reads the stored documents back from the same host's engine. The
 * outcome of a command carries the church id, the accounts and their roles, which lead to the
 * documents to check. The last test needs no host of its own: it starts the tool as a separate
 * process and judges it by exit code and printed text.
 */
#include "HostedTestSupport.h"

#include "platform/docdb/Engine.h"
#include "platform/host/AdminCommands.h"
#include "platform/host/Host.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

class AdminTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::Host::Options options;
        options.dataFolder = dir.filePath(QStringLiteral("leer"));
        // The tests call the host's services directly, so it need not accept connections.
        options.listen = false;
        services = std::make_unique<host::Host>(options);
        // A failed assertion in SetUp() keeps the test body from running, so no test works with a
        // host that did not start.
        ASSERT_TRUE(services->start());
    }
    std::vector<docdb::StoredDocument> query(const QString& collection, const QString& field = {},
                                             const QString& equalTo = {})
    {
        docdb::QuerySpec querySpec;
        querySpec.collectionPath = collection;
        // Without a field the query returns the whole collection.
        if (!field.isEmpty())
            querySpec.filters.push_back({field, docdb::QueryFilter::Op::Equal, equalTo});
        return services->documents()->runQueryAndWait(querySpec);
    }
    docdb::StoredDocument read(const QString& path) { return services->documents()->readDocumentAndWait(path); }
    // Only checks that the keys are there; further keys and any values are accepted.
    static bool hasKeys(const docdb::Map& fields, const QStringList& keys)
    {
        return std::all_of(keys.begin(), keys.end(), [&](const QString& key) { return fields.count(key); });
    }

    // Declared before the host, so the folder is destroyed after it and outlives everything the
    // host does on shutdown.
    testing_support::TempDir dir;
    std::unique_ptr<host::Host> services;
};

const QStringList kChurchKeys{"founderId", "name", "website", "address", "phoneNumber", "denomination", "city", "createdAt"};
const QStringList kProfileKeys{"username", "fullName", "role", "createdAt", "churchId"};

TEST_F(AdminTest, DemoDataFillsAnEmptyFolder)
{
    const auto outcome = host::loadDemoData(*services, QStringLiteral("demo-passwort"));
    // The text after the check is evaluated only when it fails, so the empty optional is not
    // dereferenced on success.
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    const QString churchId = outcome.churchId;
    const auto church = read(QStringLiteral("churches/") + churchId);
    ASSERT_TRUE(church.exists);
    EXPECT_TRUE(hasKeys(church.fields, kChurchKeys));

    const auto profiles = query(QStringLiteral("profiles"), QStringLiteral("churchId"), churchId);
    EXPECT_EQ(profiles.size(), 5u);
    for (const auto& profile : profiles)
        EXPECT_TRUE(hasKeys(profile.fields, kProfileKeys)) << profile.path.toStdString();
    // The founder's id in the church is also the document id of the profile, which leads straight
    // from one to the other.
    const QString founderId = church.fields.at(QStringLiteral("founderId")).toString();
    EXPECT_EQ(read(QStringLiteral("profiles/") + founderId).fields.at(QStringLiteral("role")),
              docdb::Value(QStringLiteral("founder")));

    EXPECT_EQ(query(QStringLiteral("posts"), QStringLiteral("churchId"), churchId).size(), 8u);
    EXPECT_EQ(query(QStringLiteral("events"), QStringLiteral("churchId"), churchId).size(), 6u);
    EXPECT_EQ(query(QStringLiteral("channels"), QStringLiteral("churchId"), churchId).size(), 5u);
    // Rooms and reservations lie below the church, so the path already picks the right one. The
    // collections above are shared by all churches and need the filter on churchId.
    EXPECT_EQ(query(QStringLiteral("churches/%1/rooms").arg(churchId)).size(), 3u);
    EXPECT_EQ(query(QStringLiteral("churches/%1/roomReservations").arg(churchId)).size(), 12u);
    const auto groups = query(QStringLiteral("groups"), QStringLiteral("churchId"), churchId);
    ASSERT_EQ(groups.size(), 8u);
    for (const auto& group : groups) {
        const auto messages = query(group.path + QStringLiteral("/messages"));
        EXPECT_GE(messages.size(), 2u);
        // Each group names its newest message. The messages come in no order the test relies on,
        // so the one with the greatest createdAt is searched and its id, the last part of the
        // path, compared.
        EXPECT_EQ(group.fields.at(QStringLiteral("lastMessageId")).toString(),
                  std::max_element(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
                      return a.fields.at(QStringLiteral("createdAt")) < b.fields.at(QStringLiteral("createdAt"));
                  })->path.section(u'/', -1));
    }
    // Every account is named with its role and rights, so each role can be tried.
    ASSERT_EQ(outcome.roles.size(), outcome.accounts.size());
    // Roles and accounts are parallel lists, with the founder first; index 2 is the staff member
    // both here and in the sign-in below.
    EXPECT_EQ(outcome.roles[0], QStringLiteral("Gründer (founder): alle Rechte"));
    EXPECT_EQ(outcome.roles[1], QStringLiteral("Admin (admin): alle Rechte"));
    EXPECT_TRUE(outcome.roles[2].startsWith(QStringLiteral("Mitarbeiter (staff): Kalender bearbeiten, News posten, bis ")))
        << outcome.roles[2].toStdString();
    EXPECT_EQ(outcome.roles[4], QStringLiteral("Mitglied (member): keine besonderen Rechte"));
    // The members can sign in with the password given.
    EXPECT_TRUE(services->accounts()
                    ->signInWithPassword(outcome.accounts.value(2), QStringLiteral("demo-passwort"))
                    .ok());
}

TEST_F(AdminTest, CreateCongregationMakesTheFounder)
{
    host::CongregationSpec congregation{QStringLiteral("Gemeinde Nord"), QStringLiteral("Kiel"), QStringLiteral("Hafenstraße 1"),
                                QStringLiteral("evangelisch"), QString(), QString()};
    // The address is new, and the name and password are empty, so no account can be made for a
    // founder. The refusal must come before anything is stored: no church may be left behind.
    const auto refused = host::createCongregation(*services, congregation, QStringLiteral("neu@example.org"), {}, {});
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(query(QStringLiteral("churches")).empty());

    // The same congregation passes once name and password are given, so the refusal above was due
    // to those alone.
    const auto created = host::createCongregation(*services, congregation, QStringLiteral("neu@example.org"),
                                                  QStringLiteral("Paul Neu"), QStringLiteral("geheim123"));
    ASSERT_FALSE(created.error);
    EXPECT_EQ(created.roles, QStringList{QStringLiteral("Gründer (founder): alle Rechte")});
    const auto church = read(QStringLiteral("churches/") + created.churchId);
    EXPECT_TRUE(hasKeys(church.fields, kChurchKeys));
    const QString founderId = church.fields.at(QStringLiteral("founderId")).toString();
    const auto profile = read(QStringLiteral("profiles/") + founderId);
    EXPECT_TRUE(hasKeys(profile.fields, kProfileKeys));
    EXPECT_EQ(profile.fields.at(QStringLiteral("fullName")), docdb::Value(QStringLiteral("Paul Neu")));

    // An existing member keeps the profile and becomes founder of a second one.
    const auto second = host::createCongregation(*services, congregation, QStringLiteral("NEU@example.org"), {}, {});
    ASSERT_FALSE(second.error);
    // Read under the first founder's id: the address in capitals must have found the same account,
    // which is also why no name or password was needed. The profile now points to the second
    // church, while the unchanged createdAt shows that it was updated and not made anew.
    const auto updated = read(QStringLiteral("profiles/") + founderId);
    EXPECT_EQ(updated.fields.at(QStringLiteral("churchId")), docdb::Value(second.churchId));
    EXPECT_EQ(updated.fields.at(QStringLiteral("role")), docdb::Value(QStringLiteral("founder")));
    EXPECT_EQ(updated.fields.at(QStringLiteral("createdAt")), profile.fields.at(QStringLiteral("createdAt")));
}

} // namespace

// The admin tool itself loads the demo without a display: its newsletter PDF
// draws text, which needs fonts and so a GUI application.
TEST(AdminToolTest, LoadsTheDemoWithoutADisplay)
{
    // The path is relative to the folder of the test program, so it holds wherever the build
    // folder lies.
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/admin/brisvaner-admin");
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "brisvaner-admin is not built";
    testing_support::TempDir dir;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test run may itself have chosen a platform plugin. Without these three variables the
    // tool has to manage with no display and no hint from outside; the rest of the environment is
    // kept.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(tool, {QStringLiteral("demo"), QStringLiteral("--data"), dir.filePath(QStringLiteral("hosted")),
                         QStringLiteral("--password"), QStringLiteral("Demo-Passwort-2026")});
    // Allows two minutes. The result is also false when the tool could not be started at all.
    ASSERT_TRUE(process.waitForFinished(120000));
    // Checked apart from the exit code, which means nothing after a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The expected lines contain a dash and umlauts outside ASCII, so the output has to be decoded
    // as UTF-8.
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    // The tool must print each of these accounts on one line with its role, in the wording the
    // outcome's roles use.
    EXPECT_TRUE(printed.contains(QStringLiteral("johanna.weber@demo.brisvaner.invalid – Gründer (founder): alle Rechte")))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("ruth.becker@demo.brisvaner.invalid – Mitglied (member)")))
        << printed.toStdString();
}
