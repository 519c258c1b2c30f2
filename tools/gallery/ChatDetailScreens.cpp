// The conversation details for the gallery: the shared file area (top level,
// a folder with the paste bar, empty for a reader, no access), the move
// sheet, the details screen of a group as admin and as member, of a channel
// chat and of a direct chat, and the member picker, in light and dark, on an
// in-process database filled like the demo's "Lobpreisteam".
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "services/FileClipboardManager.h"
#include "viewmodels/chat/MessageBubbleRules.h"
#include "viewmodels/components/RemoteImageSource.h"
#include "views/chat/ChatDetailInfoView.h"
#include "views/chat/ChatFilesView.h"
#include "views/groups/AddMembersView.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <tuple>

namespace {

// Media of the gallery's messages live at this storage address; their
// pictures are put into the app's image cache, as after a first download.
const QString kStorage = QStringLiteral("https://files.gallery.invalid/");

// The %2F parts are encoded slashes, so everything after "o/" stays one path segment. The name is
// appended unchanged, so a name with a space has to arrive encoded already, as
// "Liedplan%20Advent.pdf" does. primePictures() and roomMessages() both build their addresses
// here; if they differed, the cached pictures would no longer match the messages.
QString stored(const QString& name)
{
    return kStorage + QStringLiteral("o/chat_media%2Fg1%2F") + name;
}

// A small picture that reads as a photo: sky, hills, a sun and figures.
QImage scene(int seed)
{
    // Each row holds the upper and the lower colour of one sky. The row is picked by seed % 4, so
    // a seed must not be negative, and seeds 0 and 4 share a sky.
    static const QColor skies[][2] = {{QColor(0x7F, 0xB8, 0xE8), QColor(0xF6, 0xD8, 0xA8)},
                                      {QColor(0x2B, 0x4C, 0x7E), QColor(0xE8, 0x8D, 0x3E)},
                                      {QColor(0x9A, 0xD1, 0xC9), QColor(0xFD, 0xF1, 0xD6)},
                                      {QColor(0x4A, 0x3F, 0x6B), QColor(0xD9, 0x7B, 0x66)}};
    const auto& sky = skies[seed % 4];
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 480);
    gradient.setColorAt(0, sky[0]);
    gradient.setColorAt(1, sky[1]);
    p.fillRect(image.rect(), gradient);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 200, 220));
    // Multiplication and remainder run from left to right before the sum: seed 6 gives 420 % 400 =
    // 20 and puts the sun at x = 140. The centre stays between 120 and 519, so the whole disc of
    // radius 46 fits the width of 640.
    p.drawEllipse(QPointF(120 + seed * 70 % 400, 120), 46, 46);
    // The far hill is drawn first and the near, darker one over it. At the left edge they start at
    // y = 330 and y = 380, so a strip of the far hill stays visible there.
    for (int layer = 0; layer < 2; ++layer) {
        QPainterPath hill(QPointF(0, 480));
        hill.lineTo(0, 330 + layer * 50);
        // The first control point moves with the seed, by 0 to 89 pixels. For seed 2 and layer 1
        // it is (74 + 60) % 90 = 44, which puts the point at y = 294.
        hill.cubicTo(QPointF(200, 250 + (seed * 37 + layer * 60) % 90), QPointF(420, 420 - layer * 40),
                     QPointF(640, 300 + layer * 60));
        // Ends in the lower right corner; filling closes the shape along the bottom edge back to
        // its start.
        hill.lineTo(640, 480);
        p.fillPath(hill, layer == 0 ? QColor(0x4E, 0x7D, 0x4A) : QColor(0x35, 0x5E, 0x3B));
    }
    p.setBrush(QColor(40, 40, 50, 200));
    // Draws one to four figures, 70 pixels apart from x = 200. Seed 5 gives 1 + 1 = 2 of them, at
    // 200 and 270.
    for (int i = 0; i < 1 + seed % 4; ++i) {
        const qreal x = 200 + i * 70;
        p.drawEllipse(QPointF(x, 350), 14, 14);
        p.drawRoundedRect(QRectF(x - 16, 366, 32, 60), 12, 12);
    }
    return image;
}

// The order counts twice: the position is the seed of the picture in primePictures(), and
// roomMessages() picks names by index up to 6. Removing an entry would put that last index out of
// range.
QStringList photoNames()
{
    return {"probe1.jpg", "probe2.jpg", "probe3.jpg", "gemeindefest.jpg", "chor.jpg", "ausflug.jpg", "kaffee.jpg"};
}

// Saves each picture under the same address the messages and the group document carry. The seeds
// run from 0 to 6 in the order of photoNames(); gruppenbild.jpg takes seed 5 again and so shows
// the same drawing as ausflug.jpg. The video andacht.mp4 gets no picture here.
void primePictures()
{
    int seed = 0;
    for (const QString& name : photoNames())
        RemoteImageSource::shared().saveImage(scene(seed++), QUrl(stored(name)));
    RemoteImageSource::shared().saveImage(scene(5), QUrl(stored(QStringLiteral("gruppenbild.jpg"))));
}

// Keeps the event loop running for at least this time, so that queued database answers, timers and
// layout work are handled. A plain sleep would block them all.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Shows the widget, lets it settle and only then takes the picture, so content that arrives
// through the event loop can still get in. Afterwards the widget is hidden but not destroyed,
// which lets a caller change its state and save the same view again under another name.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle(700);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// The members depend on each other in this order: the service works on a plain pointer to db, and
// db reaches the engine through its transport. Reverse destruction therefore removes the service
// first. The object must stay at one address, because the user id provider captures this.
struct DetailsDatabase {
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::unique_ptr<docdb::Database> db;
    std::unique_ptr<DatabaseService> service;
    QString uid = QStringLiteral("miriam");

    DetailsDatabase()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Days count from today and the hour is a full local hour: at(-90, 9) is nine o'clock
        // ninety days ago. Since now is read once, all documents share the same today even if
        // midnight passes meanwhile.
        const auto at = [&now](int days, int hour) {
            return docdb::Timestamp::fromDateTime(QDateTime(now.date().addDays(days), QTime(hour, 0)));
        };
        std::vector<docdb::Mutation> writes;
        // Only collects the document; nothing reaches the engine before the single commit further
        // down.
        const auto set = [&writes](const QString& path, docdb::Map fields) {
            docdb::Mutation m;
            m.kind = docdb::Mutation::Kind::Set;
            m.path = path;
            m.fields = std::move(fields);
            writes.push_back(m);
        };
        set("groups/g1", {{"churchId", "c1"}, {"name", "Lobpreisteam"},
                          {"memberIds", QStringList{"miriam", "johanna", "daniel", "ruth"}},
                          {"adminIds", QStringList{"miriam", "johanna"}}, {"isDirect", false},
                          {"description", "Proben und Liedauswahl"}, {"lastMessageAt", at(0, 9)},
                          {"groupImageUrl", stored(QStringLiteral("gruppenbild.jpg"))}});
        set("groups/kg", {{"churchId", "c1"}, {"name", "Ankündigungen"},
                          {"memberIds", QStringList{"johanna", "thomas", "miriam", "daniel"}},
                          {"adminIds", QStringList{"johanna", "thomas"}}, {"isDirect", false}, {"isChannel", true},
                          {"channelId", "k1"}, {"isReadOnlyForMembers", true},
                          {"description", "Neuigkeiten aus der Gemeinde"}, {"lastMessageAt", at(0, 8)}});
        set("channels/k1", {{"churchId", "c1"}, {"name", "Ankündigungen"}, {"description", ""}, {"isPublic", true},
                            {"memberIds", QStringList{"johanna", "thomas", "miriam", "daniel"}},
                            {"createdBy", "johanna"}, {"createdAt", at(-90, 9)}, {"writerIds", QStringList{"thomas"}}});
        set("groups/d1", {{"churchId", "c1"}, {"name", "Johanna Weber"}, {"memberIds", QStringList{"johanna", "miriam"}},
                          {"isDirect", true}, {"lastMessageAt", at(-1, 20)}});
        for (const auto& [id, name] : {std::tuple{"miriam", "Miriam Schulz"}, std::tuple{"daniel", "Daniel Hoffmann"},
                                       std::tuple{"johanna", "Johanna Weber"}, std::tuple{"thomas", "Thomas Keller"},
                                       std::tuple{"ruth", "Ruth Becker"}})
            set(QStringLiteral("profiles/") + id, {{"username", QString::fromUtf8(id)}, {"fullName", QString::fromUtf8(name)},
                                                   {"role", "member"}, {"churchId", "c1"}, {"createdAt", at(-90, 9)}});
        // An entry at the top level gets no parentId field at all, while a nested one names the id
        // of its folder. The size argument matters for files only: folders pass 0, and it is not
        // written.
        const auto file = [&](const QString& id, const QString& name, const QString& type, const QString& parent,
                              qint64 size) {
            docdb::Map f{{"name", name}, {"type", type}, {"uploadedBy", "miriam"}, {"uploadedAt", at(-3, 10)}};
            if (!parent.isEmpty())
                f["parentId"] = parent;
            if (type == "file") {
                f["downloadUrl"] = QStringLiteral("https://files.example.org/") + name;
                // qint64 and int64_t can be different types of the same width, depending on the
                // platform; the cast settles which one the map value is built from.
                f["size"] = int64_t(size);
            }
            set(QStringLiteral("groups/g1/sharedFiles/") + id, f);
        };
        file("noten", "Noten", "folder", {}, 0);
        file("proben", "Probenpläne", "folder", {}, 0);
        file("ablauf", "Ablauf Gottesdienst.pdf", "file", {}, 184320);
        file("foto", "Bandfoto.jpg", "file", {}, 2400000);
        file("liste", "Liedliste Advent.txt", "file", {}, 1200);
        file("lied", "Macht hoch die Tür.pdf", "file", "noten", 96000);
        file("zion", "Tochter Zion.pdf", "file", "noten", 88000);
        // Waits until the commit is applied, so the client created next starts on the complete
        // data.
        engine->applyCommitAndWait(writes);
        db = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                               docdb::Database::Options{});
        db->setAuthUid(uid);
        service = std::make_unique<DatabaseService>(db.get());
        // The provider reads uid anew at each call, so the service follows a later signIn()
        // without being told.
        service->setCurrentUserIdProvider([this] { return uid; });
    }
    // Changes both places that know the user: uid, which the service reads through its provider,
    // and the database's own auth id. Setting only one would leave the two acting as different
    // users. Call it before building a state that should belong to the new user.
    void signIn(const QString& id)
    {
        uid = id;
        db->setAuthUid(id);
    }
    // Turns the asynchronous read into a blocking one: the loop keeps handling events until the
    // callback has filled out, or for up to 3 seconds. Without a result the caller gets a default
    // ChatGroup, so the screens are still drawn, but without the group's data.
    ChatGroup group(const QString& id)
    {
        std::optional<ChatGroup> out;
        db->document(QStringLiteral("groups/") + id).getDocument([&](const docdb::DocumentSnapshot& s, const auto&) {
            out = ChatGroup::fromDocument(s.id(), s.data());
        });
        QElapsedTimer timer;
        timer.start();
        while (!out && timer.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return out.value_or(ChatGroup{});
    }
};

// These messages go straight to the details state and are not stored in the database. Between them
// they feed the media, link and document sections: eight media entries, seven pictures and one
// video, then two links in one text, one with a scheme and one without, and two attachments.
QList<Message> roomMessages()
{
    Message photo;
    photo.id = "m1";
    const QStringList names = photoNames();
    photo.mediaUrls = QStringList{stored(names[0]), stored(names[1]), stored(names[2])};
    Message more;
    more.id = "m4";
    more.mediaUrls = QStringList{stored(names[3]), stored(QStringLiteral("andacht.mp4")), stored(names[4]),
                                 stored(names[5]), stored(names[6])};
    Message link;
    link.id = "m2";
    link.text = QStringLiteral("Akkorde auf https://www.liederdatenbank.de/advent und gemeinde-musik.de/proben");
    Message pdf;
    pdf.id = "m3";
    pdf.attachmentUrls = QStringList{stored(QStringLiteral("Liedplan%20Advent.pdf")),
                                     stored(QStringLiteral("Dienstplan.docx"))};
    return {photo, link, pdf, more};
}

// Builds a new database for each appearance, so a change made while drawing one cannot show up in
// the other. In each block the state is declared before its view and so outlives it. A failed
// picture turns ok false, but the remaining ones are still drawn.
bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    DetailsDatabase data;
    FileClipboardManager clipboard;
    const QSize window(560, 760);
    // The context holds plain pointers; the service and the clipboard are declared earlier in this
    // function and outlive each state that uses them.
    ChatFilesContext files;
    files.db = data.service.get();
    files.clipboard = &clipboard;
    {
        ChatFilesState state("g1", data.group("g1"), std::nullopt, files);
        ChatFilesView view(state);
        ok &= save(view, dir, QStringLiteral("details-files-root") + suffix, window);
        // The items are read after the first save(), whose waiting time lets the listing arrive.
        // The photo has no parentId, so it has to be copied here, before the folder is opened.
        for (const SharedFileItem& item : state.items())
            if (item.name == QStringLiteral("Bandfoto.jpg"))
                state.copy(item);
        for (const SharedFileItem& item : state.items())
            if (item.name == QStringLiteral("Noten"))
                state.openFolder(item);
        ok &= save(view, dir, QStringLiteral("details-files-folder-paste") + suffix, window);
        // Takes just the first item; written as a loop with a break, it needs no separate check
        // for an empty list.
        for (const SharedFileItem& item : state.items()) {
            view.showMoveSheet(item);
            break;
        }
        if (QDialog* sheet = view.moveSheet())
            ok &= save(*sheet, dir, QStringLiteral("details-files-move") + suffix, QSize(420, 460));
        state.cancelMove();
        // The next block uses the same clipboard through files; a photo left in it would still be
        // on offer there.
        clipboard.clear();
    }
    {
        ChatGroup reader = data.group("g1");
        // Changes only this local copy; the group document keeps its fields. With johanna as the
        // one listed writer, daniel can be shown as a reader.
        reader.fileWriterIds = QStringList{"johanna"};
        data.signIn("daniel");
        ChatFilesState state("g1", reader, std::nullopt, files);
        ChatFilesView view(state);
        // This folder has no document. No shared file names "leer" as its parent, so opening it
        // gives an empty listing.
        SharedFileItem emptyFolder;
        emptyFolder.id = QStringLiteral("leer");
        emptyFolder.name = QStringLiteral("Leer");
        emptyFolder.type = QStringLiteral("folder");
        state.openFolder(emptyFolder);
        ok &= save(view, dir, QStringLiteral("details-files-empty-reader") + suffix, window);
        // Now the reader list leaves daniel out as well. setGroup() passes the changed copy to the
        // running state, so the same view moves from the empty folder to the screen without
        // access.
        reader.fileReaderIds = QStringList{"johanna"};
        state.setGroup(reader, std::nullopt);
        ok &= save(view, dir, QStringLiteral("details-files-noaccess") + suffix, window);
        // Back to miriam, who is in adminIds of g1; the admin screens below rely on it.
        data.signIn("miriam");
    }
    const QSize details(560, 1400);
    ChatDetailContext context;
    context.db = data.service.get();
    {
        ChatDetailInfoState state(data.group("g1"), false, roomMessages(), context);
        ChatDetailInfoView view(state);
        ok &= save(view, dir, QStringLiteral("details-group-admin") + suffix, details);
        // The tab is switched on the same state, and the next save() gives the view time to
        // follow. Tab 1 holds the links and tab 2 the documents.
        state.setSelectedTab(1);
        ok &= save(view, dir, QStringLiteral("details-group-links") + suffix, QSize(560, 900));
        state.setSelectedTab(2);
        ok &= save(view, dir, QStringLiteral("details-group-docs") + suffix, QSize(560, 1100));
    }
    {
        // daniel is in memberIds of g1 but not in adminIds, which is what separates this picture
        // from the admin one.
        data.signIn("daniel");
        ChatDetailInfoState state(data.group("g1"), false, roomMessages(), context);
        ChatDetailInfoView view(state);
        ok &= save(view, dir, QStringLiteral("details-group-member") + suffix, details);
    }
    {
        // johanna is an admin of kg and the creator of k1, but not in its writerIds. The message
        // list is empty, so there is no media to show.
        data.signIn("johanna");
        ChatDetailInfoState state(data.group("kg"), false, {}, context);
        ChatDetailInfoView view(state);
        ok &= save(view, dir, QStringLiteral("details-channel") + suffix, details);
    }
    {
        // d1 has just johanna and miriam as members and no adminIds. The true passed below marks
        // the chat as direct.
        data.signIn("miriam");
        ChatDetailInfoState state(data.group("d1"), true, roomMessages(), context);
        ChatDetailInfoView view(state);
        ok &= save(view, dir, QStringLiteral("details-direct") + suffix, QSize(560, 900));
    }
    {
        // Only the id and the church are filled in; "c1" matches the churchId of the five stored
        // profiles.
        UserProfile own;
        own.id = QStringLiteral("miriam");
        own.churchId = QStringLiteral("c1");
        AddMembersView picker("g1", *data.service, [own] { return std::optional(own); });
        picker.state().loadCommunityMembers();
        // The members arrive through the event loop, so the list is read only after this wait.
        settle(300);
        if (!picker.state().members().isEmpty())
            picker.state().toggle(picker.state().members().first());
        ok &= save(picker, dir, QStringLiteral("details-addmembers") + suffix, QSize(440, 560));
    }
    return ok;
}

} // namespace

// Returns true only if every picture in both appearances was written. The storage address belongs
// to MessageBubbleRules and not to this function, so the previous one is kept and put back at the
// end for whatever is drawn next.
bool renderChatDetailScreens(const QDir& dir)
{
    const QUrl previousStorage = MessageBubbleRules::storageBaseUrl();
    MessageBubbleRules::setStorageBaseUrl(QUrl(kStorage));
    primePictures();
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // The setting is changed and pending events are handled before any widget is built, so the
        // new views start in the right appearance. The same word ends the file name, as in
        // details-files-root-light.png.
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    MessageBubbleRules::setStorageBaseUrl(previousStorage);
    return ok;
}
