/*
 * Tests for the two extras above the feed, the daily watchword and the newsletter, and for the
 * forms that manage them. Views and forms hang on a ChurchFeedExtrasStore, and the store has to be
 * told to listen to a congregation before it has values to show. The first test seeds the store
 * from a copy in Settings and needs no server; the other two let documents arrive through the test
 * database and wait for them.
 */
#include "../../services/ServiceTestSupport.h"
#include "core/Settings.h"
#include "services/PermissionManager.h"
#include "views/feed/ChurchFeedExtras.h"
#include "views/feed/ChurchFeedExtrasManagement.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace service_test;
using testing_support::waitUntil;

namespace {

class ExtrasViewTest : public ServiceTest {
protected:
    // Settings is shared by the whole process, so copies left by one test would otherwise decide
    // which tiles the next one sees.
    void SetUp() override { Settings::shared().removeKeysWithPrefix("feedExtras_"); }
    void copy(const QString& churchId, const QVariantMap& values)
    {
        Settings::shared().setValue(ChurchFeedExtrasStore::settingsKey(churchId), values);
    }
};

} // namespace

TEST_F(ExtrasViewTest, TileVisibility)
{
    auto& a = client("a");
    const DailyWatchwordTable noTable = DailyWatchwordTable::load("/nicht/da.json");
    struct Case {
        QVariantMap values;
        bool daily;
        bool newsletter;
    };
    // The newsletter tile needs both its switch and a URL, either alone leaves it hidden. The
    // watchword tile needs only its switch.
    const Case cases[] = {
        {{}, false, false},
        {{{"newsletterEnabled", true}}, false, false},
        {{{"newsletterURL", "https://x.de/a.pdf"}}, false, false},
        {{{"newsletterEnabled", true}, {"newsletterURL", "https://x.de/a.pdf"}}, false, true},
        {{{"dailyWatchwordEnabled", true}}, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A congregation id of its own per case keeps the copies apart. As n is raised here, a
        // failure message counts from one: "1" belongs to id k0.
        const QString id = QString("k%1").arg(n++);
        copy(id, c.values);
        auto* store = new ChurchFeedExtrasStore(&a.db());
        ChurchFeedExtras extras(id, store, &noTable);
        // The checks follow without any waiting, so the tiles have to take their state from the
        // copy in Settings.
        store->listen(id);
        EXPECT_EQ(!extras.dailyTile()->isHidden(), c.daily) << n;
        EXPECT_EQ(!extras.newsletterTile()->isHidden(), c.newsletter) << n;
        if (c.daily) {
            EXPECT_EQ(extras.dailyTile()->subtitle(), "Für heute");
        }
        // With both tiles hidden the margins must go too, or an empty strip would remain above the
        // feed.
        if (!c.daily && !c.newsletter) {
            EXPECT_EQ(extras.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        }
    }
}

TEST_F(ExtrasViewTest, NewsletterFormStates)
{
    auto& a = client("a");
    put("profiles/a", {{"churchId", "c1"}, {"role", "member"}}); // the newsletter is its members'
    put("churches/c1", {{"name", "Gemeinde"}});
    PermissionManager permissions(&a.db(), [] { return QString("a"); });
    ChurchFeedExtrasManagement form("c1", true, {&permissions, &a.db(), nullptr});
    form.store().listen("c1");
    EXPECT_EQ(form.title(), "Gemeindebrief");
    EXPECT_FALSE(form.canEdit());
    EXPECT_FALSE(form.toggle()->isEnabled()) << "no file yet";
    EXPECT_TRUE(form.fileLabel()->isHidden());
    EXPECT_EQ(form.pdfButton()->text(), "PDF hinzufügen");
    // Applying the profile by hand changes the rights at once, so canEdit() can be asserted
    // without waiting for the listener.
    permissions.applyProfile({{"role", "admin"}});
    ASSERT_TRUE(form.canEdit());
    put("churches/c1", {{"newsletterEnabled", true}, {"newsletterURL", "https://x.de/a.pdf"},
                        {"newsletterName", "April.pdf"}});
    ASSERT_TRUE(waitUntil([&] { return form.store().newsletterURL().has_value(); }));
    EXPECT_TRUE(form.toggle()->isEnabled());
    EXPECT_TRUE(form.toggle()->isChecked());
    EXPECT_EQ(form.pdfButton()->text(), "PDF aktualisieren");
    EXPECT_FALSE(form.fileLabel()->isHidden());

    QString alert;
    QObject::connect(&form, &ChurchFeedExtrasManagement::alertRequested, [&](const QString& t) { alert = t; });
    // The path does not exist. The refusal is expected inside this very call, as the alert is
    // compared right after it.
    form.filePicked("/nicht/da.pdf");
    EXPECT_EQ(alert, ChurchFeedExtrasStore::refusedFileText);
    form.dismissAlert();
    EXPECT_FALSE(form.store().error().has_value());
}

TEST_F(ExtrasViewTest, WatchwordFormBusyWhileSaving)
{
    auto& a = client("a");
    put("churches/c1", {{"name", "Gemeinde"}});
    put("profiles/a", profileDoc("Anna", {{"churchId", "c1"},
                                          {"customPermissions", docdb::Map{{"canEditChurchDetails", true}}}}));
    // The form gets no permission manager and so stays without rights, although the stored profile
    // grants canEditChurchDetails for the write below.
    ChurchFeedExtrasManagement form("c1", false, {nullptr, &a.db(), nullptr});
    form.store().listen("c1");
    EXPECT_EQ(form.title(), "Tageslosung");
    EXPECT_FALSE(form.canEdit()) << "without rights the form stays disabled";
    // Enabled by hand, because a toggle that is already disabled could not show that saving locks
    // it.
    form.toggle()->setEnabled(true);
    form.store().update({{"dailyWatchwordEnabled", true}});
    EXPECT_FALSE(form.toggle()->isEnabled());
    EXPECT_FALSE(form.busyLabel()->isHidden());
    // Waits for the value and for the end of saving, as the checks below depend on both.
    ASSERT_TRUE(waitUntil([&] { return form.store().dailyEnabled() && !form.store().busy(); }));
    EXPECT_TRUE(form.toggle()->isChecked());
    EXPECT_TRUE(form.busyLabel()->isHidden());
}
