/*
 * Pins down three rules that are derived from a decoded message: the one-line preview, the receipt
 * status shown for it, and the parsing of location share modes. The first two run through tables
 * whose cases add a few fields to a minimal message document and decode it, so the rules are
 * tested on records as they come from storage. The expected values are exact, including the German
 * preview texts.
 */
#include "Decode.h"
#include "Documents.h"

#include "models/Message.h"

#include <gtest/gtest.h>

using namespace docs;

namespace {

// Takes the map by value because merge moves entries out of its source. The result is dereferenced
// unchecked, so the added fields must be decodable.
Message messageFrom(Map fields)
{
    Map doc = message();
    doc.merge(fields);
    return *decodeAs<Message>(doc);
}

// Used both alone and together with a poll, which shows that the poll decides the preview when
// both are present.
const Value kEventCard = Map { { "title", "Gemeindefest" }, { "description", "" },
                               { "startDate", kT2 }, { "endDate", kT3 }, { "isChatOnly", true } };

} // namespace

TEST(MessagePreview, FirstApplyingRuleWins)
{
    // Cases with two filled fields fix the precedence: deletion beats text, text beats a poll, a
    // poll beats an event card, and media beat files. Text made only of whitespace is skipped, yet
    // text that counts is returned untrimmed. An empty media list counts as no media, and a
    // message with nothing to show falls back to "Anhang".
    const struct {
        const char* name;
        Map fields;
        QString preview;
    } cases[] = {
        { "deleted with text", { { "isDeleted", true }, { "text", "Hallo" } }, "Nachricht gelöscht" },
        { "not deleted", { { "isDeleted", false }, { "text", "Hallo" } }, "Hallo" },
        { "text kept untrimmed", { { "text", "  Hallo \n" }, { "poll", poll() } }, "  Hallo \n" },
        { "blank text with poll", { { "text", " \n\t" }, { "poll", poll() } },
          "Umfrage: Wann treffen wir uns?" },
        { "poll before event card", { { "poll", poll() }, { "chatEvent", kEventCard } },
          "Umfrage: Wann treffen wir uns?" },
        { "event card", { { "chatEvent", kEventCard } }, "Termin: Gemeindefest" },
        { "to-do notice", { { "todoListNotification", Map { { "title", "To-Do: Jugend" } } } },
          "Aufgaben: To-Do: Jugend" },
        { "to-do notice without title", { { "todoListNotification", Map {} } },
          "Aufgaben: To-Do Liste" },
        { "location", { { "sharedLocation", Map { { "latitude", 1 }, { "longitude", 2 },
                                                  { "shareMode", "oneTime" } } } },
          "Standort" },
        { "photos and files",
          { { "mediaUrls", QStringList { "m" } }, { "attachmentUrls", QStringList { "f" } } },
          "Foto / Video" },
        { "empty media list with files",
          { { "mediaUrls", QStringList {} }, { "attachmentUrls", QStringList { "f" } } }, "Anhang" },
        { "nothing at all", {}, "Anhang" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageFrom(c.fields).actionPreview(), c.preview);
    }
}

TEST(MessageReceipts, StatusAgainstRecipients)
{
    const QStringList members { "u1", "u2", "u3" }; // u1 is the sender
    // The sender never counts as a recipient, and recipientIds, even when empty, replaces the
    // member list. Reading implies delivery: with u2 having read and u3 only received, both are
    // reached and the status is delivered. If only u3 and the outsider u9 received it, u2 is still
    // open and it stays sent. With no recipients left the result is sent, not read. The ids u2,
    // u2, u1 shrink to u2 alone, so one reader is enough.
    const struct {
        const char* name;
        Map fields;
        bool pending;
        QStringList members;
        MessageReceiptStatus status;
    } cases[] = {
        { "pending write beats receipts", { { "readBy", QStringList { "u2", "u3" } } }, true,
          members, MessageReceiptStatus::sending },
        { "nothing received", {}, false, members, MessageReceiptStatus::sent },
        { "empty recipientIds beat members", { { "recipientIds", QStringList {} } }, false,
          members, MessageReceiptStatus::sent },
        { "members only the sender", {}, false, { "u1" }, MessageReceiptStatus::sent },
        { "all read, none delivered", { { "readBy", QStringList { "u2", "u3" } } }, false,
          members, MessageReceiptStatus::read },
        { "one read, one delivered",
          { { "readBy", QStringList { "u2" } }, { "deliveredTo", QStringList { "u3" } } }, false,
          members, MessageReceiptStatus::delivered },
        { "one of two delivered", { { "deliveredTo", QStringList { "u3", "u9" } } }, false,
          members, MessageReceiptStatus::sent },
        { "duplicate recipient counts once",
          { { "recipientIds", QStringList { "u2", "u2", "u1" } },
            { "readBy", QStringList { "u2" } } },
          false, members, MessageReceiptStatus::read },
        { "recipientIds narrower than members",
          { { "recipientIds", QStringList { "u2" } }, { "deliveredTo", QStringList { "u2" } } },
          false, members, MessageReceiptStatus::delivered },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message m = messageFrom(c.fields);
        // Set on the decoded record rather than through the document, and left unset in the other
        // cases.
        if (c.pending)
            m.pendingWrites = true;
        EXPECT_EQ(m.receiptStatus(c.members), c.status);
    }
}

// Parsing is case-sensitive and returns an empty optional for "onetime" instead of falling back to
// a default mode.
TEST(LocationShareModes, RawValuesAreExact)
{
    EXPECT_EQ(locationShareModeFromRawValue(QStringLiteral("live")), LocationShareMode::live);
    EXPECT_EQ(locationShareModeFromRawValue(QStringLiteral("oneTime")), LocationShareMode::oneTime);
    EXPECT_FALSE(locationShareModeFromRawValue(QStringLiteral("onetime")));
    // An unknown mode still decodes and is kept as stored.
    const Message m = messageFrom({ { "sharedLocation", Map { { "latitude", 1 }, { "longitude", 2 },
                                                              { "shareMode", "Live" } } } });
    EXPECT_EQ(m.sharedLocation->shareMode, QStringLiteral("Live"));
}
