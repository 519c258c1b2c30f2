// Demo posts with media: generated photos, a newsletter PDF, a document, a
// poll, reactions and comments. Every file is made here and stored in the
// host's file storage, so its address stays valid across restarts.
#include "platform/host/DemoData.h"

#include "platform/docdb/Client.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QUuid>

namespace host {

namespace {

// Paints a simple landscape in memory and returns it as JPEG bytes. All positions are fractions of
// width and height, so the same picture fits any format.
QByteArray demoPhoto(QColor from, QColor to, int width, int height)
{
    // A new QImage has undefined pixels. The gradient fill below covers the whole rectangle, so
    // nothing of that remains visible.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    // Runs from the top left corner to the bottom right.
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    p.fillRect(image.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // White with alpha 110 of 255 lets the gradient show through.
    p.setBrush(QColor(255, 255, 255, 110));
    // Both radii derive from the width, which keeps the disc round in every format. At 1200 by 800
    // its centre is (864, 224) and its radius 120.
    p.drawEllipse(QPointF(width * 0.72, height * 0.28), width * 0.1, width * 0.1);
    QPolygonF hills;
    // Starts and ends in the bottom corners so that the area below the ridge is filled. At 1200 by
    // 800 the ridge passes (0, 544), (420, 400), (744, 592) and (1200, 448).
    hills << QPointF(0, height) << QPointF(0, height * 0.68) << QPointF(width * 0.35, height * 0.5)
          << QPointF(width * 0.62, height * 0.74) << QPointF(width, height * 0.56) << QPointF(width, height);
    p.setBrush(QColor(0, 0, 0, 80));
    p.drawPolygon(hills);
    // Painting is finished before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Renders an A4 document with the given number of pages into memory. Each page has a coloured
// band, a heading and a paragraph with its page number.
QByteArray demoNewsletter(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Set before the painter starts, since the first page begins with it and would otherwise keep
    // the default size.
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(QStringLiteral("Gemeindebrief"));
    QPainter p(&writer);
    const QStringList topics{QStringLiteral("Grußwort"), QStringLiteral("Termine im Juli"), QStringLiteral("Aus den Gruppen"),
                             QStringLiteral("Kinder und Jugend")};
    for (int i = 0; i < pages; ++i) {
        // The painter has already opened the first page, so calling newPage for it too would leave
        // a blank page in front.
        if (i > 0)
            writer.newPage();
        // Taken in the writer's own units. The band ends at a sixth of the height, the heading
        // starts at a fifth and the text at a third, so they don't overlap.
        const QRect page = p.viewport();
        p.fillRect(QRect(0, 0, page.width(), page.height() / 6), QColor(245, 156, 0));
        // From the second page on, the painter still holds the body font of the page before, so
        // size and weight are both set again.
        QFont title = p.font();
        title.setPointSize(26);
        title.setBold(true);
        p.setFont(title);
        // The modulo repeats the topics when there are more pages than topics: the fifth page,
        // with i = 4, would get the first topic again.
        p.drawText(QRect(page.width() / 12, page.height() / 5, page.width(), page.height() / 10),
                   QStringLiteral("Gemeindebrief · %1").arg(topics.value(i % topics.size())));
        QFont body = title;
        body.setPointSize(12);
        body.setBold(false);
        p.setFont(body);
        p.drawText(QRect(page.width() / 12, page.height() / 3, page.width() * 5 / 6, page.height() / 2), Qt::TextWordWrap,
                   QStringLiteral("Liebe Gemeinde, in dieser Ausgabe findet ihr die Termine der nächsten Wochen, "
                                  "Berichte aus den Gruppen und die Einladung zum Sommerfest. Seite %1 von %2.")
                       .arg(i + 1)
                       .arg(pages));
    }
    // Ending the painter writes the closing part of the PDF into the buffer. Returning the bytes
    // before this would give an incomplete file.
    p.end();
    return bytes;
}

// Returns a poll as compact JSON text with three fixed answers. All given voters are placed on the
// first answer, and the option ids are new on each call.
QString pollText(const QStringList& voters)
{
    QJsonArray options;
    const QStringList answers{QStringLiteral("Samstag, 12. Juli"), QStringLiteral("Sonntag, 13. Juli"),
                              QStringLiteral("Samstag, 19. Juli")};
    for (int i = 0; i < answers.size(); ++i) {
        // Upper-case UUIDs without braces, 36 characters long.
        options.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                   {QStringLiteral("text"), answers[i]},
                                   {QStringLiteral("voterIds"), QJsonArray::fromStringList(i == 0 ? voters : QStringList{})}});
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("question"), QStringLiteral("Wann machen wir den Gemeindeausflug?")},
                                                       {QStringLiteral("options"), options},
                                                       {QStringLiteral("allowMultipleAnswers"), true}})
                                 .toJson(QJsonDocument::Compact));
}

} // namespace

// Creates and stores five files, then writes four posts and their comments. All five stores are
// attempted before the check, so a failure can leave some files behind, but no post that refers to
// them.
std::optional<QString> demoPosts(DemoContext& demo)
{
    const QString folder = QStringLiteral("churches/%1/feed_files/").arg(demo.churchId);
    QString error;
    // Prefixes the congregation's folder and turns the address into a string, the form in which
    // the posts hold it. The shared error string is used for the message below.
    auto store = [&](const QString& name, const QByteArray& bytes, const QString& type) -> std::optional<QString> {
        const auto url = demo.storeFile(folder + name, bytes, type, &error);
        return url ? std::optional<QString>(url->toString()) : std::nullopt;
    };
    // The three pictures differ in shape on purpose of the layout: 3:2, square and 4:3.
    const auto festival = store(QStringLiteral("sommerfest-1.jpg"), demoPhoto(QColor(245, 156, 0), QColor(150, 60, 160), 1200, 800), "image/jpeg");
    const auto choir = store(QStringLiteral("sommerfest-2.jpg"), demoPhoto(QColor(40, 140, 200), QColor(20, 60, 90), 1000, 1000), "image/jpeg");
    const auto garden = store(QStringLiteral("sommerfest-3.jpg"), demoPhoto(QColor(60, 170, 90), QColor(230, 210, 80), 1200, 900), "image/jpeg");
    // Kept in a variable because its byte count is needed again for the attachment's size label.
    const QByteArray newsletter = demoNewsletter(4);
    const auto pdf = store(QStringLiteral("gemeindebrief-juli.pdf"), newsletter, "application/pdf");
    const auto plan = store(QStringLiteral("dienstplan.txt"),
                            QStringLiteral("Dienstplan Juli\n\n6. Juli: Begrüßung – Miriam\n13. Juli: Technik – Daniel\n"
                                           "20. Juli: Kirchencafé – Ruth\n").toUtf8(),
                            "text/plain");
    // From here on the optionals can be dereferenced without further checks.
    if (!festival || !choir || !garden || !pdf || !plan)
        return QStringLiteral("Die Beispielbilder und -dokumente konnten nicht gespeichert werden: ") + error;

    // Writes a post and returns its id for comments. The defaults come first and extra replaces
    // them, so a post without media still has empty lists. daysAgo is positive for the past and
    // negated for at().
    auto post = [&](const DemoMember* author, int daysAgo, int hour, docdb::Map extra) {
        const QString id = docdb::Database::generateId();
        docdb::Map fields{{QStringLiteral("churchId"), demo.churchId},
                          {QStringLiteral("churchName"), demo.churchName},
                          {QStringLiteral("authorId"), author->uid},
                          {QStringLiteral("authorName"), author->displayName()},
                          {QStringLiteral("content"), QString()},
                          {QStringLiteral("mediaUrls"), docdb::Array{}},
                          {QStringLiteral("attachmentUrls"), docdb::Array{}},
                          {QStringLiteral("createdAt"), demo.at(-daysAgo, hour)}};
        for (auto& [key, value] : extra)
            fields[key] = value;
        demo.set(QStringLiteral("posts/") + id, fields);
        return id;
    };
    // Stores a comment below its post and repeats the post's id in the document. The caller picks
    // a time after that of the post.
    auto comment = [&](const QString& postId, const DemoMember* author, const QString& text, int daysAgo, int hour) {
        demo.set(QStringLiteral("posts/%1/comments/%2").arg(postId, docdb::Database::generateId()),
                 {{QStringLiteral("postId"), postId},
                  {QStringLiteral("authorId"), author->uid},
                  {QStringLiteral("authorName"), author->displayName()},
                  {QStringLiteral("authorAvatarUrl"), QString()},
                  {QStringLiteral("content"), text},
                  {QStringLiteral("createdAt"), demo.at(-daysAgo, hour)}});
    };

    // Posted yesterday at 18:00; the two comments follow at 19:00 and 20:00. The order of
    // mediaUrls is festival, choir, garden.
    const QString photos = post(demo.miriam, 1, 18,
                                {{QStringLiteral("subject"), QStringLiteral("Sommerfest")},
                                 {QStringLiteral("content"), QStringLiteral("Was für ein schöner Tag! Danke an alle, die mitgeholfen haben.")},
                                 {QStringLiteral("mediaUrls"), docdb::Array{*festival, *choir, *garden}},
                                 {QStringLiteral("taggedChannelId"), demo.channelId},
                                 {QStringLiteral("taggedChannelName"), QStringLiteral("Ankündigungen")},
                                 {QStringLiteral("reactions"), docdb::Map{{demo.founder->uid, QStringLiteral("❤️")},
                                                                          {demo.daniel->uid, QStringLiteral("❤️")},
                                                                          {demo.ruth->uid, QStringLiteral("🙏")}}}});
    comment(photos, demo.daniel, QStringLiteral("Die Fotos sind wunderbar geworden!"), 1, 19);
    comment(photos, demo.ruth, QStringLiteral("Danke fürs Teilen. Bis zum nächsten Mal!"), 1, 20);

    // The page count is a string and must be kept equal to the argument of demoNewsletter above.
    // The size is whole kilobytes plus one, so 5000 bytes give 4 + 1 = "5 KB" and a tiny file
    // never shows zero.
    post(demo.admin, 3, 10,
         {{QStringLiteral("subject"), QStringLiteral("Gemeindebrief Juli")},
          {QStringLiteral("content"), QStringLiteral("Der neue Gemeindebrief ist da – mit allen Terminen für den Sommer.")},
          {QStringLiteral("attachments"), docdb::Array{docdb::Map{{QStringLiteral("type"), QStringLiteral("pdf")},
                                                                  {QStringLiteral("url"), *pdf},
                                                                  {QStringLiteral("name"), QStringLiteral("Gemeindebrief-Juli.pdf")},
                                                                  {QStringLiteral("pages"), QStringLiteral("4")},
                                                                  {QStringLiteral("size"), QStringLiteral("%1 KB").arg(newsletter.size() / 1024 + 1)}}}}});

    // The name is a label of its own and differs in case from the stored file name. Unlike the
    // PDF, this attachment carries neither pages nor size.
    post(demo.founder, 2, 8,
         {{QStringLiteral("content"), QStringLiteral("Hier ist der Dienstplan für den Juli. Bitte tragt euch bei Änderungen bei mir ein.")},
          {QStringLiteral("attachments"), docdb::Array{docdb::Map{{QStringLiteral("type"), QStringLiteral("file")},
                                                                  {QStringLiteral("url"), *plan},
                                                                  {QStringLiteral("name"), QStringLiteral("Dienstplan-Juli.txt")}}}}});

    // The poll is an attachment whose content is a JSON string, not a nested map. Miriam and
    // Daniel are passed as voters and so both appear under the 12 July option.
    const QString poll = post(demo.admin, 0, 9,
                              {{QStringLiteral("content"), QStringLiteral("Kurze Umfrage für unseren Gemeindeausflug:")},
                               {QStringLiteral("attachments"),
                                docdb::Array{docdb::Map{{QStringLiteral("type"), QStringLiteral("poll")},
                                                        {QStringLiteral("json"), pollText({demo.miriam->uid, demo.daniel->uid})}}}}});
    comment(poll, demo.miriam, QStringLiteral("Am 12. Juli kann ich leider erst ab Mittag."), 0, 10);
    return std::nullopt;
}

} // namespace host
