/*
 * Checks what a conversation list row displays: preview with sender prefix, time label, unread
 * dot, picture and fallback letter. Rows are built directly from plain structs and asked for
 * content(kNow); because the clock is passed in, labels such as "Gestern" come out the same on any
 * day. The bare builders leave most fields unset, and each test fills in the ones whose effect it
 * checks. Only the last test also seeds the message cache and the hidden-message store, which a
 * row consults under its group's id.
 */
#include "viewmodels/conversations/ConversationRows.h"

#include "cache/ChatCacheStore.h"
#include "cache/HiddenChatMessagesStore.h"
#include "viewmodels/conversations/MacConversationsState.h"

#include <gtest/gtest.h>

namespace {

// The strings carry no UTC offset, so Qt reads them as local time and the expected clock labels
// hold in any time zone.
QDateTime local(const QString& iso)
{
    return QDateTime::fromString(iso, Qt::ISODate);
}

docdb::Timestamp stamp(const QString& iso)
{
    return docdb::Timestamp::fromDateTime(local(iso));
}

// Has a time but no message text, sender or read list, so a test sees the default wording until it
// sets those fields.
ChatGroup bareGroup(const QString& id = QStringLiteral("g1"))
{
    ChatGroup g;
    g.id = id;
    g.churchId = QStringLiteral("c1");
    g.name = QStringLiteral("Hauskreis");
    g.memberIds = {QStringLiteral("me"), QStringLiteral("anna")};
    g.lastMessageAt = stamp(QStringLiteral("2026-12-16T08:00:00"));
    return g;
}

// Leaves lastMessageAt unset, which makes createdAt the only time a row can fall back to.
Channel bareChannel()
{
    Channel c;
    c.id = QStringLiteral("k1");
    c.churchId = QStringLiteral("c1");
    c.name = QStringLiteral("Ankündigungen");
    c.memberIds = {QStringLiteral("me")};
    c.createdBy = QStringLiteral("owner");
    c.createdAt = stamp(QStringLiteral("2026-12-01T12:00:00"));
    return c;
}

// Mid-afternoon, so that both 08:00 and 14:00 lie earlier on the same day and show as clock times.
const QDateTime kNow = local(QStringLiteral("2026-12-16T15:30:00"));

// The expected labels are UTF-8 because of "März"; the date is plain ASCII, hence the two
// different conversions in the loop.
struct TimeCase {
    const char* date;
    const char* groupRow;
    const char* directRow;
};

TEST(ConversationRowsTest, TimeLabelsFollowTheDay)
{
    // Labels go by calendar day, not by elapsed hours: 23:59 on the 15th is only 15.5 hours before
    // kNow yet reads "Gestern", and one day earlier already gives a date. A future day also gets a
    // date. Group rows print a two-digit year, direct rows a month name without year or leading
    // zero.
    const TimeCase cases[] = {
        {"2026-12-16T09:05:00", "09:05", "09:05"},
        {"2026-12-16T00:00:00", "00:00", "00:00"},
        {"2026-12-15T23:59:00", "Gestern", "Gestern"},
        {"2026-12-14T23:59:00", "14.12.26", "14. Dez."},
        {"2026-12-18T10:00:00", "18.12.26", "18. Dez."},
        {"2025-03-04T10:00:00", "04.03.25", "4. März"},
    };
    for (const TimeCase& c : cases) {
        const QDateTime date = local(QString::fromLatin1(c.date));
        EXPECT_EQ(GroupRow::formatTimestamp(date, kNow), QString::fromUtf8(c.groupRow)) << c.date;
        EXPECT_EQ(MacConversationsState::timestamp(date, kNow), QString::fromUtf8(c.directRow)) << c.date;
    }
    // Across the turn of the year "yesterday" and day-and-month still hold.
    const QDateTime newYear = local(QStringLiteral("2027-01-01T08:00:00"));
    EXPECT_EQ(GroupRow::formatTimestamp(local(QStringLiteral("2026-12-31T22:00:00")), newYear), "Gestern");
    EXPECT_EQ(MacConversationsState::timestamp(local(QStringLiteral("2026-12-30T22:00:00")), newYear), "30. Dez.");
}

TEST(ConversationRowsTest, AnEmptySenderNameIsNone)
{
    // A new channel's chat names no sender: its first line reads as anyone's.
    ChatGroup created = bareGroup();
    created.lastMessageText = QStringLiteral("Kanal Jugend wurde erstellt.");
    created.lastMessageSenderId = QString();
    // A null name and one made only of blanks must both count as missing. The sender id is empty
    // too, so it does not match "me" and no "Du" prefix appears.
    for (const QString& name : {QString(), QStringLiteral("  ")}) {
        created.lastMessageSenderName = name;
        EXPECT_EQ(GroupRow(created, QStringLiteral("me")).content(kNow).preview,
                  "Jemand: Kanal Jugend wurde erstellt.");
        // The channel holds nothing but a name, so text and sender can only come from the group
        // passed with it.
        Channel channel;
        channel.name = QStringLiteral("Jugend");
        EXPECT_EQ(ChannelListRow(channel, created, QStringLiteral("me")).content(kNow).preview,
                  "Jemand: Kanal Jugend wurde erstellt.");
    }
}

TEST(ConversationRowsTest, GroupPreviewPrefixAndDot)
{
    ChatGroup nothing = bareGroup();
    // The "Jemand" prefix is put even before the "Keine Nachrichten" text, and the dot appears
    // although there is no message: nothing marks the viewer as sender or reader.
    auto row = GroupRow(nothing, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.preview, "Jemand: Keine Nachrichten");
    EXPECT_TRUE(row.showsDot);
    EXPECT_EQ(row.name, "Hauskreis");
    EXPECT_EQ(row.time, "08:00");

    ChatGroup own = bareGroup();
    own.lastMessageText = QStringLiteral("Bis morgen");
    // Matching the sender id to the viewer outranks the stored name, giving "Du" instead of "Ich",
    // and removes the dot without any read list.
    own.lastMessageSenderId = QStringLiteral("me");
    own.lastMessageSenderName = QStringLiteral("Ich");
    row = GroupRow(own, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.preview, "Du: Bis morgen");
    EXPECT_FALSE(row.showsDot);

    ChatGroup nameOnly = bareGroup();
    nameOnly.lastMessageText = QStringLiteral("Hallo");
    // A name without an id is still shown, but cannot prove the message is the viewer's own; the
    // dot stays until the read list contains "me".
    nameOnly.lastMessageSenderName = QStringLiteral("Anna");
    row = GroupRow(nameOnly, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.preview, "Anna: Hallo");
    EXPECT_TRUE(row.showsDot);
    nameOnly.lastMessageReadBy = QStringList{QStringLiteral("me")};
    EXPECT_FALSE(GroupRow(nameOnly, QStringLiteral("me")).content(kNow).showsDot);

    ChatGroup badImage = bareGroup();
    // Text that is no usable address leaves imageUrl unset instead of passing on a broken one.
    badImage.groupImageUrl = QStringLiteral("kein bild");
    EXPECT_FALSE(GroupRow(badImage, QStringLiteral("me")).content(kNow).imageUrl);
    badImage.groupImageUrl = QStringLiteral("https://example.org/g.jpg");
    EXPECT_TRUE(GroupRow(badImage, QStringLiteral("me")).content(kNow).imageUrl);
}

TEST(ConversationRowsTest, ChannelRowPrefersItsGroupAndFallsBackToTheChannel)
{
    // Every last-message field is filled and newer than the group's, so any value taken from the
    // channel would be visible in the result.
    Channel channel = bareChannel();
    channel.lastMessageAt = stamp(QStringLiteral("2026-12-16T14:00:00"));
    channel.lastMessageText = QStringLiteral("Kanaltext");
    channel.lastMessageSenderName = QStringLiteral("Pfarrer");
    channel.lastMessageSenderId = QStringLiteral("owner");

    ChatGroup group = bareGroup(QStringLiteral("kg"));
    group.lastMessageAt = stamp(QStringLiteral("2026-12-15T10:00:00"));
    // The group's time wins even when the channel's is newer; its sender
    // fields rule even when absent, while the text falls back.
    auto row = ChannelListRow(channel, group, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.time, "Gestern");
    // Sender and text are decided separately: the group has no sender, so "Pfarrer" is not
    // borrowed, while its missing text is replaced by the channel's.
    EXPECT_EQ(row.preview, "Jemand: Kanaltext");
    EXPECT_TRUE(row.showsDot);

    row = ChannelListRow(channel, std::nullopt, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.time, "14:00");
    EXPECT_EQ(row.preview, "Pfarrer: Kanaltext");

    Channel quiet = bareChannel();
    // With no group and no last message, the time falls through to createdAt.
    row = ChannelListRow(quiet, std::nullopt, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.time, "01.12.26"); // the creation time
    EXPECT_EQ(row.preview, "Jemand: Keine Nachrichten");
    EXPECT_EQ(row.fallbackLetter, "A");

    quiet.name = QString();
    // An empty name must give an empty letter; the next case shows that upper-casing also covers
    // umlauts.
    EXPECT_EQ(ChannelListRow(quiet, std::nullopt, QStringLiteral("me")).content(kNow).fallbackLetter, "");
    quiet.name = QStringLiteral("ökumene");
    EXPECT_EQ(ChannelListRow(quiet, std::nullopt, QStringLiteral("me")).content(kNow).fallbackLetter, "Ö");
    quiet.logoUrl = QStringLiteral("nicht gültig");
    EXPECT_FALSE(ChannelListRow(quiet, std::nullopt, QStringLiteral("me")).content(kNow).imageUrl);

    // A channel whose read list holds the member shows no dot.
    channel.lastMessageReadBy = QStringList{QStringLiteral("me")};
    EXPECT_FALSE(ChannelListRow(channel, std::nullopt, QStringLiteral("me")).content(kNow).showsDot);
}

TEST(ConversationRowsTest, HiddenLastMessageShowsTheNewestVisibleOne)
{
    // A group id of its own keeps the messages cached below away from rows built in the other
    // tests.
    ChatGroup group = bareGroup(QStringLiteral("hidden-rows"));
    group.lastMessageId = QStringLiteral("m2");
    group.lastMessageText = QStringLiteral("Geheim");
    group.lastMessageSenderId = QStringLiteral("anna");
    group.lastMessageSenderName = QStringLiteral("Anna");

    Message first;
    first.id = QStringLiteral("m1");
    first.senderId = QStringLiteral("anna");
    first.senderName = QStringLiteral("Anna");
    first.text = QStringLiteral("Sichtbar");
    first.createdAt = stamp(QStringLiteral("2026-12-15T09:00:00"));
    // The viewer has read this message while the group itself has no read list, so a missing dot
    // shows that the read state comes from the replacement message.
    first.readBy = QStringList{QStringLiteral("anna"), QStringLiteral("me")};
    Message second = first;
    second.id = QStringLiteral("m2");
    second.text = QStringLiteral("Geheim");
    ChatCacheStore::shared().saveMessages({first, second}, *group.id);
    // Hiding is stored per member and group; "m2" is also the group's lastMessageId, so its text
    // must not appear in the preview.
    HiddenChatMessagesStore::save({QStringLiteral("m2")}, QStringLiteral("me"), *group.id);

    auto row = GroupRow(group, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.preview, "Anna: Sichtbar");
    // m1's own day, not the group's 08:00 of today.
    EXPECT_EQ(row.time, "Gestern");
    EXPECT_FALSE(row.showsDot);

    // With every cached message hidden: "Keine Nachrichten", own time, no dot.
    HiddenChatMessagesStore::save({QStringLiteral("m1"), QStringLiteral("m2")}, QStringLiteral("me"), *group.id);
    row = GroupRow(group, QStringLiteral("me")).content(kNow);
    EXPECT_EQ(row.preview, "Jemand: Keine Nachrichten");
    EXPECT_EQ(row.time, "08:00");
    // A bare group without messages does show a dot, so this checks that hiding everything
    // suppresses it.
    EXPECT_FALSE(row.showsDot);
    // Empties the hidden set again, since the store is not tied to this test's objects.
    HiddenChatMessagesStore::save({}, QStringLiteral("me"), *group.id);
}

} // namespace
