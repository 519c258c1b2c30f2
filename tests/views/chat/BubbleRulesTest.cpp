#include "views/chat/ChatEventDetailSheet.h"
#include "viewmodels/chat/MessageBubbleRules.h"
#include "viewmodels/chat/TodoCardRules.h"

#include <gtest/gtest.h>

using namespace MessageBubbleRules;

namespace {

// The default sender "b" differs from the viewer "me", so the message counts as someone else's
// unless a test passes or sets "me". Recipients, receipts, media and reactions keep their
// defaults, and a test that depends on them sets them itself.
Message textMessage(const QString& sender = QStringLiteral("b"), const QString& text = QStringLiteral("Hallo"))
{
    // The id is filled in because the menu rules depend on it: the "no id" case below loses reply,
    // forward, delete and select.
    Message m;
    m.id = QStringLiteral("m1");
    m.senderId = sender;
    m.senderName = QStringLiteral("Bo Berg");
    m.text = text;
    m.createdAt = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(10, 5)));
    return m;
}

// The viewer's own message in group g1, with "b" as the other member. canReply and canSelect keep
// their defaults, which is why the "own poll" menu case expects neither "Antworten" nor
// "Auswählen".
MessageBubbleFacts own()
{
    MessageBubbleFacts f;
    f.isCurrentUser = true;
    f.currentUserId = QStringLiteral("me");
    f.chatGroupId = QStringLiteral("g1");
    f.receiptMemberIds = { QStringLiteral("me"), QStringLiteral("b") };
    return f;
}

// A message from another member in the same group, with reply and select switched on.
// isCurrentUser is left at its default and has to be false there, or receiptMark() would return a
// mark for it.
MessageBubbleFacts others()
{
    MessageBubbleFacts f;
    f.currentUserId = QStringLiteral("me");
    f.chatGroupId = QStringLiteral("g1");
    f.canReply = true;
    f.canSelect = true;
    return f;
}

// "me" has already voted for the first option and nobody for the second. Without endsAt the poll
// stays open: pollEnded() is false for it even five years later.
Poll poll(std::optional<docdb::Timestamp> endsAt = std::nullopt)
{
    Poll p;
    p.question = QStringLiteral("Wann?");
    p.options = { { QStringLiteral("o1"), QStringLiteral("Morgen"), { QStringLiteral("me") } },
                  { QStringLiteral("o2"), QStringLiteral("Nie"), {} } };
    p.endsAt = endsAt;
    return p;
}

// Reduces the menu to its labels, so one comparison covers both which items appear and their
// order. The action and enabled state are lost here and need a check of their own.
QStringList labels(const QList<BubbleMenuItem>& items)
{
    QStringList out;
    for (const auto& i : items)
        out << i.label;
    return out;
}

} // namespace

// The chat's group wins unless it is missing or blank, then the message's group is used, and if
// that is blank too the result is empty. Whitespace counts as blank: for "gm" with "  \n" the
// answer is "gm".
TEST(BubbleRulesTest, EffectiveGroupIdPrefersTheRoomsGroup)
{
    struct Case { std::optional<QString> messageGroup; std::optional<QString> chatGroup; std::optional<QString> expected; };
    const Case cases[] = {
        { QStringLiteral("other"), QStringLiteral("g1"), QStringLiteral("g1") }, // a message cannot steer writes
        { QStringLiteral("gm"), std::nullopt, QStringLiteral("gm") },
        { QStringLiteral("gm"), QStringLiteral("  \n"), QStringLiteral("gm") },
        { QStringLiteral("   "), QStringLiteral("g1"), QStringLiteral("g1") },
        { QStringLiteral("  "), QStringLiteral(" "), std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt },
        { std::nullopt, QStringLiteral(" g1 "), QStringLiteral(" g1 ") }, // untrimmed value returned
    };
    for (const Case& c : cases) {
        Message m = textMessage();
        m.groupId = c.messageGroup;
        EXPECT_EQ(effectiveGroupId(m, c.chatGroup), c.expected)
            << c.messageGroup.value_or("-").toStdString() << " / " << c.chatGroup.value_or("-").toStdString();
    }
}

// Several contents can be set at once, and the table fixes which one decides. A deleted poll is
// Deleted, a poll with the text "Hallo" is Poll, and an event payload beats the calendar emoji in
// the text. The regular flag is a separate question: the deleted message still counts as regular,
// although its kind is not Regular.
TEST(BubbleRulesTest, ContentKindFirstMatchWins)
{
    struct Case { const char* name; std::function<void(Message&)> setup; BubbleContentKind kind; bool regular; };
    const Case cases[] = {
        { "text", [](Message&) {}, BubbleContentKind::Regular, true },
        { "deleted poll", [](Message& m) { m.isDeleted = true; m.poll = poll(); }, BubbleContentKind::Deleted, true },
        { "poll and text", [](Message& m) { m.poll = poll(); }, BubbleContentKind::Poll, false },
        { "location", [](Message& m) { m.sharedLocation = SharedLocation {}; }, BubbleContentKind::Location, false },
        { "todo", [](Message& m) { m.todoListNotification = TodoListNotification {}; }, BubbleContentKind::Todo, false },
        { "payload", [](Message& m) { m.chatEvent = ChatEventPayload {}; }, BubbleContentKind::StructuredEvent, false },
        { "calendar text", [](Message& m) { m.text = QStringLiteral("📅 Neuer Termin\n„Fest“"); },
          BubbleContentKind::LegacyEvent, false },
        { "payload wins over emoji", [](Message& m) { m.text = QStringLiteral("📅"); m.chatEvent = ChatEventPayload {}; },
          BubbleContentKind::StructuredEvent, false },
        { "explicit false flags", [](Message& m) { m.isDeleted = false; m.isForwarded = false; },
          BubbleContentKind::Regular, true },
    };
    for (const Case& c : cases) {
        Message m = textMessage();
        c.setup(m);
        EXPECT_EQ(contentKind(m), c.kind) << c.name;
        EXPECT_EQ(isRegularMessage(m), c.regular) << c.name;
    }
}

// The header needs the flag, a group chat and another sender, while the avatar slot is refused for
// direct chats and own messages.
TEST(BubbleRulesTest, SenderHeaderAvatarSlotAndNames)
{
    MessageBubbleFacts f = others();
    EXPECT_TRUE(showsSenderHeader(f));
    EXPECT_TRUE(hasAvatarSlot(f));
    f.showSenderHeader = false;
    EXPECT_FALSE(showsSenderHeader(f));
    f.isDirect = true;
    // The flag is switched back on so that isDirect alone explains the missing header.
    f.showSenderHeader = true;
    EXPECT_FALSE(showsSenderHeader(f));
    EXPECT_FALSE(hasAvatarSlot(f));
    EXPECT_FALSE(hasAvatarSlot(own()));

    // The member map, looked up by sender id, wins over the name stored in the message. Without a
    // map the stored "Bo Berg" is used.
    Message m = textMessage();
    EXPECT_EQ(senderDisplayName(m, std::nullopt), "Bo Berg");
    EXPECT_EQ(senderDisplayName(m, QMap<QString, QString> { { "b", "Bo" } }), "Bo");
    f.memberAvatars = QMap<QString, QString> { { "b", "https://x/a.jpg" } };
    EXPECT_EQ(senderAvatarUrl(m, f), "https://x/a.jpg");
    // A stored URL that is present but empty is different from one that is not set. Before this
    // line the field is unset and the map supplies the address; afterwards the empty value is
    // returned as it stands.
    m.senderAvatarUrl = QString();
    EXPECT_EQ(senderAvatarUrl(m, f), QString()) << "an empty stored URL does not fall back";
}

// Covers the order of the receipt states. Pending writes win even when "b" has already read the
// message, and reading wins over delivery.
TEST(BubbleRulesTest, ReceiptMarks)
{
    Message m = textMessage(QStringLiteral("me"));
    // The starting point is a message to "b" that only its sender has read. The second case leaves
    // it unchanged and expects "Gesendet", so the sender's own entry in readBy must not count as a
    // reader.
    m.recipientIds = QStringList { QStringLiteral("b") };
    m.deliveredTo = QStringList {};
    m.readBy = QStringList { QStringLiteral("me") };
    m.sentAt = m.createdAt;
    struct Case { std::function<void(Message&)> setup; QString text; QString symbol; QString label; bool blue; };
    const Case cases[] = {
        { [](Message& x) { x.pendingWrites = true; x.readBy = QStringList { "me", "b" }; }, {}, "clock", "Wird gesendet", false },
        { [](Message&) {}, "✓", {}, "Gesendet", false },
        { [](Message& x) { x.deliveredTo = QStringList { "b" }; }, "✓✓", {}, "Zugestellt", false },
        { [](Message& x) { x.deliveredTo = QStringList { "b" }; x.readBy = QStringList { "me", "b" }; }, "✓✓", {}, "Gelesen", true },
    };
    for (const Case& c : cases) {
        Message x = m;
        c.setup(x);
        const auto mark = receiptMark(x, own());
        // The mark is dereferenced from here on, so an empty result has to stop the test.
        ASSERT_TRUE(mark.has_value());
        EXPECT_EQ(mark->text, c.text) << c.label.toStdString();
        EXPECT_EQ(mark->symbol, c.symbol);
        EXPECT_EQ(mark->accessibilityLabel, c.label);
        // Delivered and read share the text "✓✓", so only the color and the label tell them apart.
        EXPECT_EQ(mark->color == QColor::fromRgbF(0.2f, 0.65f, 0.95f), c.blue) << c.label.toStdString();
    }
    EXPECT_FALSE(receiptMark(m, others()).has_value()) << "someone else's message has no mark";
}

TEST(BubbleRulesTest, FooterMarks)
{
    Message m = textMessage();
    m.editedAt = m.createdAt;
    EXPECT_TRUE(showsEditedMark(m));
    m.isDeleted = true;
    EXPECT_FALSE(showsEditedMark(m)) << "a deleted message shows no edit mark";

    // The end is still inside the voting period: at exactly 18:00:00 the poll is open, and one
    // second later it has ended.
    const QDateTime end(QDate(2026, 3, 12), QTime(18, 0), Qt::UTC);
    Message p = textMessage();
    p.poll = poll(docdb::Timestamp::fromDateTime(end));
    EXPECT_FALSE(pollEnded(p, end));
    EXPECT_TRUE(pollEnded(p, end.addSecs(1)));
    p.poll = poll();
    EXPECT_FALSE(pollEnded(p, end.addYears(5)));
}

// Each case states the whole expected menu, so an extra, missing or moved item fails. Reactions
// are offered only on someone else's message that has an id and is neither deleted nor pending,
// while no action is running. They do not depend on canReply, as the "no reply callback" case
// shows.
TEST(BubbleRulesTest, MenuItemsByMessageState)
{
    const QStringList quick { "👍", "❤️", "😂", "😮", "😢", "🙏" };
    struct Case {
        const char* name;
        std::function<void(Message&)> setup;
        MessageBubbleFacts facts;
        bool inProgress;
        QStringList expected;
    };
    // The reaction block comes first in the menu: the quick emoji in the order given, then the
    // entry for more.
    const QStringList reactions = quick + QStringList { "Weitere Reaktionen" };
    const Case cases[] = {
        { "someone else's", [](Message&) {}, others(), false,
          reactions + QStringList { "Antworten", "Weiterleiten", "Löschen", "Kopieren", "Auswählen", "Nachrichteninfo" } },
        { "own text", [](Message& m) { m.senderId = "me"; }, [] { auto f = own(); f.canReply = true; return f; }(), false,
          { "Antworten", "Weiterleiten", "Löschen", "Kopieren", "Bearbeiten", "Nachrichteninfo" } },
        { "own poll is not editable", [](Message& m) { m.senderId = "me"; m.poll = poll(); }, own(), false,
          { "Weiterleiten", "Löschen", "Kopieren", "Nachrichteninfo" } },
        { "deleted", [](Message& m) { m.isDeleted = true; }, others(), false, { "Löschen", "Auswählen", "Nachrichteninfo" } },
        { "pending", [](Message& m) { m.pendingWrites = true; }, others(), false, { "Antworten", "Kopieren", "Nachrichteninfo" } },
        { "no id", [](Message& m) { m.id.reset(); }, others(), false, { "Kopieren", "Nachrichteninfo" } },
        { "no reply callback", [](Message&) {}, [] { auto f = others(); f.canReply = false; f.canSelect = false; return f; }(),
          false, reactions + QStringList { "Weiterleiten", "Löschen", "Kopieren", "Nachrichteninfo" } },
        { "action running", [](Message&) {}, others(), true,
          { "Antworten", "Weiterleiten", "Löschen", "Kopieren", "Auswählen", "Nachrichteninfo" } },
    };
    for (const Case& c : cases) {
        Message m = textMessage();
        c.setup(m);
        const auto items = menuItems(m, c.facts, c.inProgress, quick);
        EXPECT_EQ(labels(items), c.expected) << c.name;
        // A running action keeps "Löschen" in the menu but disables it. Cases whose menu has no
        // such item, such as "pending" and "no id", pass through this loop without a check.
        for (const auto& i : items)
            if (i.action == BubbleMenuAction::Delete) {
                EXPECT_EQ(i.enabled, !c.inProgress) << c.name;
            }
    }
}

// Reactions are keyed by user id, so a user has one at most. Choosing the same emoji again removes
// it, another emoji replaces it, and entries of other users stay untouched. With the last argument
// true the choice is set even if it is already there.
TEST(BubbleRulesTest, ReactionTogglingAndReply)
{
    const QMap<QString, QString> base { { "x", "👍" }, { "me", "❤️" } };
    EXPECT_EQ(toggledReactions(base, "me", "❤️", false), (QMap<QString, QString> { { "x", "👍" } }));
    EXPECT_EQ(toggledReactions(base, "me", "😂", false), (QMap<QString, QString> { { "x", "👍" }, { "me", "😂" } }));
    EXPECT_EQ(toggledReactions(base, "me", "❤️", true), base) << "forced never removes";
    EXPECT_EQ(toggledReactions(base, "me", "👍", true), (QMap<QString, QString> { { "x", "👍" }, { "me", "👍" } }));

    // The text of 500 characters is longer than a reply preview may be, so 400 remain. The name
    // comes from the map, "Bo", and not from the stored "Bo Berg".
    Message m = textMessage(QStringLiteral("b"), QString(500, QLatin1Char('a')));
    const MessageReply reply = replyFrom(m, "m1", QMap<QString, QString> { { "b", "Bo" } });
    EXPECT_EQ(reply.messageId, "m1");
    EXPECT_EQ(reply.senderName, "Bo");
    EXPECT_EQ(reply.preview.size(), 400);
    // An edit must contain something other than whitespace, but surrounding spaces do not prevent
    // saving.
    EXPECT_FALSE(canSaveEdit(QStringLiteral(" \n\t ")));
    EXPECT_TRUE(canSaveEdit(QStringLiteral(" a ")));
}

// The bubble follows at 0.7 of the horizontal drag: 60 gives 42 and 50 gives 35, while 100 would
// give 70 and is held at 64. Moving the bubble and starting a reply are separate decisions, since
// a drag of 50 moves it but does not reply. Leftward drags and those with too large a vertical
// part do neither.
TEST(BubbleRulesTest, DragToReplyThresholds)
{
    Message m = textMessage();
    struct Case { qreal w, h; std::optional<qreal> offset; bool replies; };
    const Case cases[] = {
        { 60, 5, 42, true },
        { 50, 0, 35, false },
        { 60, 40, std::nullopt, false }, // two thirds vertical: not accepted
        { 100, 10, 64, true },           // capped at 64
        { -30, 0, std::nullopt, false },
    };
    for (const Case& c : cases) {
        const auto off = replyDragOffset(c.w, c.h, true, false);
        EXPECT_EQ(off.has_value(), c.offset.has_value()) << c.w << "," << c.h;
        // A disagreement about whether there is an offset is already reported above, and this
        // guard avoids reading an empty optional. The tolerance is needed because 0.7 has no exact
        // binary form.
        if (off && c.offset) {
            EXPECT_NEAR(*off, *c.offset, 1e-9);
        }
        EXPECT_EQ(dragEndStartsReply(c.w, c.h, true, m), c.replies) << c.w << "," << c.h;
    }
    EXPECT_FALSE(replyDragOffset(60, 0, false, false).has_value()) << "no reply right: the bubble does not move";
    EXPECT_FALSE(dragEndStartsReply(60, 0, false, m));
    // Deletion blocks the reply for the same drag of 60 that succeeded in the table, even with the
    // right to reply.
    m.isDeleted = true;
    EXPECT_FALSE(dragEndStartsReply(60, 0, true, m));
}

TEST(BubbleRulesTest, BadgeOrderAndOverflow)
{
    // Own emoji first even with the smaller count.
    ReactionBadgeRow row = reactionBadges({ { "a", "👍" }, { "b", "👍" }, { "me", "❤️" } }, "me");
    // The size is asserted because the next lines index into the list.
    ASSERT_EQ(row.shown.size(), 2);
    EXPECT_EQ(row.shown[0].emoji, "❤️");
    EXPECT_TRUE(row.shown[0].isOwn);
    EXPECT_EQ(row.shown[1].emoji, "👍");
    EXPECT_EQ(row.shown[1].count, 2);
    EXPECT_EQ(row.overflow, 0);

    // At most three badges are shown, and the overflow counts the remaining distinct emoji, not
    // users. Five different emoji give three badges and an overflow of 2.
    struct Case { int distinct; int shown; int overflow; };
    const QStringList emoji { "😀", "😁", "😂", "😃", "😄" };
    for (const Case& c : { Case { 5, 3, 2 }, Case { 3, 3, 0 }, Case { 4, 3, 1 } }) {
        // Each user gets a different emoji and none of them is "me", so neither grouping nor the
        // own-first rule affects these counts.
        QMap<QString, QString> map;
        for (int i = 0; i < c.distinct; ++i)
            map.insert(QStringLiteral("u%1").arg(i), emoji[i]);
        row = reactionBadges(map, "me");
        EXPECT_EQ(row.shown.size(), c.shown);
        EXPECT_EQ(row.overflow, c.overflow);
    }
    // Without an own reaction: string order, counts play no part.
    row = reactionBadges({ { "a", "😂" }, { "b", "😂" }, { "c", "😀" } }, "me");
    // U+1F600 sorts before U+1F602, so "😀" with one user precedes "😂" with two.
    EXPECT_EQ(row.shown[0].emoji, "😀");
    EXPECT_EQ(badgeAccessibilityLabel(row.shown[1]), "😂, 2 Reaktionen");

    // Deletion hides the reaction row even though reactions are passed in.
    Message m = textMessage();
    m.isDeleted = true;
    EXPECT_FALSE(showsReactionRow(m, { { "a", "😂" } }));
}

// The info has up to three sections in fixed order: general data, reactions, delivery. Reactions
// follow the order of the map's keys, while delivery follows the member list without the sender.
TEST(BubbleRulesTest, MessageInfoRecipients)
{
    Message m = textMessage(QStringLiteral("me"));
    // "c" has read the message without being listed as delivered, "b" only has delivery, and "d"
    // appears in neither list, which covers each of the three delivery states.
    m.readBy = QStringList { "c" };
    m.deliveredTo = QStringList { "b" };
    m.reactions = QMap<QString, QString> { { "z", "👍" }, { "me", "❤️" }, { "b", "😂" } };
    m.editedAt = m.createdAt;
    MessageBubbleFacts f = own();
    f.receiptMemberIds = { "me", "b", "c", "d" };
    // "d" and "z" have no name here and therefore appear as "Mitglied". "me" does have one, used
    // as the sender's name in the first section, yet the reaction row says "Du".
    f.memberNames = QMap<QString, QString> { { "b", "Bo" }, { "c", "Cleo" }, { "me", "Ich" } };
    const auto sections = messageInfo(m, f);
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].rows.size(), 3);
    EXPECT_EQ(sections[0].rows[0].value, "Ich");
    EXPECT_EQ(sections[1].title, "Reaktionen");
    ASSERT_EQ(sections[1].rows.size(), 3);
    EXPECT_EQ(sections[1].rows[0].label, "Bo");      // ordered by member id: b, me, z
    EXPECT_EQ(sections[1].rows[1].label, "Du");
    EXPECT_EQ(sections[1].rows[2].label, "Mitglied");
    EXPECT_EQ(sections[2].title, "Zustellung");
    ASSERT_EQ(sections[2].rows.size(), 3) << "the sender is left out";
    EXPECT_EQ(sections[2].rows[0].value, "Zugestellt");
    EXPECT_EQ(sections[2].rows[1].value, "Gelesen") << "read without delivered still reads";
    EXPECT_EQ(sections[2].rows[2].label, "Mitglied");
    EXPECT_EQ(sections[2].rows[2].value, "Gesendet");

    // Once recipientIds holds a value, even an empty list, receiptMemberIds is no longer
    // consulted. The delivery section itself remains, so index 2 stays valid.
    m.recipientIds = QStringList {};
    EXPECT_TRUE(messageInfo(m, f)[2].rows.isEmpty()) << "stored empty recipients win over the members";
    EXPECT_EQ(messageInfo(textMessage(), others()).size(), 1) << "no delivery section for someone else's message";
}

// Empty addresses are dropped before layout. From three items on the grid is used, and it has room
// for four: nine items leave an overflow of 5.
TEST(BubbleRulesTest, MediaArrangementAndGallery)
{
    EXPECT_EQ(parsedMediaUrls({ "https://a/1.jpg", "", "https://a/2.jpg" }).size(), 2);
    EXPECT_EQ(mediaArrangement(1), MediaArrangement::Single);
    EXPECT_EQ(mediaArrangement(2), MediaArrangement::Pair);
    EXPECT_EQ(mediaArrangement(3), MediaArrangement::Grid);
    EXPECT_EQ(mediaOverflow(4), 0);
    EXPECT_EQ(mediaOverflow(5), 1);
    EXPECT_EQ(mediaOverflow(9), 5);

    // The clip is left out of the gallery despite its uppercase extension, and the repeated photo
    // is kept. Indexes therefore count photos only: B.jpg is at 2 in this list but at 1 in the
    // gallery.
    const QStringList media { "https://a/clip.MP4", "https://a/A.jpg", "https://a/B.jpg", "https://a/A.jpg" };
    EXPECT_EQ(galleryPhotos(media).size(), 3);
    EXPECT_EQ(galleryIndexFor(media, QUrl("https://a/B.jpg")), 1);
    EXPECT_EQ(galleryIndexFor(media, QUrl("https://a/A.jpg")), 0) << "a repeated photo opens on the first copy";
    EXPECT_FALSE(galleryIndexFor(media, QUrl("https://a/clip.MP4")).has_value());
    // The index is brought into the valid range, 0 to 2 for three photos.
    EXPECT_EQ(clampGalleryIndex(7, 3), 2);
    EXPECT_EQ(clampGalleryIndex(-1, 3), 0);

    // Without an address a generic name is used. Otherwise the query is ignored, the escaped
    // slashes are decoded and the last path part is taken: "chats%2Fg1%2Fid_Plan.PDF" becomes
    // "chats/g1/id_Plan.PDF" and then "id_Plan.PDF".
    EXPECT_EQ(attachmentFileName(QString()), "Datei");
    EXPECT_EQ(attachmentFileName("https://h/o/chats%2Fg1%2Fid_Plan.PDF?alt=media"), "id_Plan.PDF");
    EXPECT_TRUE(isPdfName("id_Plan.PDF"));
    EXPECT_FALSE(isPdfName("notes.txt"));
}

// An address must agree with the base in scheme, host, port and leading path. Each rejected web
// address in the table breaks one of these, for instance port 8443 against the default 443 of
// https. The query string does not matter.
TEST(BubbleRulesTest, MediaLoadsOnlyFromTheStorageAddress)
{
    const QUrl base("https://storage.example.org/v0/b/app/o");
    struct Case { const char* url; bool ok; };
    const Case cases[] = {
        { "https://storage.example.org/v0/b/app/o/chats%2Fx.jpg?alt=media", true },
        { "http://storage.example.org/v0/b/app/o/x.jpg", false }, // another scheme
        { "https://evil.example.org/v0/b/app/o/x.jpg", false },
        { "https://storage.example.org:8443/v0/b/app/o/x.jpg", false },
        { "https://storage.example.org/other/x.jpg", false },
        { "file:///etc/passwd", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(mayLoadMedia(QString::fromUtf8(c.url), base), c.ok) << c.url;
    EXPECT_FALSE(mayLoadMedia("https://storage.example.org/v0/b/app/o/x.jpg", QUrl())) << "no storage address: nothing";
}

// Covers both sources of a card, the plain calendar text and the structured payload. One message
// is used throughout, so its media list stays in effect for the later steps.
TEST(BubbleRulesTest, EventCardTexts)
{
    Message m = textMessage();
    // The text is read by line: header, title without its quotation marks, time, and all the rest
    // as description with the line break kept. The time stays text, so startDate remains empty.
    m.text = QStringLiteral("📅 Neuer Termin\n„Gemeindefest“\n12.03.2026, 10:00\nZeile eins\nZeile zwei");
    m.mediaUrls = QStringList { "https://a/p.jpg" };
    EventCardContent c = ChatEventRules::cardContent(m);
    EXPECT_EQ(c.title, "Gemeindefest");
    EXPECT_EQ(c.timeText, "12.03.2026, 10:00");
    EXPECT_EQ(c.description, "Zeile eins\nZeile zwei");
    EXPECT_EQ(c.headerLabel, "Neuer Termin im Kanal");
    EXPECT_EQ(c.imageUrl, "https://a/p.jpg");
    EXPECT_FALSE(c.startDate.has_value());

    // Lines that are not there give empty fields.
    m.text = QStringLiteral("📅");
    c = ChatEventRules::cardContent(m);
    EXPECT_TRUE(c.title.isEmpty());
    EXPECT_TRUE(c.timeText.isEmpty());

    ChatEventPayload p;
    p.title = QStringLiteral("Probe");
    p.startDate = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(10, 0)));
    p.endDate = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(12, 0)));
    // From here the payload decides, although the text still starts with the calendar emoji. It
    // has no header label, so the default "Geteilter Termin" is used.
    m.chatEvent = p;
    c = ChatEventRules::cardContent(m);
    EXPECT_EQ(c.timeText, "12.03.2026, 10:00 – 12.03.2026, 12:00");
    EXPECT_EQ(c.headerLabel, "Geteilter Termin");
    EXPECT_EQ(c.imageUrl, "https://a/p.jpg") << "card falls back to the first media";
    const ChatEventDetailInfo info = ChatEventRules::detailInfo(m);
    EXPECT_FALSE(info.imageUrl.has_value()) << "the detail sheet does not";
    EXPECT_NE(info.id, ChatEventRules::detailInfo(m).id) << "a new id for every tap";

    // Only the date of the end decides the joining word: a range within one day uses a dash, one
    // that runs into the next day uses "bis".
    m.chatEvent->endDate = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 13), QTime(2, 0)));
    // A label that is set but empty is kept and does not bring back the default.
    m.chatEvent->headerLabel = QString();
    c = ChatEventRules::cardContent(m);
    EXPECT_EQ(c.timeText, "12.03.2026, 10:00 bis 13.03.2026, 02:00");
    EXPECT_EQ(c.headerLabel, QString());
}

TEST(BubbleRulesTest, FilterTodosRules)
{
    // secondsAfter is relative to 10:00 UTC, the same moment the notification below gets as its
    // creation time.
    auto item = [](const char* id, const char* title, int secondsAfter) {
        TodoItem t;
        t.id = QString::fromUtf8(id);
        t.title = QString::fromUtf8(title);
        t.createdAt = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(10, 0), Qt::UTC).addSecs(secondsAfter));
        return t;
    };
    // "t5" is last in the list but the earliest by time, which makes input order and time order
    // distinguishable.
    const QList<TodoItem> items { item("t1", "Stühle", 0), item("t2", "Kaffee", 10), item("t3", "Kuchen", 300),
                                  item("t4", "Musik", 301), item("t5", "Licht", -300) };
    auto ids = [](const QList<TodoItem>& list) {
        QStringList out;
        for (const auto& t : list)
            out << *t.id;
        return out;
    };
    TodoListNotification n;
    n.createdAt = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(10, 0), Qt::UTC));
    n.todoIds = QStringList { "t3", "t1" };
    TodoNotificationTask other;
    other.id = QStringLiteral("t4");
    n.tasks = QList<TodoNotificationTask> { other };
    EXPECT_EQ(ids(TodoCardRules::filterTodos(items, n)), (QStringList { "t1", "t3" })) << "todoIds first, input order";

    n.todoIds = QStringList { "zz" };
    EXPECT_EQ(ids(TodoCardRules::filterTodos(items, n)), (QStringList { "t4" })) << "then the tasks' ids";
    // The list holds a copy of the task, so the change has to go through n.tasks and not through
    // other.
    n.tasks->first().id = QStringLiteral("nope");
    n.tasks->first().title = QStringLiteral("Kaffee");
    EXPECT_EQ(ids(TodoCardRules::filterTodos(items, n)), (QStringList { "t2" })) << "then the tasks' titles";

    n.todoIds.reset();
    n.tasks.reset();
    // The preview is split at commas, pieces are trimmed and empty ones skipped, which leaves
    // Kuchen, Musik and Licht.
    n.preview = QStringLiteral(" Kuchen ,, Musik,Licht ");
    EXPECT_EQ(ids(TodoCardRules::filterTodos(items, n)), (QStringList { "t3", "t4", "t5" }));

    n.preview.reset();
    EXPECT_TRUE(TodoCardRules::filterTodos(items, n).isEmpty()) << "no count and no tasks: nothing";
    // With a count set, the creation time decides. The offsets -300 and 300 are inside the window
    // and 301 is outside, so "t4" drops out, and the result is sorted by time.
    n.todoCount = 10;
    EXPECT_EQ(ids(TodoCardRules::filterTodos(items, n)), (QStringList { "t5", "t1", "t2", "t3" })) << "±300 s inclusive";
    // The limit applies after sorting and takes the earliest entries, not the nearest: "t5" at
    // -300 s stays while "t2" at 10 s is cut.
    n.todoCount = 2;
    EXPECT_EQ(ids(TodoCardRules::filterTodos(items, n)), (QStringList { "t5", "t1" }));
}

// The task gains one property after another and none is taken back, so each new text proves that
// the later state outranks the earlier ones: completed, then assigned, then volunteers, then open.
TEST(BubbleRulesTest, TaskStatusAndVolunteerNames)
{
    TodoNotificationTask t;
    t.assignmentMode = QStringLiteral("volunteer");
    EXPECT_EQ(TodoCardRules::taskStatus(t).text, "Freiwillig · offen");
    t.volunteerUserIds = QStringList { "a", "b" };
    EXPECT_EQ(TodoCardRules::taskStatus(t).text, "2 gemeldet");
    t.assignedUserId = QStringLiteral("a");
    EXPECT_EQ(TodoCardRules::taskStatus(t).text, "Zugewiesen");
    t.isCompleted = true;
    EXPECT_EQ(TodoCardRules::taskStatus(t).text, "Erledigt");

    // An empty name counts as no name, so "c" is treated like the unknown "x". Names keep the
    // order of the ids, with "Du" for the viewer. If no name can be found, the number of people is
    // shown instead.
    const QMap<QString, QString> names { { "a", "Anna" }, { "b", "Bo" }, { "c", "" } };
    EXPECT_EQ(TodoCardRules::volunteerNames({ "me", "a" }, "me", names), "Du, Anna");
    EXPECT_EQ(TodoCardRules::volunteerNames({ "a", "b", "me", "x" }, "me", names), "Anna, Bo, Du...");
    EXPECT_EQ(TodoCardRules::volunteerNames({ "c" }, "me", names), "1 Person");
    EXPECT_EQ(TodoCardRules::volunteerNames({ "c", "x" }, "me", names), "2 Personen");

    TodoNotificationTask d;
    d.assignmentMode = QStringLiteral("direct");
    d.assignedUserId = QStringLiteral("me");
    EXPECT_EQ(TodoCardRules::directAssignmentLabel(d, "me"), "Dir zugewiesen");
    // The stored name is used when the assignee is not the viewer.
    d.assignedUserId = QStringLiteral("a");
    d.assignedUserName = QStringLiteral("Anna");
    EXPECT_EQ(TodoCardRules::directAssignmentLabel(d, "me"), "Zugewiesen an Anna");
    // Only 1 takes the singular, so zero reads "0 Aufgaben".
    EXPECT_EQ(TodoCardRules::countLabel(1), "1 Aufgabe");
    EXPECT_EQ(TodoCardRules::countLabel(0), "0 Aufgaben");
}
