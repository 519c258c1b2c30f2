// The feed's side of the demo congregation: a join request waiting for the
// founder, a post tagged with the
// channel, and the feed extras switched on with a small newsletter PDF.
#include "platform/host/DemoData.h"

#include "platform/docdb/Client.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QUuid>

namespace host {

namespace {

// Draws into memory through a buffer, which must be open before the PDF writer uses it. Sizes are
// fractions of the page, so the layout does not depend on the writer's resolution.
QByteArray newsletterPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Set before the painter starts, because a later change would not apply to the page already
    // begun.
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setTitle(QStringLiteral("Gemeindebrief"));
    // Shapes only: the admin tool runs without a GUI application, so no
    // fonts are available here.
    QPainter p(&writer);
    const QRect page = p.viewport();
    // The painter starts on the first page by itself, so a new page is asked for only before the
    // second pass. An extra call would leave an empty page.
    for (int i = 0; i < 2; ++i) {
        if (i > 0)
            writer.newPage();
        p.fillRect(QRect(0, 0, page.width(), page.height() / 8), QColor(245, 156, 0));
        // Twelve bars stand in for text, from one fifth down to three quarters of the page height.
        // Each third bar is shorter, 4/6 of the width instead of 5/6, like the end of a paragraph.
        for (int line = 0; line < 12; ++line)
            p.fillRect(QRect(page.width() / 12, page.height() / 5 + line * page.height() / 20,
                             page.width() * (line % 3 == 2 ? 4 : 5) / 6, page.height() / 60),
                       QColor(120, 120, 120));
    }
    // Ending the painter completes the PDF. Without this the bytes would be returned before the
    // end of the document is written.
    p.end();
    return bytes;
}

} // namespace

// The only step that can fail is storing the PDF. By then the join request and the post are
// already queued, and the returned text stops the load.
std::optional<QString> demoFeed(DemoContext& c)
{
    // Ruth asks to join the channel; the founder decides.
    c.set(QStringLiteral("channelJoinRequests/%1_%2").arg(c.channelId, c.ruth->uid),
          {{QStringLiteral("channelId"), c.channelId},
           {QStringLiteral("channelName"), QStringLiteral("Ankündigungen")},
           {QStringLiteral("churchId"), c.churchId},
           {QStringLiteral("userId"), c.ruth->uid},
           {QStringLiteral("userName"), c.ruth->displayName()},
           {QStringLiteral("status"), QStringLiteral("pending")},
           {QStringLiteral("createdAt"), c.at(0, 8)},
           {QStringLiteral("approverIds"), docdb::Array{c.founder->uid}}});

    // The post holds the channel's name as well as its id. The name is a copy, so it must match
    // the one in the join request above.
    c.set(QStringLiteral("posts/") + docdb::Database::generateId(),
          {{QStringLiteral("churchId"), c.churchId},
           {QStringLiteral("churchName"), c.churchName},
           {QStringLiteral("authorId"), c.admin->uid},
           {QStringLiteral("authorName"), c.admin->displayName()},
           {QStringLiteral("content"), QStringLiteral("Neue Ankündigungen kommen ab sofort zuerst in diesen Kanal.")},
           {QStringLiteral("createdAt"), c.at(0, 7, 30)},
           {QStringLiteral("mediaUrls"), docdb::Array{}},
           {QStringLiteral("attachmentUrls"), docdb::Array{}},
           {QStringLiteral("subject"), QStringLiteral("Kanal Ankündigungen")},
           {QStringLiteral("taggedChannelId"), c.channelId},
           {QStringLiteral("taggedChannelName"), QStringLiteral("Ankündigungen")}});

    QString error;
    // A random UUID names the file, so each load gets a path of its own.
    const QString path = QStringLiteral("church_documents/%1/%2.pdf")
                             .arg(c.churchId, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const auto url = c.storeFile(path, newsletterPdf(), QStringLiteral("application/pdf"), &error);
    if (!url)
        return QStringLiteral("Gemeindebrief konnte nicht gespeichert werden: ") + error;
    // Comes after the check above, so the newsletter is never switched on without a URL. The merge
    // leaves the other fields of the congregation as they are.
    c.merge(QStringLiteral("churches/") + c.churchId,
            {{QStringLiteral("dailyWatchwordEnabled"), true},
             {QStringLiteral("newsletterEnabled"), true},
             {QStringLiteral("newsletterURL"), url->toString()},
             {QStringLiteral("newsletterName"), QStringLiteral("Gemeindebrief.pdf")}});
    return std::nullopt;
}

} // namespace host
