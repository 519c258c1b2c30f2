// The chat room for the gallery: a group chat with day separators, runs, a
// reply being written and the mention list open; upload tiles in their three
// states; a channel the member may not write in; selection mode; a direct
// chat; the poll composer. Light and dark.
#include "cache/HiddenChatMessagesStore.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "services/StorageService.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "viewmodels/components/LinkPreviewStore.h"
#include "views/chat/ChatActionSheets.h"
#include "views/chat/ChatRoomView.h"
#include "views/chat/CreatePollView.h"
#include "views/chat/MentionInputView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <cstdio>

namespace {

// Uploads that never finish unless told to.
class HeldStorage : public StorageBackend {
public:
    // Completions in the order of the putData() calls, so index 0 belongs to the upload that
    // started first.
    std::vector<PutCompletion> puts;
    // Keeps the completion and drops path, data and progress. The upload stays pending until
    // someone calls the stored completion.
    void putData(const QString&, const QByteArray&, const Metadata&, Progress, PutCompletion completion) override
    {
        puts.push_back(completion);
    }
    // Answers within the call itself; the empty second value means no error.
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        completion(QStringLiteral("https://files.invalid/") + path, std::nullopt);
    }
};

// The order of the members is the order in which they are built: db needs engine, service needs
// db, and storage needs storageBackend. Moving one above what it uses would hand over something
// not yet constructed. The lambdas capture this, so a Demo must stay where it was created.
struct Demo {
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    std::unique_ptr<docdb::Database> db = std::make_unique<docdb::Database>(
        std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {});
    DatabaseService service {db.get()};
    std::shared_ptr<HeldStorage> storageBackend = std::make_shared<HeldStorage>();
    StorageService storage {storageBackend};
    QString uid = QStringLiteral("anna");
    std::vector<docdb::Mutation> writes;

    Demo()
    {
        db->setAuthUid(uid);
        service.setCurrentUserIdProvider([this] { return uid; });
    }

    // Queues a write; the engine sees it only after commit().
    void set(const QString& path, const docdb::Map& fields)
    {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Set;
        m.path = path;
        m.fields = fields;
        writes.push_back(m);
    }
    // Applies the queue and waits for it. Clearing it afterwards keeps a second commit from
    // writing the same documents again.
    void commit()
    {
        engine->applyCommitAndWait(writes);
        writes.clear();
    }

    // The context points into this Demo, which must therefore outlive each room built from it.
    // Avatar loading and prefetching get functions that do nothing, so a room can call them
    // without starting a download.
    ChatRoomContext context()
    {
        ChatRoomContext c;
        c.dbService = &service;
        c.db = db.get();
        c.storage = &storage;
        c.currentUid = [this] { return uid; };
        c.preloadAvatars = [](const QStringList&) {};
        c.profileName = [] { return std::optional<QString>(QStringLiteral("Anna Berg")); };
        c.prefetch = [](const QList<QUrl>&, const QList<QUrl>&, const QList<QUrl>&) {};
        return c;
    }
};

// Local time relative to today: at(-1, 8, 40) is yesterday at 8:40. The day separators thus read
// the same on whatever day the pictures are made.
docdb::Timestamp at(int days, int hour, int minute)
{
    QDateTime when(QDate::currentDate().addDays(days), QTime(hour, minute));
    return docdb::Timestamp::fromDateTime(when);
}

// The message id appears only in the document path, not in the message itself. anna, the signed-in
// user, is put into readBy of each message written here, so none of them is unread for her.
void addMessage(Demo& demo, const QString& groupId, const QString& id, const QString& sender, const QString& name,
                const QString& text, docdb::Timestamp when, std::optional<MessageReply> reply = std::nullopt)
{
    Message m;
    m.senderId = sender;
    m.senderName = name;
    m.text = text;
    m.createdAt = when;
    m.groupId = groupId;
    m.replyTo = reply;
    m.readBy = QStringList {sender, QStringLiteral("anna")};
    m.deliveredTo = QStringList {QStringLiteral("anna")};
    m.recipientIds = QStringList {QStringLiteral("anna")};
    m.sentAt = when;
    demo.set(QStringLiteral("groups/%1/messages/%2").arg(groupId, id), m.toDocument());
}

// Queues profiles, groups, the channel and all messages and commits them together at the end. A
// room opened later finds the complete data.
void fill(Demo& demo)
{
    const QStringList members {"anna", "jonas", "miriam", "daniel"};
    const QMap<QString, QString> names {{"anna", "Anna Berg"}, {"jonas", "Jonas Keller"},
                                        {"miriam", "Miriam Schulz"}, {"daniel", "Daniel Hoffmann"}};
    for (auto it = names.begin(); it != names.end(); ++it)
        demo.set("profiles/" + it.key(), {{"fullName", it.value()}});
    // Covers the fields the three chats share; callers add the flags of a direct or channel chat
    // before queueing. The id set here and the one in the document path are written separately and
    // have to match.
    auto group = [&](const QString& id, const QString& name, QStringList ids) {
        ChatGroup g;
        g.id = id;
        g.churchId = "church";
        g.name = name;
        g.memberIds = ids;
        g.lastMessageAt = at(0, 9, 0);
        return g;
    };
    demo.set("groups/worship", group("worship", "Lobpreisteam", members).toDocument());
    ChatGroup direct = group("direct", "Jonas Keller", {"anna", "jonas"});
    direct.isDirect = true;
    demo.set("groups/direct", direct.toDocument());
    ChatGroup channel = group("news", "Ankündigungen", members);
    channel.isChannel = true;
    // Links the chat to the document queued below under channels/news-channel; both ids have to
    // change together. That document names jonas as creator and lists no writers, so anna is a
    // plain member, as the picture of the locked channel needs.
    channel.channelId = "news-channel";
    demo.set("groups/news", channel.toDocument());
    Channel newsChannel;
    newsChannel.name = "Ankündigungen";
    newsChannel.createdBy = "jonas";
    newsChannel.memberIds = members;
    demo.set("channels/news-channel", newsChannel.toDocument());

    // The times shape the picture: the messages fall on three days, giving three separators. w1
    // and w2 come from one sender a minute apart and can form a run, as can w4 and w5, while w3
    // changes the sender.
    addMessage(demo, "worship", "w1", "jonas", "Jonas Keller", "Hallo zusammen! Wer kann am Sonntag mitspielen?",
               at(-3, 19, 2));
    addMessage(demo, "worship", "w2", "jonas", "Jonas Keller", "Wir proben wie immer um 9:15 Uhr im Gemeindesaal.",
               at(-3, 19, 3));
    addMessage(demo, "worship", "w3", "miriam", "Miriam Schulz", "Ich bin dabei, Gitarre und Gesang 🎸",
               at(-3, 19, 20));
    addMessage(demo, "worship", "w4", "anna", "Anna Berg", "Klavier passt bei mir auch.", at(-1, 8, 40));
    addMessage(demo, "worship", "w5", "anna", "Anna Berg", "Soll ich die Noten für „Großer Gott, wir loben dich“ "
                                                              "mitbringen?",
               at(-1, 8, 41));
    // The reply carries its own copy of the sender name and text of w5. If the text of w5 changes,
    // the quote has to be changed by hand.
    addMessage(demo, "worship", "w6", "daniel", "Daniel Hoffmann", "Gerne! Ich kümmere mich um die Technik.",
               at(0, 7, 55),
               MessageReply {"w5", "anna", "Anna Berg", "Soll ich die Noten für „Großer Gott, wir loben dich“ mitbringen?"});
    // In the text a mention is written with an underscore for the space in the name.
    addMessage(demo, "worship", "w7", "miriam", "Miriam Schulz", "@Anna_Berg kannst du auch das neue Lied anstimmen?",
               at(0, 8, 10));

    {
        // More kinds in the group: a poll, a picture from our storage with
        // reactions, and an edited message.
        Message poll;
        poll.senderId = "jonas";
        poll.senderName = "Jonas Keller";
        poll.createdAt = at(0, 8, 30);
        poll.groupId = "worship";
        // Each option lists the ids of its voters: two for the first and one for the second, so
        // jonas has not voted.
        poll.poll = Poll {"Welches Schlusslied?",
                          {{"o1", "Großer Gott, wir loben dich", {"anna", "miriam"}},
                           {"o2", "Der Mond ist aufgegangen", {"daniel"}}},
                          false, false, std::nullopt};
        poll.readBy = QStringList {"jonas", "anna"};
        demo.set("groups/worship/messages/w8", poll.toDocument());
        Message photo;
        photo.senderId = "anna";
        photo.senderName = "Anna Berg";
        photo.createdAt = at(0, 8, 45);
        photo.groupId = "worship";
        // This address must lie below the storage address set in renderChatRoomScreens(), so that
        // the picture counts as one from our own storage.
        photo.mediaUrls = QStringList {"https://files.invalid/chats/worship/probe.jpg"};
        // Keyed by user, so each person has one reaction. The three entries give a heart counted
        // twice and folded hands counted once.
        photo.reactions = QMap<QString, QString> {{"jonas", "❤️"}, {"miriam", "❤️"}, {"daniel", "🙏"}};
        photo.readBy = QStringList {"anna", "jonas", "miriam", "daniel"};
        photo.recipientIds = QStringList {"jonas", "miriam", "daniel"};
        // The photo has reached all three recipients and been read by them. The edited message
        // below has reached only jonas, and no recipient has read it, so two receipt states are
        // visible side by side.
        photo.deliveredTo = photo.recipientIds;
        demo.set("groups/worship/messages/w9", photo.toDocument());
        Message edited;
        edited.senderId = "anna";
        edited.senderName = "Anna Berg";
        // The link has to be the same as the one entered into LinkPreviewStore further down;
        // otherwise the prepared preview is not found for this message.
        edited.text = "Probe heute ab 18:30 Uhr, Details: https://gemeinde.invalid/probe";
        edited.createdAt = at(0, 8, 46);
        edited.editedAt = at(0, 8, 50);
        edited.groupId = "worship";
        edited.readBy = QStringList {"anna"};
        edited.recipientIds = QStringList {"jonas", "miriam", "daniel"};
        edited.deliveredTo = QStringList {"jonas"};
        demo.set("groups/worship/messages/w10", edited.toDocument());
    }

    addMessage(demo, "direct", "d1", "jonas", "Jonas Keller", "Hast du kurz Zeit zum Telefonieren?", at(0, 10, 0));
    addMessage(demo, "direct", "d2", "anna", "Anna Berg", "Ja, in zehn Minuten.", at(0, 10, 2));
    addMessage(demo, "news", "n1", "jonas", "Jonas Keller", "Am Sonntag feiern wir Erntedank. Bitte Gaben bis "
                                                             "Samstag in den Gemeindesaal bringen.",
               at(-2, 12, 0));
    demo.commit();
}

// Runs before only after the room has had 900 ms to load, since such a step may need messages that
// are already there. Another 500 ms let its effect reach the screen before the picture is taken.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size, const std::function<void()>& before = {})
{
    widget.resize(size);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 900)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (before) {
        before();
        timer.restart();
        while (timer.elapsed() < 500)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

QImage tileImage(const QColor& color)
{
    QImage image(160, 160, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(color.lighter(140));
    p.drawEllipse(QPoint(60, 60), 40, 40);
    return image;
}

// Both appearances share one filled Demo, while each block opens a room of its own, so a reply or
// selection begun in one room's state is not carried into the next.
bool renderAppearance(Demo& demo, const QDir& dir, const QString& suffix)
{
    bool ok = true;
    const QSize window(1000, 760);
    {
        ChatRoomView room("worship", "Lobpreisteam", false, demo.context());
        room.setPresentsSheets(false);
        ok &= save(room, dir, "chat-room-group" + suffix, window, [&] {
            room.state().startReply(MessageReply {"w3", "miriam", "Miriam Schulz", "Ich bin dabei, Gitarre und Gesang 🎸"});
            // The text goes into the state and into the composer, so that both hold the same
            // draft. The "@" at its end, with no name after it yet, is what opens the mention
            // list.
            room.state().setMessageText("Danke @");
            room.composer()->setText("Danke @");
        });
    }
    {
        ChatRoomView room("worship", "Lobpreisteam", false, demo.context());
        room.setPresentsSheets(false);
        ok &= save(room, dir, "chat-room-uploads" + suffix, window, [&] {
            // Starts with an empty list, so the indexes below count only uploads of this room.
            demo.storageBackend->puts.clear();
            room.state().startUploadForSelectedMedia({{"1", false, tileImage(QColor("#6a8caf"))},
                                                      {"2", true, {}},
                                                      {"3", false, tileImage(QColor("#b5835a"))}});
            // One byte is enough as content, because HeldStorage drops the data; the tile shows
            // the name.
            room.state().handleFileImport({{"Liedplan Oktober.pdf", QByteArray("x"), "application/pdf"}});
            // Here the three tile states come about: the first upload is told it succeeded, the
            // second gets an error, and the others are never answered and stay in progress. Both
            // indexes require that at least two uploads have reached putData() by now.
            demo.storageBackend->puts[0](std::nullopt);
            demo.storageBackend->puts[1](AppError {"Storage", 500, "x"});
        });
        // Drops the unanswered completions while the room still exists, so none of them outlives
        // it.
        demo.storageBackend->puts.clear();
    }
    {
        ChatRoomView room("news", "Ankündigungen", false, demo.context());
        room.setPresentsSheets(false);
        ok &= save(room, dir, "chat-room-locked-channel" + suffix, window);
    }
    {
        ChatRoomView room("worship", "Lobpreisteam", false, demo.context());
        room.setPresentsSheets(false);
        ok &= save(room, dir, "chat-room-selection" + suffix, window, [&] {
            // Works on a copy of the list, which stays the same while the selection changes the
            // state. Index 3 is used below, hence the check for more than three messages; with
            // fewer, the picture simply shows no selection. The first call starts the selection
            // mode, the second adds another message to it.
            const QList<Message> messages = room.state().viewModel().messages();
            if (messages.size() > 3) {
                room.state().selectMessage(messages[2]);
                room.state().toggleMessageSelection(messages[3]);
            }
        });
    }
    {
        ChatRoomView room("direct", "Jonas Keller", true, demo.context());
        room.setPresentsSheets(false);
        ok &= save(room, dir, "chat-room-direct" + suffix, window);
    }
    {
        // The callback ignores the finished poll, since nothing is sent here. The texts are
        // written directly into the state, past the input fields, so rebuildOptions() has to run
        // before the picture to show them and the added row.
        CreatePollView poll([](const Poll&) {});
        poll.state().question = "Welches Lied singen wir zum Abschluss?";
        poll.state().options[0].text = "Großer Gott, wir loben dich";
        poll.state().options[1].text = "Der Mond ist aufgegangen";
        poll.state().addOption();
        poll.rebuildOptions();
        ok &= save(poll, dir, "chat-poll-composer" + suffix, QSize(640, 680));
    }
    return ok;
}

} // namespace

// Puts the storage address, the link preview and the hidden messages in place before any room
// opens, since rooms use all three. The result is true only if each picture in both appearances
// was written.
bool renderChatRoomScreens(const QDir& dir)
{
    setChatStorageAddress(QUrl(QStringLiteral("https://files.invalid/")));
    // The gallery fetches nothing: the room's link preview is a fixture.
    LinkMetadata probe;
    probe.url = QUrl(QStringLiteral("https://gemeinde.invalid/probe"));
    probe.title = QStringLiteral("Probenplan des Lobpreisteams");
    probe.siteName = QStringLiteral("Gemeinde");
    LinkPreviewStore::shared().insert(probe.url, probe);
    // Saves an empty set for anna in this group. Messages hidden in an earlier run would otherwise
    // be missing from the pictures and shift the indexes used for the selection.
    HiddenChatMessagesStore::save({}, QStringLiteral("anna"), QStringLiteral("worship"));
    // Filled once, ahead of the loop, so the light and dark pictures show the same messages with
    // the same times.
    Demo demo;
    fill(demo);
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // Has to happen before the rooms are built, and the event round after it lets the change
        // spread. The suffix then keeps the two sets apart, as in chat-room-group-dark.png.
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        ok &= renderAppearance(demo, dir, QLatin1Char('-') + appearance);
    }
    return ok;
}
