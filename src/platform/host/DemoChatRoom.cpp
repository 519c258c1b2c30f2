// Demo conversation in the group "Lobpreisteam" and the direct chat: messages
// over several days, with replies, reactions, a mention and read receipts.
#include "platform/docdb/Client.h"
#include "platform/host/DemoData.h"

namespace host {

namespace {

// One row of a conversation. The defaults let a plain message stop after its text. Values are
// given by position, so a row with a mention must also spell out the two fields before it, as in
// `-1, {}, miriam`.
struct Line {
    DemoMember* sender;
    // Offset from today as `DemoContext::at` expects it: -5 is five days ago, 0 is today.
    int days;
    int hour;
    int minute;
    const char* text;
    // Counts from 0 within the same list, so inserting a row means adjusting the numbers of later
    // replies that point past it.
    int replyTo = -1;                              // index of the answered line
    std::vector<std::pair<DemoMember*, const char*>> reactions = {};
    // The table text leaves out the mention; `writeConversation` puts it in front.
    DemoMember* mention = nullptr;
};

// Underscores replace the spaces so that a full name stays one word: "Anna Maria" becomes
// "@Anna_Maria". `displayName` returns a fresh string, so the member itself is not changed.
QString mentionOf(const DemoMember& member)
{
    return QStringLiteral("@") + member.displayName().replace(QLatin1Char(' '), QLatin1Char('_'));
}

// Writes the lines as messages of `groupId`; everyone has read all but the
// newest line, which only its sender has read. Returns the last message's
// id and time for the conversation's summary.
void writeConversation(DemoContext& ctx, const QString& groupId, const QList<DemoMember*>& members,
                       const std::vector<Line>& lines, bool updateSummary)
{
    // Runs parallel to `lines`: the id at position n belongs to line n, which is how a reply finds
    // the message it answers.
    QStringList ids;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const QString id = docdb::Database::generateId();
        ids << id;
        QStringList recipients;
        QStringList everyone;
        for (DemoMember* member : members) {
            everyone << member->uid;
            // Compares pointers, not uids, so sender and members must point to the same DemoMember
            // objects.
            if (member != line.sender)
                recipients << member->uid;
        }
        // Newest means the last line of this call. The order of the rows decides, not their times,
        // so a list has to be sorted by time.
        const bool newest = i + 1 == lines.size();
        const docdb::Timestamp when = ctx.at(line.days, line.hour, line.minute);
        QString text = QString::fromUtf8(line.text);
        if (line.mention)
            text = mentionOf(*line.mention) + QLatin1Char(' ') + text;
        docdb::Map fields {
            {QStringLiteral("senderId"), line.sender->uid},
            {QStringLiteral("senderName"), line.sender->displayName()},
            {QStringLiteral("text"), text},
            {QStringLiteral("mediaUrls"), docdb::Array {}},
            {QStringLiteral("attachmentUrls"), docdb::Array {}},
            {QStringLiteral("createdAt"), when},
            {QStringLiteral("sentAt"), when},
            {QStringLiteral("groupId"), groupId},
            {QStringLiteral("deliveredTo"), recipients},
            {QStringLiteral("readBy"), newest ? QStringList {line.sender->uid} : everyone},
            {QStringLiteral("recipientIds"), recipients},
        };
        // The text shows only the name; the uid of the mentioned member is stored separately here.
        if (line.mention)
            fields.emplace(QStringLiteral("mentionedUserIds"), QStringList {line.mention->uid});
        // -1 means no reply. The upper bound ensures that the id already exists, as `ids` only
        // reaches up to the current line. A row pointing at itself or further down would be
        // written as a plain message.
        if (line.replyTo >= 0 && line.replyTo < int(i)) {
            const Line& answered = lines[size_t(line.replyTo)];
            fields.emplace(QStringLiteral("replyTo"),
                           docdb::Map {{QStringLiteral("messageId"), ids[line.replyTo]},
                                       {QStringLiteral("senderId"), answered.sender->uid},
                                       {QStringLiteral("senderName"), answered.sender->displayName()},
                                       {QStringLiteral("preview"), QString::fromUtf8(answered.text)}});
        }
        if (!line.reactions.empty()) {
            // Keyed by uid, so a member has one reaction per message.
            docdb::Map reactions;
            for (const auto& [member, emoji] : line.reactions)
                reactions.emplace(member->uid, QString::fromUtf8(emoji));
            fields.emplace(QStringLiteral("reactions"), reactions);
        }
        ctx.set(QStringLiteral("groups/%1/messages/%2").arg(groupId, id), fields);
        // Only the last line can reach this, so the summary is merged at most once per call, and
        // an empty list writes nothing. The summary text includes the mention, just like the
        // message.
        if (newest && updateSummary) {
            ctx.merge(QStringLiteral("groups/") + groupId,
                      {{QStringLiteral("lastMessageAt"), when},
                       {QStringLiteral("lastMessageId"), id},
                       {QStringLiteral("lastMessageText"), text},
                       {QStringLiteral("lastMessageSenderId"), line.sender->uid},
                       {QStringLiteral("lastMessageSenderName"), line.sender->displayName()},
                       {QStringLiteral("lastMessageReadBy"), QStringList {line.sender->uid}}});
        }
    }
}

} // namespace

// Splits the team's conversation into two calls around the base conversation. Only the second one
// updates the summary, as the first would put an old message there. Nothing here can fail, so the
// result is always nullopt.
std::optional<QString> addChatRoomDemo(DemoContext& ctx)
{
    // Short names for the tables below. They are the context's own pointers, which the sender
    // comparison in `writeConversation` depends on.
    DemoMember* miriam = ctx.miriam;
    DemoMember* daniel = ctx.daniel;
    DemoMember* johanna = ctx.founder;
    DemoMember* thomas = ctx.admin;

    // Earlier days of the worship team, before the base conversation of yesterday evening.
    writeConversation(ctx, ctx.worshipGroupId, {miriam, daniel, johanna},
                      {
                          {miriam, -5, 19, 4, "Hallo ihr Lieben, hier planen wir ab jetzt die Gottesdienste."},
                          {miriam, -5, 19, 5, "Für Sonntag brauchen wir noch jemanden am Klavier."},
                          {johanna, -5, 19, 31, "Ich kann spielen, wenn ich die Noten bis Freitag habe.", 1,
                           {{miriam, "🙏"}}},
                          {daniel, -4, 8, 12, "Die Tonanlage ist repariert, das Mikro rauscht nicht mehr.", -1,
                           {{miriam, "👍"}, {johanna, "🎉"}}},
                          {miriam, -4, 12, 40, "Super, danke dir!", 3},
                          {johanna, -3, 20, 15, "Welche Tonart nehmen wir für „Großer Gott, wir loben dich“?"},
                          {miriam, -3, 20, 22, "F-Dur, dann passt es für die Gemeinde gut.", 5},
                          {daniel, -2, 17, 3, "kannst du mir die Liedliste für Sonntag schicken?", -1, {}, miriam},
                      },
                      false);
    // Today, after the base conversation.
    writeConversation(ctx, ctx.worshipGroupId, {miriam, daniel, johanna},
                      {
                          {miriam, 0, 7, 45, "Liedliste: Großer Gott, Ich lobe meinen Gott, Segne uns, o Herr."},
                          {daniel, 0, 7, 52, "Danke! Ich richte die Folien ein.", 0, {{miriam, "❤️"}}},
                          {miriam, 0, 7, 58, "Anregungen zum Singen im Gottesdienst gibt es hier: https://www.ekd.de"},
                          {johanna, 0, 8, 5, "bis Donnerstag bei der Probe!", -1, {}, daniel},
                      },
                      true);

    // The direct chat is stored under `groups/` like the team's chat, so the same function writes
    // it. Its reply numbers start again at 0, and as this is a single batch, it updates the
    // summary itself.
    writeConversation(ctx, ctx.directChatId, {johanna, thomas},
                      {
                          {thomas, -2, 9, 30, "Guten Morgen Johanna, hast du den Schlüssel für den Jugendraum?"},
                          {johanna, -2, 9, 41, "Ja, ich lege ihn dir ins Fach im Gemeindebüro.", 0,
                           {{thomas, "🙏"}}},
                          {thomas, 0, 11, 2, "Kommst du nachher noch zur Sitzung des Kirchenvorstands?"},
                          {johanna, 0, 11, 6, "Ja, ich bin um 19 Uhr da.", 2},
                      },
                      true);
    return std::nullopt;
}

} // namespace host
