/*
 * Checks what other tests rely on: the process time zone and locale, the bounded wait that lets
 * queued events run, and the text an error shows with and without a message of its own.
 */
#include "TestSupport.h"
#include "core/AppError.h"

#include <QLocale>
#include <QTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

using testing_support::waitUntil;

TEST(Harness, RunsInBerlinWithGermanLocale)
{
    EXPECT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    EXPECT_EQ(QLocale().language(), QLocale::German);
    // Winter time in Berlin is UTC+1.
    const QDateTime utc(QDate(2026, 12, 16), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(utc.toLocalTime().time(), QTime(13, 0));
}

TEST(Harness, WaitUntilSeesQueuedWorkAndGivesUpAtTheBound)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    // A zero timer fires only once the event loop runs, so waitUntil() has to process events
    // between its checks.
    EXPECT_TRUE(waitUntil([&] { return fired; }, 2000));
    EXPECT_FALSE(waitUntil([] { return false; }, 50));
}

TEST(Harness, ErrorWithoutMessageHasGenericGermanText)
{
    const AppError withMessage{QStringLiteral("Chat"), 403, QStringLiteral("Nicht erlaubt.")};
    EXPECT_EQ(withMessage.localizedDescription(), QStringLiteral("Nicht erlaubt."));
    // With no message, the text must still carry the domain and the code.
    const AppError bare{QStringLiteral("ChatReceipts"), 401, {}};
    EXPECT_TRUE(bare.localizedDescription().contains(QStringLiteral("ChatReceipts")));
    EXPECT_TRUE(bare.localizedDescription().contains(QStringLiteral("401")));
}
