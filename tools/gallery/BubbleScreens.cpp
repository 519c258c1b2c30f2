// Chat bubbles of every kind and the sheets they open, light and dark.
#include "cache/EmojiReactions.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "core/theme/AppTheme.h"
#include "viewmodels/components/LinkPreviewStore.h"
#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/MessageBubbleView.h"
#include "views/chat/MessageSheets.h"
#include "views/chat/PollVotesDetailView.h"
#include "views/chat/ReactionPickerView.h"
#include "views/components/Motion.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <cstdio>

namespace {

// Serves both as the start of the media addresses below and as the storage base that mayLoadMedia
// is asked about. The two have to agree for the sample pictures to be drawn.
const QString kStorage = QStringLiteral("https://dateien.brisvaner.example/v0/b/gemeinde/o/");

// Counts days from today in local time: at(-1, 12, 0) is yesterday at noon. Deadlines thus stay
// past or future whenever the gallery runs.
docdb::Timestamp at(int dayOffset, int h, int m)
{
    return docdb::Timestamp::fromDateTime(QDateTime(QDate::currentDate().addDays(dayOffset), QTime(h, m)));
}

// The slashes inside the object name are percent-encoded, so the whole name stays one path
// segment: "fest.jpg" becomes "chats%2Fg1%2Ffest.jpg" after the base.
QString media(const QString& name)
{
    return kStorage + QStringLiteral("chats%2Fg1%2F") + name + QStringLiteral("?alt=media");
}

QImage picture(const QUrl& url)
{
    const uint seed = qHash(url.toString());
    QImage img(400, 300, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 400, 300);
    // Two hues are taken from one hash: a seed of 1000 gives 280 here (1000 % 360) and 142 for the
    // second colour (1000 / 7).
    g.setColorAt(0, QColor::fromHsv(int(seed % 360), 120, 230));
    g.setColorAt(1, QColor::fromHsv(int((seed / 7) % 360), 160, 140));
    // A new QImage holds undefined pixels, so the gradient has to cover the whole area before
    // anything is drawn on top.
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawEllipse(QPointF(280, 90), 50, 50);
    p.setBrush(QColor(0, 0, 0, 50));
    QPolygonF hills { QPointF(0, 300), QPointF(120, 170), QPointF(220, 240), QPointF(320, 150), QPointF(400, 220),
                      QPointF(400, 300) };
    p.drawPolygon(hills);
    return img;
}

// A message sent today at the given time that nobody else has received or read yet. The rows below
// add text, cards or receipts to it and leave the rest as it is.
Message base(const QString& id, const QString& sender, const QString& name, int h, int m)
{
    Message msg;
    msg.id = id;
    msg.senderId = sender;
    msg.senderName = name;
    msg.createdAt = at(0, h, m);
    msg.groupId = QStringLiteral("g1");
    msg.recipientIds = QStringList { "me", "anna", "jonas", "maria" };
    // The sender is no recipient of the own message: for "anna" the list becomes me, jonas and
    // maria.
    msg.recipientIds->removeAll(sender);
    msg.sentAt = msg.createdAt;
    msg.deliveredTo = QStringList {};
    msg.readBy = QStringList { sender };
    return msg;
}

// Describes how "me" sees a message. Header and avatar are passed in because they depend on the
// neighbouring messages, which this function does not see: of the first two messages by Anna, the
// upper has the header and the lower the avatar.
MessageBubbleFacts facts(const Message& m, bool header, bool avatar)
{
    MessageBubbleFacts f;
    f.chatGroupId = QStringLiteral("g1");
    f.currentUserId = QStringLiteral("me");
    f.isCurrentUser = m.senderId == QStringLiteral("me");
    f.memberNames = QMap<QString, QString> { { "me", "Lena Vogt" }, { "anna", "Anna Berg" }, { "jonas", "Jonas Keller" },
                                             { "maria", "Maria Schulz" } };
    // All four members are listed, the sender included, unlike recipientIds of the message.
    f.receiptMemberIds = { "me", "anna", "jonas", "maria" };
    f.showSenderHeader = header;
    f.showSenderAvatar = avatar;
    return f;
}

void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The event loop has to turn between show and grab, or the picture could miss layout still
// pending. The result reports the write; a failure does not stop the caller.
bool save(QWidget& widget, const QDir& dir, const QString& name, QSize size)
{
    widget.resize(size);
    widget.show();
    settle();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return ok;
}

using Rows = QList<QPair<Message, MessageBubbleFacts>>;

// The order matters beyond the page: renderBubbleScreens takes row 0 for the menu and row 5 for
// the message info. New rows therefore belong at the end, or those indexes have to move with them.
Rows textRows()
{
    Rows rows;
    Message a = base("t1", "anna", "Anna Berg", 9, 12);
    // The address in this text has to equal the key of the preview stored in renderBubbleScreens,
    // as the gallery loads no previews itself.
    a.text = QStringLiteral("Guten Morgen! @Jonas_Keller kannst du heute die Liedblätter drucken? Die Vorlage liegt "
                            "unter https://gemeinde.example/lieder");
    // Reactions are keyed by member, so each member has at most one. Here three members share two
    // emojis, which gives one count of two.
    a.reactions = QMap<QString, QString> { { "jonas", "👍" }, { "maria", "👍" }, { "me", "❤️" } };
    rows.append({ a, facts(a, true, false) });
    Message a2 = base("t2", "anna", "Anna Berg", 9, 13);
    a2.text = QStringLiteral("Danke dir!");
    // The value equals createdAt; that it is set at all is what sets this message apart from the
    // unedited one above.
    a2.editedAt = a2.createdAt;
    rows.append({ a2, facts(a2, false, true) });

    Message l = base("t2b", "me", "Lena Vogt", 9, 15);
    l.text = QStringLiteral("Anmeldung zur Freizeit: https://gemeinde.example/freizeit");
    rows.append({ l, facts(l, true, false) });

    Message r = base("t3", "me", "Lena Vogt", 9, 20);
    r.text = QStringLiteral("Mache ich, bis zehn liegen sie im Foyer.");
    r.replyTo = MessageReply { "t1", "anna", "Anna Berg", "Guten Morgen! @Jonas_Keller kannst du heute die Liedblätter drucken?" };
    // A write still on its way, the first of the delivery states. The next three messages go
    // through sent, delivered and read.
    r.pendingWrites = true;
    rows.append({ r, facts(r, true, false) });
    Message s = base("t4", "me", "Lena Vogt", 9, 21);
    s.text = QStringLiteral("Gesendet");
    rows.append({ s, facts(s, false, false) });
    Message d = base("t5", "me", "Lena Vogt", 9, 22);
    d.text = QStringLiteral("Zugestellt");
    d.deliveredTo = QStringList { "anna", "jonas", "maria" };
    rows.append({ d, facts(d, false, false) });
    Message rd = base("t6", "me", "Lena Vogt", 9, 23);
    rd.text = QStringLiteral("Gelesen von allen");
    rd.deliveredTo = QStringList { "anna", "jonas", "maria" };
    // Read by all four members, where the message before it has been delivered to the same three
    // people but read by its sender alone.
    rd.readBy = QStringList { "me", "anna", "jonas", "maria" };
    rd.reactions = QMap<QString, QString> { { "anna", "🙏" } };
    rows.append({ rd, facts(rd, false, true) });

    Message f = base("t7", "jonas", "Jonas Keller", 9, 40);
    f.text = QStringLiteral("Hinweis vom Kirchenvorstand: Am Sonntag beginnt der Gottesdienst schon um 9:30 Uhr.");
    f.isForwarded = true;
    // Five different emojis on one message, to show a crowded row of reactions. The ids x and y
    // are not in memberNames, so two of them come from people without a known name.
    f.reactions = QMap<QString, QString> { { "anna", "😮" }, { "maria", "👍" }, { "me", "🙏" }, { "x", "🎉" },
                                           { "y", "❤️" } };
    rows.append({ f, facts(f, true, false) });
    Message del = base("t8", "jonas", "Jonas Keller", 9, 41);
    // Deleted but still carrying a reaction, so the picture shows what becomes of it.
    del.isDeleted = true;
    del.reactions = QMap<QString, QString> { { "anna", "😮" } };
    rows.append({ del, facts(del, false, true) });
    Message own = base("t9", "me", "Lena Vogt", 9, 45);
    own.isDeleted = true;
    rows.append({ own, facts(own, true, true) });
    return rows;
}

// Covers one, two and five media items and a message with files, since the layout depends on the
// number.
Rows mediaRows()
{
    Rows rows;
    Message one = base("m1", "maria", "Maria Schulz", 10, 2);
    one.text = QStringLiteral("Das Foto vom Gemeindefest 🎉");
    one.mediaUrls = QStringList { media("fest.jpg") };
    rows.append({ one, facts(one, true, true) });
    Message two = base("m2", "me", "Lena Vogt", 10, 5);
    // The image hook gives no picture for an address containing "mp4", so the second tile appears
    // as it does without a preview.
    two.mediaUrls = QStringList { media("a.jpg"), media("b.mp4") };
    two.deliveredTo = QStringList { "anna", "jonas", "maria" };
    rows.append({ two, facts(two, true, true) });
    Message five = base("m3", "maria", "Maria Schulz", 10, 8);
    five.mediaUrls = QStringList { media("1.jpg"), media("2.jpg"), media("3.jpg"), media("4.jpg"), media("5.jpg") };
    rows.append({ five, facts(five, true, true) });
    Message files = base("m4", "anna", "Anna Berg", 10, 11);
    files.text = QStringLiteral("Hier der Plan und die Liste:");
    // The names contain an encoded space and a prefix before the underscore, so the page shows how
    // a file name is derived from a storage address.
    files.attachmentUrls = QStringList { kStorage + QStringLiteral("chats%2Fg1%2F7F2A_Dienstplan%20Mai.pdf?alt=media"),
                                         kStorage + QStringLiteral("chats%2Fg1%2F9C1B_Einkaufsliste.xlsx?alt=media") };
    rows.append({ files, facts(files, true, true) });
    return rows;
}

// Row 0 is reused for the sheet of votes and row 2 for the event sheet, so both have to keep their
// places.
Rows cardRows()
{
    Rows rows;
    Message p = base("p1", "anna", "Anna Berg", 11, 0);
    Poll poll;
    poll.question = QStringLiteral("Wann treffen wir uns zur Probe?");
    // Two votes, one vote and none, with "me" among the first: this shows a leading option, a
    // lesser one and an empty one together with the own choice.
    poll.options = { { "o1", "Donnerstag, 19 Uhr", { "me", "jonas" } }, { "o2", "Freitag, 18 Uhr", { "maria" } },
                     { "o3", "Samstag vormittags", {} } };
    poll.allowMultipleAnswers = true;
    poll.endsAt = at(1, 18, 0);
    p.poll = poll;
    rows.append({ p, facts(p, true, true) });
    Message ended = base("p2", "me", "Lena Vogt", 11, 5);
    Poll poll2;
    poll2.question = QStringLiteral("Kuchen oder Brezeln?");
    poll2.options = { { "k", "Kuchen", { "anna", "maria", "jonas" } }, { "b", "Brezeln", { "me" } } };
    // Two days ago, so this poll is closed in each run, while the one above stays open until
    // tomorrow evening.
    poll2.endsAt = at(-2, 20, 0);
    ended.poll = poll2;
    ended.readBy = QStringList { "me", "anna", "jonas", "maria" };
    // Whoever has read a message has also received it, so the list is copied instead of being kept
    // twice.
    ended.deliveredTo = ended.readBy;
    rows.append({ ended, facts(ended, true, true) });

    Message ev = base("e1", "jonas", "Jonas Keller", 11, 20);
    ChatEventPayload payload;
    payload.title = QStringLiteral("Gemeindefest im Pfarrgarten");
    payload.description = QStringLiteral("Mit Grill, Kinderprogramm und Posaunenchor. Bitte Salate mitbringen.");
    payload.startDate = at(6, 11, 0);
    payload.endDate = at(6, 16, 0);
    payload.location = QStringLiteral("Pfarrgarten");
    payload.imageUrl = media("fest.jpg");
    ev.chatEvent = payload;
    rows.append({ ev, facts(ev, true, true) });
    Message legacy = base("e2", "jonas", "Jonas Keller", 11, 22);
    // Has no chatEvent; title, date and description stand in the lines of the text alone. The row
    // shows what the bubble makes of such a message next to one with a payload.
    legacy.text = QStringLiteral("📅 Neuer Termin im Kanal\n„Bibelabend“\n14.05.2026, 19:30\nWir lesen Psalm 23.");
    rows.append({ legacy, facts(legacy, false, true) });

    Message todo = base("d1", "maria", "Maria Schulz", 11, 30);
    TodoListNotification n;
    n.title = QStringLiteral("Aufbau Gemeindefest");
    n.createdByName = QStringLiteral("Maria Schulz");
    // Set by hand and has to match the number of tasks put into the list below.
    n.todoCount = 3;
    // The three tasks differ in one glance: open with two volunteers and time left, assigned to
    // Anna and a day overdue, and completed without a deadline.
    TodoNotificationTask t1;
    t1.id = QStringLiteral("x1");
    t1.title = QStringLiteral("Bierbänke aufstellen");
    t1.assignmentMode = QStringLiteral("volunteer");
    t1.volunteerUserIds = QStringList { "me", "jonas" };
    t1.deadline = at(5, 18, 0);
    TodoNotificationTask t2;
    t2.id = QStringLiteral("x2");
    t2.title = QStringLiteral("Grill besorgen");
    t2.assignmentMode = QStringLiteral("direct");
    t2.assignedUserId = QStringLiteral("anna");
    t2.assignedUserName = QStringLiteral("Anna Berg");
    t2.deadline = at(-1, 12, 0);
    TodoNotificationTask t3;
    t3.id = QStringLiteral("x3");
    t3.title = QStringLiteral("Plakate aufhängen");
    t3.assignmentMode = QStringLiteral("volunteer");
    t3.isCompleted = true;
    n.tasks = QList<TodoNotificationTask> { t1, t2, t3 };
    todo.todoListNotification = n;
    rows.append({ todo, facts(todo, true, true) });
    return rows;
}

// Draws all rows on one tall picture. The messages have to be set before heightForWidth is asked,
// because the height follows from their wrapped text at 760 pixels.
bool renderPage(MessageBubbleController& controller, const Rows& rows, const QDir& dir, const QString& name)
{
    MessageBubbleView view(&controller);
    view.setMessages(rows);
    const int width = 760;
    return save(view, dir, name, QSize(width, view.heightForWidth(width)));
}

} // namespace

// Prepares shared settings, image hooks and link previews once, then takes ten pictures for each
// appearance: three pages of bubbles and seven of menus and sheets. The fixtures have to be in
// place before the first page, since bubbles ask for them while they are built or drawn.
bool renderBubbleScreens(const QDir& dir)
{
    Settings::shared().setValue(Motion::reduceMotionKey, true);
    MessageBubbleRules::setStorageBaseUrl(QUrl(kStorage));
    // Stands in for the network loader. It keeps the app's own rule on which addresses may be
    // loaded and answers no image for the rest and for videos, so such tiles show their fallback.
    BubbleImages::shared().image = [](const QUrl& url) -> std::optional<QImage> {
        if (!MessageBubbleRules::mayLoadMedia(url.toString(), MessageBubbleRules::storageBaseUrl())
            || url.toString().contains(QStringLiteral("mp4")))
            return std::nullopt;
        return picture(url);
    };
    // One member has a picture and the others have none, so both kinds of avatar appear.
    BubbleImages::shared().avatar = [](const QString& id) -> std::optional<QImage> {
        if (id == QStringLiteral("maria"))
            return picture(QUrl(id));
        return std::nullopt;
    };
    // The gallery fetches nothing: the link previews come as fixtures.
    {
        LinkMetadata lieder;
        lieder.url = QUrl(QStringLiteral("https://gemeinde.example/lieder"));
        lieder.title = QStringLiteral("Liedblätter für den Gottesdienst");
        lieder.siteName = QStringLiteral("Gemeinde");
        LinkPreviewStore::shared().insert(lieder.url, lieder);
        LinkMetadata freizeit;
        freizeit.url = QUrl(QStringLiteral("https://gemeinde.example/freizeit"));
        freizeit.title = QStringLiteral("Gemeindefreizeit 2026 am Edersee – jetzt anmelden");
        freizeit.imageUrl = QUrl(QStringLiteral("https://gemeinde.example/freizeit.jpg"));
        // The preview picture is passed in directly: its address lies outside the storage base, so
        // the hook above is not the way to get it. The other link has no picture, which shows the
        // smaller kind of preview.
        LinkPreviewStore::shared().insert(freizeit.url, freizeit, picture(freizeit.imageUrl));
    }
    // Declared before the controller, which keeps a pointer to it, and therefore destroyed after
    // it.
    MessageBubbleStates states;
    // Accepts whatever it is called with and stores nothing, so the gallery cannot change data.
    states.setWriter([](auto&&...) {});
    MessageBubbleController controller(&states);
    controller.callbacks.onReply = [](const MessageReply&) {};
    controller.callbacks.onSelectMessage = [](const Message&) {};
    controller.callbacks.onDeleteForMe = [](const Message&) {};

    bool ok = true;
    for (const QString& appearance : { QStringLiteral("light"), QStringLiteral("dark") }) {
        Settings::shared().setValue(AppStyle::appearanceKey, appearance);
        QApplication::processEvents();
        const QString suffix = QStringLiteral("-") + appearance;
        ok &= renderPage(controller, textRows(), dir, QStringLiteral("bubbles-text") + suffix);
        ok &= renderPage(controller, mediaRows(), dir, QStringLiteral("bubbles-media") + suffix);
        ok &= renderPage(controller, cardRows(), dir, QStringLiteral("bubbles-cards") + suffix);

        const Rows texts = textRows();
        {
            QWidget host;
            host.resize(320, 420);
            // Uses the first text message, which has text, a link and reactions, and is from
            // someone else.
            QMenu* menu = controller.buildMenu(texts[0].first, controller.withCallbacks(texts[0].second), &host);
            ok &= save(*menu, dir, QStringLiteral("bubbles-menu") + suffix, menu->sizeHint());
            // Deleting the menu also removes it from its parent, so the host does not delete it
            // again at the end of the block.
            delete menu;
        }
        {
            MessageEditSheet sheet(QStringLiteral("Mache ich, bis zehn liegen sie im Foyer."));
            // Set before the picture so that the sheet is shown with its error line.
            sheet.setError(QStringLiteral("Diese Nachricht wurde bereits gelöscht."));
            ok &= save(sheet, dir, QStringLiteral("bubbles-edit-sheet") + suffix, QSize(520, 360));
        }
        {
            // Row 5 was delivered to all three others but read by none of them, so the sheet has
            // people to list as delivered only.
            MessageInfoSheet sheet(texts[5].first, texts[5].second);
            ok &= save(sheet, dir, QStringLiteral("bubbles-message-info") + suffix, QSize(520, 560));
        }
        {
            ReactionPickerView picker(QStringLiteral("me"), [](const QString&) {});
            ok &= save(picker, dir, QStringLiteral("bubbles-reaction-picker") + suffix, QSize(520, 720));
            // The same picker goes on to its second picture: first the mode is switched, then a
            // slot is chosen, so the order of these two calls counts.
            picker.state().toggleMode();
            picker.state().tapSlot(2);
            ok &= save(picker, dir, QStringLiteral("bubbles-reaction-picker-config") + suffix, QSize(520, 720));
        }
        {
            const Rows cards = cardRows();
            PollVotesDetailView votes(QStringLiteral("g1"), QStringLiteral("p1"), cards[0].first.poll,
                                      cards[0].second.memberNames);
            // The first reader answers at once with nothing and the second never calls back. The
            // sheet is thus left with the poll and the names it was built with.
            votes.state().setReaders([](const QString&, const QString&, auto done) { done(std::nullopt, std::nullopt); },
                                     [](const QString&, auto) {});
            votes.state().setCurrentUserIdProvider([] { return QStringLiteral("me"); });
            ok &= save(votes, dir, QStringLiteral("bubbles-votes-sheet") + suffix, QSize(520, 640));
            ChatEventDetailSheet detail(ChatEventRules::detailInfo(cards[2].first));
            ok &= save(detail, dir, QStringLiteral("bubbles-event-detail") + suffix, QSize(520, 560));
        }
    }
    // Puts the appearance back to light so that whatever is drawn afterwards does not inherit the
    // dark one from the last round.
    Settings::shared().setValue(AppStyle::appearanceKey, QStringLiteral("light"));
    return ok;
}
