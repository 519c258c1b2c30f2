// More conversations for the lists: a second group, a channel joined by
// invite code and one joined by request (neither joined by everyone, each
// with its chat group), and direct chats with recent messages, one of them
// without stored member names so that the partner's name is looked up.
#include "platform/docdb/Client.h"
#include "platform/host/DemoData.h"

namespace host {

namespace {

// Builds the same id whichever way round the two uids are passed, because the smaller string goes
// first: "b" and "a" give direct_a_b, just as "a" and "b" do. Two people therefore share one
// direct chat document.
QString directId(const QString& a, const QString& b)
{
    return QStringLiteral("direct_") + (a < b ? a : b) + QLatin1Char('_') + (a < b ? b : a);
}

// One chat message of the demo data. The sender is borrowed from the context, the text is UTF-8,
// and day is an offset from today, so -1 is yesterday.
struct Line {
    const DemoMember* sender;
    const char* text;
    int day;
    int hour;
    int minute;
    bool readByAll;
};

// Writes the conversation with its messages; its summary names the newest.
void conversation(DemoContext& demo, const QString& groupId, docdb::Map group, const QStringList& members,
                  const std::vector<Line>& lines)
{
    // These three follow the loop and describe the last line passed. The lines must therefore be
    // listed oldest first, and there must be at least one, since last is dereferenced after the
    // loop.
    QString lastId;
    const Line* last = nullptr;
    QStringList lastReadBy;
    for (const Line& line : lines) {
        const QString id = docdb::Database::generateId();
        const docdb::Timestamp when = demo.at(line.day, line.hour, line.minute);
        // The sender is taken out of a copy, so the full member list stays intact for readBy here
        // and for memberIds below.
        QStringList recipients = members;
        recipients.removeAll(line.sender->uid);
        // An unread message still counts as read by its own sender.
        const QStringList readBy = line.readByAll ? members : QStringList{line.sender->uid};
        demo.set(QStringLiteral("groups/%1/messages/%2").arg(groupId, id),
                 docdb::Map{{QStringLiteral("senderId"), line.sender->uid},
                            {QStringLiteral("senderName"), line.sender->displayName()},
                            {QStringLiteral("text"), QString::fromUtf8(line.text)},
                            {QStringLiteral("createdAt"), when},
                            {QStringLiteral("sentAt"), when},
                            {QStringLiteral("groupId"), groupId},
                            {QStringLiteral("deliveredTo"), recipients},
                            {QStringLiteral("readBy"), readBy},
                            {QStringLiteral("recipientIds"), recipients}});
        lastId = id;
        last = &line;
        lastReadBy = readBy;
    }
    // The group map came in by value with the caller's own keys, such as name and isDirect. The
    // keys set here are added to it and would replace entries of the same name.
    group[QStringLiteral("memberIds")] = members;
    group[QStringLiteral("churchId")] = demo.churchId;
    group[QStringLiteral("lastMessageId")] = lastId;
    group[QStringLiteral("lastMessageAt")] = demo.at(last->day, last->hour, last->minute);
    group[QStringLiteral("lastMessageText")] = QString::fromUtf8(last->text);
    group[QStringLiteral("lastMessageSenderId")] = last->sender->uid;
    group[QStringLiteral("lastMessageSenderName")] = last->sender->displayName();
    // Taken from the newest message, so the summary and that message agree on who has read it.
    group[QStringLiteral("lastMessageReadBy")] = lastReadBy;
    demo.set(QStringLiteral("groups/") + groupId, group);
}

} // namespace

// Writes one plain group, two channels with their chats and two direct chats, each chat through
// conversation(). No path here returns an error text. The member pointers are dereferenced
// unchecked, so the context must have all five filled in before the call.
std::optional<QString> addDemoGroups(DemoContext& demo)
{
    using docdb::Map;
    DemoMember* founder = demo.founder;
    DemoMember* admin = demo.admin;
    DemoMember* miriam = demo.miriam;
    DemoMember* daniel = demo.daniel;
    DemoMember* ruth = demo.ruth;

    // The group id is fixed, so another run writes to the same group path, while the messages get
    // newly generated ids. The last line is unread, which leaves only Miriam in lastMessageReadBy.
    conversation(demo, QStringLiteral("demo-hauskreis-nord"),
                 Map{{"name", "Hauskreis Nord"}, {"isDirect", false}, {"adminIds", QStringList{miriam->uid}},
                     {"description", "Dienstags um 19:30 bei Ruth"}, {"isReadOnlyForMembers", false}},
                 {ruth->uid, daniel->uid, miriam->uid},
                 {{ruth, "Wir lesen diesmal Psalm 23", -1, 19, 2, true},
                  {miriam, "Ich bringe Kuchen mit", -1, 21, 14, false}});

    // Describes a channel together with its chat, which are two documents with separate ids. The
    // owner must also be listed in members, because the member list is written as it stands.
    struct ChannelSpec {
        const char* id;
        const char* chatId;
        const char* name;
        const char* description;
        const char* mode;
        // Set only for the "invite" mode; the "request" channel has none.
        std::optional<QString> inviteCode;
        DemoMember* owner;
        QStringList members;
        // Matches the day of the first line: a channel made 20 days ago at 10:00 gets its welcome
        // message on day -20 at 10:05, after its creation.
        int createdDaysAgo;
        std::vector<Line> lines;
    };
    const ChannelSpec channels[] = {
        {"demo-mitarbeiterkreis", "demo-mitarbeiterkreis-chat", "Mitarbeiterkreis",
         "Absprachen für alle, die mitarbeiten. Den Code gibt es bei Thomas.", "invite", QStringLiteral("Segen24"),
         admin, {admin->uid, founder->uid}, 20,
         {{admin, "Willkommen im Mitarbeiterkreis!", -20, 10, 5, true},
          {admin, "Dienstplan für Dezember steht", 0, 8, 15, false}}},
        {"demo-gebetsanliegen", "demo-gebetsanliegen-chat", "Gebetsanliegen",
         "Anliegen für das Gebet am Mittwochabend", "request", std::nullopt, founder, {founder->uid, admin->uid}, 12,
         {{founder, "Hier sammeln wir unsere Anliegen.", -12, 10, 30, true},
          {founder, "Danke für alle Gebete!", -2, 20, 0, false}}},
    };
    for (const ChannelSpec& c : channels) {
        // Ids and modes are plain ASCII, so Latin-1 is enough. Names and descriptions can hold
        // umlauts and go through fromUtf8 instead.
        const QString channelId = QString::fromLatin1(c.id);
        Map channel{{"churchId", demo.churchId},
                    {"name", QString::fromUtf8(c.name)},
                    {"description", QString::fromUtf8(c.description)},
                    {"isPublic", false},
                    {"memberIds", c.members},
                    {"createdBy", c.owner->uid},
                    {"createdAt", demo.at(-c.createdDaysAgo, 10)},
                    {"joinMode", QString::fromLatin1(c.mode)},
                    {"filesEnabled", true}};
        // Without a code the key is left out entirely rather than stored empty.
        if (c.inviteCode)
            channel["inviteCode"] = *c.inviteCode;
        demo.set(QStringLiteral("channels/") + channelId, channel);
        // The chat points to its channel through channelId. It is read-only for members and the
        // owner is its one admin, which is why the demo lines of both channels come from the
        // owner.
        conversation(demo, QString::fromLatin1(c.chatId),
                     Map{{"name", QString::fromUtf8(c.name)},
                         {"isDirect", false},
                         {"adminIds", QStringList{c.owner->uid}},
                         {"description", QString::fromUtf8(c.description)},
                         {"isReadOnlyForMembers", true},
                         {"isChannel", true},
                         {"channelId", channelId},
                         {"filesEnabled", true}},
                     c.members, c.lines);
        // Admin and founder belong to both channels, so each of their profiles is visited twice.
        // The union adds the second id beside the first, where writing a plain list would leave
        // only the last one.
        for (const QString& member : c.members)
            demo.merge(QStringLiteral("profiles/") + member,
                       Map{{"joinedChannelIds", docdb::Value::arrayUnion({channelId})}});
    }

    // Miriam and Ruth: no stored names, and the chat is named after Miriam,
    // so each side's list looks the partner's name up.
    conversation(demo, directId(miriam->uid, ruth->uid),
                 Map{{"name", miriam->displayName()}, {"isDirect", true}},
                 {miriam->uid, ruth->uid},
                 {{miriam, "Kommst du Dienstag?", -3, 18, 20, true},
                  {ruth, "Hast du die Noten?", 0, 9, 5, false}});
    // The counterpart with stored names, keyed by uid. Both lines are read by all, so the summary
    // lists both members as readers.
    conversation(demo, directId(daniel->uid, miriam->uid),
                 Map{{"name", daniel->displayName()},
                     {"isDirect", true},
                     {"memberNames", Map{{daniel->uid, daniel->displayName()}, {miriam->uid, miriam->displayName()}}}},
                 {daniel->uid, miriam->uid},
                 {{daniel, "Kannst du Sonntag die Technik machen?", -1, 22, 10, true},
                  {miriam, "Danke dir, bis Sonntag!", -1, 22, 40, true}});
    return std::nullopt;
}

} // namespace host
