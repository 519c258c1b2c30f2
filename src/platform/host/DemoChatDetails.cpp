// The details and shared files of the group "Lobpreisteam": Johanna Weber as
// a second admin, a folder of sheet music with a picture and a text file,
// the service plan as a PDF at the top level, and a message with a link for
// the details screen's link tab.
#include "platform/docdb/Client.h"
#include "platform/host/DemoData.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace host {

namespace {

QByteArray bandPhoto()
{
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 640, 420);
    gradient.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
    gradient.setColorAt(1, QColor(0xE8, 0x8D, 0x3E));
    p.fillRect(image.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 120));
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(140 + i * 120, 250), 38, 38);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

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

std::optional<QString> addChatDetailsDemo(DemoContext& ctx)
{
    using docdb::Map;
    const QString group = ctx.worshipGroupId;
    const QString files = QStringLiteral("groups/") + group + QStringLiteral("/sharedFiles/");
    ctx.merge(QStringLiteral("groups/") + group,
              {{QStringLiteral("adminIds"), QStringList{ctx.miriam->uid, ctx.founder->uid}}});

    QString error;
    const QByteArray photo = bandPhoto();
    const QByteArray plan = servicePlan();
    const QByteArray songs = QStringLiteral("Liedliste Advent\n1. Macht hoch die Tür\n2. Tochter Zion\n3. O du fröhliche\n")
                                 .toUtf8();
    const auto photoUrl = ctx.storeFile(QStringLiteral("shared_files/%1/DEMO-BANDFOTO_Bandfoto.png").arg(group), photo,
                                        QStringLiteral("image/png"), &error);
    const auto planUrl = ctx.storeFile(QStringLiteral("shared_files/%1/DEMO-ABLAUF_Ablauf Gottesdienst.pdf").arg(group),
                                       plan, QStringLiteral("application/pdf"), &error);
    const auto songsUrl = ctx.storeFile(QStringLiteral("shared_files/%1/DEMO-LIEDER_Liedliste Advent.txt").arg(group),
                                        songs, QStringLiteral("text/plain"), &error);
    if (!photoUrl || !planUrl || !songsUrl)
        return QStringLiteral("Gemeinsame Dateien konnten nicht gespeichert werden: ") + error;

    const QString folder = docdb::Database::generateId();
    ctx.set(files + folder, Map{{QStringLiteral("name"), QStringLiteral("Noten")},
                                {QStringLiteral("type"), QStringLiteral("folder")},
                                {QStringLiteral("uploadedBy"), ctx.miriam->uid},
                                {QStringLiteral("uploadedAt"), ctx.at(-6, 19)}});
    ctx.set(files + docdb::Database::generateId(),
            Map{{QStringLiteral("name"), QStringLiteral("Ablauf Gottesdienst.pdf")},
                {QStringLiteral("type"), QStringLiteral("file")},
                {QStringLiteral("downloadUrl"), planUrl->toString()},
                {QStringLiteral("mimeType"), QStringLiteral("application/pdf")},
                {QStringLiteral("size"), int64_t(plan.size())},
                {QStringLiteral("uploadedBy"), ctx.founder->uid},
                {QStringLiteral("uploadedAt"), ctx.at(-4, 9)}});
    ctx.set(files + docdb::Database::generateId(),
            Map{{QStringLiteral("name"), QStringLiteral("Bandfoto.png")},
                {QStringLiteral("type"), QStringLiteral("file")},
                {QStringLiteral("parentId"), folder},
                {QStringLiteral("downloadUrl"), photoUrl->toString()},
                {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                {QStringLiteral("size"), int64_t(photo.size())},
                {QStringLiteral("uploadedBy"), ctx.daniel->uid},
                {QStringLiteral("uploadedAt"), ctx.at(-3, 21)}});
    ctx.set(files + docdb::Database::generateId(),
            Map{{QStringLiteral("name"), QStringLiteral("Liedliste Advent.txt")},
                {QStringLiteral("type"), QStringLiteral("file")},
                {QStringLiteral("parentId"), folder},
                {QStringLiteral("downloadUrl"), songsUrl->toString()},
                {QStringLiteral("mimeType"), QStringLiteral("text/plain")},
                {QStringLiteral("size"), int64_t(songs.size())},
                {QStringLiteral("uploadedBy"), ctx.miriam->uid},
                {QStringLiteral("uploadedAt"), ctx.at(-2, 8)}});

    // An older message with links; the newest message of the chat stays.
    const QStringList members{ctx.miriam->uid, ctx.daniel->uid, ctx.founder->uid};
    QStringList recipients = members;
    recipients.removeAll(ctx.daniel->uid);
    const docdb::Timestamp when = ctx.at(-2, 18, 30);
    ctx.set(QStringLiteral("groups/%1/messages/%2").arg(group, docdb::Database::generateId()),
            Map{{QStringLiteral("senderId"), ctx.daniel->uid},
                {QStringLiteral("senderName"), ctx.daniel->displayName()},
                {QStringLiteral("text"), QStringLiteral("Die Akkorde gibt es auf https://www.liederdatenbank.de/advent "
                                                        "und die Aufnahme unter gemeinde-musik.de/proben")},
                {QStringLiteral("createdAt"), when},
                {QStringLiteral("sentAt"), when},
                {QStringLiteral("groupId"), group},
                {QStringLiteral("deliveredTo"), recipients},
                {QStringLiteral("readBy"), members},
                {QStringLiteral("recipientIds"), recipients}});
    return std::nullopt;
}

} // namespace host
