/*
 * Sets up congregations in a host's document store: a single one with its founder, or a populated
 * demo one. Both entry points take the same path: resolve the accounts, collect the documents as a
 * list of mutations, hand that list to one commit, then read the stored profiles back to describe
 * the roles. Accounts and files take effect at once while documents wait for the commit, so a
 * failure on the way writes no document but may leave accounts or files behind. In the demo one
 * list of writes passes through the local steps, the demo areas and the chat summaries, in that
 * order. The first error ends the run and travels as text in the outcome.
 */
#include "platform/host/AdminCommands.h"

#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/host/DemoData.h"
#include "platform/host/Host.h"
#include "platform/storage/StorageEngine.h"

#include <algorithm>
#include <map>

namespace host {

namespace {

// Several areas write messages into one chat: each chat's summary names its
// newest message, as the list of conversations shows it.
void summarizeDemoChats(std::vector<docdb::Mutation>& writes)
{
    struct Newest {
        // Points into the vector being scanned, so it holds only as long as that vector does not
        // grow.
        const docdb::Mutation* message = nullptr;
        docdb::Timestamp at;
    };
    std::map<QString, Newest> newest; // chat path -> its newest message
    for (const docdb::Mutation& m : writes) {
        const QStringList parts = m.path.split(QLatin1Char('/'));
        // Only paths of the form "groups/{chat}/messages/{id}" count. "groups/g1/messages/m1"
        // splits into four parts and belongs to chat "groups/g1"; the chat document "groups/g1"
        // itself has two parts and is passed over.
        if (parts.size() != 4 || parts[0] != QLatin1String("groups") || parts[2] != QLatin1String("messages"))
            continue;
        const auto created = m.fields.find(QStringLiteral("createdAt"));
        if (created == m.fields.end() || !created->second.isTimestamp())
            continue;
        Newest& n = newest[parts[0] + QLatin1Char('/') + parts[1]];
        // A fresh map entry has a null message, so the first message of a chat is taken whatever
        // its time. Later ones must be strictly newer: of two messages with the same time, the one
        // written first stays.
        if (!n.message || n.at < created->second.toTimestamp())
            n = {&m, created->second.toTimestamp()};
    }
    // Gathered apart from the list of writes, because appending to that list while the loop below
    // still reads through the message pointers could reallocate it and leave them dangling.
    std::vector<docdb::Mutation> summaries;
    for (const auto& [chat, n] : newest) {
        const docdb::Map& f = n.message->fields;
        docdb::Map summary{{QStringLiteral("lastMessageId"), n.message->path.section(QLatin1Char('/'), -1)},
                           {QStringLiteral("lastMessageAt"), n.at}};
        // Pairs a message's key with the chat's key for it. A key that is absent from the message
        // or holds no text is left out of the merge.
        for (const auto& [from, to] : {std::pair{"senderId", "lastMessageSenderId"},
                                       std::pair{"senderName", "lastMessageSenderName"},
                                       std::pair{"text", "lastMessageText"}}) {
            const auto it = f.find(QString::fromLatin1(from));
            if (it != f.end() && it->second.isString())
                summary[QString::fromLatin1(to)] = it->second;
        }
        docdb::Mutation merge;
        // A merge, since the chat's document also carries its name, members and settings, which
        // this summary does not know.
        merge.kind = docdb::Mutation::Kind::Merge;
        merge.path = chat;
        merge.fields = std::move(summary);
        summaries.push_back(std::move(merge));
    }
    for (docdb::Mutation& m : summaries)
        writes.push_back(std::move(m));
}

using docdb::Map;
using docdb::Mutation;
using docdb::Timestamp;
using docdb::Value;

// Builds the mutation without storing anything; it takes effect once it is part of a committed
// list. Set is the default for documents written whole, Merge is for laying a few keys over a
// document that may already exist.
Mutation setDocument(const QString& path, Map fields, Mutation::Kind kind = Mutation::Kind::Set)
{
    Mutation mutation;
    mutation.kind = kind;
    mutation.path = path;
    mutation.fields = std::move(fields);
    return mutation;
}

// Takes only the local date from the base and replaces its time of day. With a base of 10 May
// 15:42, days -1, hour 18 and minute 7 give 9 May 18:07 local time. Hour and minute must form a
// valid time, because Qt turns an invalid one into midnight instead of carrying over: minute 63
// does not become the next hour.
Timestamp at(const QDateTime& base, int days, int hour, int minute = 0)
{
    QDateTime local = base.toLocalTime().addDays(days);
    local.setTime(QTime(hour, minute));
    return Timestamp::fromDateTime(local);
}

// The fields of a new profile. The username is made from the first eight characters of the uid, so
// "abcdefghijk" gives "mitglied_abcdefgh". With an empty church id the key is left out altogether
// rather than stored as an empty text.
Map profile(const QString& uid, const QString& fullName, const QString& role, const QString& churchId,
            const Timestamp& createdAt)
{
    Map fields{{QStringLiteral("username"), QStringLiteral("mitglied_") + uid.left(8)},
               {QStringLiteral("fullName"), fullName},
               {QStringLiteral("role"), role},
               {QStringLiteral("createdAt"), createdAt}};
    if (!churchId.isEmpty())
        fields.emplace(QStringLiteral("churchId"), churchId);
    return fields;
}

// The account of an address; created with the password when there is none.
std::optional<auth::User> account(Host& host, const QString& email, const QString& name, const QString& password,
                                  QString* error)
{
    const auto& accounts = host.accounts();
    // An existing account is returned as it is: neither the name nor the password given here is
    // applied to it. A lookup that fails in any way falls through to creation, whose own error is
    // then reported. The error pointer is written without a check and must not be null.
    if (auto found = accounts->findUserByEmail(email); found.ok())
        return found.value;
    if (password.isEmpty()) {
        *error = QStringLiteral("Zu %1 gibt es kein Konto. Gib ein Passwort an, um es anzulegen.").arg(email);
        return std::nullopt;
    }
    const auto created = accounts->createAccount(email, password);
    if (!created.ok()) {
        *error = created.error->message;
        return std::nullopt;
    }
    accounts->updateProfile(created.value->user.uid, name, QString());
    return created.value->user;
}

// Passes the whole list to the engine as one commit and waits for it. The result fits
// AdminOutcome's error directly: nothing on success, otherwise the engine's message.
std::optional<QString> commit(Host& host, std::vector<Mutation> writes)
{
    const auto result = host.documents()->applyCommitAndWait(std::move(writes));
    if (result.error)
        return result.error->message;
    return std::nullopt;
}

// Every key is written even when the specification leaves its value empty, so an omitted website
// is stored as an empty text and not as a missing key.
Map churchDocument(const CongregationSpec& congregation, const QString& founderId)
{
    return Map{{QStringLiteral("founderId"), founderId},
               {QStringLiteral("name"), congregation.name},
               {QStringLiteral("website"), congregation.website},
               {QStringLiteral("address"), congregation.address},
               {QStringLiteral("phoneNumber"), congregation.phoneNumber},
               {QStringLiteral("denomination"), congregation.denomination},
               {QStringLiteral("city"), congregation.city},
               {QStringLiteral("createdAt"), Timestamp::now()}};
}

// The role and rights a stored profile grants, read the way the app reads
// them: the founder and an admin without a map of rights hold every right,
// anyone else the rights the map grants, until "permissionsValidUntil".
QString roleDescription(Host& host, const QString& uid)
{
    const docdb::Map fields = host.documents()->readDocumentAndWait(QStringLiteral("profiles/") + uid).fields;
    // Returns a pointer into the local copy of the fields, or null for a missing key. The pointers
    // used below stay valid because that copy lives until the function returns and is never
    // changed.
    const auto find = [&fields](const char* key) -> const Value* {
        const auto it = fields.find(QString::fromLatin1(key));
        return it == fields.end() ? nullptr : &it->second;
    };
    const Value* stored = find("role");
    const QString role = stored && stored->isString() ? stored->toString() : QStringLiteral("member");
    const Value* custom = find("customPermissions");
    // An empty map counts as no map, which matters for admins: without a map they hold every
    // right, but with {"canPostNews": false} they have a map that grants nothing and are described
    // as having no special rights.
    const bool hasMap = custom && custom->isMap() && !custom->toMap().empty();
    QStringList rights;
    if (hasMap) {
        static const std::pair<const char*, const char*> labels[] = {
            {"canEditCalendar", "Kalender bearbeiten"},   {"canManageMembers", "Mitglieder verwalten"},
            {"canPostNews", "News posten"},               {"canEditChurchDetails", "Gemeindedetails bearbeiten"},
            {"canCreateChannels", "Kanäle erstellen"},     {"canReserveRooms", "Räume reservieren"},
        };
        // The order of the table is the order in the printed list. A right counts only when it is
        // stored as the boolean true; a text "true" or a number grants nothing. The labels contain
        // umlauts and are therefore read as UTF-8, the keys are plain ASCII.
        for (const auto& [key, label] : labels) {
            const auto it = custom->toMap().find(QString::fromLatin1(key));
            if (it != custom->toMap().end() && it->second.isBool() && it->second.toBool())
                rights << QString::fromUtf8(label);
        }
    }
    // Compared in lower case, so "Founder" and "Gründer" both match, while the text in brackets
    // keeps the stored spelling. A role that is neither founder nor admin gets its title from its
    // rights: "staff" with one granted right is a "Mitarbeiter", "staff" without one a "Mitglied".
    const QString lowered = role.toLower();
    const bool founder = lowered == u"founder" || lowered == u"gründer";
    QString title = founder             ? QStringLiteral("Gründer")
        : lowered == u"admin"           ? QStringLiteral("Admin")
        : !rights.isEmpty()             ? QStringLiteral("Mitarbeiter")
                                        : QStringLiteral("Mitglied");
    title += QStringLiteral(" (") + role + QStringLiteral("): ");
    // Decided before the list of rights is looked at: a founder holds everything even if a map is
    // stored, an admin only without one.
    if (founder || (lowered == u"admin" && !hasMap))
        return title + QStringLiteral("alle Rechte");
    if (rights.isEmpty())
        return title + QStringLiteral("keine besonderen Rechte");
    QString text = title + rights.join(QStringLiteral(", "));
    // The end date is printed only behind a list of rights; the two returns above leave it out.
    if (const Value* until = find("permissionsValidUntil"); until && until->isTimestamp())
        text += QStringLiteral(", bis ") + until->toTimestamp().toDateTime().toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
    return text;
}

} // namespace

AdminOutcome createCongregation(Host& host, const CongregationSpec& congregation, const QString& founderEmail,
                                const QString& founderName, const QString& founderPassword)
{
    AdminOutcome outcome;
    // Checked before the account is touched, so a blank name creates no account. Trimming serves
    // this check only; the name is stored as it was given.
    if (congregation.name.trimmed().isEmpty()) {
        outcome.error = QStringLiteral("Bitte gib einen Namen für die Gemeinde an.");
        return outcome;
    }
    QString error;
    const auto founder = account(host, founderEmail, founderName, founderPassword, &error);
    if (!founder) {
        outcome.error = error;
        return outcome;
    }
    // The id and the address are filled in before the commit. A caller must therefore look at the
    // error first: after a failed commit both are still set although no congregation was stored.
    outcome.churchId = docdb::Database::generateId();
    outcome.accounts << founder->email;
    const QString profilePath = QStringLiteral("profiles/") + founder->uid;
    // Decides between two writes. An existing profile gets only its congregation and role merged
    // in and keeps its name and everything else; a missing one is written whole. The full name
    // worked out below is used in the second case only, where the given name goes before the
    // account's display name.
    const bool hasProfile = host.documents()->readDocumentAndWait(profilePath).exists;
    const QString fullName = !founderName.isEmpty() ? founderName
        : !founder->displayName.isEmpty()           ? founder->displayName
                                                    : QStringLiteral("Neues Mitglied");
    outcome.error = commit(
        host, {setDocument(QStringLiteral("churches/") + outcome.churchId, churchDocument(congregation, founder->uid)),
               hasProfile ? setDocument(profilePath,
                                        Map{{QStringLiteral("churchId"), outcome.churchId},
                                            {QStringLiteral("role"), QStringLiteral("founder")}},
                                        Mutation::Kind::Merge)
                          : setDocument(profilePath, profile(founder->uid, fullName, QStringLiteral("founder"),
                                                             outcome.churchId, Timestamp::now()))});
    if (!outcome.error)
        outcome.roles << roleDescription(host, founder->uid);
    return outcome;
}

AdminOutcome loadDemoData(Host& host, const QString& password)
{
    AdminOutcome outcome;
    const CongregationSpec congregation{QStringLiteral("Gemeinde am Lindenplatz"), QStringLiteral("Lindenau"),
                                QStringLiteral("Lindenplatz 3"),
                                QStringLiteral("Evangelisch-freikirchlich"),
                                QStringLiteral("https://lindenplatz.example.org"), QStringLiteral("+49 341 555010")};
    using Member = DemoMember;
    // The uids start empty and are filled by the loop below, before anything refers to them. The
    // order matters: the names bound further down and the pointers handed to the demo areas both
    // go by position.
    Member members[] = {
        {"johanna.weber@demo.brisvaner.invalid", "Johanna Weber", "founder", {}},
        {"thomas.keller@demo.brisvaner.invalid", "Thomas Keller", "admin", {}},
        {"miriam.schulz@demo.brisvaner.invalid", "Miriam Schulz", "member", {}},
        {"daniel.hoffmann@demo.brisvaner.invalid", "Daniel Hoffmann", "member", {}},
        {"ruth.becker@demo.brisvaner.invalid", "Ruth Becker", "member", {}},
    };
    QString error;
    // Stops at the first account that cannot be had. Accounts made before it remain, and a later
    // run finds them by their address instead of creating them again.
    for (auto& member : members) {
        const auto user = account(host, QLatin1String(member.email), QString::fromUtf8(member.name), password, &error);
        if (!user) {
            outcome.error = error;
            return outcome;
        }
        member.uid = user->uid;
        outcome.accounts << user->email;
    }
    const QString churchId = outcome.churchId = docdb::Database::generateId();
    // The demo's conversations of "today" run until late morning; loaded
    // earlier in the day, they are laid on the day before, so that no
    // message or post lies in the future (a later send would sort above it).
    QDateTime now = QDateTime::currentDateTime();
    // For example, at 08:00 on the 10th the demo's "today" becomes the 9th, and its newest post is
    // dated the 9th at 09:00. Everything dated relative to "now" must come after this shift, or
    // the demo would mix two different days.
    if (now.time() < QTime(11, 30))
        now = now.addDays(-1);
    const Timestamp created = at(now, -30, 10);
    // Binds references to the array's elements, so the uids filled in above are visible here. The
    // count of names must equal the count of members: adding one to the array without a name here
    // does not compile.
    const auto& [founder, admin, miriam, daniel, ruth] = members;
    const QStringList everyone{founder.uid, admin.uid, miriam.uid, daniel.uid, ruth.uid};
    Map names;
    for (const auto& member : members)
        names.emplace(member.uid, QString::fromUtf8(member.name));
    auto nameOf = [&](const Member& m) { return QString::fromUtf8(m.name); };

    // Collects every document of the demo; nothing in it is stored before the single commit at the
    // end.
    std::vector<Mutation> writes;
    writes.push_back(setDocument(QStringLiteral("churches/") + churchId, churchDocument(congregation, founder.uid)));

    // Channel "Ankündigungen" with its chat.
    const QString channelId = docdb::Database::generateId();
    const QString channelChat = docdb::Database::generateId();
    // Each profile lists the channel and the channel lists each member, so the two sides must stay
    // in step when members change.
    for (const auto& member : members) {
        Map fields = profile(member.uid, nameOf(member), QString::fromLatin1(member.role), churchId, created);
        fields.emplace(QStringLiteral("joinedChannelIds"), QStringList{channelId});
        writes.push_back(setDocument(QStringLiteral("profiles/") + member.uid, fields));
    }
    // The channel and its chat are separate documents tied together by the chat's "channelId". The
    // writers named here are also the admins of that chat, which is read-only for the other
    // members.
    writes.push_back(setDocument(QStringLiteral("channels/") + channelId,
                                 {{QStringLiteral("churchId"), churchId},
                                  {QStringLiteral("name"), QStringLiteral("Ankündigungen")},
                                  {QStringLiteral("description"), QStringLiteral("Neuigkeiten aus der Gemeindeleitung")},
                                  {QStringLiteral("isPublic"), true},
                                  {QStringLiteral("joinMode"), QStringLiteral("public")},
                                  {QStringLiteral("memberIds"), everyone},
                                  {QStringLiteral("writerIds"), QStringList{founder.uid, admin.uid}},
                                  {QStringLiteral("createdBy"), founder.uid},
                                  {QStringLiteral("createdAt"), created}}));

    // Conversations with their messages, oldest first.
    struct Line {
        const Member* sender;
        const char* text;
    };
    // Appends the messages of one chat and then the chat itself, whose "lastMessage" fields come
    // from the last line. At least one line is required, because the last sender and the last text
    // are read without a check.
    auto conversation = [&](const QString& groupId, Map fields, const QStringList& memberIds,
                            std::initializer_list<Line> lines) {
        int minutes = 0;
        QString lastId;
        Timestamp lastAt = created;
        const Member* lastSender = nullptr;
        for (const auto& line : lines) {
            lastId = docdb::Database::generateId();
            // Seven minutes apart on the evening before: 18:07, 18:14, 18:21. Each conversation
            // starts over at zero. Eight lines end at 18:56; a ninth would ask for minute 63,
            // which at() cannot represent.
            lastAt = at(now, -1, 18, minutes += 7);
            lastSender = line.sender;
            // Everyone but the sender. In a chat of three, each message has two recipients, all
            // marked as delivered, and only its sender has read it.
            QStringList recipients = memberIds;
            recipients.removeAll(line.sender->uid);
            writes.push_back(setDocument(
                QStringLiteral("groups/%1/messages/%2").arg(groupId, lastId),
                {{QStringLiteral("senderId"), line.sender->uid},
                 {QStringLiteral("senderName"), nameOf(*line.sender)},
                 {QStringLiteral("text"), QString::fromUtf8(line.text)},
                 {QStringLiteral("mediaUrls"), docdb::Array{}},
                 {QStringLiteral("attachmentUrls"), docdb::Array{}},
                 {QStringLiteral("createdAt"), lastAt},
                 {QStringLiteral("sentAt"), lastAt},
                 {QStringLiteral("groupId"), groupId},
                 {QStringLiteral("deliveredTo"), recipients},
                 {QStringLiteral("readBy"), QStringList{line.sender->uid}},
                 {QStringLiteral("recipientIds"), recipients}}));
        }
        // Only uids from the demo's members may be passed, since each one is looked up in the
        // names collected above.
        Map conversationNames;
        for (const auto& uid : memberIds)
            conversationNames.emplace(uid, names.at(uid));
        // Inserting does not replace keys that are already there, so a value the caller passes in
        // its own fields wins over the one computed here.
        fields.insert({{QStringLiteral("churchId"), churchId},
                       {QStringLiteral("memberIds"), memberIds},
                       {QStringLiteral("memberNames"), conversationNames},
                       {QStringLiteral("lastMessageAt"), lastAt},
                       {QStringLiteral("lastMessageId"), lastId},
                       {QStringLiteral("lastMessageText"), QString::fromUtf8(std::data(lines)[lines.size() - 1].text)},
                       {QStringLiteral("lastMessageSenderId"), lastSender->uid},
                       {QStringLiteral("lastMessageSenderName"), nameOf(*lastSender)},
                       {QStringLiteral("lastMessageReadBy"), QStringList{lastSender->uid}}});
        writes.push_back(setDocument(QStringLiteral("groups/") + groupId, fields));
    };
    conversation(channelChat,
                 {{QStringLiteral("name"), QStringLiteral("Ankündigungen")},
                  {QStringLiteral("isDirect"), false},
                  {QStringLiteral("isChannel"), true},
                  {QStringLiteral("channelId"), channelId},
                  {QStringLiteral("adminIds"), QStringList{founder.uid, admin.uid}},
                  {QStringLiteral("isReadOnlyForMembers"), true}},
                 everyone,
                 {{&founder, "Herzlich willkommen in der neuen App unserer Gemeinde!"},
                  {&admin, "Der Gemeindebrief für den Advent liegt ab Sonntag aus."}});
    const QString worshipGroupId = docdb::Database::generateId();
    conversation(worshipGroupId,
                 {{QStringLiteral("name"), QStringLiteral("Lobpreisteam")},
                  {QStringLiteral("isDirect"), false},
                  {QStringLiteral("adminIds"), QStringList{miriam.uid}},
                  {QStringLiteral("description"), QStringLiteral("Proben und Liedauswahl")},
                  {QStringLiteral("filesEnabled"), true}},
                 QStringList{miriam.uid, daniel.uid, founder.uid},
                 {{&miriam, "Probe am Donnerstag um 19 Uhr im Gemeindesaal?"},
                  {&daniel, "Passt, ich bringe die Gitarre mit."},
                  {&founder, "Danke euch! Denkt bitte an das neue Lied für Sonntag."}});
    QStringList pair{founder.uid, admin.uid};
    // Sorted so that both people arrive at the same id whoever starts the chat: "b7" and "a3" give
    // "direct_a3_b7" either way. Unlike the other chats' random ids, this one comes out the same
    // when the demo is loaded again with the same accounts. The sweeper splits such an id at the
    // underscore to find the pair.
    std::sort(pair.begin(), pair.end());
    const QString directChatId = QStringLiteral("direct_") + pair.join(u'_');
    conversation(directChatId,
                 {{QStringLiteral("name"), nameOf(admin)}, {QStringLiteral("isDirect"), true}},
                 QStringList{founder.uid, admin.uid},
                 {{&founder, "Hallo Thomas, hast du die Raumplanung für das Gemeindefest?"},
                  {&admin, "Ja, der Gemeindesaal ist reserviert."}});

    // Feed.
    struct PostText {
        const Member* author;
        const char* subject;
        const char* content;
        int daysAgo;
    };
    // The days are counted back from "now", each post at 09:00. Zero days is still in the past,
    // because "now" is either later than 11:30 or already moved to the day before.
    for (const auto& post : {PostText{&founder, "Willkommen", "Schön, dass ihr da seid! Hier findet ihr ab sofort alle Neuigkeiten unserer Gemeinde.", 6},
                             PostText{&admin, "Gemeindefest", "Am Samstag feiern wir unser Gemeindefest. Wer einen Kuchen mitbringen kann, meldet sich bitte bei Thomas.", 2},
                             PostText{&founder, "Gebetsanliegen", "Lasst uns in dieser Woche besonders für die Kranken in unserer Gemeinde beten.", 0}}) {
        writes.push_back(setDocument(QStringLiteral("posts/") + docdb::Database::generateId(),
                                     {{QStringLiteral("churchId"), churchId},
                                      {QStringLiteral("churchName"), congregation.name},
                                      {QStringLiteral("authorId"), post.author->uid},
                                      {QStringLiteral("authorName"), nameOf(*post.author)},
                                      {QStringLiteral("subject"), QString::fromUtf8(post.subject)},
                                      {QStringLiteral("content"), QString::fromUtf8(post.content)},
                                      {QStringLiteral("mediaUrls"), docdb::Array{}},
                                      {QStringLiteral("attachmentUrls"), docdb::Array{}},
                                      {QStringLiteral("reactions"), Map{{ruth.uid, QStringLiteral("🙏")}}},
                                      {QStringLiteral("createdAt"), at(now, -post.daysAgo, 9)}}));
    }

    // Rooms, events and a reservation.
    const QString hall = docdb::Database::generateId();
    const QString youthRoom = docdb::Database::generateId();
    const QString roomsPath = QStringLiteral("churches/%1/rooms/").arg(churchId);
    writes.push_back(setDocument(roomsPath + hall, {{QStringLiteral("churchId"), churchId},
                                                    {QStringLiteral("name"), QStringLiteral("Gemeindesaal")},
                                                    {QStringLiteral("details"), QStringLiteral("Beamer, Klavier, Küche nebenan")},
                                                    {QStringLiteral("capacity"), 120},
                                                    {QStringLiteral("createdAt"), created}}));
    writes.push_back(setDocument(roomsPath + youthRoom, {{QStringLiteral("churchId"), churchId},
                                                         {QStringLiteral("name"), QStringLiteral("Jugendraum")},
                                                         {QStringLiteral("details"), QStringLiteral("Sofas, Kicker")},
                                                         {QStringLiteral("capacity"), 25},
                                                         {QStringLiteral("createdAt"), created}}));
    struct EventText {
        const char* title;
        const char* description;
        const char* location;
        int inDays;
        int hour;
        int hours;
    };
    for (const auto& event : {EventText{"Gottesdienst", "Gottesdienst mit Abendmahl", "Gemeindesaal", 3, 10, 2},
                              EventText{"Bibelkreis", "Wir lesen gemeinsam das Lukasevangelium.", "Jugendraum", 5, 19, 2},
                              EventText{"Gemeindefest", "Fest für Groß und Klein mit Kaffee und Kuchen", "Gemeindesaal", 9, 14, 4}}) {
        // The event and its copy under the congregation, as the calendar writes them.
        const QString eventId = docdb::Database::generateId();
        // Built once and written twice under one id, so the two copies cannot differ. The end is
        // the start hour plus the length, 14 + 4 = 18 for the longest event, and must stay below
        // 24 to remain a valid time on the same day.
        const Map fields{{QStringLiteral("churchId"), churchId},
                         {QStringLiteral("title"), QString::fromUtf8(event.title)},
                         {QStringLiteral("description"), QString::fromUtf8(event.description)},
                         {QStringLiteral("location"), QString::fromUtf8(event.location)},
                         {QStringLiteral("startDate"), at(now, event.inDays, event.hour)},
                         {QStringLiteral("endDate"), at(now, event.inDays, event.hour + event.hours)},
                         {QStringLiteral("createdBy"), founder.uid},
                         {QStringLiteral("createdAt"), created}};
        writes.push_back(setDocument(QStringLiteral("events/") + eventId, fields));
        writes.push_back(setDocument(QStringLiteral("churches/%1/events/%2").arg(churchId, eventId), fields));
    }
    // "roomName" repeats the name of the room that "roomId" points to; rename the room above and
    // this text must follow.
    writes.push_back(setDocument(QStringLiteral("churches/%1/roomReservations/%2").arg(churchId, docdb::Database::generateId()),
                                 {{QStringLiteral("churchId"), churchId},
                                  {QStringLiteral("roomId"), youthRoom},
                                  {QStringLiteral("roomName"), QStringLiteral("Jugendraum")},
                                  {QStringLiteral("title"), QStringLiteral("Jugendabend")},
                                  {QStringLiteral("notes"), QStringLiteral("Bitte danach aufräumen")},
                                  {QStringLiteral("startDate"), at(now, 4, 18)},
                                  {QStringLiteral("endDate"), at(now, 4, 21)},
                                  {QStringLiteral("reservedBy"), daniel.uid},
                                  {QStringLiteral("reservedByName"), nameOf(daniel)},
                                  {QStringLiteral("status"), QStringLiteral("confirmed")},
                                  {QStringLiteral("createdAt"), created}}));

    // The values go by position, and many neighbours share a type (five member pointers, a row of
    // ids), so two swapped ones would still compile.
    DemoContext context{host,          churchId,  congregation.name, now,         created,   &members[0],
                        &members[1],   &members[2], &members[3],     &members[4], everyone,  channelId,
                        channelChat,   worshipGroupId, directChatId, hall,        youthRoom, writes};
    // An area that fails ends the run before the commit, so none of the collected documents are
    // stored. Files an area has already stored by then remain.
    for (const DemoArea area : demoAreas()) {
        if (auto failed = area(context)) {
            outcome.error = failed;
            return outcome;
        }
    }
    // Has to run after the last area, since areas can add messages newer than the ones
    // conversation() summarized, and before the commit that takes the list away.
    summarizeDemoChats(writes);
    outcome.error = commit(host, std::move(writes));
    // Read back from the stored profiles rather than from the table above, so the text shows what
    // was really saved. Same order as the accounts; left empty when the commit failed.
    if (!outcome.error) {
        for (const auto& member : members)
            outcome.roles << roleDescription(host, member.uid);
    }
    return outcome;
}

// Only queues the write. An area that reads the document back from the store before the final
// commit will not find it there.
void DemoContext::set(const QString& path, docdb::Map fields)
{
    writes.push_back(setDocument(path, std::move(fields)));
}

void DemoContext::merge(const QString& path, docdb::Map fields)
{
    writes.push_back(setDocument(path, std::move(fields), Mutation::Kind::Merge));
}

docdb::Timestamp DemoContext::at(int days, int hour, int minute) const
{
    // The qualifier is needed: a plain at() would find this member function first and not the
    // helper that takes a base date.
    return host::at(now, days, hour, minute);
}

// Unlike set() and merge(), this stores at once, so the file exists even if the run fails later.
// The link is built from the metadata that put() fills in, which is why it can be made only after
// a successful put. On failure nothing is returned, and the message is handed over only if the
// caller passed a place for it.
std::optional<QUrl> DemoContext::storeFile(const QString& path, const QByteArray& bytes, const QString& contentType,
                                           QString* error)
{
    storage::StorageMetadata metadata;
    if (auto failed = host.files()->put(path, bytes, contentType, {}, &metadata)) {
        if (error)
            *error = failed->message;
        return std::nullopt;
    }
    return host.files()->downloadUrl(metadata);
}

} // namespace host
