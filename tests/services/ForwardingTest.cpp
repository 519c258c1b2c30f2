/*
 * Checks how the service forwards chosen messages from the chat "src" to another chat. A test
 * seeds source messages, lets forward() run the call and wait for exactly one answer, then reads
 * the target back through copies(), sorted by time. Successful runs check the fields of the copies
 * and the summary kept in the target group. Refused runs check the error and, where a target could
 * have been written to, that nothing arrived there.
 */
#include "ServiceTestSupport.h"

using namespace service_test;
using testing_support::waitUntil;

namespace {

class ForwardingTest : public ServiceTest {
protected:
    void SetUp() override
    {
        put("groups/src", groupDoc({"a", "b"}));
        // "a" is listed twice on purpose: the recipients of a forwarded copy must come out as c
        // and d, without the sender and without repeats.
        put("groups/dst", groupDoc({"a", "c", "a", "d"}));
        put("profiles/a", profileDoc("Anna Alt", {{"avatarUrl", "https://example.org/a.jpg"}}));
    }
    // Gives the message reactions and readers that a copy must not inherit. Entries in extra
    // replace the defaults of the same name, so {"text", ""} yields a message without text.
    void putMessage(const QString& id, const docdb::Timestamp& createdAt, const docdb::Map& extra = {})
    {
        docdb::Map m{{"senderId", "b"}, {"senderName", "Ben"}, {"createdAt", createdAt}, {"text", "Text " + id},
                     {"reactions", docdb::Map{{"c", "👍"}}}, {"readBy", QStringList{"b", "a"}}};
        for (const auto& [k, v] : extra)
            m[k] = v;
        put("groups/src/messages/" + id, m);
    }
    // Returns no value on success. The count of 1 guards against a completion that is called
    // twice, which waiting alone would not notice.
    std::optional<AppError> forward(DatabaseService& service, const QStringList& ids,
                                    const QString& target = QStringLiteral("dst"))
    {
        Outcome outcome;
        service.forwardMessages("src", ids, target, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.calls, 1);
        return outcome.error;
    }
    // The stored copies in the target, oldest first.
    QList<docdb::StoredDocument> copies(const QString& target = QStringLiteral("dst"))
    {
        QList<docdb::StoredDocument> out;
        for (const auto& doc : collection("groups/" + target + "/messages"))
            out.append(doc);
        // Sorts by createdAt, because the order in which the collection yields its documents says
        // nothing about the order of the copies.
        std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
            return *x.fields.at("createdAt").asTimestamp() < *y.fields.at("createdAt").asTimestamp();
        });
        return out;
    }
    // Returns void because the ASSERT macros require it. A failed ASSERT leaves just this helper,
    // so callers must still check the optional before they dereference it.
    static void expectChatError(const std::optional<AppError>& error, int code)
    {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, "Chat");
        EXPECT_EQ(error->code, code);
    }
};

} // namespace

// The selection is reversed and names m2 twice, yet three copies must arrive in source order. m1
// and m2 share the time 11:00, so the tie has to resolve to m1 first, although m2 was stored and
// selected before it.
TEST_F(ForwardingTest, CopiesInOrderMillisecondsApartWithSummary)
{
    auto& service = client("a");
    // Freezes the clock so that the timestamps of the copies can be predicted exactly.
    service.setClock([] { return QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC); });
    putMessage("m3", at("2026-03-01T12:00:00"));
    putMessage("m2", at("2026-03-01T11:00:00"));
    putMessage("m1", at("2026-03-01T11:00:00"));

    EXPECT_FALSE(forward(service, {"m3", "m2", "m1", "m2"}).has_value());

    const auto stored = copies();
    ASSERT_EQ(stored.size(), 3);
    const QStringList expectedTexts{"Text m1", "Text m2", "Text m3"};
    for (int i = 0; i < 3; ++i) {
        const docdb::Map& f = stored[i].fields;
        EXPECT_EQ(text(f, "text"), expectedTexts[i]);
        // The copies are spaced one millisecond apart, giving offsets 0, 1 and 2 from the frozen
        // time, so their order survives sorting by createdAt.
        EXPECT_EQ(f.at("createdAt").asTimestamp()->toMSecsSinceEpoch(), 1'800'000'000'000 + i);
        EXPECT_EQ(strings(f, "recipientIds"), (QStringList{"c", "d"}));
        // Read state starts anew with the forwarding user as the sole reader; "b", who had read
        // the original, is not carried over.
        EXPECT_EQ(strings(f, "readBy"), QStringList{"a"});
        EXPECT_TRUE(f.at("deliveredTo").isArray() && f.at("deliveredTo").toArray().empty());
        EXPECT_TRUE(f.at("sentAt").isTimestamp());
        EXPECT_EQ(text(f, "senderId"), "a");
        EXPECT_EQ(text(f, "senderName"), "Anna Alt");
        EXPECT_EQ(text(f, "groupId"), "dst");
        EXPECT_EQ(f.at("isForwarded").asBool(), true);
        EXPECT_EQ(f.count("reactions"), 0u);
    }
    const docdb::Map summary = fields("groups/dst");
    // The last path segment is the document id. The summary must describe the newest copy, here
    // the one of m3.
    EXPECT_EQ(text(summary, "lastMessageId"), stored[2].path.section('/', -1));
    EXPECT_EQ(summary.at("lastMessageAt").asTimestamp(), stored[2].fields.at("createdAt").asTimestamp());
    EXPECT_EQ(text(summary, "lastMessageText"), "Text m3");
    EXPECT_EQ(text(summary, "lastMessageSenderName"), "Anna Alt");
    EXPECT_EQ(text(summary, "lastMessageSenderId"), "a");
    EXPECT_EQ(strings(summary, "lastMessageReadBy"), QStringList{"a"});
    EXPECT_TRUE(copies("src").size() == 3); // the source is untouched
}

// The limits are 1 and 100 messages, counted after repeated ids have been removed.
TEST_F(ForwardingTest, SelectionSizeLimits)
{
    auto& service = client("a");
    QStringList hundredOne;
    for (int i = 0; i < 101; ++i)
        hundredOne.append(QStringLiteral("m%1").arg(i));
    expectChatError(forward(service, {}), 400);
    // None of these messages exist yet, and the answer is still 400, so the size is checked before
    // the messages are looked up.
    expectChatError(forward(service, hundredOne), 400);
    // value_or turns an unexpected success into a failed comparison instead of a dereference of an
    // empty optional.
    EXPECT_EQ(forward(service, {}).value_or(AppError{}).message, "Bitte wähle zwischen 1 und 100 Nachrichten aus.");

    // 100 distinct ids plus a repeated one are accepted.
    QStringList hundred = hundredOne.mid(0, 100);
    // Gives each message its own millisecond, so the source order is unambiguous.
    for (int i = 0; i < 100; ++i)
        putMessage(hundred[i], docdb::Timestamp::fromMSecsSinceEpoch(1'700'000'000'000 + i));
    // Makes 101 entries with 100 distinct ids, which must still pass.
    hundred.append(hundred.first());
    EXPECT_FALSE(forward(service, hundred).has_value());
    EXPECT_EQ(copies().size(), 100);
}

// Each case breaks one condition on the source or the target, and all of them must end in the same
// 403 with the same text.
TEST_F(ForwardingTest, RightsAreRefused)
{
    put("groups/left", groupDoc({"b"}));
    put("groups/channelchat", groupDoc({"a", "b"}, {{"isChannel", true}, {"adminIds", QStringList{"a"}}}));
    put("groups/readonly", groupDoc({"a", "b"}, {{"isReadOnlyForMembers", true}, {"adminIds", QStringList{"b"}}}));
    put("groups/notmember", groupDoc({"b", "c"}));
    putMessage("m1", at("2026-03-01T11:00:00"));
    // Puts the message into the group as well, so that the missing membership is the reason for
    // the refusal and not a missing message.
    put("groups/left/messages/m1", fields("groups/src/messages/m1"));
    auto& a = client("a");
    auto& b = client("b");
    put("profiles/b", profileDoc("Ben Berg"));

    const struct {
        const char* name;
        DatabaseService* service;
        QString source;
        QString target;
    } cases[] = {
        {"left the source", &a, "left", "dst"},
        {"source gone", &a, "gone", "dst"},
        {"not a member of the target", &a, "src", "notmember"},
        {"channel chat, even for its admin", &a, "src", "channelchat"},
        {"read-only for a member", &a, "src", "readonly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        c.service->forwardMessages(c.source, {"m1"}, c.target, outcome.completion());
        ASSERT_TRUE(outcome.wait());
        expectChatError(outcome.error, 403);
        // expectChatError may have returned early on a missing error, so the optional is tested
        // again before its message is read.
        if (outcome.error) {
            EXPECT_EQ(outcome.error->message, "In diesen Chat kannst du nicht weiterleiten.");
        }
        EXPECT_TRUE(copies(c.target).empty());
    }
    // The admin of the read-only chat may forward into it.
    Outcome admin;
    // b belongs to src and is admin of the read-only chat, so the same target that refused a now
    // has to accept.
    b.forwardMessages("src", {"m1"}, "readonly", admin.completion());
    ASSERT_TRUE(admin.wait());
    EXPECT_FALSE(admin.error.has_value());
    EXPECT_EQ(copies("readonly").size(), 1);
}

// Forwarding is all or nothing: one unusable message in the selection also keeps the usable m1
// from being copied.
TEST_F(ForwardingTest, DeletedMessageOrMissingTargetWritesNothing)
{
    auto& service = client("a");
    putMessage("m1", at("2026-03-01T11:00:00"));
    putMessage("m2", at("2026-03-01T11:30:00"), {{"isDeleted", true}});
    const auto deleted = forward(service, {"m1", "m2"});
    expectChatError(deleted, 404);
    EXPECT_EQ(deleted.value_or(AppError{}).message,
              "Eine ausgewählte Nachricht wurde inzwischen gelöscht. Bitte passe die Auswahl an.");
    EXPECT_TRUE(copies().empty());
    // text() yields no value for an absent field, so this shows that the group summary was not
    // touched either.
    EXPECT_FALSE(text(fields("groups/dst"), "lastMessageId").has_value());

    // A target without a document is reported as a decoding error, unlike the 403 for an existing
    // chat that refuses the user.
    const auto missingTarget = forward(service, {"m1"}, "nowhere");
    ASSERT_TRUE(missingTarget.has_value());
    EXPECT_EQ(missingTarget->domain, "Decoding");

    const auto missingMessage = forward(service, {"m1", "nope"});
    ASSERT_TRUE(missingMessage.has_value());
    EXPECT_EQ(missingMessage->domain, "Decoding");
    EXPECT_TRUE(copies().empty());
}

// The account must be present at the start and still be the same one just before the write.
TEST_F(ForwardingTest, SignedOutOrSwitchedUserIsRefused)
{
    putMessage("m1", at("2026-03-01T11:00:00"));
    auto& nobody = client("");
    const auto signedOut = forward(nobody, {"m1"});
    ASSERT_TRUE(signedOut.has_value());
    EXPECT_EQ(signedOut->code, -1013);

    // The first look at the account sees "a", the one before the write "b".
    auto& service = client("a");
    int looks = 0;
    // Simulates an account switch in the middle of the operation by answering "a" once and "b"
    // from then on.
    service.setCurrentUserIdProvider([&looks] { return ++looks == 1 ? QStringLiteral("a") : QStringLiteral("b"); });
    const auto switched = forward(service, {"m1"});
    ASSERT_TRUE(switched.has_value());
    EXPECT_EQ(switched->code, -1013);
    // Proves that the service asked more than once; a single look would not have noticed the
    // switch.
    EXPECT_GE(looks, 2);
    EXPECT_TRUE(copies().empty());
}

// Covers the way to another member's client: c listens on the target while a forwards into it.
TEST_F(ForwardingTest, CopiesReachAnotherMembersListener)
{
    // With media but no text, the group summary has to fall back to a placeholder for its last
    // message.
    putMessage("m1", at("2026-03-01T11:00:00"), {{"mediaUrls", QStringList{"https://example.org/p.jpg"}},
                                                   {"text", ""}});
    auto& sender = client("a");
    auto& receiver = client("c");
    QList<Message> seen;
    auto registration = receiver.listenToMessages("dst", [&seen](const QList<Message>& messages) { seen = messages; });

    EXPECT_FALSE(forward(sender, {"m1"}).has_value());
    ASSERT_TRUE(waitUntil([&seen] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].isForwarded, true);
    EXPECT_EQ(seen[0].senderId, "a");
    EXPECT_EQ(seen[0].mediaUrls, QStringList{"https://example.org/p.jpg"});
    EXPECT_EQ(text(fields("groups/dst"), "lastMessageText"), "Foto / Video");
    // Ends the listener before the list it fills by reference is destroyed.
    registration.remove();
}
