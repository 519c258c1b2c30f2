/*
 * Covers sending, listing, editing, deleting and reacting to chat messages, together with the
 * summary of the last message kept in the group and its channel. Tests send through a signed-in
 * client, wait for the completion and read the stored documents back; listener tests also watch
 * what each client is shown. The second fixture builds on the first and starts with two sent
 * messages, because changes to the last message must reach the summaries while changes to an older
 * one must not. Preview text is checked both as a pure function and as stored.
 */
#include "ServiceTestSupport.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Builds a message with empty, not unset, lists and a fixed creation time, so messages made here
// tie on createdAt unless a test changes it. The sender name is the id in capitals, "a" becoming
// "A".
Message textMessage(const QString& sender, const std::optional<QString>& text)
{
    Message m;
    m.senderId = sender;
    m.senderName = sender.toUpper();
    m.text = text;
    m.mediaUrls = QStringList{};
    m.attachmentUrls = QStringList{};
    m.createdAt = at("2026-03-12T10:00:00");
    m.deliveredTo = QStringList{};
    m.readBy = QStringList{};
    return m;
}

class MessagesTest : public ServiceTest {
protected:
    // The completion reports only an error, so the new message's id is taken from the group's
    // lastMessageId once the send is done. It comes back empty if the group has none, which
    // callers check where they rely on it.
    QString sendAndWait(DatabaseService& service, const QString& groupId, const Message& message,
                        const std::optional<QString>& channelId = std::nullopt)
    {
        Outcome outcome;
        service.sendMessage(groupId, message, channelId, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.error.has_value());
        return text(fields("groups/" + groupId), "lastMessageId").value_or(QString());
    }
};

} // namespace

TEST_F(MessagesTest, SendStoresMessageRecipientsAndSummaries)
{
    // The sender stands in the member list twice. Both entries must drop out of the recipients,
    // leaving b and c.
    put("groups/g1", groupDoc({"a", "b", "a", "c"}, {{"channelId", "ch1"}}));
    put("channels/ch1", channelDoc({"a", "b", "c"}));
    members({"a", "b", "c"});
    auto& service = client("a");

    // No channel is passed, yet the channel summary is expected below: the service takes ch1 from
    // the group's channelId.
    const QString id = sendAndWait(service, "g1", textMessage("a", "Hallo"));
    ASSERT_FALSE(id.isEmpty());
    const docdb::Map message = fields("groups/g1/messages/" + id);
    EXPECT_EQ(strings(message, "recipientIds"), (QStringList{"b", "c"}));
    EXPECT_EQ(strings(message, "readBy"), QStringList{"a"});
    // The raw value is checked because the field has to be present as an empty array; a missing
    // field would not do.
    EXPECT_TRUE(message.at("deliveredTo").isArray() && message.at("deliveredTo").toArray().empty());
    EXPECT_TRUE(message.at("sentAt").isTimestamp());
    // The id is the document's name in the collection and is not repeated among its fields.
    EXPECT_EQ(message.count("id"), 0u);

    for (const QString path : {"groups/g1", "channels/ch1"}) {
        const docdb::Map summary = fields(path);
        EXPECT_EQ(text(summary, "lastMessageId"), id) << path.toStdString();
        EXPECT_EQ(text(summary, "lastMessageText"), "Hallo");
        EXPECT_EQ(text(summary, "lastMessageSenderId"), "a");
        EXPECT_EQ(text(summary, "lastMessageSenderName"), "A");
        EXPECT_EQ(strings(summary, "lastMessageReadBy"), QStringList{"a"});
        // The summary takes the message's own createdAt, not the moment of sending, which is
        // recorded separately as sentAt.
        EXPECT_EQ(summary.at("lastMessageAt").asTimestamp(), at("2026-03-12T10:00:00"));
    }
}

TEST_F(MessagesTest, SendIntoMissingGroupWritesNothing)
{
    auto& service = client("a");
    Outcome outcome;
    service.sendMessage("nope", textMessage("a", "Hallo"), std::nullopt, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain, "Chat");
    EXPECT_EQ(outcome.error->code, 404);
    // The error has a domain and code but no text, so a caller cannot rely on a message to display
    // here.
    EXPECT_TRUE(outcome.error->message.isEmpty());
    EXPECT_TRUE(collection("groups/nope/messages").empty());
}

TEST_F(MessagesTest, SendWithoutMemberListAndEmptyChannelArgument)
{
    docdb::Map group = groupDoc({}, {{"channelId", "ch1"}});
    // Passing no members would still leave an empty list; erasing the key gives a chat without the
    // field.
    group.erase("memberIds");
    put("groups/g1", group);
    put("channels/ch1", channelDoc({"a"}));
    // The access rules let no one write into a chat without a member list;
    // the service must still cope with one where a host lets it through.
    m_engine->setRules(nullptr);
    auto& service = client("a");

    // An empty string is not the same as no argument. With nullopt the group's channelId would be
    // used; here the channel summary stays untouched although the group names ch1.
    const QString id = sendAndWait(service, "g1", textMessage("a", "Hallo"), QString());
    EXPECT_TRUE(strings(fields("groups/g1/messages/" + id), "recipientIds").isEmpty());
    EXPECT_FALSE(text(fields("channels/ch1"), "lastMessageId").has_value());
}

TEST_F(MessagesTest, SendToMissingChannelStoresNothing)
{
    put("groups/g1", groupDoc({"a", "b"}, {{"channelId", "gone"}}));
    auto& service = client("a");
    Outcome outcome;
    service.sendMessage("g1", textMessage("a", "Hallo"), std::nullopt, outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.error.has_value());
    // The missing channel makes the whole send fail: the message is not stored on its own without
    // its summary.
    EXPECT_TRUE(collection("groups/g1/messages").empty());
}

TEST_F(MessagesTest, PreviewRule)
{
    Poll poll;
    poll.question = "";
    ChatEventPayload card;
    card.title = "Gottesdienst";
    SharedLocation location;
    location.shareMode = "oneTime";

    struct Case {
        const char* name;
        // Each case starts from a message with the text "Hallo" and changes only what it is about.
        std::function<void(Message&)> shape;
        std::optional<QString> expected;
    };
    // The table fixes the order of precedence. A poll or event card wins over the text "Hallo"
    // that is still set. A location gives way to any text that is set, even an empty one, and
    // shows its label only when the text is unset. Photos without text get a label, while files
    // alone yield no preview at all, which is different from an empty one.
    const std::vector<Case> cases = {
        {"poll with empty question", [&](Message& m) { m.poll = poll; }, QStringLiteral("📊 ")},
        {"event card", [&](Message& m) { m.chatEvent = card; }, QStringLiteral("📅 Gottesdienst")},
        {"location with empty text", [&](Message& m) { m.sharedLocation = location; m.text = ""; }, QString("")},
        {"location without text", [&](Message& m) { m.sharedLocation = location; m.text.reset(); },
         QStringLiteral("📍 Standort")},
        {"text", [](Message&) {}, QStringLiteral("Hallo")},
        {"photos", [](Message& m) { m.text.reset(); m.mediaUrls = QStringList{"https://x/1.jpg"}; },
         QStringLiteral("📷 Foto")},
        {"files only", [](Message& m) { m.text = ""; m.attachmentUrls = QStringList{"https://x/a.pdf"}; },
         std::nullopt},
    };
    for (const auto& c : cases) {
        Message m = textMessage("a", "Hallo");
        c.shape(m);
        EXPECT_EQ(DatabaseService::lastMessagePreview(m), c.expected) << c.name;
    }

    // The summary holds a short preview: longer texts are cut, never
    // inside a character, and end in an ellipsis.
    const QString face = QStringLiteral("😀"); // two UTF-16 units
    struct Cut {
        const char* name;
        QString text;
        QString expected;
    };
    // The bound is 300 UTF-16 units including the ellipsis: 301 units become 299 plus the
    // ellipsis. With 298 letters before the emoji, a cut at 299 would keep half of the pair, so
    // the whole emoji goes and 298 letters remain. With 297 letters the pair ends exactly at 299
    // and is kept.
    const std::vector<Cut> cuts = {
        {"at the bound", QString(300, u'x'), QString(300, u'x')},
        {"one past it", QString(301, u'x'), QString(299, u'x') + QChar(0x2026)},
        {"a pair across the cut", QString(298, u'x') + face + QStringLiteral("yy"), QString(298, u'x') + QChar(0x2026)},
        {"a pair before the cut", QString(297, u'x') + face + QStringLiteral("yy"),
         QString(297, u'x') + face + QChar(0x2026)},
    };
    for (const auto& c : cuts) {
        EXPECT_EQ(DatabaseService::summaryPreview(c.text), c.expected) << c.name;
        // The same cut has to apply when the preview is taken from a message, since that is the
        // text the summaries store.
        EXPECT_EQ(DatabaseService::lastMessagePreview(textMessage("a", c.text)), c.expected) << c.name;
    }
}

TEST_F(MessagesTest, ALongMessageSendsWithAShortPreview)
{
    put("groups/g1", groupDoc({"a", "b"}, {{"channelId", "ch1"}}));
    put("channels/ch1", channelDoc({"a", "b"}));
    members({"a", "b"});
    auto& service = client("a");
    const QString longText = QString(5000, u'l');
    const QString id = sendAndWait(service, "g1", textMessage("a", longText));
    ASSERT_FALSE(id.isEmpty());
    // Only the summary is shortened; the message itself keeps all 5000 characters.
    EXPECT_EQ(text(fields("groups/g1/messages/" + id), "text"), longText);
    for (const QString path : {"groups/g1", "channels/ch1"})
        EXPECT_EQ(text(fields(path), "lastMessageText"), DatabaseService::summaryPreview(longText))
            << path.toStdString();
}

TEST_F(MessagesTest, FileOnlyMessageKeepsPreviousPreview)
{
    put("groups/g1", groupDoc({"a", "b"}));
    members({"a", "b"}); // the names the messages carry
    auto& service = client("a");
    sendAndWait(service, "g1", textMessage("a", "Vorher"));
    // A file without text has no preview, so the group keeps the old text "Vorher" while the id
    // and sender of the last message move on to b's message.
    Message file = textMessage("b", std::nullopt);
    file.attachmentUrls = QStringList{"https://x/a.pdf"};
    const QString id = sendAndWait(client("b"), "g1", file);
    const docdb::Map group = fields("groups/g1");
    EXPECT_EQ(text(group, "lastMessageText"), "Vorher");
    EXPECT_EQ(text(group, "lastMessageId"), id);
    EXPECT_EQ(text(group, "lastMessageSenderId"), "b");
}

TEST_F(MessagesTest, ListenerMarksPendingSendsAndWritesDeliveryReceipts)
{
    put("groups/g1", groupDoc({"a", "b"}));
    members({"a", "b"}); // the names the messages carry
    auto& alice = client("a");
    auto& bob = client("b");

    QList<Message> aliceSeen;
    QList<Message> bobSeen;
    // Each callback receives the full list, not just the change, so the latest call simply
    // replaces what was seen before.
    auto aliceReg = alice.listenToMessages("g1", [&](const QList<Message>& list) { aliceSeen = list; });
    auto bobReg = bob.listenToMessages("g1", [&](const QList<Message>& list) { bobSeen = list; });

    // While acknowledgements are held back, the send stays unconfirmed and Alice's listener shows
    // her local copy, marked as pending.
    alice.db().setHoldAcknowledgements(true);
    Outcome sent;
    alice.sendMessage("g1", textMessage("a", "Hallo"), std::nullopt, sent.completion());
    ASSERT_TRUE(waitUntil([&] { return aliceSeen.size() == 1; }));
    // An unset flag counts as not pending here and as still pending in the later wait, so in both
    // places a missing value fails the check.
    EXPECT_TRUE(aliceSeen.front().pendingWrites.value_or(false));

    alice.db().setHoldAcknowledgements(false);
    ASSERT_TRUE(sent.wait());
    ASSERT_TRUE(waitUntil([&] { return aliceSeen.size() == 1 && !aliceSeen.front().pendingWrites.value_or(true); }));

    // Bob's device receives the message and marks it delivered, once.
    ASSERT_TRUE(waitUntil([&] {
        return bobSeen.size() == 1 && bobSeen.front().deliveredTo.value_or(QStringList{}).contains("b");
    }));
    const QString id = *aliceSeen.front().id;
    EXPECT_EQ(strings(fields("groups/g1/messages/" + id), "deliveredTo"), QStringList{"b"});
    EXPECT_FALSE(strings(fields("groups/g1/messages/" + id), "readBy").contains("b"));

    // A removed registration delivers nothing more.
    bobReg.remove();
    const int before = bobSeen.size();
    sendAndWait(alice, "g1", textMessage("a", "Noch eine"));
    ASSERT_TRUE(waitUntil([&] { return aliceSeen.size() == 2; }));
    // Alice having the second message does not prove that Bob's side is finished. Pending events
    // are run first, otherwise the count could match merely because a late callback had not
    // arrived yet.
    testing_support::drainEvents();
    EXPECT_EQ(bobSeen.size(), before);
    aliceReg.remove();
}

TEST_F(MessagesTest, FetchReturnsMessagesOldestFirst)
{
    put("groups/g1", groupDoc({"a"}));
    members({"a"}); // the names the messages carry
    auto& service = client("a");
    // The message dated 11:00 is sent before the one dated 10:00, so the expected order can only
    // come from createdAt and not from the order of sending.
    Message later = textMessage("a", "zwei");
    later.createdAt = at("2026-03-12T11:00:00");
    sendAndWait(service, "g1", later);
    sendAndWait(service, "g1", textMessage("a", "eins"));

    QList<Message> messages;
    bool done = false;
    service.fetchMessages("g1", [&](const QList<Message>& list, const std::optional<AppError>& error) {
        EXPECT_FALSE(error.has_value());
        messages = list;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].text, "eins");
    EXPECT_EQ(messages[1].text, "zwei");
}

// --- edit, delete, react ---------------------------------------------------------

class ChangeMessageTest : public MessagesTest {
protected:
    // The memberNames map supplies the names that mentions are matched against. Both messages have
    // the same createdAt; "Neu" is the last one because it was sent second, and the group's
    // lastMessageId points to it.
    void SetUp() override
    {
        put("groups/g1", groupDoc({"a", "b"}, {{"channelId", "ch1"},
                                               {"memberNames", docdb::Map{{"a", "Anna Berg"}, {"b", "Bo"}}}}));
        put("channels/ch1", channelDoc({"a", "b"}));
        members({"a", "b"});
        alice = &client("a");
        bob = &client("b");
        older = sendAndWait(*alice, "g1", textMessage("a", "Alt"));
        last = sendAndWait(*alice, "g1", textMessage("a", "Neu"));
    }
    // One entry point serves three kinds of change, and each call uses just one of them: a new
    // text, the delete flag or a reaction. The force flag matters for reactions, where it turns
    // off the toggle.
    std::optional<AppError> change(DatabaseService& service, const QString& id, std::optional<QString> newText,
                                   bool deleting, std::optional<QString> reaction, bool force = false)
    {
        Outcome outcome;
        service.changeMessage("g1", id, newText, deleting, reaction, force, outcome.completion());
        EXPECT_FALSE(outcome.called) << "the completion is queued, never called inside the call";
        EXPECT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.calls, 1);
        return outcome.error;
    }
    docdb::Map message(const QString& id) { return fields("groups/g1/messages/" + id); }

    DatabaseService* alice = nullptr;
    DatabaseService* bob = nullptr;
    QString older;
    QString last;
};

TEST_F(ChangeMessageTest, ReactionToggleForceAndReplace)
{
    // Reactions are stored per user id, one for each. The first thumb sets it, the same thumb with
    // force leaves it in place, the heart replaces it, and the same heart again without force
    // takes it away.
    EXPECT_FALSE(change(*bob, last, {}, false, QStringLiteral("👍")));
    EXPECT_EQ(text(message(last).at("reactions").toMap(), "b"), "👍");
    EXPECT_FALSE(change(*bob, last, {}, false, QStringLiteral("👍"), true));
    EXPECT_EQ(text(message(last).at("reactions").toMap(), "b"), "👍");
    // This heart consists of two code points, the sign and a variation selector, and still has to
    // pass as a single emoji.
    EXPECT_FALSE(change(*bob, last, {}, false, QStringLiteral("❤️")));
    EXPECT_EQ(text(message(last).at("reactions").toMap(), "b"), "❤️");
    EXPECT_FALSE(change(*bob, last, {}, false, QStringLiteral("❤️")));
    // Removing the only reaction leaves an empty map in the document, not a missing field.
    EXPECT_TRUE(message(last).at("reactions").toMap().empty());
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "Neu");
}

TEST_F(ChangeMessageTest, Refusals)
{
    struct Case {
        const char* name;
        // The calls are wrapped in functions so that they run one by one in the loop below, not
        // while the table is being built.
        std::function<std::optional<AppError>()> run;
        QString domain;
        int code;
        QString message;
    };
    const std::vector<Case> cases = {
        {"react to own message", [&] { return change(*alice, last, {}, false, QStringLiteral("👍")); }, "Chat", 403,
         "Auf eigene Nachrichten kannst du nicht reagieren."},
        {"two emoji", [&] { return change(*bob, last, {}, false, QStringLiteral("👍👍")); }, "Chat", 400,
         "Bitte wähle ein einzelnes Emoji."},
        {"plain text reaction", [&] { return change(*bob, last, {}, false, QStringLiteral("ok")); }, "Chat", 400,
         "Bitte wähle ein einzelnes Emoji."},
        {"edit someone else's", [&] { return change(*bob, last, QStringLiteral("x"), false, {}); }, "Chat", 403,
         "Du kannst nur eigene Nachrichten ändern."},
        {"edit to blank", [&] { return change(*alice, last, QStringLiteral(" \n "), false, {}); }, "Chat", 400,
         "Dieser Nachrichtentyp lässt sich nicht als Text bearbeiten."},
        {"missing message", [&] { return change(*alice, "nope", QStringLiteral("x"), false, {}); }, "Chat", 404,
         "Diese Nachricht wurde bereits gelöscht."},
    };
    for (const auto& c : cases) {
        const auto error = c.run();
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->domain, c.domain) << c.name;
        EXPECT_EQ(error->code, c.code) << c.name;
        EXPECT_EQ(error->message, c.message) << c.name;
    }
    // All cases work on the same stored message, so after the loop it must still have its text and
    // no reactions.
    EXPECT_EQ(text(message(last), "text"), "Neu");
    EXPECT_EQ(message(last).count("reactions"), 0u);
}

TEST_F(ChangeMessageTest, EditRewritesTextMentionsAndLastPreview)
{
    // Surrounding white space is trimmed before storing. A name with a space is mentioned with an
    // underscore, so @Anna_Berg finds "Anna Berg", and a mention of the author's own name counts
    // too.
    EXPECT_FALSE(change(*alice, last, QStringLiteral("  Hallo @Anna_Berg und @Bo \n"), false, {}));
    const docdb::Map edited = message(last);
    EXPECT_EQ(text(edited, "text"), "Hallo @Anna_Berg und @Bo");
    EXPECT_EQ(strings(edited, "mentionedUserIds"), (QStringList{"a", "b"}));
    EXPECT_TRUE(edited.at("editedAt").isTimestamp());
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "Hallo @Anna_Berg und @Bo");
    EXPECT_EQ(text(fields("channels/ch1"), "lastMessageText"), "Hallo @Anna_Berg und @Bo");

    // An older message: no preview change; no mention gives an empty list.
    EXPECT_FALSE(change(*alice, older, QStringLiteral("Niemand"), false, {}));
    // The field must hold an array even with no mentions, so the check looks at the raw value
    // before looking at its contents.
    ASSERT_TRUE(message(older).at("mentionedUserIds").isArray());
    EXPECT_TRUE(strings(message(older), "mentionedUserIds").isEmpty());
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "Hallo @Anna_Berg und @Bo");

    // A long edit of the last message: the message whole, its preview short.
    const QString longText = QString(2000, u'e');
    EXPECT_FALSE(change(*alice, last, longText, false, {}));
    EXPECT_EQ(text(message(last), "text"), longText);
    for (const QString path : {"groups/g1", "channels/ch1"})
        EXPECT_EQ(text(fields(path), "lastMessageText"), DatabaseService::summaryPreview(longText))
            << path.toStdString();
}

TEST_F(ChangeMessageTest, EditOfPollIsRefused)
{
    // The poll belongs to Alice and the new text is not blank, so the refusal comes from the
    // message being a poll.
    Message poll = textMessage("a", std::nullopt);
    Poll p;
    p.question = "Wann?";
    p.options = {PollOption{"1", "Heute", {}}, PollOption{"2", "Morgen", {}}};
    poll.poll = p;
    const QString id = sendAndWait(*alice, "g1", poll);
    const auto error = change(*alice, id, QStringLiteral("Text"), false, {});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 400);
}

TEST_F(ChangeMessageTest, DeleteLastMessageClearsContentAndPreview)
{
    // The reaction is added first so that the delete has one to clear.
    EXPECT_FALSE(change(*bob, last, {}, false, QStringLiteral("👍")));
    EXPECT_FALSE(change(*alice, last, {}, true, {}));
    const docdb::Map deleted = message(last);
    // Deleting keeps the document and its sender, marks it as deleted and removes the content
    // fields entirely instead of emptying them.
    EXPECT_EQ(deleted.at("isDeleted"), docdb::Value(true));
    EXPECT_TRUE(deleted.at("deletedAt").isTimestamp());
    for (const char* key : {"text", "reactions", "mediaUrls", "attachmentUrls"})
        EXPECT_EQ(deleted.count(key), 0u) << key;
    EXPECT_EQ(text(deleted, "senderId"), "a");
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "Nachricht gelöscht");
    EXPECT_EQ(text(fields("channels/ch1"), "lastMessageText"), "Nachricht gelöscht");

    // A message already marked as deleted is answered with 404, the same code as an id that was
    // never stored.
    const auto again = change(*alice, last, {}, true, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->code, 404);

    EXPECT_FALSE(change(*alice, older, {}, true, {}));
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "Nachricht gelöscht");
}

TEST_F(ChangeMessageTest, AStoredChannelIdThatIsNoIdIsNotWrittenTo)
{
    // A chat document names "channelId" as a path: the edit and the group's
    // preview still go through, no other document is touched.
    docdb::Map group = fields("groups/g1");
    // Appended to "channels/", this value gives the path of a real document four segments deep.
    // That document is created next, so a write that merely joined the strings would show up in
    // its text.
    group["channelId"] = "ch1/hidden/x";
    put("groups/g1", group);
    put("channels/ch1/hidden/x", {{"lastMessageText", "unberührt"}});
    EXPECT_FALSE(change(*alice, last, QStringLiteral("Neu bearbeitet"), false, {}));
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "Neu bearbeitet");
    EXPECT_EQ(text(fields("channels/ch1/hidden/x"), "lastMessageText"), "unberührt");
    // Deleting the last message also rewrites the preview, so the same value has to be turned away
    // on this route too.
    EXPECT_FALSE(change(*alice, last, {}, true, {}));
    EXPECT_EQ(text(fields("channels/ch1/hidden/x"), "lastMessageText"), "unberührt");
}

TEST_F(ChangeMessageTest, NonMemberAndSignedOutGetAuthenticationError)
{
    // This client is signed in, but z is not in the group's member list; the error is the same as
    // for nobody signed in.
    auto& stranger = client("z");
    const auto error = change(stranger, last, {}, false, QStringLiteral("👍"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, -1013);

    auto& nobody = client("");
    Outcome outcome;
    // The change helper cannot be used here, since it expects the completion to come later, and a
    // signed-out client is refused before the call returns.
    nobody.changeMessage("g1", last, QStringLiteral("x"), false, {}, false, outcome.completion());
    ASSERT_TRUE(outcome.called) << "refused inside the call";
    EXPECT_EQ(outcome.error->code, -1013);
}
