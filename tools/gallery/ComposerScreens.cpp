// The post composer for the gallery: empty, filled (subject, text, channel
// chip, photos and a video, a document, a poll), with the banner of a lapsed
// posting right and while uploading; the poll editor; the poll card without
// votes, with votes and a choice, and ended; the channel sheet compact, at
// full height with a search, and without channels; light and dark. All data
// comes from an in-process database and a storage that never finishes.
#include "cache/GroupChannelCacheStore.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "models/FeedPollDTO.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "platform/os/MediaPicker.h"
#include "services/DatabaseService.h"
#include "services/StorageService.h"
#include "views/feed/SelectedFileItemViews.h"
#include "views/feed/ChannelPickerSheet.h"
#include "views/feed/CreateFeedPollView.h"
#include "views/feed/CreatePostView.h"
#include "views/feed/FeedPollView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {

// Keeps events running for at least ms milliseconds, because database answers and view updates
// arrive through the event loop and a plain sleep would hold them up.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Takes the size from the caller instead of measuring the content, so a sheet is pictured at the
// size it is meant to have. Qt raises a size below the widget's minimum. The widget is only hidden
// afterwards, so it can be changed and saved again.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle(500);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// Uploads that report progress and never end.
class HangingStorage : public StorageBackend {
public:
    // Reports 45 of 100 at once and drops the completion. The upload therefore neither succeeds
    // nor fails, and the composer stays in its uploading state for as long as the picture needs.
    void putData(const QString&, const QByteArray&, const Metadata&, Progress progress, PutCompletion) override
    {
        progress(45, 100);
    }
    void downloadUrl(const QString&, UrlCompletion) override { }
};

// Encodes a small drawing as a real JPEG in memory, so the photo tiles have bytes to decode just
// as they would for a picked photo.
QByteArray jpeg(QColor from, QColor to)
{
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 320, 240);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(255, 255, 255, 110));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(220, 70), 34, 34);
    // The painter has to let go of the image before it is encoded, since drawing may still be
    // pending while it is active.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The channels share the church id c1, are public and have johanna as member and creator. The
// picker is later opened for c1 to find them and for another church to find none.
docdb::Map channelDoc(const QString& name, const QString& description)
{
    return {{"churchId", "c1"}, {"name", name}, {"description", description}, {"isPublic", true},
            {"memberIds", QStringList{"johanna"}}, {"createdBy", "johanna"},
            {"createdAt", docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 1, 1), QTime(10, 0)))}};
}

// A complete back end inside the process. The order of the members matters: they are destroyed in
// reverse, so the service goes before the database it points to, and storage can be initialised
// from backend because that is declared first.
struct GalleryDatabase {
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::unique_ptr<docdb::Database> db;
    std::unique_ptr<DatabaseService> service;
    std::shared_ptr<HangingStorage> backend = std::make_shared<HangingStorage>();
    StorageService storage{backend};

    GalleryDatabase()
    {
        std::vector<docdb::Mutation> writes;
        // Only collects the writes. Nothing reaches the engine until they are applied together
        // below.
        const auto set = [&writes](const QString& path, docdb::Map fields) {
            docdb::Mutation m;
            m.kind = docdb::Mutation::Kind::Set;
            m.path = path;
            m.fields = std::move(fields);
            writes.push_back(m);
        };
        set("churches/c1", {{"name", "Gemeinde am See"}});
        set("profiles/johanna", {{"fullName", "Johanna Weber"}, {"role", "founder"}});
        set("profiles/miriam", {{"fullName", "Miriam Schulz"}, {"role", "member"},
                                {"customPermissions", docdb::Map{{"canPostNews", false}}}});
        set("channels/k1", channelDoc("Ankündigungen", "Neuigkeiten aus der Gemeindeleitung"));
        set("channels/k2", channelDoc("Jugendkreis", "Freitagabend für alle von 13 bis 19 Jahren"));
        set("channels/k3", channelDoc("Gebetskreis", "Anliegen und Gebetszeiten der Gemeinde, jede Woche neu und "
                                                     "für alle offen, die mitbeten möchten"));
        set("channels/k4", channelDoc("Chor", ""));
        // The data is in the engine before a client is connected to it, so the first read already
        // finds it.
        engine->applyCommitAndWait(writes);
        db = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                               docdb::Database::Options{});
        db->setAuthUid(QStringLiteral("johanna"));
        service = std::make_unique<DatabaseService>(db.get());
    }

    // Hands out plain pointers to the service and the storage of this object, so it must outlive
    // the view that gets the context. The callers declare it before the view for that reason. The
    // uid is captured by value and outlasts the argument.
    CreatePostContext context(const QString& uid)
    {
        CreatePostContext c;
        c.service = service.get();
        c.storage = &storage;
        c.account = [uid] { return ComposerAccount{uid, QStringLiteral("Johanna Weber"), QStringLiteral("c1")}; };
        return c;
    }
};

// With votes, option A has three voters including "me", B has one and C none, so bars of different
// length and the viewer's own choice can be seen. Without votes the three lists are empty.
// Multiple answers are allowed in the voted poll only.
FeedPollDTO samplePoll(bool votes, bool ended)
{
    FeedPollDTO poll;
    poll.question = QStringLiteral("Wann feiern wir das Sommerfest?");
    poll.options = {{"A", "Samstag, 12. Juli", votes ? QStringList{"u1", "u2", "me"} : QStringList{}},
                    {"B", "Sonntag nach dem Gottesdienst", votes ? QStringList{"u3"} : QStringList{}},
                    {"C", "Lieber im August", {}}};
    poll.allowMultipleAnswers = votes;
    const QDateTime now = QDateTime::currentDateTime();
    // An ended poll closed an hour ago. An open one ends tomorrow at 18:00, which lies in the
    // future whatever the time of the run, whereas a fixed date would one day turn it into an
    // ended poll.
    poll.endsAt = ended ? now.addSecs(-3600) : QDateTime(now.date().addDays(1), QTime(18, 0));
    return poll;
}

// Brings a composer to the state of a finished draft. It goes through the view's state where it
// can, because the chip, the poll and the document have no field to type into.
void fill(CreatePostView& view)
{
    CreatePostState& s = view.state();
    // The subject is set in the field and in the state, so what is displayed and what would be
    // posted agree.
    view.subjectField()->setText(QStringLiteral("Sommerfest 2026"));
    s.setPostSubject(QStringLiteral("Sommerfest 2026"));
    s.setPostText(QStringLiteral("Liebe Gemeinde, am Samstag feiern wir zusammen. Bringt gern Salate mit!"));
    // Built by hand with the id and name of the seeded channel k2, so the chip needs no lookup.
    Channel channel;
    channel.id = QStringLiteral("k2");
    channel.name = QStringLiteral("Jugendkreis");
    s.setSelectedChannel(channel);
    s.setCreatedFeedPoll(samplePoll(false, false));
    // The 1200 filler bytes are not a real PDF. The name, type and size text shown are passed in
    // alongside them.
    s.attachDocument({QByteArray(1200, 'x'), QStringLiteral("Einladung Sommerfest.pdf"),
                      QStringLiteral("application/pdf"), QStringLiteral("1 KB")});
}

bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    const QSize sheet(640, 900);
    {
        // Each composer gets a database of its own, so nothing one page does shows up in another.
        // It is declared before the view and therefore destroyed after it.
        GalleryDatabase data;
        CreatePostView empty(QStringLiteral("c1"), QStringLiteral("johanna"), data.context("johanna"));
        ok &= save(empty, dir, QStringLiteral("composer-empty") + suffix, sheet);
    }
    {
        GalleryDatabase data;
        CreatePostView filled(QStringLiteral("c1"), QStringLiteral("johanna"), data.context("johanna"));
        fill(filled);
        // Tiles as the picker leaves them: two photos and a video without frame.
        const QList<SelectedFileItem> media{
            {jpeg(QColor("#F28C38"), QColor("#8E3B46")), "image_A1B2C3.jpg", "image/jpeg", ""},
            {jpeg(QColor("#3A7CA5"), QColor("#81C3D7")), "image_D4E5F6.jpg", "image/jpeg", ""},
            {QByteArray(4000, '\0'), "video.mp4", "video/mp4", "4 KB"},
        };
        // Stands in for the system's picker. It ignores the requested id, hands out its items in
        // turn and completes before returning. A fourth request would start again at item 0, as 3
        // % 3 = 0. The list must not be empty, since the index is taken modulo its size.
        struct Loader : MediaPicker {
            QList<SelectedFileItem> items;
            int next = 0;
            void load(const QString&, QObject*, LoadCompletion completion) override
            {
                const SelectedFileItem& item = items[next++ % items.size()];
                completion(PickedMediaData{item.isVideo(), item.data});
            }
        } loader;
        loader.items = media;
        CreatePostContext context = data.context("johanna");
        // The context keeps a pointer to the loader, which is declared before the view and so
        // outlives it.
        context.mediaPicker = &loader;
        CreatePostView withMedia(QStringLiteral("c1"), QStringLiteral("johanna"), context);
        fill(withMedia);
        // Three ids for three items. Their text does not matter to the loader, only how many are
        // asked for and in which order. The items have to be set before this.
        withMedia.state().setPickerSelection({"a", "b", "c"});
        ok &= save(withMedia, dir, QStringLiteral("composer-filled") + suffix, QSize(640, 1280));
        // Starts the upload that HangingStorage leaves at 45 of 100. The same view is then saved a
        // second time, in a taller window.
        withMedia.state().share();
        settle(300);
        ok &= save(withMedia, dir, QStringLiteral("composer-uploading") + suffix, QSize(640, 1400));
    }
    {
        GalleryDatabase data;
        CreatePostView banned(QStringLiteral("c1"), QStringLiteral("miriam"), data.context("miriam"));
        banned.state().setPostText(QStringLiteral("Hallo zusammen"));
        ok &= save(banned, dir, QStringLiteral("composer-no-right") + suffix, sheet);
    }
    {
        CreateFeedPollView editor([](const FeedPollDTO&) {});
        editor.state().question = QStringLiteral("Wann feiern wir das Sommerfest?");
        // The last option is empty, so the editor also shows a row that is still waiting for its
        // text.
        editor.state().options = {QStringLiteral("Samstag"), QStringLiteral("Sonntag"), QString()};
        editor.state().hasEndDate = true;
        // The options were assigned straight to the state, so the rows have to be rebuilt to match
        // them before the page is shown.
        editor.rebuildOptions();
        ok &= save(editor, dir, QStringLiteral("composer-poll-editor") + suffix, QSize(640, 680));
    }
    {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(16);
        // The first card has no viewer and no votes. The other two are seen by "me", who is among
        // the voters of option A, once while the poll runs and once after its end.
        column->addWidget(new FeedPollView(FeedPollViewModel::from(samplePoll(false, false), QString()),
                                           [](const QString&) {}, &page));
        column->addWidget(new FeedPollView(FeedPollViewModel::from(samplePoll(true, false), QStringLiteral("me")),
                                           [](const QString&) {}, &page));
        column->addWidget(new FeedPollView(FeedPollViewModel::from(samplePoll(true, true), QStringLiteral("me")),
                                           [](const QString&) {}, &page));
        column->addStretch();
        page.setAutoFillBackground(true);
        ok &= save(page, dir, QStringLiteral("composer-poll-cards") + suffix, QSize(520, 900));
    }
    {
        GalleryDatabase data;
        // Empties the cached list for this church, so channels kept from an earlier pass do not
        // stand in for those loaded here.
        GroupChannelCacheStore::shared().saveChannels({}, QStringLiteral("c1"));
        ChannelPickerSheet compact(QStringLiteral("c1"), std::nullopt, data.service.get());
        compact.load();
        settle(300);
        Channel selected;
        selected.id = QStringLiteral("k2");
        ChannelPickerSheet chosen(QStringLiteral("c1"), selected, data.service.get());
        chosen.load();
        settle(300);
        // The compact height is asked for after loading has settled, because it can depend on the
        // channels found.
        ok &= save(chosen, dir, QStringLiteral("composer-channels-compact") + suffix,
                   QSize(520, chosen.state().currentCompactHeight()));
        chosen.setExpanded(true);
        // The search text occurs in two of the four channel names, Jugendkreis and Gebetskreis, so
        // the result is visibly shorter than the full list.
        chosen.state().setSearchText(QStringLiteral("kreis"));
        ok &= save(chosen, dir, QStringLiteral("composer-channels-search") + suffix,
                   QSize(520, ChannelPickerSheet::fullHeight));
        // No seeded channel carries this church id, so the sheet has nothing to list.
        ChannelPickerSheet none(QStringLiteral("leer"), std::nullopt, data.service.get());
        none.load();
        settle(300);
        ok &= save(none, dir, QStringLiteral("composer-channels-empty") + suffix, QSize(520, 220));
    }
    return ok;
}

} // namespace

bool renderComposerScreens(const QDir& dir)
{
    // Picked videos show a made-up first frame: the pages do not depend on
    // the media framework of the machine that renders them.
    SelectedFileItemTile::setVideoFrameSource([](const QByteArray&) {
        QImage frame(320, 180, QImage::Format_RGB32);
        frame.fill(QColor(0x4a, 0x55, 0x68));
        return frame;
    });
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        // The dash is added here, so the names in renderAppearance() end without one:
        // composer-empty plus -light.
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    return ok;
}
