// The details and shared files of the group "Lobpreisteam": Johanna Weber as
// a second admin, a folder of sheet music with a band photo and a text file,
// the service plan as a PDF at the top level, a message with three photos
// from the last rehearsal (small JPEGs in the file storage) for the media
// tab, and a message with links for the link tab.
#include "platform/docdb/Client.h"
#include "platform/host/DemoData.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace host {

namespace {

// Encodes in memory: the buffer writes straight into `bytes`, so no temporary file is needed. The
// buffer must be open for writing before the image is saved to it.
QByteArray jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name to take it from. 82 is the quality on
    // Qt's scale from 0 to 100.
    image.save(&buffer, "JPG", 82);
    return bytes;
}

QByteArray bandPhoto()
{
    // A new QImage has undefined pixels, so the gradient fill below has to cover the whole
    // rectangle.
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 640, 420);
    gradient.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
    gradient.setColorAt(1, QColor(0xE8, 0x8D, 0x3E));
    p.fillRect(image.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // An alpha of 120 out of 255 lets the gradient show through the circles.
    p.setBrush(QColor(255, 255, 255, 120));
    // The centres lie at x = 140, 260, 380 and 500. With a radius of 38 that leaves gaps of 44
    // pixels.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(140 + i * 120, 250), 38, 38);
    // Painting is finished before the image is encoded, since the painter would otherwise stay
    // active on it until the function returns.
    p.end();
    return jpeg(image);
}

// A rehearsal snapshot: a warm room, a stage edge and a few figures.
QByteArray rehearsalPhoto(int seed)
{
    // Indexed with `seed % 3`, so the seed must not be negative. The caller passes 0 to 2 and so
    // gets each wall colour once.
    static const QColor walls[] = {QColor(0x8C, 0x5A, 0x3C), QColor(0x3E, 0x5C, 0x76), QColor(0x6B, 0x4E, 0x71)};
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The light moves to the right with the seed: its centre is at x = 200, 400 and 600 for seeds
    // 0, 1 and 2.
    QRadialGradient light(QPointF(200 + seed * 200, 80), 700);
    light.setColorAt(0, QColor(0xFF, 0xE8, 0xB8));
    light.setColorAt(1, walls[seed % 3]);
    p.fillRect(image.rect(), light);
    p.fillRect(QRect(0, 430, 800, 170), QColor(0x4A, 0x33, 0x22));
    p.setPen(Qt::NoPen);
    // Draws `3 + seed` figures and spreads them from x = 150 to x = 650. The divisor is one less
    // than the number of figures, so the last one always ends at 650: seed 0 gives 150, 400 and
    // 650, and seed 2 gives five figures 125 pixels apart.
    for (int i = 0; i < 3 + seed; ++i) {
        const qreal x = 150 + i * (500.0 / (2 + seed));
        p.setBrush(QColor(30, 30, 40, 220));
        p.drawEllipse(QPointF(x, 300), 26, 26);
        QPainterPath body;
        // The body is 68 pixels wide, centred under the head, and reaches down to y = 450. That is
        // 20 pixels into the floor, so the figure stands on it.
        body.addRoundedRect(QRectF(x - 34, 330, 68, 120), 26, 26);
        // `i * 30 % 120` is worked out before 40 is added, so red runs through 40, 70, 100 and 130
        // and is back at 40 for the fifth figure.
        p.fillPath(body, QColor(40 + i * 30 % 120, 50, 70, 230));
    }
    p.setBrush(QColor(0xC9, 0xA2, 0x5E));
    // Drawn last, so it lies in front of the figures. Its left edge is at x = 560, 440 or 320,
    // depending on the seed.
    p.drawRoundedRect(QRectF(560 - seed * 120, 380, 150, 24), 6, 6); // a keyboard
    p.end();
    return jpeg(image);
}

// A one-page PDF written by hand as text. The page measures 595 by 842 points, which is A4, and
// the heading starts 72 points from the left edge and 760 from the bottom. Helvetica is one of the
// standard PDF fonts, so none has to be embedded.
QByteArray servicePlan()
{
    return QByteArrayLiteral("%PDF-1.4\n"
                             "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R"
                             "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
                             "4 0 obj<</Length 60>>stream\n"
                             "BT /F1 24 Tf 72 760 Td (Ablauf Gottesdienst) Tj ET\n"
                             "endstream endobj\n"
                             "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
                             "trailer<</Root 1 0 R>>\n%%EOF\n");
}

} // namespace

// Stores the three shared files first and queues their documents only when all of them have a URL.
// The rehearsal photos are stored later, so an error there returns after those documents have been
// queued; the returned text is what stops the load.
std::optional<QString> addChatDetailsDemo(DemoContext& ctx)
{
    using docdb::Map;
    const QString group = ctx.worshipGroupId;
    const QString files = QStringLiteral("groups/") + group + QStringLiteral("/sharedFiles/");
    // A merge, because the group document already exists and only its `adminIds` should change.
    ctx.merge(QStringLiteral("groups/") + group,
              {{QStringLiteral("adminIds"), QStringList{ctx.miriam->uid, ctx.founder->uid}}});

    QString error;
    // The contents are kept in variables because their sizes are written into the documents
    // further down.
    const QByteArray photo = bandPhoto();
    const QByteArray plan = servicePlan();
    // Converted to UTF-8 before storing, so `songs.size()` counts bytes and not characters: the
    // "ü" in "Tür" counts as two.
    const QByteArray songs = QStringLiteral("Liedliste Advent\n1. Macht hoch die Tür\n2. Tochter Zion\n3. O du fröhliche\n")
                                 .toUtf8();
    const auto photoUrl = ctx.storeFile(QStringLiteral("shared_files/%1/DEMO-BANDFOTO_Bandfoto.jpg").arg(group), photo,
                                        QStringLiteral("image/jpeg"), &error);
    const auto planUrl = ctx.storeFile(QStringLiteral("shared_files/%1/DEMO-ABLAUF_Ablauf Gottesdienst.pdf").arg(group),
                                       plan, QStringLiteral("application/pdf"), &error);
    const auto songsUrl = ctx.storeFile(QStringLiteral("shared_files/%1/DEMO-LIEDER_Liedliste Advent.txt").arg(group),
                                        songs, QStringLiteral("text/plain"), &error);
    // The three calls share one error text and are checked together, so a failure of the first
    // does not keep the others from being tried.
    if (!photoUrl || !planUrl || !songsUrl)
        return QStringLiteral("Gemeinsame Dateien konnten nicht gespeichert werden: ") + error;

    // Kept in a variable because the files inside the folder name it as their `parentId`.
    const QString folder = docdb::Database::generateId();
    // A folder is an entry in the same collection as the files, told apart by `type`. It has no
    // URL, MIME type or size.
    ctx.set(files + folder, Map{{QStringLiteral("name"), QStringLiteral("Noten")},
                                {QStringLiteral("type"), QStringLiteral("folder")},
                                {QStringLiteral("uploadedBy"), ctx.miriam->uid},
                                {QStringLiteral("uploadedAt"), ctx.at(-6, 19)}});
    // Without a `parentId` the entry belongs to the top level. The URL is written fully encoded
    // because the stored file name contains a space.
    ctx.set(files + docdb::Database::generateId(),
            Map{{QStringLiteral("name"), QStringLiteral("Ablauf Gottesdienst.pdf")},
                {QStringLiteral("type"), QStringLiteral("file")},
                {QStringLiteral("downloadUrl"), planUrl->toString(QUrl::FullyEncoded)},
                {QStringLiteral("mimeType"), QStringLiteral("application/pdf")},
                {QStringLiteral("size"), int64_t(plan.size())},
                {QStringLiteral("uploadedBy"), ctx.founder->uid},
                {QStringLiteral("uploadedAt"), ctx.at(-4, 9)}});
    ctx.set(files + docdb::Database::generateId(),
            Map{{QStringLiteral("name"), QStringLiteral("Bandfoto.jpg")},
                {QStringLiteral("type"), QStringLiteral("file")},
                {QStringLiteral("parentId"), folder},
                {QStringLiteral("downloadUrl"), photoUrl->toString(QUrl::FullyEncoded)},
                {QStringLiteral("mimeType"), QStringLiteral("image/jpeg")},
                {QStringLiteral("size"), int64_t(photo.size())},
                {QStringLiteral("uploadedBy"), ctx.daniel->uid},
                {QStringLiteral("uploadedAt"), ctx.at(-3, 21)}});
    ctx.set(files + docdb::Database::generateId(),
            Map{{QStringLiteral("name"), QStringLiteral("Liedliste Advent.txt")},
                {QStringLiteral("type"), QStringLiteral("file")},
                {QStringLiteral("parentId"), folder},
                {QStringLiteral("downloadUrl"), songsUrl->toString(QUrl::FullyEncoded)},
                {QStringLiteral("mimeType"), QStringLiteral("text/plain")},
                {QStringLiteral("size"), int64_t(songs.size())},
                {QStringLiteral("uploadedBy"), ctx.miriam->uid},
                {QStringLiteral("uploadedAt"), ctx.at(-2, 8)}});

    // Older messages with photos and links; the newest message of the chat stays.
    const QStringList members{ctx.miriam->uid, ctx.daniel->uid, ctx.founder->uid};
    // Adds the fields that both messages share, so callers pass only what differs. The map is
    // taken by value and completed here. Recipients are the members without the sender, while
    // `readBy` lists all three, so these older messages do not show up as unread.
    const auto message = [&](DemoMember* sender, const docdb::Timestamp& when, Map content) {
        QStringList recipients = members;
        recipients.removeAll(sender->uid);
        content.insert({QStringLiteral("senderId"), sender->uid});
        content.insert({QStringLiteral("senderName"), sender->displayName()});
        content.insert({QStringLiteral("createdAt"), when});
        content.insert({QStringLiteral("sentAt"), when});
        content.insert({QStringLiteral("groupId"), group});
        content.insert({QStringLiteral("deliveredTo"), recipients});
        content.insert({QStringLiteral("readBy"), members});
        content.insert({QStringLiteral("recipientIds"), recipients});
        // Both placeholders are filled by a single `arg` call, so text from the first value is
        // never taken for a placeholder.
        ctx.set(QStringLiteral("groups/%1/messages/%2").arg(group, docdb::Database::generateId()), content);
    };
    QStringList photos;
    // The index serves as the seed, giving pictures with 3, 4 and 5 figures, while the file names
    // count from 1 to 3.
    for (int i = 0; i < 3; ++i) {
        const auto url = ctx.storeFile(QStringLiteral("chats/%1/DEMO-PROBE-%2.jpg").arg(group).arg(i + 1),
                                       rehearsalPhoto(i), QStringLiteral("image/jpeg"), &error);
        if (!url)
            return QStringLiteral("Fotos der Probe konnten nicht gespeichert werden: ") + error;
        photos << url->toString(QUrl::FullyEncoded);
    }
    // Must come after the loop, since the message carries the finished list of URLs. It is dated
    // 15 minutes after the band photo was added to the folder.
    message(ctx.miriam, ctx.at(-3, 21, 15),
            Map{{QStringLiteral("text"), QStringLiteral("Ein paar Bilder von der Probe heute Abend")},
                {QStringLiteral("mediaUrls"), photos},
                {QStringLiteral("attachmentUrls"), docdb::Array{}}});
    // One address has a scheme and the other is bare, so the text covers both ways of writing a
    // link. Unlike the photo message, this one has no media or attachment fields.
    message(ctx.daniel, ctx.at(-2, 18, 30),
            Map{{QStringLiteral("text"), QStringLiteral("Die Akkorde gibt es auf https://www.liederdatenbank.de/advent "
                                                        "und die Aufnahme unter gemeinde-musik.de/proben")}});
    return std::nullopt;
}

} // namespace host
