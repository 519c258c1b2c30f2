/*
 * Drives the channel creation state and its sheet against the test database, with a fake storage
 * taking the logo uploads. A test builds an environment around a client service, fills the state,
 * saves, and then reads the stored channel, chat group and profile back. The fixture's profile has
 * to exist before a save, because the channel, its group and the profile's list of joined channels
 * go into one commit. The storage object is shared between test and state, so a test can switch
 * errors on and off between two saves of the same state.
 */
#include "views/groups/CreateChannelView.h"

#include "services/StorageService.h"

#include "../../services/ServiceTestSupport.h"

#include <QBuffer>
#include <QImageReader>
#include <QLineEdit>

namespace {

using testing_support::waitUntil;

// Storage whose answers the test chooses; it records what was put.
class FakeStorage : public StorageBackend {
public:
    // Both errors are read when the queued answer runs, not when the call is made. A set error
    // fails the later requests of its kind until the test resets it.
    std::optional<AppError> putError;
    std::optional<AppError> urlError;
    QStringList paths;
    QList<QByteArray> bodies;
    QStringList contentTypes;

    // Records the call before the outcome is known, so a refused upload counts in paths too. The
    // completion runs through the event loop, which means the caller has returned before it is
    // answered.
    void putData(const QString& path, const QByteArray& data, const Metadata& metadata, Progress,
                 PutCompletion completion) override
    {
        paths << path;
        bodies << data;
        contentTypes << metadata.contentType;
        QMetaObject::invokeMethod(qApp, [this, completion] { completion(putError); }, Qt::QueuedConnection);
    }
    // Answers with a fixed prefix plus the path, so a stored address shows which path was
    // uploaded: a.jpg comes back as the prefix followed by a.jpg. Exactly one of the two
    // completion arguments is set.
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        QMetaObject::invokeMethod(
            qApp,
            [this, path, completion] {
                if (urlError)
                    completion(std::nullopt, urlError);
                else
                    completion("https://files.example/" + path, std::nullopt);
            },
            Qt::QueuedConnection);
    }
};

class CreateChannelTest : public service_test::ServiceTest {
protected:
    // The profile belongs to c1, the congregation the states are created for, and carries the
    // right to create channels. A test that deletes the profile must put both back before a retry.
    void SetUp() override
    {
        put("profiles/me", profileDoc("Maria", {{"churchId", "c1"},
                                                {"customPermissions", docdb::Map{{"canCreateChannels", true}}}}));
        storage = std::make_shared<FakeStorage>();
    }
    ConversationEnvironment environment(DatabaseService& service)
    {
        ConversationEnvironment env;
        env.dbService = &service;
        env.db = &service.db();
        env.uid = [] { return QString("me"); };
        env.storage = storage;
        return env;
    }
    static QStringList keysOf(const docdb::Map& map)
    {
        QStringList keys;
        for (const auto& [key, value] : map)
            keys << key;
        return keys;
    }
    // True means only that saving ended in time. Whether it worked is told by isFinished() and
    // errorMessage(), so callers check those next.
    bool save(CreateChannelState& state)
    {
        state.createChannel();
        return waitUntil([&] { return !state.isSaving(); });
    }
    std::shared_ptr<FakeStorage> storage;
};

struct ModeCase {
    ChannelJoinMode mode;
    const char* typedCode;
    bool isPublic;
    const char* joinMode;
    // nullopt means the document has no inviteCode key at all, while an empty string means the key
    // is there with nothing in it.
    std::optional<QString> storedCode;
};

TEST_F(CreateChannelTest, StoresTheKeysOfEachJoinMode)
{
    const ModeCase cases[] = {
        {ChannelJoinMode::publicAccess, "geheim", true, "public", std::nullopt},
        {ChannelJoinMode::inviteCode, "  Code42 ", false, "invite", QString("Code42")},
        {ChannelJoinMode::inviteCode, "   ", false, "invite", QString("")},
        {ChannelJoinMode::requestApproval, "geheim", false, "request", std::nullopt},
    };
    DatabaseService& service = client("me");
    int expected = 0;
    for (const ModeCase& c : cases) {
        // Each case gets a fresh state but the same database, so the channels of earlier cases
        // stay and the expected count grows by one per round.
        CreateChannelState state("c1", "me", environment(service));
        state.setName("  Gebet  ");
        state.setDescriptionText(" Für alle ");
        state.setInviteCode(QString::fromLatin1(c.typedCode)); // typed, then maybe another mode
        // Passing through invite mode first gives the state a typed code that the final mode may
        // have to drop: "geheim" must not reach the document of a public or request channel.
        state.setJoinMode(ChannelJoinMode::inviteCode);
        state.setJoinMode(c.mode);
        ASSERT_TRUE(save(state));
        ASSERT_TRUE(state.isFinished()) << state.errorMessage().value_or("").toStdString();
        ++expected;
        const auto channels = collection("channels");
        ASSERT_EQ(int(channels.size()), expected);
        // The newest channel: the one whose chat is not yet matched.
        const docdb::Map* doc = nullptr;
        // The pair of join mode and code differs in all four cases, so it picks out one document.
        // The two invite channels are told apart by "Code42" and the empty code.
        for (const auto& stored : channels) {
            if (text(stored.fields, "joinMode") == c.joinMode
                && (stored.fields.count("inviteCode") ? text(stored.fields, "inviteCode") : std::nullopt) == c.storedCode)
                doc = &stored.fields.get();
        }
        ASSERT_NE(doc, nullptr) << c.joinMode;
        QStringList expectedKeys{"churchId", "createdAt", "createdBy", "description", "filesEnabled", "isPublic",
                                 "joinMode", "memberIds", "name"};
        if (c.storedCode)
            expectedKeys.insert(3, "inviteCode");
        expectedKeys.sort();
        EXPECT_EQ(keysOf(*doc), expectedKeys) << c.joinMode;
        EXPECT_EQ(doc->at("isPublic").asBool(), c.isPublic);
        EXPECT_EQ(text(*doc, "name"), "Gebet");
        // Only the name is trimmed; the description keeps its outer spaces.
        EXPECT_EQ(text(*doc, "description"), " Für alle ");
        EXPECT_EQ(strings(*doc, "memberIds"), QStringList{"me"});
    }
    EXPECT_TRUE(storage->paths.isEmpty()); // no logo, no storage call
    // Each save adds its channel to the creator's list, which gives four entries after four cases.
    EXPECT_EQ(strings(fields("profiles/me"), "joinedChannelIds").size(), expected);
}

TEST_F(CreateChannelTest, WritesTheReadOnlyChatGroupOfTheChannel)
{
    DatabaseService& service = client("me");
    CreateChannelState state("c1", "me", environment(service));
    state.setName(" Jugend ");
    ASSERT_TRUE(save(state));
    ASSERT_TRUE(state.isFinished());
    const auto channels = collection("channels");
    const auto groups = collection("groups");
    ASSERT_EQ(channels.size(), 1u);
    ASSERT_EQ(groups.size(), 1u);
    const QString channelId = channels.front().path.section('/', -1);
    const docdb::Map& g = groups.front().fields;
    EXPECT_EQ(keysOf(g), (QStringList{"adminIds", "channelId", "churchId", "description", "filesEnabled", "isChannel",
                                      "isDirect", "isReadOnlyForMembers", "lastMessageAt", "lastMessageReadBy",
                                      "lastMessageSenderId", "lastMessageSenderName", "lastMessageText", "memberIds",
                                      "name"}));
    EXPECT_EQ(text(g, "channelId"), channelId);
    EXPECT_EQ(text(g, "name"), "Jugend");
    EXPECT_EQ(text(g, "lastMessageText"), "Kanal Jugend wurde erstellt.");
    // The opening message has no sender: both fields are stored as empty strings, not left out.
    EXPECT_EQ(text(g, "lastMessageSenderId"), "");
    EXPECT_EQ(text(g, "lastMessageSenderName"), "");
    EXPECT_EQ(text(g, "description"), "");
    for (const char* key : {"memberIds", "lastMessageReadBy", "adminIds"})
        EXPECT_EQ(strings(g, key), QStringList{"me"}) << key;
    for (const char* key : {"isReadOnlyForMembers", "isChannel", "filesEnabled"})
        EXPECT_EQ(g.at(key).asBool(), true) << key;
    EXPECT_EQ(strings(fields("profiles/me"), "joinedChannelIds"), QStringList{channelId});
}

TEST_F(CreateChannelTest, EachStageReportsItsFailureAndAFailedCommitWritesNothing)
{
    DatabaseService& service = client("me");
    CreateChannelState state("c1", "me", environment(service));
    state.setName("Bilder");
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    state.setLogoFromData("kein Bild");
    EXPECT_FALSE(state.logoData());
    state.setLogoFromData(png);
    ASSERT_TRUE(state.logoData());
    EXPECT_TRUE(state.logoData()->startsWith("\xFF\xD8")); // re-encoded as JPEG
    EXPECT_FALSE(state.logoImage().isNull());

    storage->putError = AppError{"Storage", 500, "Netz weg"};
    ASSERT_TRUE(save(state));
    EXPECT_EQ(state.errorMessage(), "Logo-Upload fehlgeschlagen: Netz weg");

    storage->putError.reset();
    // Now the upload succeeds and the address lookup fails, which still stops the save before a
    // channel is written.
    storage->urlError = AppError{"Storage", 404, "Keine Adresse"};
    ASSERT_TRUE(save(state));
    EXPECT_EQ(state.errorMessage(), "Logo-URL konnte nicht geladen werden: Keine Adresse");
    EXPECT_TRUE(collection("channels").empty());

    // Without the creator's profile the one commit fails as a whole.
    storage->urlError.reset();
    docdb::Mutation del;
    del.kind = docdb::Mutation::Kind::Delete;
    del.path = "profiles/me";
    ASSERT_FALSE(m_engine->applyCommitAndWait({del}).error);
    ASSERT_TRUE(save(state));
    ASSERT_TRUE(state.errorMessage());
    EXPECT_TRUE(state.errorMessage()->startsWith("Fehler beim Speichern: "));
    EXPECT_TRUE(collection("channels").empty());
    EXPECT_TRUE(collection("groups").empty());
    EXPECT_EQ(state.name(), "Bilder"); // the input survives

    // A retry writes the same channel, not a second one.
    put("profiles/me", profileDoc("Maria", {{"churchId", "c1"},
                                            {"customPermissions", docdb::Map{{"canCreateChannels", true}}}}));
    // The count is taken relative to this point because the earlier saves, even the refused one,
    // have recorded uploads.
    const int uploads = storage->paths.size();
    ASSERT_TRUE(save(state));
    ASSERT_TRUE(state.isFinished()) << state.errorMessage().value_or("").toStdString();
    EXPECT_EQ(storage->paths.size(), uploads); // the uploaded logo is reused
    ASSERT_EQ(collection("channels").size(), 1u);
    ASSERT_EQ(collection("groups").size(), 1u);
    const docdb::Map channel = collection("channels").front().fields;
    const QString logo = text(channel, "logoUrl").value_or("");
    EXPECT_TRUE(logo.startsWith("https://files.example/channel_logos/c1_"));
    EXPECT_TRUE(logo.endsWith(".jpg"));
    EXPECT_EQ(text(collection("groups").front().fields, "groupImageUrl"), logo);
    EXPECT_EQ(storage->contentTypes.last(), "image/jpeg");
}

TEST_F(CreateChannelTest, SheetShowsTheCodeFieldOnlyForInviteMode)
{
    DatabaseService& service = client("me");
    CreateChannelView view("c1", "me", environment(service));
    // A child widget reports itself visible only when its window is shown, so without this the
    // checks for a visible field could not pass.
    view.show();
    EXPECT_FALSE(view.inviteField()->isVisible());
    view.state().setJoinMode(ChannelJoinMode::inviteCode);
    EXPECT_TRUE(view.inviteField()->isVisible());
    view.inviteField()->setText("abc");
    view.state().setJoinMode(ChannelJoinMode::publicAccess);
    EXPECT_FALSE(view.inviteField()->isVisible());
    EXPECT_EQ(view.state().inviteCode(), "abc"); // kept while hidden
    // Public mode needs no code, so the missing name is what blocks saving here; a name of blanks
    // counts as missing.
    EXPECT_FALSE(view.state().canSave());
    view.state().setName("   ");
    EXPECT_FALSE(view.state().canSave());
}

} // namespace
