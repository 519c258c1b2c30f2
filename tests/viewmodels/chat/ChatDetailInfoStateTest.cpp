#include "viewmodels/chat/ChatDetailInfoState.h"

#include "services/StorageService.h"

#include "../../services/ServiceTestSupport.h"

#include <QBuffer>

using namespace service_test;
using testing_support::drainEvents;
using testing_support::waitUntil;

namespace {

class RecordingStorage : public StorageBackend {
public:
    QStringList paths;
    QStringList types;
    QList<QByteArray> data;
    void putData(const QString& path, const QByteArray& bytes, const Metadata& metadata, Progress,
                 PutCompletion completion) override
    {
        paths << path;
        types << metadata.contentType;
        data << bytes;
        completion(std::nullopt);
    }
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        completion("https://files.test/" + path, std::nullopt);
    }
};

class WriteRefusal : public docdb::Rules {
public:
    QString prefix;
    std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec*) override
    {
        return std::nullopt;
    }
    std::optional<docdb::Error> checkWrite(const QString&, const QString& path, const std::optional<docdb::Map>&,
                                           const std::optional<docdb::Map>&) override
    {
        if (!prefix.isEmpty() && path.startsWith(prefix))
            return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("verweigert")};
        return std::nullopt;
    }
};

Message message(std::optional<QString> text, std::optional<QStringList> media = {},
                std::optional<QStringList> attachments = {})
{
    Message m;
    m.text = text;
    m.mediaUrls = media;
    m.attachmentUrls = attachments;
    return m;
}

class ChatDetailInfoStateTest : public ServiceTest {
protected:
    std::shared_ptr<RecordingStorage> backend = std::make_shared<RecordingStorage>();
    StorageService storage{backend};

    void SetUp() override
    {
        put("groups/g1", groupDoc({"creator", "admin2", "anna", "ben"},
                                  {{"adminIds", QStringList{"creator", "admin2"}}, {"name", "Lobpreisteam"}}));
        put("profiles/ben", profileDoc("   ", {{"churchId", "c1"}, {"avatarUrl", "https://files.test/ben.jpg"}}));
        put("channels/k1", channelDoc({"owner", "anna"}, {{"createdBy", "owner"}}));
        put("groups/kg", groupDoc({"owner", "anna", "ben"},
                                  {{"isChannel", true}, {"channelId", "k1"}, {"adminIds", QStringList{"boss"}}}));
        put("profiles/anna", profileDoc("Anna Berg", {{"churchId", "c1"}, {"joinedChannelIds", QStringList{"k1"}}}));
        // Everyone else of the congregation, without a name.
        for (const char* id : {"creator", "admin2", "owner", "boss"})
            put(QStringLiteral("profiles/") + id, {{"churchId", "c1"}, {"role", "member"}});
    }
    ChatGroup read(const QString& id)
    {
        return *ChatGroup::fromDocument(id, fields("groups/" + id));
    }
    std::unique_ptr<ChatDetailInfoState> state(DatabaseService& service, const QString& id = "g1", bool direct = false,
                                               QList<Message> messages = {})
    {
        ChatDetailContext context;
        context.db = &service;
        context.storage = &storage;
        context.cacheImage = [](const QImage&, const QUrl&) {};
        return std::make_unique<ChatDetailInfoState>(read(id), direct, messages, context);
    }
};

} // namespace

TEST_F(ChatDetailInfoStateTest, WhatShowsForEachRole)
{
    auto& service = client("anna");
    auto member = state(service);
    EXPECT_FALSE(member->isAdmin());
    EXPECT_FALSE(member->showsPictureControl());
    EXPECT_FALSE(member->canDelete());
    EXPECT_FALSE(member->isMemberManager());
    EXPECT_EQ(member->tabTitles(), (QStringList{"Medien", "Links", "Doks", "Termine"}));

    auto& creatorService = client("creator");
    auto creator = state(creatorService);
    EXPECT_TRUE(creator->isAdmin() && creator->isGroupCreator() && creator->canDelete());
    auto& secondService = client("admin2");
    auto second = state(secondService);
    EXPECT_TRUE(second->isAdmin());
    EXPECT_FALSE(second->isGroupCreator());

    auto direct = state(creatorService, "g1", true);
    EXPECT_FALSE(direct->showsPictureControl());
    EXPECT_FALSE(direct->canDelete());
    EXPECT_EQ(direct->placeholderSymbol(), "person.fill");
    EXPECT_EQ(direct->tabTitles(), (QStringList{"Medien", "Links", "Doks"}));

    // The channel's owner, no admin, manages members once the channel loaded.
    auto& ownerService = client("owner");
    auto owner = state(ownerService, "kg");
    EXPECT_EQ(owner->placeholderSymbol(), "megaphone.fill");
    EXPECT_FALSE(owner->canDelete());
    owner->appear();
    ASSERT_TRUE(waitUntil([&] { return owner->relatedChannel().has_value(); }));
    EXPECT_TRUE(owner->currentUserIsChannelOwner());
    EXPECT_TRUE(owner->canDelete());
    EXPECT_FALSE(owner->showsPictureControl());
    EXPECT_EQ(owner->memberMenu("anna"), QList<MemberMenuEntry>{MemberMenuEntry::toggleWriter});
}

TEST_F(ChatDetailInfoStateTest, MessageListsKeepOrderAndRepeats)
{
    const QList<Message> messages{
        message("Schaut auf gemeinde.de/plan und https://example.org/a", QStringList{"https://f/1.jpg"}),
        message(std::nullopt, QStringList{"https://f/clip.MOV", "https://f/1.jpg"}, QStringList{"https://f/Ablauf.PDF"}),
        message("kein Link", std::nullopt, QStringList{"https://f/o/Liste.docx"}),
    };
    EXPECT_EQ(ChatDetailInfoState::mediaUrls(messages),
              (QStringList{"https://f/1.jpg", "https://f/clip.MOV", "https://f/1.jpg"}));
    EXPECT_EQ(ChatDetailInfoState::documentUrls(messages),
              (QStringList{"https://f/Ablauf.PDF", "https://f/o/Liste.docx"}));
    EXPECT_EQ(ChatDetailInfoState::linkUrls(messages), (QStringList{"gemeinde.de/plan", "https://example.org/a"}));
    EXPECT_EQ(ChatDetailInfoState::linkDestination("gemeinde.de/plan"), QUrl("https://gemeinde.de/plan"));
    EXPECT_TRUE(ChatDetailInfoState::isVideoUrl("https://f/clip.MOV"));
    EXPECT_TRUE(ChatDetailInfoState::isVideoUrl("https://f/VIDEO/x"));
    EXPECT_FALSE(ChatDetailInfoState::isVideoUrl("https://f/1.jpg"));
    auto s = state(client("anna"));
    EXPECT_TRUE(s->openDocument("https://f/Ablauf.PDF").isPdf);
    EXPECT_FALSE(s->openDocument("https://f/o/Liste.docx").isPdf);
    EXPECT_NE(s->openDocument("x").id, s->openDocument("x").id);
}

TEST_F(ChatDetailInfoStateTest, EachEditWritesOneKeyAndAFailureRevertsIt)
{
    auto s = state(client("creator"));
    s->beginNameEdit();
    s->setGroupNameInput("");
    s->saveName();
    EXPECT_FALSE(s->isEditingName());
    ASSERT_TRUE(waitUntil([&] { return text(fields("groups/g1"), "name") == QStringLiteral(""); }));
    s->beginDescriptionEdit();
    s->setNewDescription(" Proben dienstags ");
    s->saveDescription();
    s->setReadOnlyForMembers(true);
    ASSERT_TRUE(waitUntil([&] {
        const auto f = fields("groups/g1");
        return text(f, "description") == QStringLiteral(" Proben dienstags ") && f.count("isReadOnlyForMembers")
            && f.at("isReadOnlyForMembers").asBool() == true;
    }));

    auto rules = std::make_shared<WriteRefusal>();
    rules->prefix = "groups/g1";
    m_engine->setRules(rules);
    s->beginNameEdit();
    s->setGroupNameInput("Neu");
    s->saveName();
    EXPECT_EQ(s->group().name, "Neu"); // at once
    ASSERT_TRUE(waitUntil([&] { return s->channelError().has_value(); }));
    EXPECT_EQ(s->group().name, "");
    s->setReadOnlyForMembers(false);
    ASSERT_TRUE(waitUntil([&] { return s->isReadOnlyForMembers(); }));
    m_engine->setRules(nullptr);
}

// A name or description longer than the host keeps is refused with its
// reason before anything is written; the edit stays open.
TEST_F(ChatDetailInfoStateTest, ALongNameOrDescriptionIsRefusedWithItsReason)
{
    auto s = state(client("creator"));
    const QString stored = s->group().name;
    const QString longest(200, QLatin1Char('n'));
    s->beginNameEdit();
    s->setGroupNameInput(longest + QLatin1Char('n'));
    s->saveName();
    EXPECT_EQ(s->channelError(), QStringLiteral("Der Name darf höchstens 200 Zeichen lang sein."));
    EXPECT_TRUE(s->isEditingName());
    EXPECT_EQ(s->group().name, stored);
    s->beginDescriptionEdit();
    s->setNewDescription(QString(2001, QLatin1Char('d')));
    s->saveDescription();
    EXPECT_EQ(s->channelError(), QStringLiteral("Die Beschreibung darf höchstens 2000 Zeichen lang sein."));
    EXPECT_TRUE(s->isEditingDescription());
    // What fits is written.
    s->setGroupNameInput(longest);
    s->saveName();
    ASSERT_TRUE(waitUntil([&] { return text(fields("groups/g1"), "name") == longest; }));
}

TEST_F(ChatDetailInfoStateTest, NamesAndTheMemberMenuMatrix)
{
    auto& service = client("creator");
    auto s = state(service);
    s->appear();
    ASSERT_TRUE(waitUntil([&] { return s->memberNameMap().contains("anna"); }));
    EXPECT_EQ(s->displayName("creator"), "Du");
    EXPECT_EQ(s->displayName("anna"), "Anna Berg");
    EXPECT_EQ(s->displayName("ben"), "Mitglied ben"); // spaces only: no name
    EXPECT_FALSE(s->memberAvatarMap().contains("ben"));
    EXPECT_EQ(s->membersHeader(), "Mitglieder (4)");

    using E = MemberMenuEntry;
    EXPECT_TRUE(s->memberMenu("creator").isEmpty());
    EXPECT_EQ(s->memberMenu("anna"), (QList<E>{E::makeAdmin, E::remove, E::toggleFileReader, E::toggleFileWriter}));
    // The creator cannot have another admin's right taken from the menu.
    EXPECT_EQ(s->memberMenu("admin2"), (QList<E>{E::remove, E::adminFileNote}));
    auto second = state(client("admin2"));
    EXPECT_EQ(second->memberMenu("creator"), (QList<E>{E::revokeAdmin, E::remove, E::adminFileNote}));
    auto member = state(client("anna"));
    EXPECT_TRUE(member->memberMenu("ben").isEmpty());
    const QList<MemberRowInfo> rows = s->memberRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0].isAdmin && !rows[0].showsRevokeAdmin && !rows[0].showsMenu); // oneself
    EXPECT_TRUE(rows[1].showsRevokeAdmin);
    EXPECT_TRUE(rows[2].showsGrantAdmin && rows[2].showsMenu);
}

TEST_F(ChatDetailInfoStateTest, FileRightsFromAbsentListsAndTheirLabels)
{
    auto s = state(client("creator"));
    EXPECT_EQ(s->menuText(MemberMenuEntry::toggleFileReader, "anna"), "Dateizugriff (lesen) geben");
    s->toggleFileReader("anna", false);
    EXPECT_EQ(s->group().fileReaderIds, (QStringList{"creator", "admin2", "anna", "ben"}));
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/g1"), "fileReaderIds").size() == 4; }));
    EXPECT_EQ(s->menuText(MemberMenuEntry::toggleFileReader, "ben"), "Dateizugriff entziehen");
    s->toggleFileReader("ben", true);
    ASSERT_TRUE(waitUntil([&] {
        return strings(fields("groups/g1"), "fileReaderIds") == QStringList{"creator", "admin2", "anna"};
    }));

    s->toggleFileWriter("anna", false);
    EXPECT_EQ(s->group().fileWriterIds, QStringList{"anna"});
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/g1"), "fileWriterIds") == QStringList{"anna"}; }));
    s->toggleFileWriter("anna", true);
    EXPECT_FALSE(s->group().fileWriterIds);
    ASSERT_TRUE(waitUntil([&] { return strings(fields("groups/g1"), "fileWriterIds").isEmpty(); }));
    EXPECT_TRUE(fields("groups/g1").count("fileWriterIds"));
}

TEST_F(ChatDetailInfoStateTest, TwoAdminsChangingRightsAtOnceBothLand)
{
    auto first = state(client("creator"));
    auto second = state(client("admin2"));
    first->grantAdmin("anna");
    second->grantAdmin("ben");
    first->toggleFileWriter("anna", false);
    second->toggleFileWriter("ben", false);
    ASSERT_TRUE(waitUntil([&] {
        const auto f = fields("groups/g1");
        return strings(f, "adminIds").size() == 4 && strings(f, "fileWriterIds").size() == 2;
    }));
    EXPECT_EQ(strings(fields("groups/g1"), "adminIds"), (QStringList{"creator", "admin2", "anna", "ben"}));
}

TEST_F(ChatDetailInfoStateTest, RemovingFromAChannelChatTakesTheMemberOutOfTheChannel)
{
    put("groups/kg", groupDoc({"owner", "anna", "ben"},
                              {{"isChannel", true}, {"channelId", "k1"}, {"adminIds", QStringList{"boss", "owner"}}}));
    put("channels/k1", channelDoc({"owner", "anna"}, {{"createdBy", "owner"}, {"writerIds", QStringList{"anna"}}}));
    auto s = state(client("owner"), "kg");
    s->removeMember("anna");
    ASSERT_TRUE(waitUntil([&] { return !s->group().memberIds.contains("anna"); }));
    EXPECT_EQ(strings(fields("groups/kg"), "memberIds"), (QStringList{"owner", "ben"}));
    EXPECT_EQ(strings(fields("channels/k1"), "memberIds"), QStringList{"owner"});
    EXPECT_TRUE(strings(fields("channels/k1"), "writerIds").isEmpty());
    EXPECT_TRUE(strings(fields("profiles/anna"), "joinedChannelIds").isEmpty());

    // A failed removal keeps the member.
    auto rules = std::make_shared<WriteRefusal>();
    rules->prefix = "groups/kg";
    m_engine->setRules(rules);
    s->removeMember("ben");
    ASSERT_TRUE(waitUntil([&] { return s->channelError().has_value(); }));
    EXPECT_TRUE(s->group().memberIds.contains("ben"));
    m_engine->setRules(nullptr);
}

TEST_F(ChatDetailInfoStateTest, AFailedLeaveKeepsTheScreenOpen)
{
    auto s = state(client("anna"));
    bool dismissed = false;
    QObject::connect(s.get(), &ChatDetailInfoState::dismissRequested, [&] { dismissed = true; });
    auto rules = std::make_shared<WriteRefusal>();
    rules->prefix = "groups/g1";
    m_engine->setRules(rules);
    s->leaveCurrentGroupOrChannel();
    ASSERT_TRUE(waitUntil([&] { return s->channelError().has_value(); }));
    EXPECT_FALSE(dismissed);
    m_engine->setRules(std::make_shared<docdb::AccessRules>());
    s->leaveCurrentGroupOrChannel();
    ASSERT_TRUE(waitUntil([&] { return dismissed; }));
    EXPECT_FALSE(strings(fields("groups/g1"), "memberIds").contains("anna"));
}

TEST_F(ChatDetailInfoStateTest, DeletingAGroupTakesItsContentsAlong)
{
    put("groups/g1/messages/m1", {{"text", "hallo"}});
    put("groups/g1/sharedFiles/f1", {{"name", "a"}});
    put("groups/g1/todos/t1", {{"title", "x"}});
    put("groups/g1/settings/todos", {{"allowMembersToCreate", true}});
    put("groups/g2/messages/m9", {{"text", "bleibt"}});
    auto s = state(client("creator"));
    bool dismissed = false;
    QObject::connect(s.get(), &ChatDetailInfoState::dismissRequested, [&] { dismissed = true; });
    s->deleteGroupOrChannel();
    ASSERT_TRUE(waitUntil([&] { return dismissed; }));
    EXPECT_FALSE(exists("groups/g1"));
    for (const char* sub : {"messages", "sharedFiles", "todos", "settings"})
        EXPECT_TRUE(collection(QStringLiteral("groups/g1/") + sub).empty()) << sub;
    EXPECT_TRUE(exists("groups/g2/messages/m9"));
}

TEST_F(ChatDetailInfoStateTest, ADeleteThatFailsRemovesNothing)
{
    put("groups/g1/messages/m1", {{"text", "hallo"}});
    put("groups/g1/sharedFiles/f1", {{"name", "a"}});
    put("groups/g1/todos/t1", {{"title", "x"}});
    auto s = state(client("creator"));
    // The to-dos cannot go: neither can the messages, files or the group.
    auto rules = std::make_shared<WriteRefusal>();
    rules->prefix = "groups/g1/todos";
    m_engine->setRules(rules);
    s->deleteGroupOrChannel();
    ASSERT_TRUE(waitUntil([&] { return !s->isBusy(); }));
    EXPECT_TRUE(s->channelError().has_value());
    EXPECT_TRUE(exists("groups/g1"));
    EXPECT_TRUE(exists("groups/g1/messages/m1"));
    EXPECT_TRUE(exists("groups/g1/sharedFiles/f1"));
}

TEST_F(ChatDetailInfoStateTest, DeletingAChannelChatRemovesChannelChatsAndContents)
{
    // A channel's chats list its owner as an admin, as creating the channel leaves them.
    put("groups/kg", groupDoc({"owner", "anna", "ben"},
                              {{"isChannel", true}, {"channelId", "k1"}, {"adminIds", QStringList{"boss", "owner"}}}));
    put("groups/kg/messages/m1", {{"senderId", "anna"}, {"text", "hallo"}});
    put("groups/kg2", groupDoc({"owner"}, {{"isChannel", true}, {"channelId", "k1"}, {"adminIds", QStringList{"owner"}}}));
    put("groups/kg2/todos/t", {{"title", "x"}});
    auto s = state(client("owner"), "kg");
    s->appear();
    ASSERT_TRUE(waitUntil([&] { return s->canDelete(); }));
    bool dismissed = false;
    QObject::connect(s.get(), &ChatDetailInfoState::dismissRequested, [&] { dismissed = true; });
    s->deleteGroupOrChannel();
    ASSERT_TRUE(waitUntil([&] { return dismissed; }));
    EXPECT_FALSE(exists("channels/k1"));
    EXPECT_FALSE(exists("groups/kg"));
    EXPECT_FALSE(exists("groups/kg2"));
    EXPECT_TRUE(collection("groups/kg/messages").empty());
    EXPECT_TRUE(collection("groups/kg2/todos").empty());
}

// "Kanal löschen" is offered to the channel's owner also where the owner is
// no admin of its chat, and then goes through.
TEST_F(ChatDetailInfoStateTest, AChannelOwnerWhoIsNoChatAdminDeletesTheChannel)
{
    put("groups/kg/messages/m1", {{"senderId", "anna"}, {"text", "hallo"}});
    auto s = state(client("owner"), "kg");
    EXPECT_FALSE(s->isAdmin());
    s->appear();
    ASSERT_TRUE(waitUntil([&] { return s->canDelete(); }));
    s->deleteGroupOrChannel();
    ASSERT_TRUE(waitUntil([&] { return !exists("groups/kg") || s->channelError(); }));
    EXPECT_FALSE(s->channelError()) << s->channelError()->toStdString();
    EXPECT_FALSE(exists("channels/k1"));
    EXPECT_FALSE(exists("groups/kg"));
    EXPECT_TRUE(collection("groups/kg/messages").empty());
}

TEST_F(ChatDetailInfoStateTest, APictureIsStoredAsJpegAndMirroredToTheChannelLogo)
{
    put("groups/kg", groupDoc({"boss"}, {{"isChannel", true}, {"channelId", "k1"}, {"adminIds", QStringList{"boss"}}}));
    auto s = state(client("boss"), "kg");
    QImage png(40, 20, QImage::Format_ARGB32);
    png.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");
    s->uploadGroupImage(bytes);
    ASSERT_TRUE(waitUntil([&] { return s->group().groupImageUrl.has_value(); }));
    ASSERT_EQ(backend->paths.size(), 1);
    EXPECT_TRUE(backend->paths[0].startsWith("group_images/kg_"));
    EXPECT_TRUE(backend->paths[0].endsWith(".jpg"));
    EXPECT_EQ(backend->types[0], "image/jpeg");
    EXPECT_TRUE(backend->data[0].startsWith("\xFF\xD8")); // a JPEG, whatever was picked
    const QString url = "https://files.test/" + backend->paths[0];
    ASSERT_TRUE(waitUntil([&] {
        return text(fields("groups/kg"), "groupImageUrl") == url && text(fields("channels/k1"), "logoUrl") == url;
    }));

    // Bytes that are no picture store nothing and say why.
    EXPECT_FALSE(s->channelError());
    s->uploadGroupImage("kein Bild");
    EXPECT_EQ(backend->paths.size(), 1);
    EXPECT_FALSE(s->isUploadingGroupImage());
    EXPECT_EQ(s->channelError(), ChatDetailInfoState::pictureUnreadable);
    EXPECT_EQ(text(fields("groups/kg"), "groupImageUrl"), url);
}

TEST_F(ChatDetailInfoStateTest, DeletingAChannelReportsAFailedChatLookup)
{
    class RefuseGroupQueries : public docdb::Rules {
    public:
        std::optional<docdb::Error> checkRead(const QString&, const QString&, const docdb::QuerySpec* query) override
        {
            if (query && query->collectionPath == QStringLiteral("groups"))
                return docdb::Error{docdb::Error::Code::PermissionDenied, QStringLiteral("verweigert")};
            return std::nullopt;
        }
        std::optional<docdb::Error> checkWrite(const QString&, const QString&, const std::optional<docdb::Map>&,
                                               const std::optional<docdb::Map>&) override
        {
            return std::nullopt;
        }
    };
    auto& service = client("owner");
    m_engine->setRules(std::make_shared<RefuseGroupQueries>());
    Outcome outcome;
    service.deleteChannel("k1", outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.error.has_value());
    m_engine->setRules(nullptr);
    EXPECT_TRUE(exists("groups/kg"));
}

TEST_F(ChatDetailInfoStateTest, AMemberAddedWhileOpenShowsWithItsName)
{
    auto& service = client("creator");
    auto s = state(service);
    s->appear();
    ASSERT_TRUE(waitUntil([&] { return s->memberNameMap().contains("anna"); }));
    put("profiles/clara", profileDoc("Clara Ernst", {{"churchId", "c1"}}));

    ChatGroup stored = read("g1");
    stored.memberIds.append(QStringLiteral("clara"));
    s->setGroup(stored);
    EXPECT_EQ(s->membersHeader(), "Mitglieder (5)");
    ASSERT_TRUE(waitUntil([&] { return s->memberNameMap().contains("clara"); }));
    EXPECT_EQ(s->displayName("clara"), "Clara Ernst");
    EXPECT_EQ(s->memberRows().size(), 5);

    // Another conversation's document never replaces this one.
    s->setGroup(read("kg"));
    EXPECT_EQ(s->groupId(), "g1");
    EXPECT_EQ(s->membersHeader(), "Mitglieder (5)");
}
