/*
 * Exercises the per-chat switch that saves chat media to Photos, first through its model and then
 * through the card that shows it. Turning the switch on only starts a permission request, and the
 * queued answer decides whether the preference is written and the saver gets its user. The tests
 * therefore look at the state twice, right after setEnabled(true) and again once waitUntil has let
 * the answer in. Settings and the signed-in user are process-wide, so the fixture resets them
 * around each test.
 */
#include "TestSupport.h"

#include "cache/CacheSession.h"
#include "sync/ChatMediaAutoSaver.h"
#include "cache/ChatMediaSavePreferences.h"
#include "core/Settings.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "views/components/ChatMediaSaveSetting.h"

#include <QCheckBox>

#include <gtest/gtest.h>

using testing_support::waitUntil;
using Status = PhotoLibrary::AuthorizationStatus;

namespace {

const QString kRefused = QStringLiteral("Ohne deine Erlaubnis werden keine Medien in Fotos gespeichert.");

} // namespace

// Member "A" signed in; photo access answers with `access` through the event
// loop, as a real request does.
class MediaSaveSetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The revision count of 1 expected further down holds only when no earlier test has left
        // its settings behind.
        Settings::shared().removeKeysWithPrefix(QString());
        CacheSession::setUserIdProvider([] { return QStringLiteral("A"); });
    }
    void TearDown() override { CacheSession::setUserIdProvider({}); }

    ChatMediaSaveSettingModel& model(const QString& groupId, const QString& userId = QStringLiteral("A"))
    {
        // Assigning the new model destroys the previous one, so a reference from an earlier call
        // must not be used after calling this again.
        m_model = std::make_unique<ChatMediaSaveSettingModel>(groupId, userId, &saver);
        m_model->setPhotoAccess([this] { return access; },
                                [this](std::function<void(Status)> answer) {
                                    // Queued, so the test can see the pending state before the
                                    // answer runs. The model is the context object, which drops
                                    // the answer if the model is destroyed first. The value of
                                    // access is read when the answer runs, not when it was
                                    // requested.
                                    QMetaObject::invokeMethod(
                                        m_model.get(), [this, answer] { answer(access); }, Qt::QueuedConnection);
                                });
        return *m_model;
    }

    Status access = Status::Authorized;
    // From here on the order of declaration matters: each object uses the one above it, and
    // destruction in reverse removes the model before the saver it points to.
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    docdb::Database db { std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {} };
    DatabaseService service { &db };
    ChatMediaAutoSaver saver { &service };
    std::unique_ptr<ChatMediaSaveSettingModel> m_model;
};

TEST_F(MediaSaveSetting, SwitchNeedsAChatAndAMember)
{
    EXPECT_FALSE(model("").canToggle());
    EXPECT_FALSE(model("g1", "").canToggle());
    // Without a chat the call is ignored and no permission request starts.
    model("").setEnabled(true);
    EXPECT_FALSE(m_model->isRequestingPermission());
    EXPECT_TRUE(model("g1").canToggle());
}

TEST_F(MediaSaveSetting, GrantedAccessSwitchesTheChatOnFromNowAndWakesTheSaver)
{
    ChatMediaSaveSettingModel& setting = model("g1");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    setting.setEnabled(true);
    EXPECT_TRUE(setting.isRequestingPermission());
    EXPECT_FALSE(setting.canToggle());
    EXPECT_FALSE(setting.isOn()); // only once the answer came

    ASSERT_TRUE(waitUntil([&] { return !setting.isRequestingPermission(); }));
    EXPECT_TRUE(setting.isOn());
    // Allows the stored time to lie up to one millisecond before the call.
    EXPECT_GE(*ChatMediaSavePreferences::enabledSince("A", "g1"), before.addMSecs(-1));
    EXPECT_EQ(saver.userId(), "A");
    EXPECT_EQ(Settings::shared().value("chat-media-settings-revision").toLongLong(), 1);

    // Switching off needs no permission, so the result is checked without running the event loop.
    setting.setEnabled(false);
    EXPECT_FALSE(setting.isOn());
    EXPECT_FALSE(setting.message());
}

TEST_F(MediaSaveSetting, RefusedAccessLeavesTheSwitchOffWithTheWayToTheSetting)
{
    access = Status::Denied;
    ChatMediaSaveSettingModel& setting = model("g1");
    setting.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return !setting.isRequestingPermission(); }));
    EXPECT_FALSE(setting.isOn());
    EXPECT_EQ(setting.message(), kRefused);
    EXPECT_TRUE(setting.showsSettingsLink());
    EXPECT_FALSE(saver.userId().has_value());

    access = Status::Authorized;
    setting.setEnabled(true);
    EXPECT_FALSE(setting.message()); // cleared by the next change
    ASSERT_TRUE(waitUntil([&] { return setting.isOn(); }));
}

TEST_F(MediaSaveSetting, AnswerForAnotherAccountWritesNothing)
{
    ChatMediaSaveSettingModel& setting = model("g1");
    setting.setEnabled(true);
    // No events have run since setEnabled, so the answer is still queued. It arrives while B is
    // signed in, although the model was made for A.
    CacheSession::setUserIdProvider([] { return QStringLiteral("B"); });
    ASSERT_TRUE(waitUntil([&] { return !setting.isRequestingPermission(); }));
    EXPECT_FALSE(ChatMediaSavePreferences::enabledSince("A", "g1"));
    EXPECT_FALSE(setting.message());
}

TEST_F(MediaSaveSetting, CardFollowsTheModel)
{
    ChatMediaSaveSettingModel& setting = model("g1");
    ChatMediaSaveSetting card(&setting);
    card.show();
    EXPECT_FALSE(card.toggle()->isChecked());
    EXPECT_TRUE(card.progress()->isHidden());

    card.toggle()->click();
    // The box shows the model's state, not the click: it stays unchecked and disabled while the
    // request is pending.
    EXPECT_FALSE(card.toggle()->isChecked()); // not before access is granted
    EXPECT_FALSE(card.toggle()->isEnabled());
    EXPECT_FALSE(card.progress()->isHidden());

    ASSERT_TRUE(waitUntil([&] { return card.toggle()->isChecked(); }));
    EXPECT_TRUE(card.toggle()->isEnabled());
    EXPECT_TRUE(card.progress()->isHidden());
    EXPECT_TRUE(card.messageLabel()->isHidden());
    EXPECT_TRUE(card.settingsLink()->isHidden());
}
