/*
 * Checks the sheets opened from a chat message: picking a reaction, reading poll votes, editing a
 * text, paging through pictures and reading event details. The tests drive state objects and
 * widgets directly and look at their getters. Poll data comes through lambdas passed to
 * setReaders(), which count the calls or keep the callback until the test answers, so loading,
 * failed and repeated answers can be played through in order. Expected texts are the German
 * strings the user sees, so a changed wording fails here. The poll view tests call drainEvents()
 * after show(), so that pending layout and updates have run before anything is measured.
 */
#include "TestSupport.h"

#include <QLabel>
#include <QPushButton>

#include "cache/EmojiReactions.h"
#include "core/theme/AppStyle.h"
#include "views/chat/ChatEventDetailSheet.h"
#include "views/chat/MessageSheets.h"
#include "views/chat/PollVotesDetailView.h"
#include "views/chat/ReactionPickerView.h"

#include <gtest/gtest.h>

TEST(BubbleReactionPickerTest, EmojiRuleAndModes)
{
    // Shortcuts are looked up by user id, so the swap made further down is written under this id.
    const QString user = QStringLiteral("picker-user");
    QStringList chosen;
    ReactionPickerState state(user, [&](const QString& e) { chosen << e; });
    int closed = 0;
    QObject::connect(&state, &ReactionPickerState::closeRequested, [&] { ++closed; });

    struct Case { QString text; bool ok; };
    // Exactly one emoji enables the button. The keycap is three code points, the digit 1, a
    // variation selector and the enclosing key, yet counts as one emoji, while the bare digit is
    // refused.
    const Case cases[] = {
        { QStringLiteral("👍"), true },
        { QStringLiteral("1\uFE0F\u20E3"), true }, // keycap
        { QStringLiteral("👍👍"), false },
        { QStringLiteral("a"), false },
        { QStringLiteral("1"), false },
        { QString(), false },
    };
    for (const Case& c : cases) {
        state.setCustomEmoji(c.text);
        EXPECT_EQ(state.customButtonEnabled(), c.ok) << c.text.toStdString();
    }
    // A joined sequence of more than 64 bytes is refused.
    QString longSeq = QStringLiteral("👨");
    // The first emoji takes 4 bytes in UTF-8 and each joiner with another emoji adds 7, so nine
    // rounds give 4 + 9 * 7 = 67 bytes, just over the limit.
    for (int i = 0; i < 9; ++i)
        longSeq += QStringLiteral("\u200D👨");
    EXPECT_GT(longSeq.toUtf8().size(), 64);
    // choose() applies the rule itself, so a caller that goes round the text field and its button
    // cannot send a refused text either.
    state.choose(longSeq);
    EXPECT_TRUE(chosen.isEmpty());

    EXPECT_EQ(state.title(), "Reaktion wählen");
    EXPECT_EQ(state.customButtonLabel(), "Reagieren");
    // Outside configuring, a tap sends the shortcut of that slot and asks to close. The count of 1
    // also shows that the refused choose() above did not close the sheet.
    state.tapSlot(1);
    EXPECT_EQ(chosen, QStringList { EmojiReactions::shortcuts(user).value(1) });
    EXPECT_EQ(closed, 1);

    // Configuring: a slot tap never reacts; a choice already in slot 3 swaps.
    state.toggleMode();
    EXPECT_EQ(state.title(), "Schnellauswahl");
    EXPECT_EQ(state.customButtonLabel(), "Ersetzen");
    const QStringList before = EmojiReactions::shortcuts(user);
    // In this mode the tap only marks slot 0 as the one to replace, so the list of chosen
    // reactions keeps its single entry.
    state.tapSlot(0);
    EXPECT_EQ(chosen.size(), 1);
    // With slots A, B, C, D and slot 0 marked, choosing D puts D in slot 0 and A in slot 3.
    // Without the swap D would stand in both and A would be lost.
    state.setCustomEmoji(before[3]);
    state.chooseCustom();
    // Read again from EmojiReactions and not from the state, which proves that the new order was
    // stored.
    const QStringList after = EmojiReactions::shortcuts(user);
    EXPECT_EQ(after[0], before[3]);
    EXPECT_EQ(after[3], before[0]);
    EXPECT_TRUE(state.customEmoji().isEmpty());
    EXPECT_EQ(closed, 1) << "the sheet stays open";
    EXPECT_EQ(ReactionPickerState::choices().size(), 60);
}

TEST(BubblePollVotesTest, NamesAndShownPoll)
{
    Poll original;
    original.question = QStringLiteral("Wann?");
    original.options = { { "o1", "Morgen", { "abcdefgh", "me" } } };
    // The map holds the member names known to the group. One of them is only spaces, to show that
    // such a name does not count as known.
    PollVotesDetailState state("g1", "m1", original, QMap<QString, QString> { { "blank", "  " }, { "k", "Karl" } });
    state.setCurrentUserIdProvider([] { return QStringLiteral("me"); });
    // Keeps the callback of the latest load(), so the test decides when the answer comes. Each
    // load() overwrites it, so load() has to run before the matching deliver().
    std::function<void(const std::optional<Message>&, const std::optional<QString>&)> deliver;
    QStringList profileReads;
    state.setReaders([&](const QString&, const QString&, auto done) { deliver = done; },
                     [&](const QString& uid, auto done) {
                         profileReads << uid;
                         if (uid == "blank")
                             done(QStringLiteral("Berta"), QStringLiteral("https://x/b.jpg"));
                     });
    // The current user comes first, then the member name. An id without any name is cut to its
    // first four characters, and a shorter one such as "ab" is used whole.
    EXPECT_EQ(state.displayName("me"), "Du");
    EXPECT_EQ(state.displayName("k"), "Karl");
    EXPECT_EQ(state.displayName("abcdefgh"), QStringLiteral("Mitglied abcd…"));
    EXPECT_EQ(state.displayName("ab"), QStringLiteral("Mitglied ab…"));
    state.resolveProfileIfNeeded("blank");
    EXPECT_EQ(state.displayName("blank"), "Berta") << "a blank member name is passed over";
    state.resolveProfileIfNeeded("a/b");
    EXPECT_FALSE(profileReads.contains("a/b")) << "an id with a path separator reads nothing";

    state.load();
    EXPECT_TRUE(state.isLoading());
    // The answer differs from the given poll in its voters only, so seeing "k" proves that the
    // reloaded poll is the one shown.
    Message reloaded;
    reloaded.poll = original;
    reloaded.poll->options[0].voterIds = { "k" };
    deliver(reloaded, std::nullopt);
    EXPECT_FALSE(state.isLoading());
    EXPECT_EQ(state.shownPoll().options[0].voterIds, QStringList { "k" }) << "the reloaded votes show";
    state.load();
    deliver(std::nullopt, std::nullopt);
    EXPECT_EQ(state.shownPoll().options[0].voterIds, QStringList { "k" }) << "missing document: the last read stays";
    state.load();
    // Unlike a missing document, a message that exists but has no poll does not keep the last
    // read: "k" gives way to the voters passed to the constructor.
    deliver(Message {}, std::nullopt);
    EXPECT_EQ(state.shownPoll().options[0].voterIds, (QStringList { "abcdefgh", "me" }))
        << "a message without a poll shows the given poll";
    state.load();
    deliver(std::nullopt, QStringLiteral("Keine Verbindung"));
    EXPECT_EQ(state.errorMessage(), "Keine Verbindung");
    // Only a count of one takes the singular; zero takes the plural.
    EXPECT_EQ(PollVotesDetailState::countText(1), "1 Stimme");
    EXPECT_EQ(PollVotesDetailState::countText(0), "0 Stimmen");
}

TEST(BubblePollVotesTest, AnonymousPollReadsNoProfilesAndBlankIdsNothing)
{
    Poll poll;
    poll.hideVoters = true;
    poll.options = { { "o1", "Ja", { "u1" } } };
    // The message id is a single space. load() then asks no reader and does not enter the loading
    // state, which no answer would ever end.
    PollVotesDetailState state("g1", " ", poll, std::nullopt);
    int messageReads = 0, profileReads = 0;
    state.setReaders([&](const QString&, const QString&, auto) { ++messageReads; },
                     [&](const QString&, auto) { ++profileReads; });
    state.load();
    EXPECT_EQ(messageReads, 0);
    EXPECT_FALSE(state.isLoading());
    EXPECT_TRUE(state.isAnonymous());
    // The id itself is fine here; hideVoters alone must stop the read, since fetching a profile
    // would already tie a person to a vote.
    state.resolveProfileIfNeeded("u1");
    EXPECT_EQ(profileReads, 0);

    PollVotesDetailView view("g1", " ", poll, std::nullopt);
    // The readers go in before show(), so that anything the view asks for while it is built up on
    // screen is counted.
    view.state().setReaders([&](const QString&, const QString&, auto) { ++messageReads; },
                            [&](const QString&, auto) { ++profileReads; });
    view.resize(400, 500);
    view.show();
    testing_support::drainEvents();
    EXPECT_EQ(profileReads, 0);
    bool anonymousText = false;
    for (QLabel* l : view.findChildren<QLabel*>())
        anonymousText |= l->text() == QStringLiteral("Die Stimmen dieser Umfrage sind anonym.");
    EXPECT_TRUE(anonymousText);
}

TEST(BubblePollVotesTest, AVoterWithoutPictureIsReadOncePerSheet)
{
    Poll poll;
    poll.options = { { "o1", "Ja", { "u1" } } };
    PollVotesDetailView view("g1", "m1", poll, std::nullopt);
    int profileReads = 0;
    std::function<void(const std::optional<Message>&, const std::optional<QString>&)> deliver;
    view.state().setReaders([&](const QString&, const QString&, auto done) { deliver = done; },
                            [&](const QString&, auto done) {
                                ++profileReads;
                                // The missing picture must still count as an answer. If a voter
                                // without picture were taken as not yet read, each rebuild of the
                                // rows would ask again and push the count past 1.
                                done(QStringLiteral("Uta"), std::nullopt); // a name, no picture
                            });
    view.resize(400, 500);
    view.show();
    testing_support::drainEvents();
    // Answers several times through the stored callback. The check on deliver keeps an empty
    // std::function from being called, which would throw.
    for (int i = 0; i < 5 && deliver; ++i) {
        Message again;
        again.poll = poll;
        deliver(again, std::nullopt); // each answer rebuilds the rows
        testing_support::drainEvents();
    }
    EXPECT_EQ(profileReads, 1);
    EXPECT_EQ(view.state().displayName("u1"), "Uta");
}

// A question longer than one line is shown whole, across the sheet's width.
TEST(BubblePollVotesTest, ALongQuestionIsShownWhole)
{
    Poll poll;
    poll.question = QStringLiteral("Wann treffen wir uns zur Probe vor dem Gemeindefest im Sommer?");
    poll.hideVoters = true;
    poll.options = { { "o1", "Ja", {} } };
    PollVotesDetailView view("g1", " ", poll, std::nullopt);
    view.resize(400, 500);
    view.show();
    testing_support::drainEvents();
    // Found by object name, so renaming the label in the view breaks this lookup. The ASSERT stops
    // the test before a null pointer is used.
    QLabel* question = view.findChild<QLabel*>(QStringLiteral("pollQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_GT(question->width(), 300);
    // heightForWidth() is the height the wrapped text needs at the label's present width; a
    // smaller label would cut off its last line.
    EXPECT_GE(question->height(), question->heightForWidth(question->width()));
}

TEST(BubbleSheetsTest, EditSheetAndGallery)
{
    MessageEditSheet sheet(QStringLiteral("Hallo"));
    EXPECT_TRUE(sheet.canSave());
    QStringList saved;
    QObject::connect(&sheet, &MessageEditSheet::saveRequested, [&](const QString& t) { saved << t; });
    // A running save blocks a second one even though the text itself could be saved.
    sheet.setBusy(true);
    EXPECT_FALSE(sheet.canSave());
    sheet.setBusy(false);

    // The start index 7 is past the three pictures and is pulled back to the last, index 2. The
    // counter is one-based, hence "3/3". Likewise -1 becomes 0 below.
    ChatImageGalleryView gallery({ QUrl("https://a/1.jpg"), QUrl("https://a/2.jpg"), QUrl("https://a/3.jpg") }, 7);
    gallery.resize(300, 200);
    gallery.show();
    EXPECT_EQ(gallery.currentIndex(), 2);
    EXPECT_EQ(gallery.counterText(), "3/3");
    gallery.setCurrentIndex(-1);
    EXPECT_EQ(gallery.currentIndex(), 0);
    // Buttons page as the arrow keys do; an address outside the storage says so.
    QPushButton* next = nullptr;
    for (QPushButton* b : gallery.findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Nächstes Bild"))
            next = b;
    ASSERT_NE(next, nullptr);
    next->click();
    EXPECT_EQ(gallery.counterText(), "2/3");
    // Checked right after the click without waiting, so the refusal must be known at once and not
    // after a network timeout.
    EXPECT_TRUE(gallery.currentFailed());
    // The edit sheet gives the typing to its text, not to "Abbrechen".
    ASSERT_NE(sheet.focusProxy(), nullptr);
    EXPECT_STREQ(sheet.focusProxy()->metaObject()->className(), "QPlainTextEdit");
    // The padding is the reported inset but at least 8: no inset gives 8, an inset of 3 gives 8,
    // and 24 stays 24.
    EXPECT_EQ(ChatImageGalleryView::topSafeAreaPadding(std::nullopt), 8);
    EXPECT_EQ(ChatImageGalleryView::topSafeAreaPadding(3), 8);
    EXPECT_EQ(ChatImageGalleryView::topSafeAreaPadding(24), 24);
}

// Members' texts that look like markup stay literal in the event details,
// and every label of the app that chose no format shows plain text.
TEST(BubbleSheetsTest, MemberTextThatLooksLikeMarkupStaysLiteral)
{
    ChatEventDetailInfo info;
    info.title = QStringLiteral("<b>Probe</b> <i>Chor</i>");
    info.timeText = QStringLiteral("<b>Sa, 12.03.</b> <img src=\"x\">");
    info.location = QStringLiteral("<i>Gemeindesaal</i>");
    info.description = QStringLiteral("<a href=\"https://x.example\">hier</a>");
    ChatEventDetailSheet sheet(info);
    int checked = 0;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        // Labels without "<" are of no interest here. The member texts are recognised by the raw
        // markup still being in text().
        if (!label->text().contains(QLatin1Char('<')))
            continue;
        ++checked;
        // QLabel starts with Qt::AutoText, which renders a text as rich text when it looks like
        // markup, so the format has to be set explicitly.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // Four fields carry markup, so at least four labels must have been looked at. Without this
    // count a sheet showing none of them would pass.
    EXPECT_GE(checked, 4);

    // Installed on the application before the labels are made, and not removed at the end, so it
    // also holds for tests that run later in the same process.
    AppStyle::installPlainTextLabels(*qApp);
    QWidget page;
    auto* plain = new QLabel(QStringLiteral("<b>Anna</b>"), &page);
    auto* rich = new QLabel(&page);
    rich->setTextFormat(Qt::RichText);
    rich->setText(QStringLiteral("<a href=\"x\">Link</a>"));
    page.show();
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain->text(), QStringLiteral("<b>Anna</b>"));
    EXPECT_EQ(rich->textFormat(), Qt::RichText);
}
