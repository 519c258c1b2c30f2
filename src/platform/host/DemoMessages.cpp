// Demo chat content beyond plain texts: in the group "Lobpreisteam" a poll
// with votes, a reply, reactions, a forwarded, an edited and a deleted
// message, an event card, a to-do card, a text with a mention and a link,
// and photos (three and one) and a PDF in storage.
#include "platform/docdb/Client.h"
#include "platform/host/DemoData.h"

namespace host {

namespace {

// Returns a fixed image from a byte table, used as the content of all three demo photos.
QByteArray tinyPng()
{
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
        0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00,
        0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
        0x42, 0x60, 0x82,
    };
    // The length is passed explicitly because the table contains zero bytes; without it the
    // constructor would treat the data as a C string and stop at the first of them.
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// Returns a constant one-page document. The page object has a size of 595 by 842 points, which is
// A4, and no content, so the page is blank.
QByteArray tinyPdf()
{
    return QByteArrayLiteral("%PDF-1.4\n"
                             "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
                             "trailer<</Root 1 0 R>>\n%%EOF\n");
}

} // namespace

// Stores the files first, then writes twelve messages through the add lambda, and finally copies
// the newest one into the group's summary. If storing a file fails, the error text is returned
// before any message is written, although files stored up to then remain.
std::optional<QString> addDemoMessages(DemoContext& ctx)
{
    const QString group = ctx.worshipGroupId;
    // The members of the conversation. Senders below are all taken from these three, so removing
    // the sender always leaves two recipients.
    const QStringList members { ctx.miriam->uid, ctx.daniel->uid, ctx.founder->uid };
    // Shared by all calls of add, which advances it by four for each message.
    int minute = 0;
    // The last* variables are overwritten by every add call and read once by the merge at the end,
    // so the message added last becomes the summary.
    QString lastId;
    docdb::Timestamp lastAt;
    QString lastText;
    const DemoMember* lastSender = nullptr;
    // Writes one message and returns its id, which a later message can refer to. The preview is
    // passed separately because the summary needs readable text even where the message text is
    // empty, as with the poll.
    auto add = [&](const DemoMember& sender, docdb::Map extra, const QString& preview) {
        const QString id = docdb::Database::generateId();
        // The first message is at 20:04 and the twelfth at 20:48. A fifteenth would reach minute
        // 60, so longer lists need a smaller step.
        const docdb::Timestamp when = ctx.at(-1, 20, minute += 4);
        QStringList recipients = members;
        recipients.removeAll(sender.uid);
        docdb::Map fields { { QStringLiteral("senderId"), sender.uid },
                            { QStringLiteral("senderName"), sender.displayName() },
                            { QStringLiteral("createdAt"), when },
                            { QStringLiteral("sentAt"), when },
                            { QStringLiteral("groupId"), group },
                            { QStringLiteral("deliveredTo"), recipients },
                            { QStringLiteral("readBy"), members },
                            { QStringLiteral("recipientIds"), recipients } };
        // Applied after the common fields, so a key in extra would win over a default of the same
        // name.
        for (auto& [key, value] : extra)
            fields[key] = value;
        ctx.set(QStringLiteral("groups/%1/messages/%2").arg(group, id), fields);
        lastId = id;
        lastAt = when;
        lastText = preview;
        // Keeps only the address, so the sender must outlive this call. The members passed below
        // belong to the context and do.
        lastSender = &sender;
        return id;
    };

    QString error;
    // Kept as optionals so that a failed store can be told from a valid address. After the checks
    // below they can be dereferenced freely.
    std::optional<QUrl> photos[3];
    for (int i = 0; i < 3; ++i) {
        // Numbers start at one, giving demo-foto-1.png to demo-foto-3.png. The content is the same
        // each time, but the separate names give each photo its own file.
        photos[i] = ctx.storeFile(QStringLiteral("chats/%1/demo-foto-%2.png").arg(group).arg(i + 1), tinyPng(),
                                  QStringLiteral("image/png"), &error);
        if (!photos[i])
            return QStringLiteral("Demo-Fotos konnten nicht gespeichert werden: ") + error;
    }
    // Stored under the same chat folder as the photos, with the group id in the path.
    const std::optional<QUrl> pdf = ctx.storeFile(QStringLiteral("chats/%1/demo_Liedplan Advent.pdf").arg(group),
                                                  tinyPdf(), QStringLiteral("application/pdf"), &error);
    if (!pdf)
        return QStringLiteral("Demo-PDF konnte nicht gespeichert werden: ") + error;

    // The id is kept because the next message replies to this one. Reactions are a map from uid to
    // emoji, which allows one reaction per person.
    const QString question = add(*ctx.miriam,
                                 { { QStringLiteral("text"), QStringLiteral("Wer kann am Samstag zur Probe?") },
                                   { QStringLiteral("reactions"),
                                     docdb::Map { { ctx.founder->uid, QStringLiteral("👍") },
                                                  { ctx.daniel->uid, QStringLiteral("🙏") } } } },
                                 QStringLiteral("Wer kann am Samstag zur Probe?"));
    // A reply carries copies of the original's sender name and text beside its id, so the preview
    // here must repeat the wording of the question above.
    add(*ctx.daniel,
        { { QStringLiteral("text"), QStringLiteral("Ich bin dabei, bringe die Gitarre mit.") },
          { QStringLiteral("replyTo"),
            docdb::Map { { QStringLiteral("messageId"), question },
                         { QStringLiteral("senderId"), ctx.miriam->uid },
                         { QStringLiteral("senderName"), ctx.miriam->displayName() },
                         { QStringLiteral("preview"), QStringLiteral("Wer kann am Samstag zur Probe?") } } } },
        QStringLiteral("Ich bin dabei, bringe die Gitarre mit."));
    // The message text is empty and the content sits in the poll map. With allowMultipleAnswers
    // false, each uid may appear under one option only: two votes for o1 and one for o2 cover the
    // three members.
    add(*ctx.founder,
        { { QStringLiteral("text"), QString() },
          { QStringLiteral("poll"),
            docdb::Map { { QStringLiteral("question"), QStringLiteral("Welches Lied zum Einzug?") },
                         { QStringLiteral("allowMultipleAnswers"), false },
                         { QStringLiteral("hideVoters"), false },
                         { QStringLiteral("options"),
                           docdb::Array { docdb::Map { { QStringLiteral("id"), QStringLiteral("o1") },
                                                       { QStringLiteral("text"), QStringLiteral("Macht hoch die Tür") },
                                                       { QStringLiteral("voterIds"),
                                                         QStringList { ctx.miriam->uid, ctx.daniel->uid } } },
                                          docdb::Map { { QStringLiteral("id"), QStringLiteral("o2") },
                                                       { QStringLiteral("text"), QStringLiteral("Tochter Zion") },
                                                       { QStringLiteral("voterIds"), QStringList { ctx.founder->uid } } } } } } } },
        QStringLiteral("📊 Umfrage: Welches Lied zum Einzug?"));
    // Forwarding is just a flag on an otherwise normal text message.
    add(*ctx.founder,
        { { QStringLiteral("text"), QStringLiteral("Bitte denkt an die Noten für den Chor.") },
          { QStringLiteral("isForwarded"), true } },
        QStringLiteral("Bitte denkt an die Noten für den Chor."));
    // The message itself falls on 20:20, so the edit at 21:00 lies after it.
    add(*ctx.miriam,
        { { QStringLiteral("text"), QStringLiteral("Probe beginnt um 10 Uhr (nicht 9).") },
          { QStringLiteral("editedAt"), ctx.at(-1, 21, 0) } },
        QStringLiteral("Probe beginnt um 10 Uhr (nicht 9)."));
    // A deleted message remains as a document: the flag marks it and the text is the placeholder.
    // It was sent at 20:24 and deleted at 21:05.
    add(*ctx.daniel,
        { { QStringLiteral("text"), QStringLiteral("Diese Nachricht wurde gelöscht.") },
          { QStringLiteral("isDeleted"), true },
          { QStringLiteral("deletedAt"), ctx.at(-1, 21, 5) } },
        QStringLiteral("Diese Nachricht wurde gelöscht."));
    // Photos go into mediaUrls as strings, and three entries in one list make this a single
    // message with several pictures.
    add(*ctx.miriam,
        { { QStringLiteral("text"), QStringLiteral("Fotos von der letzten Probe") },
          { QStringLiteral("mediaUrls"), QStringList { photos[0]->toString(), photos[1]->toString(), photos[2]->toString() } } },
        QStringLiteral("📷 Foto"));
    // Documents use attachmentUrls, not the mediaUrls of the photos.
    add(*ctx.founder,
        { { QStringLiteral("text"), QStringLiteral("Der Liedplan für den Advent") },
          { QStringLiteral("attachmentUrls"), QStringList { pdf->toString() } } },
        QStringLiteral("📎 Datei"));
    // Covers a photo with no text at all. It reuses the third stored file, so no further upload is
    // needed.
    add(*ctx.daniel,
        { { QStringLiteral("text"), QString() },
          { QStringLiteral("mediaUrls"), QStringList { photos[2]->toString() } },
          { QStringLiteral("reactions"),
            docdb::Map { { ctx.founder->uid, QStringLiteral("❤️") },
                         { ctx.miriam->uid, QStringLiteral("😂") } } } },
        QStringLiteral("📷 Foto"));
    // Spaces in the name become underscores so that the mention is one unbroken word: "A B" is
    // written as @A_B. The uid in mentionedUserIds says who is meant, independent of that
    // spelling.
    add(*ctx.founder,
        { { QStringLiteral("text"),
            QStringLiteral("@") + ctx.miriam->displayName().replace(QLatin1Char(' '), QLatin1Char('_'))
                + QStringLiteral(" die Noten gibt es auch hier: https://www.ekd.de/gesangbuch") },
          { QStringLiteral("mentionedUserIds"), QStringList { ctx.miriam->uid } } },
        QStringLiteral("Die Noten gibt es auch online."));
    // The argument is built before add runs, so minute is still 40 here and minute + 4 gives
    // 20:44, the same time add then assigns to the message. Inserting a message above shifts both
    // together.
    add(*ctx.founder,
        { { QStringLiteral("text"), QStringLiteral("📋 Neue Aufgaben") },
          { QStringLiteral("todoListNotification"),
            docdb::Map { { QStringLiteral("title"), QStringLiteral("Aufgaben für das Adventssingen") },
                         { QStringLiteral("createdBy"), ctx.founder->uid },
                         { QStringLiteral("createdByName"), ctx.founder->displayName() },
                         { QStringLiteral("createdAt"), ctx.at(-1, 20, minute + 4) },
                         { QStringLiteral("todoCount"), int64_t(2) },
                         { QStringLiteral("preview"), QStringLiteral("Punsch vorbereiten, Liedblätter drucken") },
                         { QStringLiteral("assignmentMode"), QStringLiteral("volunteer") } } } },
        QStringLiteral("📋 Neue Aufgaben"));
    // The last message, and so the one shown in the summary. The event lies five days ahead from
    // 18:00 to 20:00, and its details are held in the chatEvent map.
    add(*ctx.miriam,
        { { QStringLiteral("text"), QStringLiteral("📅 Neuer Termin\n„Adventssingen“") },
          { QStringLiteral("chatEvent"),
            docdb::Map { { QStringLiteral("title"), QStringLiteral("Adventssingen") },
                         { QStringLiteral("description"), QStringLiteral("Wir singen im Gemeindesaal, danach Punsch.") },
                         { QStringLiteral("startDate"), ctx.at(5, 18, 0) },
                         { QStringLiteral("endDate"), ctx.at(5, 20, 0) },
                         { QStringLiteral("location"), QStringLiteral("Gemeindesaal") },
                         { QStringLiteral("isChatOnly"), true },
                         { QStringLiteral("headerLabel"), QStringLiteral("Geteilter Termin") } } } },
        QStringLiteral("📅 Adventssingen"));

    // Merged, not set, so that the group's other fields stay. The values are those of the event
    // card: 20:48, sent by Miriam, with its short preview text. lastSender is non-null because add
    // has run by now.
    ctx.merge(QStringLiteral("groups/") + group,
              { { QStringLiteral("lastMessageAt"), lastAt },
                { QStringLiteral("lastMessageId"), lastId },
                { QStringLiteral("lastMessageText"), lastText },
                { QStringLiteral("lastMessageSenderId"), lastSender->uid },
                { QStringLiteral("lastMessageSenderName"), lastSender->displayName() },
                { QStringLiteral("lastMessageReadBy"), QStringList { lastSender->uid } } });
    return std::nullopt;
}

} // namespace host
