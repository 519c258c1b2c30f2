// The post card and the media viewers for the gallery: cards with text, a
// link, photos, a PDF, a document, open and ended polls, reactions and open
// comments; the notification preview; the PDF sheet loading, failed and as a
// book; the document sheet's states; the full-screen picture and video;
// light and dark. Media come from the caches, filled here with generated
// pictures and PDFs, so nothing goes to the network.
#include "cache/FeedMediaCacheStore.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "models/FeedPollDTO.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "viewmodels/feed/LocalPDFLoader.h"
#include "views/feed/DocumentViewer.h"
#include "views/feed/FullscreenViewers.h"
#include "views/feed/InlinePostCard.h"
#include "views/feed/MediaViewer.h"
#include "views/feed/NotificationPostPreview.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollArea>
#include <QTcpServer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {

// The .invalid top-level domain is reserved and never resolves, so an address under it can only be
// served from a cache.
const QString kMedia = QStringLiteral("https://media.brisvaner.invalid/");

// Runs the event loop for a fixed time, because layout, painting and cache loads finish through
// queued events and timers and not inside the call that starts them. processEvents() may return
// early when the queue is empty, hence the outer loop on the clock.
void settle(int ms = 250)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Shows the widget, lets it load and lay out, then grabs it into a PNG and hides it. For a widget
// with height-for-width the given height is only a starting value: the width stays and the height
// is asked from the widget. Others keep the given size. Returns false if the file couldn't be
// written.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle();
    // Asked only after the first settle, since pictures or comments that arrive in that time can
    // change the height needed. The second settle lets the new height be laid out before the grab.
    widget.resize(size.width(), widget.hasHeightForWidth() ? widget.heightForWidth(size.width()) : size.height());
    settle(150);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// Draws a stand-alone landscape whose shapes are fractions of the size, so it works for portrait
// and landscape alike. The circle takes both radii from the width and stays round: at 1200 by 800
// it sits at (840, 240) with a radius of 144.
QImage photo(int width, int height, QColor from, QColor to)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    p.fillRect(image.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 255, 255, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(width * 0.7, height * 0.3), width * 0.12, width * 0.12);
    QPolygonF hills;
    hills << QPointF(0, height) << QPointF(0, height * 0.7) << QPointF(width * 0.3, height * 0.5)
          << QPointF(width * 0.6, height * 0.75) << QPointF(width, height * 0.55) << QPointF(width, height);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawPolygon(hills);
    return image;
}

// Writes a PDF into memory, with a coloured band, a title with the page number and a wrapped
// paragraph on each page. Positions are fractions of the page because the writer's device units
// are much finer than screen pixels; font sizes are in points and need no scaling.
QByteArray pdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        // Starting the painter has already opened the first page, so a new one is needed only from
        // the second round on. With 4 pages newPage() runs three times; calling it for i = 0 would
        // leave a blank first page.
        if (i > 0)
            writer.newPage();
        const QRect page = p.viewport();
        p.fillRect(QRect(0, 0, page.width(), page.height() / 5), QColor(245, 156, 0));
        QFont title = p.font();
        title.setPointSize(28);
        title.setBold(true);
        p.setFont(title);
        p.drawText(QRect(page.width() / 12, page.height() / 4, page.width(), page.height() / 10),
                   QStringLiteral("Gemeindebrief – Seite %1").arg(i + 1));
        // The painter still holds the title font here, so bold has to be switched off explicitly
        // along with the smaller size.
        QFont body = p.font();
        body.setPointSize(12);
        body.setBold(false);
        p.setFont(body);
        p.drawText(QRect(page.width() / 12, page.height() / 3, page.width() * 5 / 6, page.height() / 2), Qt::TextWordWrap,
                   QStringLiteral("Liebe Gemeinde, herzlich willkommen zum Sommerfest am Sonntag. Nach dem Gottesdienst "
                                  "gibt es Mittagessen, Spiele für die Kinder und Zeit für Begegnung."));
    }
    // Ending the painter completes the document in the buffer. Bytes returned before that would be
    // a PDF without its closing part.
    p.end();
    return bytes;
}

// Creates the missing folders first, since QFile doesn't. section() with 0 and -2 drops the part
// after the last slash, so "/tmp/a/b.pdf" gives "/tmp/a". An existing file is overwritten, which
// lets the same path be written again in the dark pass.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The age is counted back from the current time, so that relative times on the cards come out
// alike in each run: 42 puts the post 2520 seconds in the past. Callers fill in the text, media
// and attachments they need.
FeedPost basePost(const QString& id, int minutesAgo)
{
    FeedPost post;
    post.id = id;
    post.churchId = QStringLiteral("c1");
    post.churchName = QStringLiteral("Evangelische Gemeinde am See");
    post.authorName = QStringLiteral("Johanna Weber");
    post.createdAt = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
    return post;
}

QString pollJson(bool ended)
{
    FeedPollDTO poll;
    poll.question = QStringLiteral("Was bringst du zum Sommerfest mit?");
    // The votes are spread 2, 1 and 0, so the results show a leader, a smaller share and an empty
    // option. The id "me" under the second option is the user the cards are drawn for.
    poll.options = {{QStringLiteral("A"), QStringLiteral("Salat"), {QStringLiteral("u1"), QStringLiteral("u2")}},
                    {QStringLiteral("B"), QStringLiteral("Kuchen"), {QStringLiteral("me")}},
                    {QStringLiteral("C"), QStringLiteral("Getränke"), {}}};
    poll.allowMultipleAnswers = !ended;
    // A full day to either side keeps the poll clearly open or clearly ended for the whole run.
    // The same flag also decides whether several answers are allowed, so the two poll cards differ
    // in both.
    poll.endsAt = ended ? QDateTime::currentDateTimeUtc().addDays(-1) : QDateTime::currentDateTimeUtc().addDays(1);
    return QString::fromUtf8(poll.toJson());
}

} // namespace

// Prepares the database, the caches and the list of posts once, then builds fresh widgets from
// them for light and for dark. The results are joined with &=, which doesn't short-circuit, so
// after a failed picture the remaining ones are still rendered and the function returns false at
// the end.
bool renderPostCardScreens(const QDir& dir)
{
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    docdb::Database db(std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options{});
    // The same uid goes to the database, the service and, further down, the user handed to each
    // card. The vote and the reaction stored under "me" depend on these agreeing.
    db.setAuthUid(QStringLiteral("me"));
    DatabaseService service(&db);
    service.setCurrentUserIdProvider([] { return QStringLiteral("me"); });
    // The ids match the posts: c1 is the churchId from basePost() and k1 the channel tagged on the
    // link card.
    db.document(QStringLiteral("churches/c1")).setData({{QStringLiteral("name"), QStringLiteral("Evangelische Gemeinde am See")}});
    db.document(QStringLiteral("channels/k1")).setData({{QStringLiteral("name"), QStringLiteral("Jugend")}});
    const auto created = docdb::Timestamp::fromDateTime(QDateTime::currentDateTime().addSecs(-3600));
    // The path has to carry the id of the post that is rendered with its comments open, which is
    // p9, the last card in the list.
    db.document(QStringLiteral("posts/p9/comments/k1")).setData({{"postId", "p9"}, {"authorId", "u1"}, {"authorName", "Miriam Schulz"},
                                                                {"authorAvatarUrl", ""}, {"content", "Wir freuen uns schon sehr!"},
                                                                {"createdAt", docdb::Value(created)}});
    db.document(QStringLiteral("posts/p9/comments/k2")).setData({{"postId", "p9"}, {"authorId", "u2"}, {"authorName", "Daniel Hoffmann"},
                                                                {"authorAvatarUrl", ""}, {"content", "Ich bringe Kuchen mit."},
                                                                {"createdAt", docdb::Value(created)}});

    FeedMediaCacheStore& cache = FeedMediaCacheStore::shared();
    const QStringList photos{kMedia + "sommerfest.jpg", kMedia + "chor.jpg", kMedia + "garten.jpg"};
    // The pictures are stored under the very URLs that the posts carry. Two are landscape and one
    // is portrait, so the card with three photos has to cope with mixed shapes.
    cache.saveImage(photo(1200, 800, QColor(245, 156, 0), QColor(120, 60, 160)), QUrl(photos[0]));
    cache.saveImage(photo(900, 1100, QColor(40, 140, 200), QColor(20, 60, 90)), QUrl(photos[1]));
    cache.saveImage(photo(1200, 900, QColor(60, 170, 90), QColor(230, 210, 80)), QUrl(photos[2]));
    const QString brief = kMedia + "gemeindebrief-juli.pdf";
    const QByteArray briefBytes = pdf(4);
    // The PDF goes into two caches, because LocalPDFLoader and FeedMediaCacheStore each have their
    // own folder and their own way of turning the URL into a file name. Both names are taken from
    // the classes themselves, so they follow a change there.
    writeFile(LocalPDFLoader::cacheFolder() + QLatin1Char('/') + LocalPDFLoader::cacheFileName(brief), briefBytes);
    // The store may have no folder to offer; then this second copy is left out.
    if (const auto folder = cache.directoryURL())
        writeFile(*folder + QLatin1Char('/') + FeedMediaCacheStore::cacheKey(QUrl(brief)) + QStringLiteral(".pdf"), briefBytes);

    // The first part of each pair is the base of the picture's file name. The loop below also
    // compares it to find the card whose comments are opened, so renaming that entry means
    // changing both places.
    QList<std::pair<QString, FeedPost>> cards;
    {
        FeedPost p = basePost("p1", 0);
        p.content = QStringLiteral("Danke an alle, die heute beim Gottesdienst mitgeholfen haben! Ihr seid großartig.");
        cards.append({"postcard-text", p});
    }
    {
        FeedPost p = basePost("p2", 42);
        p.subject = QStringLiteral("Anmeldung Freizeit");
        p.content = QStringLiteral("Die Anmeldung zur Sommerfreizeit ist offen: https://www.example.org/freizeit");
        p.taggedChannelId = QStringLiteral("k1");
        p.taggedChannelName = QStringLiteral("Jugend");
        cards.append({"postcard-link", p});
    }
    {
        FeedPost p = basePost("p3", 180);
        p.content = QStringLiteral("Eindrücke vom Sommerfest.");
        p.mediaUrls = {photos[0]};
        cards.append({"postcard-photo", p});
        // The pair above holds its own copy of the post, so changing p here doesn't touch the card
        // with a single photo.
        p.id = QStringLiteral("p4");
        p.mediaUrls = photos;
        cards.append({"postcard-photos", p});
    }
    {
        FeedPost p = basePost("p5", 600);
        p.subject = QStringLiteral("Gemeindebrief Juli");
        p.content = QStringLiteral("Der neue Gemeindebrief ist da.");
        // Attachment values are strings throughout, even the page count, which matches the 4 pages
        // generated above.
        p.attachments = QList<QMap<QString, QString>>{
            {{"type", "pdf"}, {"url", brief}, {"name", "Gemeindebrief-Juli.pdf"}, {"pages", "4"}, {"size", "1,2 MB"}}};
        cards.append({"postcard-pdf", p});
    }
    {
        FeedPost p = basePost("p6", 1500);
        p.content = QStringLiteral("Hier der Dienstplan für die nächsten Wochen.");
        p.attachments = QList<QMap<QString, QString>>{{{"type", "file"}, {"url", kMedia + "dienstplan.xlsx"}, {"name", "Dienstplan.xlsx"}}};
        cards.append({"postcard-document", p});
    }
    for (bool ended : {false, true}) {
        FeedPost p = basePost(ended ? "p8" : "p7", 30);
        p.content = ended ? QStringLiteral("Die Umfrage ist beendet – danke fürs Mitmachen!") : QStringLiteral("Kurze Umfrage für die Planung:");
        p.attachments = QList<QMap<QString, QString>>{{{"type", "poll"}, {"json", pollJson(ended)}}};
        cards.append({ended ? "postcard-poll-ended" : "postcard-poll-open", p});
    }
    {
        FeedPost p = basePost("p9", 5);
        p.content = QStringLiteral("Am Sonntag feiern wir Erntedank. Bringt gerne Gaben für den Altar mit!");
        // Reactions are keyed by uid, so a user can have only one. The four entries hold three
        // different emojis, with one of them counted twice.
        p.reactions = QMap<QString, QString>{{"u1", "🙏"}, {"u2", "🙏"}, {"u3", "❤️"}, {"me", "🎉"}};
        cards.append({"postcard-reactions-comments", p});
    }

    // A server that takes connections and never answers keeps the sheets
    // in their loading states.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    // The port is read after listen(), because the system picks a free one. The server object
    // lives until the function returns, so its connections stay open through both passes.
    const QString held = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());

    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        // Lets queued reactions to the changed setting run before the first widget of this pass is
        // built.
        QApplication::processEvents();
        const QString suffix = QStringLiteral("-") + appearance;
        for (const auto& [name, post] : cards) {
            QWidget page;
            page.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&page);
            layout->setContentsMargins(0, 16, 0, 16);
            // The card becomes a child of the page through the layout and is deleted with it at
            // the end of each round. It works with the service through a pointer, so the service
            // has to outlive the page.
            auto* card = new InlinePostCard(post, &service, [] { return PostCardUser{QStringLiteral("me"), QStringLiteral("Ich"), std::nullopt}; });
            layout->addWidget(card);
            // Opened before the first save, so that the comments and the emoji picker count
            // towards the measured height.
            if (name == QLatin1String("postcard-reactions-comments")) {
                card->state().toggleComments();
                card->state().toggleEmojiPicker();
            }
            ok &= save(page, dir, name + suffix, QSize(620, 400));
            // The height is now taken from the card itself, plus 32 for the 16-pixel margins above
            // and below: a card 300 high gives a page of 332. The grab that follows replaces the
            // file written by save(); a hidden widget can still be grabbed.
            page.resize(620, card->heightForWidth(620) + 32);
            settle(150);
            page.grab().save(dir.filePath(name + suffix + QStringLiteral(".png")));
        }

        FeedPost preview = basePost("p3", 90);
        preview.subject = QStringLiteral("Sommerfest");
        preview.content = QStringLiteral("Eindrücke vom Sommerfest am Sonntag – danke an alle Helfer!");
        preview.mediaUrls = photos;
        preview.attachments = QList<QMap<QString, QString>>{{{"type", "poll"}, {"json", pollJson(false)}}};
        preview.taggedChannelName = QStringLiteral("Jugend");
        NotificationPostPreview previewView(preview, &db);
        ok &= save(previewView, dir, QStringLiteral("notification-preview") + suffix, QSize(460, 360));

        MediaViewer loading(held + QStringLiteral("brief.pdf"), QStringLiteral("brief.pdf"));
        ok &= save(loading, dir, QStringLiteral("mediaviewer-loading") + suffix, QSize(640, 720));
        // No server can deliver this address, as its host lies under .invalid. The held server
        // would be of no use here, since it keeps a sheet loading.
        MediaViewer failed(QStringLiteral("ftp://media.brisvaner.invalid/brief.pdf"), QStringLiteral("brief.pdf"));
        ok &= save(failed, dir, QStringLiteral("mediaviewer-failed") + suffix, QSize(640, 720));
        // Both sheets open the same cached PDF at the same size; only the last argument differs,
        // which selects the book or the plain form.
        MediaViewer book(brief, QStringLiteral("Gemeindebrief-Juli.pdf"), true);
        ok &= save(book, dir, QStringLiteral("mediaviewer-book") + suffix, QSize(640, 820));
        MediaViewer plain(brief, QStringLiteral("Gemeindebrief-Juli.pdf"), false);
        ok &= save(plain, dir, QStringLiteral("mediaviewer-pdf") + suffix, QSize(640, 820));

        DocumentViewer docLoading(held + QStringLiteral("plan.pdf"), QStringLiteral("Plan.pdf"));
        ok &= save(docLoading, dir, QStringLiteral("documentviewer-loading") + suffix, QSize(640, 560));
        DocumentViewer docFailed(QStringLiteral("kein link"), QStringLiteral("Plan.pdf"));
        ok &= save(docFailed, dir, QStringLiteral("documentviewer-failed") + suffix, QSize(640, 560));
        const QString other = kMedia + "dienstplan.xlsx";
        // The expected place is a folder named by the SHA-256 of the URL in hex, with the file
        // under its display name inside. URL and name must therefore equal those given to the
        // viewer, and the file has to exist before the viewer is built.
        writeFile(DocumentViewerState::cacheFolder() + QLatin1Char('/')
                      + QString::fromLatin1(QCryptographicHash::hash(other.toUtf8(), QCryptographicHash::Sha256).toHex())
                      + QStringLiteral("/Dienstplan.xlsx"),
                  "PK");
        DocumentViewer docOther(other, QStringLiteral("Dienstplan.xlsx"));
        ok &= save(docOther, dir, QStringLiteral("documentviewer-other") + suffix, QSize(640, 560));
        // This is a third copy of the PDF, as the document sheet looks in a cache folder of its
        // own.
        writeFile(DocumentViewerState::cacheFolder() + QLatin1Char('/')
                      + QString::fromLatin1(QCryptographicHash::hash(brief.toUtf8(), QCryptographicHash::Sha256).toHex())
                      + QStringLiteral("/Gemeindebrief-Juli.pdf"),
                  briefBytes);
        DocumentViewer docPdf(brief, QStringLiteral("Gemeindebrief-Juli.pdf"));
        ok &= save(docPdf, dir, QStringLiteral("documentviewer-ready") + suffix, QSize(640, 720));

        // Braces are needed: with parentheses the line would be read as the declaration of a
        // function that takes a parameter called photos.
        FullscreenImageView image{QUrl(photos[0])};
        ok &= save(image, dir, QStringLiteral("fullscreen-image") + suffix, QSize(800, 560));
        FullscreenVideoView videoLoading{QUrl(held + QStringLiteral("clip.mp4"))};
        ok &= save(videoLoading, dir, QStringLiteral("fullscreen-video-loading") + suffix, QSize(800, 480));
        FullscreenVideoView videoFailed{QUrl(QStringLiteral("ftp://media.brisvaner.invalid/clip.mp4"))};
        videoFailed.toggleControls();
        ok &= save(videoFailed, dir, QStringLiteral("fullscreen-video-failed") + suffix, QSize(800, 480));
    }
    // The settings object is shared by the process, so screens rendered after this function start
    // in light and not in the dark of the last pass.
    Settings::shared().setValue(AppStyle::appearanceKey, QStringLiteral("light"));
    QApplication::processEvents();
    return ok;
}
