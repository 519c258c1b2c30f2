/*
 * Checks how an event is shared from a conversation: as a chat card alone, or as a calendar event
 * plus cards in one group or in the groups of a channel. Tests build a SendChatEventState with a
 * fake uploader and a fixed clock, send, wait until saving ends and then read the stored
 * documents. Together the failure tests pin the order of work: input checks, picture upload,
 * calendar event, card. A step that has succeeded is not repeated on a retry.
 */
#include "../../services/ServiceTestSupport.h"

#include "viewmodels/chat/SendChatEventState.h"

#include <QBuffer>
#include <QImage>
#include <QSet>

#include <algorithm>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// Stands in for the current time. With no dates set, the event starts here and ends one hour
// later, which gives the "10:00 – 07.06.2026, 11:00" in the expected card text.
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-06-07T10:00:00"), Qt::ISODate);

// Records uploads and answers immediately, within the call. The path and bytes are stored before
// the outcome is chosen, so a failed attempt is counted too. The returned function holds a pointer
// to this object, which therefore has to outlive the state; tests declare it first.
struct FakeUpload {
    QStringList paths;
    QList<QByteArray> bytes;
    std::optional<AppError> failure;
    SendChatEventState::Uploader uploader()
    {
        return [this](const QByteArray& data, const QString& path, SendChatEventState::UploadCompletion done) {
            paths.append(path);
            bytes.append(data);
            if (failure)
                done(std::nullopt, failure);
            else
                done(QStringLiteral("https://files.example.org/") + path, std::nullopt);
        };
    }
};

// Carries a text entry in the picture's metadata, so a test can tell whether the uploaded version
// still contains it.
QByteArray pngWithText()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setText(QStringLiteral("Author"), QStringLiteral("Geheim"));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

class EventShareTest : public ServiceTest {
protected:
    // chan1 and chan2 are two groups with the same channelId, which lets the tests tell a card
    // sent to one group from a card sent to the whole channel.
    void SetUp() override
    {
        put("groups/g1", groupDoc({"a", "b"}));
        put("groups/direct", groupDoc({"a", "b"}, {{"isDirect", true}}));
        put("groups/chan1", groupDoc({"a", "b", "c"}, {{"isChannel", true}, {"channelId", "ch1"}}));
        put("groups/chan2", groupDoc({"a", "d"}, {{"channelId", "ch1"}}));
        put("channels/ch1", channelDoc({"a", "b", "c", "d"}, {{"createdBy", "a"}}));
        // Sharing into the calendar takes the right to edit it.
        put("profiles/a", profileDoc("Anna", {{"churchId", "c1"},
                                              {"customPermissions", docdb::Map{{"canEditCalendar", true}}}}));
    }
    // The title is padded with blanks and a line break on purpose: wherever "Sommerfest" is
    // expected, trimming is checked as well. Tests that need another title set it afterwards.
    std::unique_ptr<SendChatEventState> sheet(DatabaseService& service, SendChatEventState::Inputs inputs,
                                              FakeUpload& upload)
    {
        // Cards name their sender as the profile does.
        service.setCurrentUserNameProvider([] { return QStringLiteral("Anna"); });
        auto s = std::make_unique<SendChatEventState>(service, inputs, upload.uploader(), [] { return kStart; });
        s->setTitle("  Sommerfest \n");
        return s;
    }
    // If sending is refused at once, the flag is already down and the wait ends immediately, so
    // callers must check errorMessage() or isFinished() themselves. A timeout leaves this helper
    // only, not the test.
    void send(SendChatEventState& s)
    {
        s.sendEvent();
        ASSERT_TRUE(waitUntil([&] { return !s.isSaving(); }));
    }
    std::vector<docdb::StoredDocument> messages(const QString& group) { return collection("groups/" + group + "/messages"); }
    // Sorts a copy by creation time and returns the last entry. There must be at least one
    // message, because back() on an empty vector is undefined.
    docdb::Map newest(const QString& group)
    {
        auto all = messages(group);
        std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.createTime < y.createTime; });
        return all.back().fields;
    }
    QSet<QString> eventPaths()
    {
        QSet<QString> out;
        for (const auto& doc : collection("events"))
            out.insert(doc.path);
        return out;
    }
};

} // namespace

// A direct chat gives a card alone whatever the other flags say. A channel with an id gets event
// and cards even if chatOnly is set, so that flag does not apply there. A channel without an id is
// treated like a group.
TEST_F(EventShareTest, ShareKindTable)
{
    using S = SendChatEventState::Share;
    const struct {
        bool isDirect, isChannel, chatOnly, hasChannelId;
        S expected;
    } cases[] = {
        {true, false, false, false, S::cardOnly},  {true, true, false, true, S::cardOnly},
        {false, false, true, false, S::cardOnly},  {false, false, false, false, S::eventAndCardToGroup},
        {false, true, true, true, S::eventAndCardToChannel}, {false, true, false, false, S::eventAndCardToGroup},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SendChatEventState::share(c.isDirect, c.isChannel, c.chatOnly, c.hasChannelId), c.expected)
            << c.isDirect << c.isChannel << c.chatOnly << c.hasChannelId;
}

// Runs each conversation kind against the same database, so documents from earlier rounds remain.
// Counts and event paths are therefore taken before sending and compared as differences.
TEST_F(EventShareTest, WritesPerConversationKind)
{
    auto& service = client("a");
    service.setCurrentUserNameProvider([] { return QStringLiteral("Anna"); });
    const struct {
        const char* name;
        SendChatEventState::Inputs inputs;
        bool chatOnly;
        int events;
        QStringList cardGroups;
        QString header;
        bool isChatOnly;
    } cases[] = {
        {"direct", {"direct", "c1", std::nullopt, false, true}, false, 0, {"direct"}, "Geteilter Termin", true},
        {"group, chat only", {"g1", "c1", std::nullopt, false, false}, true, 0, {"g1"}, "Geteilter Termin", true},
        {"group", {"g1", "c1", std::nullopt, false, false}, false, 1, {"g1"}, "Geteilter Termin", false},
        {"channel", {"chan1", "c1", "ch1", true, false}, true, 1, {"chan1", "chan2"}, "Neuer Termin im Kanal", false},
        {"channel without id", {"chan1", "c1", std::nullopt, true, false}, false, 1, {"chan1"}, "Neuer Termin im Kanal",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<QString, size_t> before;
        for (const QString g : {"g1", "direct", "chan1", "chan2"})
            before[g] = messages(g).size();
        const QSet<QString> eventsBefore = eventPaths();
        FakeUpload upload;
        auto s = sheet(service, c.inputs, upload);
        EXPECT_EQ(s->showsChatOnlySwitch(), !c.inputs.isDirect && !c.inputs.isChannel);
        // Set directly even where the switch is hidden. In the channel case it is true, and one
        // event and the channel header are still expected.
        s->setChatOnly(c.chatOnly);
        send(*s);
        EXPECT_FALSE(s->errorMessage().has_value());
        EXPECT_TRUE(s->isFinished());
        // Set difference leaves the events written in this round, whose ids are not known in
        // advance.
        const QSet<QString> added = eventPaths() - eventsBefore;
        EXPECT_EQ(added.size(), c.events);
        for (const QString& path : added) {
            const docdb::Map e = fields(path);
            EXPECT_EQ(text(e, "title"), "Sommerfest");
            EXPECT_EQ(text(e, "channelId"), c.inputs.channelId);
            EXPECT_EQ(text(e, "createdBy"), "a");
        }
        // Looks at the groups without an expected card as well, so a card that lands in the wrong
        // conversation is noticed. For the channel, chan1 and chan2 get one each; without a
        // channel id it is chan1 alone.
        for (const QString g : {"g1", "direct", "chan1", "chan2"}) {
            const size_t added = messages(g).size() - before[g];
            EXPECT_EQ(added, c.cardGroups.contains(g) ? 1u : 0u) << g.toStdString();
            if (!added)
                continue;
            const docdb::Map m = newest(g);
            const auto payload = ChatEventPayload::fromDocument(m.at("chatEvent").toMap());
            ASSERT_TRUE(payload);
            EXPECT_EQ(payload->headerLabel, c.header);
            EXPECT_EQ(payload->isChatOnly, c.isChatOnly);
            EXPECT_EQ(payload->title, "Sommerfest");
            EXPECT_EQ(text(m, "senderName"), "Anna");
        }
    }
}

TEST_F(EventShareTest, CardTextPayloadAndPicture)
{
    auto& service = client("a");
    FakeUpload upload;
    auto s = sheet(service, {"g1", "c1", std::nullopt, false, false}, upload);
    s->setChatOnly(true);
    s->setDescription("Bitte Salat mitbringen");
    s->setLocation("Garten");
    s->setSelectedImage(pngWithText());
    EXPECT_EQ(s->imageLabel(), "Bild ausgewählt");
    send(*s);
    ASSERT_EQ(upload.paths.size(), 1);
    EXPECT_TRUE(upload.paths[0].startsWith("events/c1/"));
    EXPECT_TRUE(upload.paths[0].endsWith(".jpg"));
    const QImage stored = QImage::fromData(upload.bytes[0], "JPG");
    // Has to come before the metadata check, because an image that failed to decode has no text
    // either and would pass it.
    ASSERT_FALSE(stored.isNull());
    EXPECT_TRUE(stored.text(QStringLiteral("Author")).isEmpty());

    const docdb::Map m = newest("g1");
    const QString url = "https://files.example.org/" + upload.paths[0];
    EXPECT_EQ(strings(m, "mediaUrls"), QStringList{url});
    const auto payload = ChatEventPayload::fromDocument(m.at("chatEvent").toMap());
    EXPECT_EQ(payload->imageUrl, url);
    EXPECT_EQ(payload->location, "Garten");
    EXPECT_EQ(payload->description, "Bitte Salat mitbringen");
    EXPECT_EQ(text(m, "text"), QStringLiteral("📅 Geteilter Termin\n„Sommerfest“\n07.06.2026, 10:00 – 07.06.2026, 11:00\n\n"
                                              "Bitte Salat mitbringen"));
    EXPECT_EQ(text(fields("groups/g1"), "lastMessageText"), "📅 Sommerfest");
}

// Goes through the refusals one after another on a single state and reads each error without
// waiting. A title of blanks cannot be sent, and an end equal to the start is rejected, while 60
// seconds later is accepted. Unreadable picture data must stop the process before anything is
// uploaded or stored.
TEST_F(EventShareTest, RefusalsBeforeAnyWrite)
{
    auto& service = client("a");
    FakeUpload upload;
    auto s = sheet(service, {"g1", "c1", std::nullopt, false, false}, upload);

    s->setTitle(" \n ");
    EXPECT_FALSE(s->canSend());
    s->setTitle("Fest");
    s->setEndDate(kStart);
    s->sendEvent();
    EXPECT_EQ(s->errorMessage(), "Das Ende des Termins muss nach dem Beginn liegen.");
    s->clearError();
    s->setEndDate(kStart.addSecs(60));

    s->setSelectedImage(QByteArray("kein Bild"));
    s->sendEvent();
    EXPECT_EQ(s->errorMessage(), "Ausgewähltes Bild konnte nicht gelesen werden.");
    EXPECT_TRUE(upload.paths.isEmpty());
    EXPECT_TRUE(collection("events").empty());

    // Clearing the selection drops the picture.
    s->clearError();
    s->setSelectedImage(std::nullopt);
    EXPECT_EQ(s->imageLabel(), "Bild auswählen");
    send(*s);
    EXPECT_TRUE(upload.paths.isEmpty());
    EXPECT_EQ(collection("events").size(), 1u);

    // Signed out, sending must not begin. The count stays at the one event written just before.
    auto& nobody = client("");
    auto n = sheet(nobody, {"g1", "c1", std::nullopt, false, false}, upload);
    n->sendEvent();
    EXPECT_FALSE(n->isSaving());
    EXPECT_EQ(collection("events").size(), 1u);
}

// The target group does not exist at first, so upload and calendar event succeed and the card
// fails. The state has to remember both results: after the group is created, the same object sends
// again and adds the card only.
TEST_F(EventShareTest, CardFailureRetriesOnlyTheCard)
{
    auto& service = client("a");
    FakeUpload upload;
    auto s = sheet(service, {"gone", "c1", std::nullopt, false, false}, upload);
    s->setSelectedImage(pngWithText());
    send(*s);
    ASSERT_TRUE(s->errorMessage().has_value());
    EXPECT_EQ(collection("events").size(), 1u);
    EXPECT_EQ(upload.paths.size(), 1);

    put("groups/gone", groupDoc({"a"}));
    s->clearError();
    send(*s);
    EXPECT_FALSE(s->errorMessage().has_value());
    EXPECT_TRUE(s->isFinished());
    EXPECT_EQ(collection("events").size(), 1u); // no second calendar event
    EXPECT_EQ(upload.paths.size(), 1);          // no second upload
    EXPECT_EQ(messages("gone").size(), 1u);
}

// The upload comes before any write, so when it fails neither an event nor a card may exist. The
// uploader's message is shown unchanged.
TEST_F(EventShareTest, UploadFailureWritesNothing)
{
    auto& service = client("a");
    FakeUpload upload;
    upload.failure = AppError{"Storage", 500, "Hochladen fehlgeschlagen."};
    auto s = sheet(service, {"g1", "c1", std::nullopt, false, false}, upload);
    s->setSelectedImage(pngWithText());
    send(*s);
    EXPECT_EQ(s->errorMessage(), "Hochladen fehlgeschlagen.");
    EXPECT_TRUE(collection("events").empty());
    EXPECT_TRUE(messages("g1").empty());
}
