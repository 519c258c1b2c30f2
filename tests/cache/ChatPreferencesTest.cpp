/*
 * Checks the chat settings kept per user in Settings: quick reactions, saving media on its own,
 * and hidden messages. The fixture tests write through the static functions and read back either
 * through them or straight from the settings key, so the key names and stored shapes are pinned as
 * well. The revision checks are running totals of the calls made so far in a test, so adding or
 * moving a call shifts every expected count after it. They also need the revision key to be unset
 * when the test starts.
 */
#include "CacheTestSupport.h"

#include "cache/ChatCacheStore.h"
#include "cache/ChatMediaSavePreferences.h"
#include "cache/EmojiReactions.h"
#include "cache/HiddenChatMessagesStore.h"

namespace {

// A missing key gives an invalid QVariant, which converts to 0, so the first bump reads as 1.
qint64 revision(const char* key)
{
    return Settings::shared().value(key).toLongLong();
}

} // namespace

// Close pairs mark the border: © and # fail on their own and pass once the extra code points
// follow, while the heart passes either way. A joined sequence counts as one emoji, two thumbs in
// a row do not, and a leading space is not trimmed away.
TEST(EmojiReactions, IsValid)
{
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        { "👍", true },
        { "\u2764\uFE0F", true },                                   // red heart with FE0F
        { "\u2764", true },                                         // heart without FE0F
        { "\u263A", true },                                         // smiling face
        { "👨‍👩‍👧‍👦", true },                                            // ZWJ family
        { "🏳️‍🌈", true },                                             // ZWJ flag
        { "🇩🇪", true },                                              // regional indicator flag
        { "#\uFE0F\u20E3", true },                                  // keycap
        { "\u00A9\uFE0F", true },                                   // © as emoji
        { QString::fromUcs4(U"\U0001F44D\U0001F3FD"), true },       // skin tone
        { "#", false },
        { "1", false },
        { "\u00A9", false },
        { "a", false },
        { "ab", false },
        { "👍👍", false },
        { "", false },
        { " 👍", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(EmojiReactions::isValid(c.text), c.valid);
    }
}

using ChatPreferences = CacheTest;

TEST_F(ChatPreferences, QuickReactionSwapAndReplace)
{
    const QStringList defaults = EmojiReactions::defaults();
    QStringList swapped = defaults;
    // Choosing an emoji the list already holds swaps the two slots, so no duplicate arises. 👍 sits
    // in slot 1 of the defaults, so putting it in slot 0 exchanges slots 0 and 1.
    swapped.swapItemsAt(0, 1);
    EXPECT_EQ(EmojiReactions::replacing(0, "👍", defaults), swapped);
    QStringList fire = defaults;
    fire[2] = "🔥";
    EXPECT_EQ(EmojiReactions::replacing(2, "🔥", defaults), fire);
    // The emoji is already in the slot asked for, so the swap has nothing to do.
    EXPECT_EQ(EmojiReactions::replacing(1, "👍", defaults), defaults);

    EmojiReactions::replace(2, "🔥", "u1");
    EXPECT_EQ(EmojiReactions::shortcuts("u1"), fire);
    // The list is stored per user, but the revision key carries no user id and moves for a change
    // by anyone.
    EXPECT_EQ(EmojiReactions::shortcuts("u2"), defaults);
    EXPECT_EQ(revision("chat-quick-reactions-revision"), 1);

    // Unusable slot or emoji: the list stays, the revision still moves.
    EmojiReactions::replace(6, "😀", "u1");
    EmojiReactions::replace(0, "👍👍", "u1");
    EXPECT_EQ(EmojiReactions::shortcuts("u1"), fire);
    // One bump from the accepted change and one from each of the two refused calls make 3.
    EXPECT_EQ(revision("chat-quick-reactions-revision"), 3);
}

TEST_F(ChatPreferences, InvalidStoredQuickReactionsReadAsDefaults)
{
    // One list is too short, one holds 👍 twice and one has text that is no emoji. Each falls back
    // as a whole; the good entries are not kept.
    const QList<QStringList> stored {
        { "👍", "🙏", "😂", "😮", "😢" },
        { "👍", "👍", "😂", "😮", "😢", "🙏" },
        { "ab", "🙏", "😂", "😮", "😢", "👍" },
    };
    for (const QStringList& list : stored) {
        Settings::shared().setValue("chat-quick-reactions.u1", list);
        EXPECT_EQ(EmojiReactions::shortcuts("u1"), EmojiReactions::defaults());
    }
}

TEST_F(ChatPreferences, KeysUseThePairCode)
{
    EXPECT_EQ(HiddenChatMessagesStore::key("u1", "g1"), "hidden-chat-messages.dTEAZzE=");
    // Joined without a boundary, both pairs would read abc and two different chats would share one
    // key.
    EXPECT_NE(HiddenChatMessagesStore::key("ab", "c"), HiddenChatMessagesStore::key("a", "bc"));
    EXPECT_EQ(ChatMediaSavePreferences::savedKey("u1", "g1"), "chat-media-saved.dTEAZzE=");
}

TEST_F(ChatPreferences, MediaSaveSwitchKeepsTheFirstStart)
{
    // The extra 500 ms make the comparison fail if the stored start loses its milliseconds.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, Qt::UTC);
    ChatMediaSavePreferences::setEnabled(true, "u1", "g1", first);
    // Switching on a chat that is already on must not move its start, here by 60 seconds.
    ChatMediaSavePreferences::setEnabled(true, "u1", "g1", first.addSecs(60));
    EXPECT_EQ(ChatMediaSavePreferences::enabledSince("u1", "g1"), first);
    ChatMediaSavePreferences::setEnabled(false, "u1", "g2", first);
    // Three calls give 3, although the second kept the start as it was and g2 had never been on.
    EXPECT_EQ(revision("chat-media-settings-revision"), 3);
    ChatMediaSavePreferences::setEnabled(false, "u1", "g1", first);
    EXPECT_TRUE(ChatMediaSavePreferences::enabledChats("u1").isEmpty());

    // A start must be a number: the text entry for g1 is skipped without spoiling g2 beside it.
    Settings::shared().setValue("chat-media-auto-save.u2", QVariantMap { { "g1", "text" }, { "g2", 5.0 } });
    EXPECT_EQ(ChatMediaSavePreferences::enabledChats("u2").keys(), QStringList { "g2" });

    ChatMediaSavePreferences::markSaved("b", "u1", "g1");
    ChatMediaSavePreferences::markSaved("a", "u1", "g1");
    ChatMediaSavePreferences::markSaved("a", "u1", "g1");
    // Marked as b, a, a, the ids are stored sorted and without the repeat.
    EXPECT_EQ(Settings::shared().value(ChatMediaSavePreferences::savedKey("u1", "g1")).toStringList(),
              QStringList({ "a", "b" }));
}

TEST_F(ChatPreferences, HiddenMessagesAndPreview)
{
    HiddenChatMessagesStore::save({ "m2" }, "u1", "g1");
    HiddenChatMessagesStore::save({ "m2" }, "u1", "g1");
    // Unlike the quick reactions, saving an unchanged set does not move the revision.
    EXPECT_EQ(revision("hidden-chat-messages-revision"), 1);

    Message only;
    only.id = "m2";
    only.senderId = "u2";
    only.senderName = "Bert";
    only.createdAt = docdb::Timestamp { 1'700'000'000, 0 };
    Message noId = only;
    noId.id.reset();
    // The hidden m2 is dropped. The copy without an id can match no hidden id, so it stays.
    EXPECT_EQ(HiddenChatMessagesStore::visible({ only, noId }, { "m2" }).size(), 1);

    // The cached chat holds one message and that one is hidden, so no visible message is left for
    // the preview to fall back on.
    ChatCacheStore::shared().saveMessages({ only }, "g1");
    ChatGroup group;
    group.id = "g1";
    group.memberIds = { "u1", "u2" };
    group.lastMessageId = "m2";
    group.lastMessageText = "geheim";
    group.lastMessageSenderName = "Bert";
    group.lastMessageAt = docdb::Timestamp { 1'700'000'000, 0 };
    const ChatGroup preview = HiddenChatMessagesStore::preview(group, "u1");
    EXPECT_EQ(preview.lastMessageText, "Keine Nachrichten");
    EXPECT_FALSE(preview.lastMessageId);
    EXPECT_FALSE(preview.lastMessageSenderName);
    // With all members as readers the placeholder is unread for nobody, and the kept time leaves
    // the group's date as it was.
    EXPECT_EQ(preview.lastMessageReadBy, group.memberIds);
    EXPECT_EQ(preview.lastMessageAt, group.lastMessageAt);

    // m9 is not in the hidden set, so the group comes back untouched even though m9 is not among
    // the cached messages.
    group.lastMessageId = "m9";
    EXPECT_EQ(HiddenChatMessagesStore::preview(group, "u1"), group);
}
