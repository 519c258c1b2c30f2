// The conversation lists and the group and channel sheets for the gallery:
// direct chats and groups with channels, each with a selection and empty,
// the group and channel forms and the channel directory with its join
// alert, in light and dark, on an in-process database.
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "views/conversations/MacConversationsView.h"
#include "views/groups/ChannelDiscoveryView.h"
#include "views/groups/CreateChannelView.h"
#include "views/groups/CreateGroupView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>

#include <cstdio>
#include <tuple>

namespace {

// Shows the widget, runs the event loop for a fixed 700 ms and grabs it. The views load their data
// through this wait, so code that reads a view's state after a call to save relies on it. The
// result tells only whether the file was written. The widget is hidden but stays alive and can be
// saved again in another state.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 700)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

// Owns the demo data and everything needed to read it. The members depend on each other in the
// order they are declared: the service points to the database, which works on the engine. They are
// destroyed in reverse, so keep this order. Views receive plain pointers and must be gone before
// this object.
struct GroupsDatabase {
    std::shared_ptr<docdb::Engine> engine = std::make_shared<docdb::Engine>(docdb::Engine::Options{});
    std::unique_ptr<docdb::Database> db;
    std::unique_ptr<DatabaseService> service;

    // Collects all documents as mutations and commits them in one go before the client database
    // exists, so no view can see a half-filled state.
    GroupsDatabase()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // A day relative to today with a fixed clock time: at(-1, 21, 14) is yesterday at 21:14
        // and at(0, 9, 5) is today at 09:05. The times in the pictures stay the same from run to
        // run while the dates move along.
        const auto at = [&now](int days, int hour, int minute = 0) {
            return docdb::Timestamp::fromDateTime(QDateTime(now.date().addDays(days), QTime(hour, minute)));
        };
        std::vector<docdb::Mutation> writes;
        // Only queues the write; nothing reaches the engine before the commit at the end of the
        // constructor.
        const auto set = [&writes](const QString& path, docdb::Map fields) {
            docdb::Mutation m;
            m.kind = docdb::Mutation::Kind::Set;
            m.path = path;
            m.fields = std::move(fields);
            writes.push_back(m);
        };
        // These ids return in the member lists, as senders and in the ids of the direct chats, so
        // renaming one means changing it there too.
        for (const auto& [id, name] : {std::tuple{"miriam", "Miriam Schulz"}, std::tuple{"daniel", "Daniel Hoffmann"},
                                       std::tuple{"johanna", "Johanna Weber"}, std::tuple{"thomas", "Thomas Keller"},
                                       std::tuple{"ruth", "Ruth Becker"}, std::tuple{"jonas", "Jonas Wagner"}})
            set(QStringLiteral("profiles/") + id,
                {{"username", QString::fromUtf8(id)}, {"fullName", QString::fromUtf8(name)}, {"role", "member"},
                 {"churchId", "c1"}, {"createdAt", at(-90, 9)}});
        // Writes a group from defaults and lets the extra fields replace them. Lobpreisteam, for
        // example, starts with today 09:00 as the time of its last message and ends up with 09:05,
        // and the direct chats turn isDirect to true.
        const auto group = [&](const QString& id, const QString& name, QStringList members, docdb::Map extra) {
            docdb::Map f{{"churchId", "c1"}, {"name", name}, {"memberIds", members}, {"isDirect", false},
                         {"lastMessageAt", at(0, 9)}};
            // Runs after the defaults are in place, since the later assignment wins.
            for (auto& [k, v] : extra)
                f[k] = v;
            set(QStringLiteral("groups/") + id, f);
        };
        group("lobpreis", "Lobpreisteam", {"miriam", "daniel", "johanna"},
              {{"lastMessageText", "Probe am Donnerstag um 19:30"}, {"lastMessageSenderId", "daniel"},
               {"lastMessageSenderName", "Daniel"}, {"lastMessageAt", at(0, 9, 5)}});
        // Lists miriam as a reader of the last message, while the group above has no such list, so
        // both cases occur among the rows.
        group("hauskreis", "Hauskreis Nord", {"miriam", "ruth", "thomas"},
              {{"lastMessageText", "Ich bringe Kuchen mit"}, {"lastMessageSenderId", "miriam"},
               {"lastMessageSenderName", "Miriam"}, {"lastMessageReadBy", QStringList{"miriam"}},
               {"lastMessageAt", at(-1, 21, 14)}});
        // A group that has a time but no text or sender for its last message.
        group("jugend", "Jugendkreis", {"miriam", "jonas"}, {{"lastMessageAt", at(-6, 18)}});
        group("direct_daniel_miriam", "Daniel Hoffmann", {"daniel", "miriam"},
              {{"isDirect", true}, {"memberNames", docdb::Map{{"daniel", "Daniel Hoffmann"}, {"miriam", "Miriam Schulz"}}},
               {"lastMessageText", "Danke dir!"}, {"lastMessageSenderId", "daniel"}, {"lastMessageAt", at(0, 8, 42)}});
        // The stored name is the signed-in member's own and there are no member names, unlike the
        // chat with Daniel above. This covers a direct chat whose stored name doesn't name the
        // other person.
        group("direct_johanna_miriam", "Miriam Schulz", {"johanna", "miriam"},
              {{"isDirect", true}, {"lastMessageText", "Bis Sonntag"}, {"lastMessageSenderId", "miriam"},
               {"lastMessageReadBy", QStringList{"miriam", "johanna"}}, {"lastMessageAt", at(-1, 17)}});
        group("direct_miriam_ruth", "Ruth Becker", {"miriam", "ruth"},
              {{"isDirect", true}, {"lastMessageText", "Hast du die Noten?"}, {"lastMessageSenderId", "ruth"},
               {"lastMessageAt", at(-4, 12)}});
        // Writes a channel in the same way as a group. The public flag is derived from the join
        // mode: "public" gives true, "request" and "invite" both give false.
        const auto channel = [&](const QString& id, const QString& name, const QString& description,
                                 const QString& mode, QStringList members, docdb::Map extra) {
            docdb::Map f{{"churchId", "c1"}, {"name", name}, {"description", description},
                         {"isPublic", mode == "public"}, {"memberIds", members}, {"createdBy", "thomas"},
                         {"createdAt", at(-30, 10)}, {"joinMode", mode}, {"filesEnabled", true}};
            for (auto& [k, v] : extra)
                f[k] = v;
            set(QStringLiteral("channels/") + id, f);
        };
        // The id is used again by the chat group below and by the selection that renderAppearance
        // stores; all three must agree.
        channel("ankuendigungen", "Ankündigungen", "Neuigkeiten aus der Gemeinde", "public",
                {"thomas", "miriam"}, {{"lastMessageText", "Gottesdienst heute um 10 Uhr"},
                                       {"lastMessageSenderName", "Thomas"}, {"lastMessageAt", at(0, 7, 30)}});
        channel("gebet", "Gebetsanliegen", "Anliegen für das Gebet am Mittwoch", "request", {"thomas", "miriam"},
                {{"lastMessageAt", at(-2, 20)}});
        // Miriam isn't a member here, and joining needs a code. The directory page taps this
        // channel to bring up its join alert, so it has to stay outside her channels.
        channel("leitung", "Mitarbeiterkreis", "", "invite", {"thomas"}, {{"inviteCode", "Segen24"}});
        // The conversation behind the channel, linked by channelId. Its last message repeats the
        // text and time of the channel document and of message a2.
        group("ankuendigungen-chat", "Ankündigungen", {"thomas", "miriam"},
              {{"isChannel", true}, {"channelId", "ankuendigungen"}, {"isReadOnlyForMembers", true},
               {"lastMessageText", "Gottesdienst heute um 10 Uhr"}, {"lastMessageSenderName", "Thomas"},
               {"lastMessageSenderId", "thomas"}, {"lastMessageAt", at(0, 7, 30)}});
        // The conversations the pages select hold a short history, as a member sees them.
        const auto message = [&](const QString& groupId, const QString& id, const QString& sender,
                                 const QString& senderName, const QString& text, docdb::Timestamp when) {
            set(QStringLiteral("groups/%1/messages/%2").arg(groupId, id),
                {{"senderId", sender}, {"senderName", senderName}, {"text", text}, {"createdAt", when},
                 {"sentAt", when}, {"groupId", groupId}, {"readBy", QStringList{sender, "miriam"}},
                 {"deliveredTo", QStringList{"miriam"}}});
        };
        message("direct_daniel_miriam", "d1", "miriam", "Miriam Schulz", "Kannst du am Sonntag die Technik machen?",
                at(0, 8, 30));
        message("direct_daniel_miriam", "d2", "daniel", "Daniel Hoffmann", "Ja, klar. Ich bin um 9:30 da.", at(0, 8, 38));
        // Same text, sender and time as the last message stored on the group, so the list row and
        // the open conversation agree. The last messages of the other two histories follow this
        // rule too.
        message("direct_daniel_miriam", "d3", "daniel", "Daniel Hoffmann", "Danke dir!", at(0, 8, 42));
        message("ankuendigungen-chat", "a1", "thomas", "Thomas Keller",
                "Die Gemeindeversammlung ist am 14. um 19 Uhr im Gemeindesaal.", at(-2, 18));
        message("ankuendigungen-chat", "a2", "thomas", "Thomas Keller", "Gottesdienst heute um 10 Uhr", at(0, 7, 30));
        message("lobpreis", "l1", "johanna", "Johanna Weber", "Wer kann am Donnerstag?", at(0, 8, 50));
        message("lobpreis", "l2", "daniel", "Daniel Hoffmann", "Probe am Donnerstag um 19:30", at(0, 9, 5));
        // Waits until the engine has applied everything, so the first query already finds the
        // complete data.
        engine->applyCommitAndWait(writes);

        db = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                               docdb::Database::Options{});
        // The database stays signed in as miriam even when an environment is made for somebody
        // else; only the uid and the profile handed to the view change.
        db->setAuthUid(QStringLiteral("miriam"));
        service = std::make_unique<DatabaseService>(db.get());
    }

    // Builds what a view needs for the given uid. The callbacks hold their own copy of the uid,
    // while the service and database are borrowed from this object. Any uid but "miriam" gets the
    // name "Gast", in the same church.
    ConversationEnvironment environment(const QString& uid)
    {
        ConversationEnvironment env;
        env.dbService = service.get();
        env.db = db.get();
        env.uid = [uid] { return uid; };
        env.profile = [uid]() -> std::optional<UserProfile> {
            UserProfile p;
            p.id = uid;
            p.fullName = uid == QStringLiteral("miriam") ? QStringLiteral("Miriam Schulz") : QStringLiteral("Gast");
            p.churchId = QStringLiteral("c1");
            return p;
        };
        env.canCreateChannels = [] { return true; };
        return env;
    }
};

// Takes all pages for one appearance. The database is created anew on each call, so what a view
// changes in the first appearance doesn't show in the second. It is declared before the views and
// therefore outlives them.
bool renderAppearance(const QDir& dir, const QString& suffix)
{
    bool ok = true;
    GroupsDatabase demo;
    const QSize window(1100, 720);
    for (auto kind : {MacConversationsState::Kind::direct, MacConversationsState::Kind::communities}) {
        const bool direct = kind == MacConversationsState::Kind::direct;
        const QString name = direct ? QStringLiteral("groups-direct") : QStringLiteral("groups-communities");
        // Stored before the view is built, so the view can start out with this conversation
        // selected.
        Settings::shared().setValue(MacConversationsState::selectionKey(kind),
                                    direct ? QStringLiteral("group:direct_daniel_miriam")
                                           : QStringLiteral("channel:ankuendigungen"));
        {
            MacConversationsView view(kind, demo.environment(QStringLiteral("miriam")));
            view.setPresentsSheets(false);
            ok &= save(view, dir, name + QStringLiteral("-selected") + suffix, window);
            if (!direct) {
                // Switches the living view from the channel to a plain group, which only the
                // communities list offers.
                view.state().setSelection(QStringLiteral("group:lobpreis"));
                ok &= save(view, dir, name + QStringLiteral("-group") + suffix, window);
            }
            // The text appears in none of the seeded names or messages, so the list is left
            // without a match.
            view.searchField()->setText(QStringLiteral("xyz"));
            ok &= save(view, dir, name + QStringLiteral("-nomatch") + suffix, window);
        }
        // The view above has already been destroyed at this point. Clearing the key keeps the
        // guest's view from starting with a conversation picked for miriam.
        Settings::shared().setValue(MacConversationsState::selectionKey(kind), QString());
        // "gast" is in no member list, so none of the seeded conversations has this user as a
        // member.
        MacConversationsView empty(kind, demo.environment(QStringLiteral("gast")));
        ok &= save(empty, dir, name + QStringLiteral("-empty") + suffix, window);
    }

    {
        CreateGroupView sheet(demo.environment(QStringLiteral("miriam")));
        sheet.setShowsAlerts(false);
        sheet.state().setGroupName(QStringLiteral("Bibelkreis"));
        // Shown before save, because the members must be loaded before two of them can be ticked.
        // The wait ends as soon as loading does, or after 2 seconds.
        sheet.show();
        QElapsedTimer timer;
        timer.start();
        while (sheet.state().isLoading() && timer.elapsed() < 2000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Both positions must exist before they are read; with fewer than two members the form is
        // taken without a selection.
        if (sheet.state().members().size() > 1) {
            sheet.state().toggle(sheet.state().members().at(0));
            sheet.state().toggle(sheet.state().members().at(1));
        }
        ok &= save(sheet, dir, QStringLiteral("groups-create-group") + suffix, QSize(640, 680));
    }
    // One new sheet per join mode, with the mode's raw value in the file name. A mode added to the
    // list gets its own picture without a change here.
    for (ChannelJoinMode mode : allChannelJoinModes) {
        CreateChannelView sheet(QStringLiteral("c1"), QStringLiteral("miriam"), demo.environment(QStringLiteral("miriam")));
        sheet.state().setName(QStringLiteral("Gebetsanliegen"));
        sheet.state().setJoinMode(mode);
        // Only this mode gets a code, the same one that the invite channel in the demo data
        // carries.
        if (mode == ChannelJoinMode::inviteCode)
            sheet.state().setInviteCode(QStringLiteral("Segen24"));
        ok &= save(sheet, dir, QStringLiteral("groups-create-channel-") + rawValue(mode) + suffix, QSize(640, 680));
    }
    {
        ChannelDiscoveryView sheet(demo.environment(QStringLiteral("miriam")));
        sheet.setAlertInline(true);
        // Must come before the loop below: the channels are loaded while save runs the event loop.
        ok &= save(sheet, dir, QStringLiteral("groups-discovery") + suffix, QSize(640, 680));
        for (const Channel& channel : sheet.state().channels()) {
            if (channel.id == QStringLiteral("leitung")) {
                sheet.state().handleJoinTapped(channel);
                // Leaves the loop at once, so the list isn't walked any further after the tap may
                // have changed it.
                break;
            }
        }
        // The alert exists only if the tap raised one; otherwise this picture is left out and the
        // result stays as it was.
        if (QDialog* alert = sheet.joinAlert())
            ok &= save(*alert, dir, QStringLiteral("groups-discovery-alert") + suffix, QSize(300, 200));
    }
    return ok;
}

} // namespace

// Stores the appearance before any view of that round is built and passes it on as a suffix, which
// gives names such as "groups-direct-selected-light". A failed picture makes the result false but
// doesn't stop the round.
bool renderGroupScreens(const QDir& dir)
{
    bool ok = true;
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        ok &= renderAppearance(dir, QLatin1Char('-') + appearance);
    }
    return ok;
}
