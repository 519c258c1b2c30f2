/*
 * Covers three small services: the clipboard for shared files, the document form of a live
 * location, and the manager that publishes position status and errors. The clipboard and the
 * location manager apply changes on a later turn of the event loop, so the tests drain events
 * between acting and checking. A fake position source lets errors be raised on demand.
 */
#include "services/FileClipboardManager.h"
#include "services/LiveLocationService.h"
#include "services/LocationShareManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

SharedFileItem file(const QString& name)
{
    SharedFileItem item;
    item.id = name;
    item.name = name;
    item.type = "file";
    item.uploadedBy = "u1";
    return item;
}

TEST(FileClipboardManager, CopyShowsOnTheNextTurnAndReplaces)
{
    FileClipboardManager clipboard;
    int feedback = 0;
    QObject::connect(&clipboard, &FileClipboardManager::copySucceeded, [&] { ++feedback; });
    SharedFileItem first = file("a.pdf");
    clipboard.copy(first);
    EXPECT_FALSE(clipboard.hasCopiedItem());
    testing_support::drainEvents();
    // Renaming the caller's item must not reach the clipboard, which holds its own copy.
    first.name = "umbenannt.pdf";
    ASSERT_TRUE(clipboard.hasCopiedItem());
    EXPECT_EQ(clipboard.copiedItem()->name, "a.pdf");

    clipboard.copy(file("b.pdf"));
    testing_support::drainEvents();
    EXPECT_EQ(clipboard.copiedItem()->name, "b.pdf");
    EXPECT_EQ(feedback, 2);

    int changes = 0;
    QObject::connect(&clipboard, &FileClipboardManager::copiedItemChanged, [&] { ++changes; });
    clipboard.clear();
    // The second clear finds nothing to remove, so one change is reported for both calls. Clearing
    // also leaves the copy feedback at 2.
    clipboard.clear();
    testing_support::drainEvents();
    EXPECT_FALSE(clipboard.hasCopiedItem());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(feedback, 2);
}

TEST(LiveLocationData, CodesOptionalKeysAsAbsent)
{
    // Of the seven fields two are empty, and these are left out of the document instead of being
    // stored as null: 7 - 2 gives 5 keys. Reading it back must restore the same value.
    LiveLocationData data {"u1", "g1", 52.52, 13.4, std::nullopt, docdb::Timestamp {1700000000, 5}, std::nullopt};
    const docdb::Map document = data.toDocument();
    EXPECT_EQ(document.size(), 5u);
    EXPECT_EQ(LiveLocationData::fromDocument(document), data);

    docdb::Map missing = document;
    // Unlike the optional fields, the time of the last update is required; without it no location
    // is returned at all.
    missing.erase("lastUpdatedAt");
    EXPECT_FALSE(LiveLocationData::fromDocument(missing));
}

// Delivers no positions and supports all methods; its one active part is fail, which raises an
// error as a device would.
class FakePositionSource : public QGeoPositionInfoSource {
public:
    FakePositionSource() : QGeoPositionInfoSource(nullptr) { }
    QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 1000; }
    Error error() const override { return m_error; }
    void startUpdates() override { }
    void stopUpdates() override { }
    void requestUpdate(int = 0) override { }
    void fail(Error error)
    {
        // Stored before the signal goes out, so a slot that asks error() sees the same value it
        // was sent.
        m_error = error;
        emit errorOccurred(error);
    }

private:
    Error m_error = NoError;
};

TEST(LocationShareManager, PublishesStatusAndFailures)
{
    auto* source = new FakePositionSource;
    LocationShareManager manager(source);
    EXPECT_EQ(manager.authorizationStatus(), LocationShareManager::AuthorizationStatus::NotDetermined);
    EXPECT_EQ(source->preferredPositioningMethods(), QGeoPositionInfoSource::AllPositioningMethods);
    source->fail(QGeoPositionInfoSource::AccessError);
    // The status is still the old one directly after the error, because the manager publishes it
    // on the next turn.
    EXPECT_EQ(manager.authorizationStatus(), LocationShareManager::AuthorizationStatus::NotDetermined);
    testing_support::drainEvents();
    EXPECT_EQ(manager.authorizationStatus(), LocationShareManager::AuthorizationStatus::Denied);
    EXPECT_EQ(manager.errorMessage(), "Der Zugriff auf den Standort wurde verweigert.");
    EXPECT_FALSE(manager.currentLocation());

    // Without a source the status is Restricted from construction on, with no event turn needed
    // and no error text.
    LocationShareManager withoutSource(nullptr);
    EXPECT_EQ(withoutSource.authorizationStatus(), LocationShareManager::AuthorizationStatus::Restricted);
    EXPECT_TRUE(withoutSource.errorMessage().isEmpty());
    EXPECT_FALSE(withoutSource.currentLocation());
}

} // namespace
