/*
 * Checks the layout, hit testing, painting, caching and context menu of chat bubbles without
 * showing a window. A MessageBubble is built from a message, facts about its place in the chat and
 * an optional state; sizeForWidth has to run before its rectangles are read. A hit found by
 * hitTest goes to MessageBubbleController, which answers through callbacks, signals or a write in
 * MessageBubbleStates. The expected sizes are fixed numbers, so a change to a margin or gap in the
 * bubble has to be repeated here.
 */
#include "views/chat/BubbleText.h"
#include "views/chat/MessageBubble.h"
#include "views/feed/PdfPreviewCard.h"
#include "views/chat/MessageBubbleController.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a text message with a predictable id: "m-" plus the first eight characters of the text,
// so "Antwort" gives "m-Antwort". Texts that begin with the same eight characters share an id,
// which matters wherever bubbles are told apart by it.
Message message(const QString& sender, const QString& text)
{
    Message m;
    m.id = QStringLiteral("m-") + text.left(8);
    m.senderId = sender;
    m.senderName = QStringLiteral("Bo Berg");
    m.text = text;
    m.createdAt = docdb::Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 12), QTime(10, 5)));
    return m;
}

// The defaults describe a message in a group chat that is both first and last of its run, so
// header and avatar are both asked for.
MessageBubbleFacts facts(bool own, bool header = true, bool avatar = true, bool direct = false)
{
    MessageBubbleFacts f;
    f.currentUserId = QStringLiteral("me");
    f.chatGroupId = QStringLiteral("g1");
    f.isCurrentUser = own;
    f.showSenderHeader = header;
    f.showSenderAvatar = avatar;
    f.isDirect = direct;
    return f;
}

} // namespace

TEST(BubbleLayoutTest, RowPlacementByAuthorAndRun)
{
    // The flags are inputs, while avatarShown and top are expected results. A direct chat shows no
    // avatar even when the facts ask for one, and neither does an own message. The box starts 6
    // down in the cases with a header and at 0 in those without.
    struct Case {
        const char* name;
        bool own, header, avatar, direct;
        bool avatarShown;
        qreal top;
    };
    const Case cases[] = {
        { "group, first and last of run", false, true, true, false, true, 6 },
        { "group, middle of run", false, false, false, false, false, 0 },
        { "direct chat", false, true, true, true, false, 6 },
        { "own", true, false, true, false, false, 0 },
    };
    for (const Case& c : cases) {
        MessageBubble b(message(c.own ? "me" : "b", "Hallo"), facts(c.own, c.header, c.avatar, c.direct));
        b.sizeForWidth(800);
        EXPECT_EQ(b.avatarRect().has_value(), c.avatarShown) << c.name;
        EXPECT_EQ(b.boxRect().top(), c.top) << c.name;
        if (c.own) {
            // Own messages sit on the right: 800 minus the margin of 10.
            EXPECT_DOUBLE_EQ(b.columnRect().right(), 790) << c.name;
        } else {
            // In a group the column starts at 10 + 32 + 6 = 48, margin plus avatar plus gap. This
            // holds in the middle of a run too, where no avatar is drawn, so the bubbles of one
            // run stay aligned.
            EXPECT_DOUBLE_EQ(b.columnRect().left(), c.direct ? 10 : 10 + 32 + 6) << c.name;
        }
        if (c.avatarShown) {
            // The avatar stands level with the bottom of the box, so it moves down as the message
            // grows.
            EXPECT_DOUBLE_EQ(b.avatarRect()->bottom(), b.boxRect().bottom()) << c.name;
        }
    }
}

TEST(BubbleLayoutTest, WidthRuleAndMinimumBox)
{
    // A single letter needs far less room than this, so the minimum box of 96 by 52 shows.
    MessageBubble shortOne(message("b", "a"), facts(false));
    shortOne.sizeForWidth(1000);
    EXPECT_DOUBLE_EQ(shortOne.boxRect().width(), 96);
    EXPECT_GE(shortOne.boxRect().height(), 52);

    // One long word without a space asks for more than is on offer, so the box fills the column up
    // to its limit of 440, although the row is 1000 wide.
    MessageBubble longOne(message("b", QString(400, QLatin1Char('w'))), facts(false));
    longOne.sizeForWidth(1000);
    EXPECT_DOUBLE_EQ(longOne.boxRect().width(), 440);
    EXPECT_DOUBLE_EQ(longOne.offeredColumnWidth(), 440);

    MessageBubble narrow(message("b", QString(400, QLatin1Char('w'))), facts(false));
    narrow.sizeForWidth(200); // 200 - 20 margins - 42 spacer - 6 - 38 avatar slot = 94
    EXPECT_DOUBLE_EQ(narrow.offeredColumnWidth(), 94);
    // The column of 94 is narrower than the usual minimum box of 96, and the column wins;
    // otherwise the box would stick out of it.
    EXPECT_LE(narrow.boxRect().width(), 94);
}

TEST(BubbleLayoutTest, ReactionRowAndPaddings)
{
    Message m = message("b", "Hallo");
    m.reactions = QMap<QString, QString> { { "x", "👍" } };
    MessageBubble withReactions(m, facts(false));
    withReactions.sizeForWidth(800);
    ASSERT_TRUE(withReactions.reactionRowRect().has_value());
    // The reactions hang 3 below the box and are not part of it, so they do not change boxRect.
    EXPECT_DOUBLE_EQ(withReactions.reactionRowRect()->top(), withReactions.boxRect().bottom() + 3);
    EXPECT_DOUBLE_EQ(withReactions.innerPadding(), 10);

    // The reactions are still in the message; being deleted is enough to hide their row.
    m.isDeleted = true;
    MessageBubble deleted(m, facts(false));
    deleted.sizeForWidth(800);
    EXPECT_FALSE(deleted.reactionRowRect().has_value());
    EXPECT_DOUBLE_EQ(deleted.innerPadding(), 10);

    // Optimistic reactions replace the stored ones.
    MessageBubbleState state;
    state.optimisticReactions = QMap<QString, QString> {};
    MessageBubble optimistic(message("b", "x"), facts(false), &state);
    EXPECT_TRUE(optimistic.effectiveReactions().isEmpty());

    Message poll = message("b", "Frage");
    // The last field is the poll's end, left unset so that the poll stays open. A poll card uses a
    // padding of 7 instead of the 10 of a text bubble.
    poll.poll = Poll { QStringLiteral("Wann?"), { { "o1", "Morgen", {} } }, false, false, std::nullopt };
    MessageBubble card(poll, facts(false));
    card.sizeForWidth(800);
    EXPECT_DOUBLE_EQ(card.innerPadding(), 7);
}

TEST(BubbleLayoutTest, HitTestingRoutesToActions)
{
    Message m = message("b", "Antwort");
    m.replyTo = MessageReply { "m0", "a", "Anna", "Vorher" };
    m.poll = Poll { QStringLiteral("Wann?"), { { "o1", "Morgen", {} }, { "o2", "Nie", {} } }, false, false, std::nullopt };
    // Four different emojis are more than the row shows as single badges, so an overflow badge
    // appears as well.
    m.reactions = QMap<QString, QString> { { "a", "😀" }, { "b", "😁" }, { "c", "😂" }, { "d", "😃" } };
    MessageBubble b(m, facts(false));
    b.sizeForWidth(800);

    MessageBubbleStates states;
    QList<std::optional<QString>> reactions;
    // The completion is dropped here, so the first reaction stays in progress for the rest of the
    // test. That is why clicks on the other badges add no further writes.
    states.setWriter([&](const QString&, const QString&, const std::optional<QString>&, bool,
                         const std::optional<QString>& reaction, bool, auto) { reactions.append(reaction); });
    MessageBubbleController controller(&states);
    QStringList calls;
    controller.callbacks.onJumpToMessage = [&](const QString& id) { calls << "jump " + id; };
    controller.callbacks.onVoteInPoll = [&](const Message&, const QString& option) { calls << "vote " + option; };
    QObject::connect(&controller, &MessageBubbleController::messageInfoRequested, [&] { calls << "info"; });
    QObject::connect(&controller, &MessageBubbleController::pollVotesRequested,
                     [&](const QString& g, const QString& id) { calls << "votes " + g + " " + id; });

    // Scan the row and click every distinct control once.
    QSet<int> seen;
    // Steps of 2 down and 4 across are fine enough to land on the controls checked below. A
    // control smaller than a step could be missed.
    for (qreal y = 0; y < b.size().height(); y += 2)
        for (qreal x = 0; x < 800; x += 4) {
            const BubbleHit hit = b.hitTest(QPointF(x, y));
            // Gives each control one number from its kind and index, so it is clicked a single
            // time although many points hit it. A hit without an index has -1, which makes the
            // avatar's key its kind times 100, minus 1.
            const int key = int(hit.kind) * 100 + hit.index;
            if (hit.kind == BubbleHit::Kind::None || hit.kind == BubbleHit::Kind::Bubble || seen.contains(key))
                continue;
            seen.insert(key);
            controller.click(b, hit);
        }
    EXPECT_TRUE(calls.contains("jump m0"));
    EXPECT_TRUE(calls.contains("vote o1"));
    EXPECT_TRUE(calls.contains("vote o2"));
    EXPECT_TRUE(calls.contains("votes g1 m-Antwort"));
    EXPECT_TRUE(calls.contains("info")) << "the overflow badge opens the info";
    EXPECT_EQ(reactions.size(), 1) << "one badge tap reacts; others hit the running action";
    // The avatar is checked by its key, since the recorded calls do not name it.
    EXPECT_TRUE(seen.contains(int(BubbleHit::Kind::Avatar) * 100 - 1));
}

TEST(BubbleLayoutTest, EndedPollRefusesVotes)
{
    Message m = message("b", "x");
    // The poll ended one second ago, which is enough to close it.
    m.poll = Poll { QStringLiteral("Wann?"), { { "o1", "Morgen", {} } }, false, false,
                    docdb::Timestamp::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-1)) };
    MessageBubble b(m, facts(false));
    b.sizeForWidth(800);
    MessageBubbleStates states;
    MessageBubbleController controller(&states);
    int votes = 0;
    controller.callbacks.onVoteInPoll = [&](const Message&, const QString&) { ++votes; };
    // The hit is built by hand instead of found by hitTest, so the refusal has to come from the
    // controller itself.
    controller.click(b, BubbleHit { BubbleHit::Kind::PollOption, "o1", 0, {}, {} });
    EXPECT_EQ(votes, 0);
}

TEST(BubbleLayoutTest, CacheReusesUntilRevisionStateOrWidthChange)
{
    // Room for two bubbles. A lookup passes the message, its facts, a revision, the state and a
    // width; repeating them unchanged must give back the same object.
    MessageBubbleCache cache(2);
    const Message m = message("b", "Hallo");
    MessageBubbleState state;
    MessageBubble* first = &cache.bubble(m, facts(false), 1, &state, 800);
    EXPECT_EQ(&cache.bubble(m, facts(false), 1, &state, 800), first);
    // A raised generation tells the cache that the state has changed, so a bubble built from the
    // old state must not be used again.
    ++state.generation;
    MessageBubble* second = &cache.bubble(m, facts(false), 1, &state, 800);
    EXPECT_NE(second, first);
    EXPECT_EQ(&cache.bubble(m, facts(false), 1, &state, 600), second) << "a new width re-lays the same bubble";
    EXPECT_DOUBLE_EQ(second->size().width(), 600);
    // With these two the cache has been asked for three messages and may keep two. A reference
    // from an earlier call can therefore be gone, and second is not used after this point.
    cache.bubble(message("c", "B"), facts(false), 1, nullptr, 600);
    cache.bubble(message("d", "C"), facts(false), 1, nullptr, 600);
    EXPECT_EQ(cache.size(), 2) << "bounded";
}

TEST(BubbleLayoutTest, PaintsEveryKindWithoutAWindow)
{
    // The pixels are never read, so the image is not filled first. The test is about layout and
    // painting running through for each kind of content.
    QImage image(800, 2000, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QList<Message> all;
    Message text = message("b", "Text mit https://example.org und @Anna_Berg");
    all << text;
    Message media = message("me", "");
    // Pictures and a video are mixed, and one of the attachment addresses below is empty, which
    // painting has to survive.
    media.mediaUrls = QStringList { "https://a/1.jpg", "https://a/2.mp4", "https://a/3.jpg", "https://a/4.jpg", "https://a/5.jpg" };
    media.attachmentUrls = QStringList { "https://a/x.pdf", "" };
    all << media;
    Message todo = message("b", "");
    TodoListNotification n;
    n.preview = QStringLiteral("Stühle, Kaffee");
    todo.todoListNotification = n;
    all << todo;
    // An event arrives as ordinary text, with an emoji line, a title in quotes, a day and a note
    // on lines of their own.
    Message ev = message("b", "📅\n„Fest“\nSamstag\nMit Grill");
    all << ev;
    for (const Message& m : all) {
        MessageBubble b(m, facts(m.senderId == "me"));
        const QSizeF s = b.sizeForWidth(800);
        // More than the minimum box height of 52, so each kind really adds content to the layout.
        EXPECT_GT(s.height(), 52);
        b.paint(p);
    }
}

TEST(BubbleLayoutTest, APdfAttachmentIsAPreviewCardAndOtherFilesRows)
{
    Message pdf = message("b", "");
    pdf.attachmentUrls = QStringList { "https://a/Liedplan Advent.pdf", "https://a/plan.txt" };
    Message file = message("b", "");
    // Two files, as in the message with the PDF. The heights then differ by one preview card
    // against one plain row, and the 60 subtracted below leaves room for that row.
    file.attachmentUrls = QStringList { "https://a/plan.txt", "https://a/plan.txt" };
    MessageBubble card(pdf, facts(false));
    MessageBubble rows(file, facts(false));
    EXPECT_GE(card.sizeForWidth(600).height() - rows.sizeForWidth(600).height(), PdfPreviewCard::cardHeight - 60);
    // The address is percent-encoded, so a space in the file name becomes %20. An empty result
    // means no card: the text file is no PDF, and the last name ends in .pdf but is no link.
    EXPECT_EQ(MessageBubble::pdfCardAddress("https://a/Liedplan Advent.pdf"), "https://a/Liedplan%20Advent.pdf");
    EXPECT_TRUE(MessageBubble::pdfCardAddress("https://a/plan.txt").isEmpty());
    EXPECT_TRUE(MessageBubble::pdfCardAddress("kein link.pdf").isEmpty());
}

TEST(BubbleLayoutTest, TheMenuShowsQuickReactionsInOneStripAndReplyOnlyWhereOneMayWrite)
{
    MessageBubbleStates states;
    MessageBubbleController controller(&states);
    const Message m = message("b", "Hallo");
    std::unique_ptr<QMenu> menu(controller.buildMenu(m, facts(false), nullptr));
    // The unique_ptr owns the menu. Were the menu also to delete itself on closing, it would be
    // destroyed twice.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* strip = menu->findChild<QWidget*>(QStringLiteral("quickReactions"));
    ASSERT_NE(strip, nullptr);
    const auto buttons = strip->findChildren<QToolButton*>();
    qsizetype reactions = 0;
    // The strip is compared with the controller's own item list, so the test holds when the set of
    // quick reactions changes.
    for (const BubbleMenuItem& item : controller.menuItems(m, facts(false)))
        reactions += item.action == BubbleMenuAction::React ? 1 : 0;
    EXPECT_GE(reactions, 1);
    EXPECT_EQ(buttons.size(), reactions);
    QStringList rows;
    for (QAction* action : menu->actions())
        rows << action->text();
    for (QToolButton* button : buttons)
        EXPECT_FALSE(rows.contains(button->text())) << "an emoji is no row of its own";
    // Without a reply action (a locked room) there is no "Antworten".
    EXPECT_FALSE(rows.contains(QStringLiteral("Antworten")));
    // Setting the callback is what makes a reply possible. The entries are decided while the menu
    // is built, so a second menu is needed to see the change.
    controller.callbacks.onReply = [](const MessageReply&) {};
    std::unique_ptr<QMenu> writable(controller.buildMenu(m, facts(false), nullptr));
    writable->setAttribute(Qt::WA_DeleteOnClose, false);
    QStringList writableRows;
    for (QAction* action : writable->actions())
        writableRows << action->text();
    EXPECT_TRUE(writableRows.contains(QStringLiteral("Antworten")));

    EXPECT_FALSE(MessageBubbleController::deleteQuestion(facts(true)).isEmpty());
    // For somebody else's message the question says that it disappears only from the reader's own
    // chat.
    EXPECT_EQ(MessageBubbleController::deleteQuestion(facts(false)),
              QStringLiteral("Die Nachricht wird nur aus deinem Chat entfernt."));
}

// A reply's quote is cut after two lines: the cut line is drawn where it
// belongs, never over the first line.
TEST(BubbleLayoutTest, CutTextKeepsItsFirstLineClean)
{
    const QString text = QStringLiteral("Wir treffen uns am Sonntag nach dem Gottesdienst im Gemeindesaal, "
                                        "bringt bitte Kuchen mit und sagt Bescheid, wer beim Aufbau hilft, "
                                        "damit wir genug Tische und Stühle haben.");
    QFont font;
    font.setPixelSize(14);
    const qreal width = 160;
    const QFontMetricsF fm(font);
    // Makes sure that the text really gets cut; a text that fits in two lines would let the
    // comparisons below pass without testing anything.
    ASSERT_GT(BubbleText::height(text, font, width), 3 * fm.lineSpacing()) << "the text must need more than two lines";
    // A limit of 2 caps the height at two lines. Leaving the limit out, or passing 0 as render
    // does further down, shows the whole text.
    EXPECT_DOUBLE_EQ(BubbleText::height(text, font, width, 2), 2 * fm.lineSpacing());

    auto render = [&](int maxLines) {
        QImage image(200, 200, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        BubbleText::draw(painter, QRectF(0, 0, width, 200), text, font, Qt::black, maxLines);
        // The painter has to finish before the image it paints on is handed out.
        painter.end();
        return image;
    };
    const QImage cut = render(2);
    const QImage whole = render(0);
    // Rounded down, so the compared strip holds no pixel row of the second line, where the cut and
    // the whole text may differ.
    const int firstLine = int(fm.lineSpacing());
    EXPECT_EQ(cut.copy(0, 0, 200, firstLine), whole.copy(0, 0, 200, firstLine));
    // The second line holds the elided rest, and nothing is drawn below it.
    const QImage below = cut.copy(0, int(2 * fm.lineSpacing()) + 1, 200, 200 - int(2 * fm.lineSpacing()) - 1);
    // Same size and format as the strip, so that the comparison can only fail on a painted pixel.
    QImage blank(below.size(), below.format());
    blank.fill(Qt::white);
    EXPECT_EQ(below, blank);
}

// A to-do card's title and creator wrap in the header instead of being cut:
// a long title makes the card taller, a short one keeps the tile's height
// (at a width where it fits beside the count; a narrower card puts the count
// under the title).
TEST(BubbleLayoutTest, TodoCardHeaderWrapsItsTexts)
{
    // Gives the height of a to-do card at one fixed width, so that a difference between two
    // results comes from title and creator alone.
    const auto height = [](const QString& title, const QString& creator) {
        Message m = message("b", "");
        TodoListNotification n;
        n.title = title;
        n.createdByName = creator;
        n.preview = QStringLiteral("Stühle");
        m.todoListNotification = n;
        MessageBubble b(m, facts(false));
        return b.sizeForWidth(560).height();
    };
    const qreal shortTitle = height(QStringLiteral("Fest"), QStringLiteral("Maria"));
    EXPECT_EQ(height(QStringLiteral("Aufbau"), QStringLiteral("Jonas")), shortTitle);
    // The margin of 20 asks for about a line more, not just a rounding difference.
    EXPECT_GT(height(QStringLiteral("Aufbau Gemeindefest im Pfarrgarten mit Grill und Zelt"), QStringLiteral("Maria")),
              shortTitle + 20);
    EXPECT_GT(height(QStringLiteral("Fest"), QStringLiteral("Maria Schulz-Hoffmann aus dem Lobpreisteam der Gemeinde")),
              shortTitle);
}

// The to-do card's header leaves its texts the width beside the count pill,
// and puts the pill under them when a word of the title does not fit beside
// it: no line of the title or the creator runs under the pill, whatever the
// bubble's width, the count and the title; a title breaks between its words,
// inside a word only when that word alone is wider than the header.
TEST(BubbleLayoutTest, TodoCardHeaderTextsStayClearOfThePill)
{
    struct Title {
        const char* text;
        qsizetype minLines, maxLines; // at every width of the table
    };
    // Each title runs with 3 counts and 4 widths, 72 combinations in all. The limits hold across
    // all of them: short single words stay on one line, while the last title is a single word too
    // wide for any header here and has to break inside, so it takes at least two lines.
    const Title titles[] = {
        {"Aufbau", 1, 1},
        {"Fest", 1, 1},
        {"Adventssingen", 1, 1},
        {"Adventssingen vorbereiten", 1, 2},
        {"Aufbau Gemeindefest im Pfarrgarten mit Grill und Zelt", 2, 8},
        {"Kirchenkaffeeausschankvorbereitungsliste", 2, 40},
    };
    // One, two and three digits make the pill wider and leave less room beside it.
    const int counts[] = {1, 12, 128};
    const qreal widths[] = {360, 420, 560, 800};
    for (const Title& title : titles) {
        for (const int count : counts) {
            for (const qreal width : widths) {
                // Names the combination in each failure message, because the loops share the same
                // checks.
                const std::string what = std::string(title.text) + ", " + std::to_string(count) + " Aufgaben, "
                    + std::to_string(int(width));
                Message m = message("b", "");
                TodoListNotification n;
                n.title = QString::fromUtf8(title.text);
                n.createdByName = QStringLiteral("Maria Schulz-Hoffmann aus dem Lobpreisteam");
                n.todoCount = count;
                m.todoListNotification = n;
                MessageBubble b(m, facts(false));
                b.sizeForWidth(width);
                const auto g = b.todoHeaderGeometry();
                // The geometry is optional and is dereferenced below, so the test stops here if
                // the bubble has none.
                ASSERT_TRUE(g) << what;
                // Without this check an empty list would pass the loop below unnoticed, as there
                // would be no line to compare.
                ASSERT_FALSE(g->creatorLines.isEmpty()) << what;
                EXPECT_TRUE(b.boxRect().contains(g->pill)) << what;
                for (const QList<QRectF>& lines : {g->titleLines, g->creatorLines}) {
                    for (const QRectF& line : lines) {
                        // Rectangles that merely touch do not count as intersecting, so a line may
                        // end exactly at the pill's edge.
                        EXPECT_FALSE(line.intersects(g->pill)) << what;
                        EXPECT_TRUE(b.boxRect().contains(line)) << what;
                    }
                }
                EXPECT_GE(g->titleLines.size(), title.minLines) << what;
                EXPECT_LE(g->titleLines.size(), title.maxLines) << what;
            }
        }
    }
}
