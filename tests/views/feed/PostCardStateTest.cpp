/*
 * Checks the state behind a feed post card against a test database. A test stores documents with
 * put, builds an InlinePostCardState through card, usually calls appear, and then acts on it like
 * a user. Actions show locally at once or after a signal, while the stored result comes later, so
 * tests wait and then compare both sides. The post handed to the card and the stored post are
 * separate copies that the test itself must keep in step.
 */
#include "../../services/ServiceTestSupport.h"
#include "viewmodels/feed/InlinePostCardState.h"

#include <QJsonDocument>

using namespace service_test;
using testing_support::waitUntil;

namespace {

// One fixed moment for both the service and the card, so that stored times and the end of a poll
// can be compared exactly.
const QDateTime kNow(QDate(2026, 3, 6), QTime(12, 0));

// An empty id leaves post.id unset, which differs from an id holding an empty string. The post has
// no attachments, reactions or church name, so tests add just what they are about.
FeedPost makePost(const QString& id = "p1")
{
    FeedPost post;
    if (!id.isEmpty())
        post.id = id;
    post.churchId = "c1";
    post.authorName = "Johanna Weber";
    post.content = "Hallo";
    post.createdAt = docdb::Timestamp::fromDateTime(kNow.addSecs(-120));
    return post;
}

// Builds a poll without votes, its options numbered from o0. For two options the list is o0, a
// comma, then o1, because the separator is left out at index 0. The endsAt key is missing
// altogether when no end is given, and the closing brace is added last so that the key can still
// be inserted.
QString pollJson(bool multiple, int optionCount = 3, const QString& endsAt = {})
{
    QString options;
    for (int i = 0; i < optionCount; ++i)
        options += QStringLiteral(R"(%1{"id":"o%2","text":"T%2","voterIds":[]})").arg(i ? "," : "").arg(i);
    // The two-argument form of arg fills both places in one pass, so a percent sign inside the
    // options would not be taken as another placeholder.
    QString json = QStringLiteral(R"({"question":"Wer kommt?","options":[%1],"allowMultipleAnswers":%2)")
                       .arg(options, multiple ? "true" : "false");
    if (!endsAt.isEmpty())
        json += QStringLiteral(R"(,"endsAt":"%1")").arg(endsAt);
    return json + "}";
}

class PostCardStateTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // Both members belong to church c1, the same one the posts carry.
        put("profiles/a", profileDoc("Anna", {{"churchId", "c1"}}));
        put("profiles/b", profileDoc("Ben", {{"churchId", "c1"}}));
    }
    // Creates a card for one user. The user lambda captures by value because it is called after
    // this function has returned. The service is passed as a bare pointer and must outlive the
    // card.
    std::unique_ptr<InlinePostCardState> card(const FeedPost& post, DatabaseService& service, const QString& uid,
                                              std::optional<UserProfile> profile = std::nullopt,
                                              std::optional<QString> displayName = std::nullopt)
    {
        // The service gets the same instant in UTC. Without it, stored comment times would come
        // from the real clock and the ended-poll test would depend on the day it runs.
        service.setClock([] { return kNow.toUTC(); });
        return std::make_unique<InlinePostCardState>(
            post, &service, [=] { return PostCardUser{uid, displayName, profile}; }, [] { return kNow; });
    }
    // Reads the voters of one option from the database, not from the card. A missing poll and an
    // unreadable one return marker texts, so neither passes for an option without votes. The
    // option index is not checked and must exist in the poll.
    QStringList storedVoters(const QString& postId, int option)
    {
        const docdb::Array attachments = fields("posts/" + postId).at("attachments").toArray();
        for (const auto& entry : attachments) {
            if (text(entry.toMap(), "type") == "poll") {
                const auto poll = FeedPollDTO::fromJson(text(entry.toMap(), "json")->toUtf8());
                return poll ? poll->options[option].voterIds : QStringList{"<kaputt>"};
            }
        }
        return {"<fehlt>"};
    }
    // The stored side of a poll post. Pair it with pollPost, given the same id and JSON, for the
    // card's side.
    void putPollPost(const QString& id, const QString& json)
    {
        put("posts/" + id, {{"churchId", "c1"},
                            {"attachments", docdb::Array{docdb::Map{{"type", "poll"}, {"json", json}}}}});
    }
    // The card's copy of a poll post; nothing is written to the database here.
    FeedPost pollPost(const QString& id, const QString& json)
    {
        FeedPost post = makePost(id);
        post.attachments = QList<QMap<QString, QString>>{{{"type", "poll"}, {"json", json}}};
        return post;
    }
};

} // namespace

TEST(PostCardTextTest, TimeTextTable)
{
    struct Case {
        qint64 secondsAgo;
        QString expected;
    };
    // The post's time stays fixed and "now" is moved. Under 60 seconds the text is "Gerade eben",
    // then whole minutes up to 59, and from 3600 seconds the full date. A negative value is a post
    // dated after "now", which also counts as just posted.
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 7));
    const Case cases[] = {
        {30, "Gerade eben"}, {59, "Gerade eben"}, {60, "vor 1 Min."}, {59 * 60, "vor 59 Min."},
        {60 * 60, "05.03.2026, 14:07 Uhr"}, {26 * 3600, "05.03.2026, 14:07 Uhr"}, {-600, "Gerade eben"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InlinePostCardState::timeAgoString(at, at.addSecs(c.secondsAgo)), c.expected) << c.secondsAgo;
}

TEST(PostCardTextTest, AttachmentChoice)
{
    using Kind = PostAttachmentSlot::Kind;
    using Entries = QList<QMap<QString, QString>>;
    FeedPost post = makePost();
    EXPECT_EQ(PostAttachmentSlot::of(post).kind, Kind::None);

    // A lower-case "pdf" type gives the PDF slot, and a missing name is replaced by a placeholder.
    post.attachments = Entries{{{"url", "https://x/a.pdf"}, {"type", "pdf"}, {"pages", "3"}, {"size", "1 MB"}}};
    auto slot = PostAttachmentSlot::of(post);
    EXPECT_EQ(slot.kind, Kind::Pdf);
    EXPECT_EQ(slot.fileName, "Angehängte Datei");
    EXPECT_EQ(slot.pages, "3");

    // The type is compared with case, so "PDF" ends up as an ordinary document.
    post.attachments = Entries{{{"url", "https://x/a.pdf"}, {"type", "PDF"}, {"name", "Plan.pdf"}}};
    slot = PostAttachmentSlot::of(post);
    EXPECT_EQ(slot.kind, Kind::Document);
    EXPECT_EQ(slot.fileName, "Plan.pdf");

    // A poll entry comes first and a PDF entry second, yet the first address of attachmentUrls is
    // the one chosen. It has no name, hence "Dokument".
    post.attachments = Entries{{{"type", "poll"}, {"json", "{}"}}, {{"url", "https://x/b.pdf"}, {"type", "pdf"}}};
    post.attachmentUrls = {"https://x/liste.docx", "https://x/zwei.docx"};
    slot = PostAttachmentSlot::of(post);
    EXPECT_EQ(slot.kind, Kind::Document);
    EXPECT_EQ(slot.url, "https://x/liste.docx");
    EXPECT_EQ(slot.fileName, "Dokument");
}

TEST_F(PostCardStateTest, HeaderFallbacksAndLogoOrder)
{
    DatabaseService& a = client("a");
    // The number in imageUrl is not a usable address and is skipped. Next comes avatarUrl, which
    // wins over logoUrl. The empty name is kept as read but must not be displayed.
    put("churches/c1", {{"name", ""}, {"imageUrl", 5}, {"avatarUrl", "https://x/avatar.png"}, {"logoUrl", "https://x/logo.png"}});
    put("channels/k1", {{"name", "Jugend"}});

    FeedPost post = makePost();
    post.churchName = "Gemeinde am See";
    post.taggedChannelId = "k1";
    // The channel id is set but its name is empty, so no tag may appear.
    post.taggedChannelName = "";
    auto state = card(post, a, "a");
    int changes = 0;
    QObject::connect(state.get(), &InlinePostCardState::headerChanged, [&] { ++changes; });
    state->appear();
    // The church document arrives asynchronously, and the header is only meaningful after the
    // first change signal.
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
    EXPECT_EQ(state->resolvedChurchName(), "");
    EXPECT_EQ(state->displayName(), "Gemeinde am See");
    EXPECT_EQ(state->logoUrl(), QUrl("https://x/avatar.png"));
    EXPECT_FALSE(state->channelTag());
    // Gives the channel's data time to arrive as well. Its document has no picture, so the logo
    // must still be unset afterwards.
    testing_support::drainEvents();
    EXPECT_FALSE(state->channelLogoUrl());

    // No document and no congregation name: the author, and the author's initial.
    FeedPost lonely = makePost("p2");
    // No such church document exists and makePost sets no church name, which leaves the author as
    // the last fallback.
    lonely.churchId = "missing";
    auto second = card(lonely, a, "a");
    second->appear();
    testing_support::drainEvents();
    EXPECT_EQ(second->displayName(), "Johanna Weber");
    EXPECT_EQ(second->initial(), "J");
    EXPECT_FALSE(second->logoUrl());
}

TEST_F(PostCardStateTest, OnlyWebAddressesOpenFullScreen)
{
    DatabaseService& a = client("a");
    auto state = card(makePost(), a, "a");
    // A local file, plain words and an empty text must leave the viewer closed.
    for (const QString& bad : {QString("file:///etc/passwd"), QString("kein link"), QString("")}) {
        state->openMedia(bad);
        EXPECT_FALSE(state->activeMediaUrl()) << bad.toStdString();
    }
    // The upper-case extension shows that the video check ignores case.
    state->openMedia("https://x/clip.MOV");
    EXPECT_EQ(state->activeMediaUrl(), "https://x/clip.MOV");
    EXPECT_TRUE(InlinePostCardState::isVideoUrl(*state->activeMediaUrl()));
    state->closeMedia();
    EXPECT_FALSE(state->activeMediaUrl());
}

TEST_F(PostCardStateTest, ReactionsWithdrawReplaceAndLeaveOthersAlone)
{
    DatabaseService& a = client("a");
    // Stored and local maps start out equal. Three other members have reacted, so a write
    // replacing the whole map would be noticed.
    put("posts/p1", {{"churchId", "c1"}, {"reactions", docdb::Map{{"b", "🙏"}, {"c", "🙏"}, {"d", "🎉"}}}});
    FeedPost post = makePost();
    post.reactions = QMap<QString, QString>{{"b", "🙏"}, {"c", "🙏"}, {"d", "🎉"}};
    auto state = card(post, a, "a");
    state->appear();
    // Counts are sorted with the largest first.
    EXPECT_EQ(state->reactionCounts(), (QList<QPair<QString, int>>{{"🙏", 2}, {"🎉", 1}}));

    state->toggleEmojiPicker();
    state->selectEmoji("👍");
    // The picker closes and the own reaction changes before the write is confirmed; only the
    // stored copy needs waiting for.
    EXPECT_FALSE(state->showEmojiPicker());
    EXPECT_EQ(state->userCurrentReaction(), "👍");
    ASSERT_TRUE(waitUntil([&] { return fields("posts/p1").at("reactions").toMap().count("a") == 1; }));

    // A member has one reaction, so another emoji replaces the entry under "a" and the counts
    // become two and two.
    state->selectEmoji("🎉");
    ASSERT_TRUE(waitUntil([&] { return text(fields("posts/p1").at("reactions").toMap(), "a") == "🎉"; }));
    // Equal counts have no order of their own.
    const auto tied = state->reactionCounts();
    const QSet<QPair<QString, int>> tiedSet(tied.begin(), tied.end());
    EXPECT_EQ(tiedSet, (QSet<QPair<QString, int>>{{"🙏", 2}, {"🎉", 2}}));

    // Choosing the current emoji again withdraws it. The key "a" must vanish from the stored map
    // while the other three entries stay exactly as they were.
    state->selectEmoji("🎉");
    EXPECT_FALSE(state->userCurrentReaction());
    ASSERT_TRUE(waitUntil([&] { return fields("posts/p1").at("reactions").toMap().count("a") == 0; }));
    const docdb::Map others = fields("posts/p1").at("reactions").toMap();
    EXPECT_EQ(others, (docdb::Map{{"b", "🙏"}, {"c", "🙏"}, {"d", "🎉"}}));

    // Appearing again with a post without reactions keeps the local map;
    // one with reactions replaces it.
    auto bare = card(makePost(), a, "a");
    bare->selectEmoji("❤️");
    bare->appear();
    EXPECT_EQ(bare->userCurrentReaction(), "❤️");
    // This post brings its own map of three reactions without "a". Appearing takes that map over,
    // so the local choice made just before is gone.
    state->selectEmoji("👏");
    state->appear();
    EXPECT_FALSE(state->userCurrentReaction());
    EXPECT_EQ(state->localReactions().size(), 3);
}

TEST_F(PostCardStateTest, NoReactionOrCommentWithoutMember)
{
    DatabaseService& nobody = client("");
    put("posts/p1", {{"churchId", "c1"}});
    auto state = card(makePost(), nobody, "");
    state->selectEmoji("🙏");
    state->setNewCommentText("Hallo");
    EXPECT_FALSE(state->canSendComment());
    // Called although canSendComment() is false, because sendComment must refuse on its own and
    // not rely on a disabled button. After draining the events neither the database nor the local
    // list may hold anything.
    state->sendComment();
    testing_support::drainEvents();
    EXPECT_EQ(fields("posts/p1").count("reactions"), 0u);
    EXPECT_TRUE(collection("posts/p1/comments").empty());
    EXPECT_TRUE(state->inlineComments().isEmpty());
}

TEST_F(PostCardStateTest, CommentWritesSixFieldsAndTheSnapshotReplacesTheLocalCopy)
{
    DatabaseService& a = client("a");
    put("posts/p1", {{"churchId", "c1"}});
    UserProfile profile;
    profile.fullName = "Anna"; // as stored: the host takes only the author's own name
    auto state = card(makePost(), a, "a", profile);
    state->appear();

    // Spaces and a line break alone don't count as text.
    state->setNewCommentText("   \n ");
    EXPECT_FALSE(state->canSendComment());
    // The surrounding spaces must survive: trimming decides only whether sending is possible, not
    // what is stored.
    state->setNewCommentText(" Schön! ");
    ASSERT_TRUE(state->canSendComment());
    state->sendComment();
    EXPECT_EQ(state->newCommentText(), "");
    // The comment is listed locally straight after sending, before the database has been waited
    // for.
    ASSERT_GE(state->inlineComments().size(), 1);

    ASSERT_TRUE(waitUntil([&] { return collection("posts/p1/comments").size() == 1; }));
    const auto stored = collection("posts/p1/comments").front();
    // Whole maps are compared, so an extra field fails as much as a missing one. The avatar is an
    // empty string since the profile has none, and the time is the fixed clock's.
    EXPECT_EQ(stored.fields, (docdb::Map{{"postId", "p1"},
                                         {"authorId", "a"},
                                         {"authorName", "Anna"},
                                         {"authorAvatarUrl", ""},
                                         {"content", " Schön! "},
                                         {"createdAt", docdb::Timestamp::fromDateTime(kNow)}}));
    // The last part of the path is the document id. The list must settle on one entry with that
    // id; a second entry would mean the local copy had stayed beside the stored one.
    const QString storedId = stored.path.section('/', -1);
    ASSERT_TRUE(waitUntil([&] {
        return state->inlineComments().size() == 1 && state->inlineComments().first().id == storedId;
    }));
}

TEST_F(PostCardStateTest, CommentFallbacksStableOrderAndLiveUpdates)
{
    DatabaseService& a = client("a");
    DatabaseService& b = client("b");
    put("posts/p1", {{"churchId", "c1"}});
    // Has no author and no postId, so "Mitglied" and the id of the post must be filled in.
    put("posts/p1/comments/x1", {{"content", "ohne Namen"}, {"createdAt", at("2026-03-01T10:00:00")}});
    put("posts/p1/comments/x2", {{"postId", "p1"}, {"authorId", "b"}, {"authorName", "B"}, {"content", "gleich"},
                                 {"createdAt", at("2026-03-01T09:00:00")}});
    put("posts/p1/comments/x3", {{"postId", "p1"}, {"authorId", "c"}, {"authorName", "C"}, {"content", "auch gleich"},
                                 {"createdAt", at("2026-03-01T09:00:00")}});
    // Has no date. It must still be listed, and it sorts after all dated comments.
    put("posts/p1/comments/x0", {{"authorName", "Ohne Datum"}, {"content", "?"}});

    auto viewer = card(makePost(), a, "a");
    viewer->appear();
    ASSERT_TRUE(waitUntil([&] { return viewer->inlineComments().size() == 4; }));
    QStringList order;
    for (const auto& c : viewer->inlineComments())
        order << *c.id;
    // Oldest first: x2 and x3 share 09:00 and stay in that order, x1 follows at 10:00, and x0
    // without a date ends the list.
    EXPECT_EQ(order, (QStringList{"x2", "x3", "x1", "x0"}));
    EXPECT_EQ(viewer->inlineComments()[2].authorName, "Mitglied");
    EXPECT_EQ(viewer->inlineComments()[2].postId, "p1");

    // The writer never appears and has no profile, so sending must work without a listener and
    // take the name from displayName.
    auto writer = card(makePost(), b, "b", std::nullopt, QString("Ben"));
    writer->setNewCommentText("Von B");
    writer->sendComment();
    // The viewer did nothing itself, so a fifth entry can only have come through its listener.
    ASSERT_TRUE(waitUntil([&] { return viewer->inlineComments().size() == 5; }));
    const auto fromB = std::find_if(viewer->inlineComments().begin(), viewer->inlineComments().end(),
                                    [](const FeedComment& c) { return c.content == "Von B"; });
    ASSERT_NE(fromB, viewer->inlineComments().end());
    EXPECT_EQ(fromB->authorName, "Ben");
    EXPECT_EQ(fromB->authorId, "b");

    viewer->disappear();
    EXPECT_FALSE(viewer->isListeningToComments());
}

// Each row taps options in turn and gives the voters expected per option at the end. In "multiple
// toggles", o0 and o1 are both chosen, then the second tap on o0 withdraws it and leaves "a" on o1
// only. Ten options are the most that can be voted on, so ten and eleven test both sides of that
// limit.
TEST_F(PostCardStateTest, VoteTable)
{
    struct Case {
        const char* name;
        bool multiple;
        int options;
        QString uid;
        QStringList taps; // option ids, one after another
        QList<QStringList> expected;
        QString error;    // the last tap's alert text, empty when none
    };
    const QString prefix = "Deine Stimme konnte nicht gespeichert werden: ";
    const QString gone = "Diese Antwort ist nicht mehr verfügbar. Bitte öffne die Umfrage erneut.";
    const Case cases[] = {
        {"single moves", false, 3, "a", {"o0", "o1"}, {{}, {"a"}, {}}, {}},
        {"single withdraws", false, 3, "a", {"o0", "o0"}, {{}, {}, {}}, {}},
        {"multiple toggles", true, 3, "a", {"o0", "o1", "o0"}, {{}, {"a"}, {}}, {}},
        {"ten options", false, 10, "a", {"o9"}, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {"a"}}, {}},
        {"eleven options", false, 11, "a", {"o0"}, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
         "Diese Umfrage enthält mehr als zehn Antworten und kann nicht abgestimmt werden."},
        {"unknown option", false, 3, "a", {"zz"}, {{}, {}, {}}, gone},
        {"nobody signed in", false, 3, "", {"o0"}, {{}, {}, {}}, gone},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every row has its own post, so votes from one can't leak into the next.
        const QString id = QStringLiteral("v%1").arg(n++);
        const QString json = pollJson(c.multiple, c.options);
        putPollPost(id, json);
        // Signed out: the app has no account, the connection still the last one.
        DatabaseService& service = client(c.uid.isEmpty() ? QStringLiteral("a") : c.uid);
        signIn(service, c.uid);
        auto state = card(pollPost(id, json), service, c.uid);
        state->appear();
        ASSERT_TRUE(state->showsPoll()) << c.name;
        for (const QString& tap : c.taps) {
            bool done = false;
            // Connected anew for each tap, so done belongs to this tap alone. The next tap must
            // wait for it, since it builds on the previous vote. Refused votes report through the
            // same signal, otherwise the error rows would time out here.
            auto connection = QObject::connect(state.get(), &InlinePostCardState::pollChanged, [&] { done = true; });
            state->castFeedVote(tap);
            ASSERT_TRUE(waitUntil([&] { return done; })) << c.name;
            QObject::disconnect(connection);
        }
        // Database and card must agree after the last tap, in the refused rows too, where both
        // stay without votes.
        for (int i = 0; i < c.options; ++i) {
            EXPECT_EQ(storedVoters(id, i), c.expected[i]) << c.name << " option " << i;
            EXPECT_EQ(state->feedPoll()->options[i].voterIds, c.expected[i]) << c.name << " local " << i;
            EXPECT_EQ(state->pollOptionsForView()[i].isSelectedByCurrentUser, c.expected[i].contains(c.uid) && !c.uid.isEmpty());
        }
        if (c.error.isEmpty()) {
            EXPECT_FALSE(state->voteError()) << c.name;
        } else {
            EXPECT_EQ(state->voteError(), prefix + c.error) << c.name;
        }
    }
}

TEST_F(PostCardStateTest, EndedPollRefusesVotes)
{
    // Ended five days before kNow.
    const QString json = pollJson(false, 2, "2026-03-01T00:00:00Z");
    putPollPost("p1", json);
    DatabaseService& a = client("a");
    auto state = card(pollPost("p1", json), a, "a");
    state->appear();
    state->castFeedVote("o0");
    ASSERT_TRUE(waitUntil([&] { return state->voteError().has_value(); }));
    EXPECT_EQ(*state->voteError(), "Deine Stimme konnte nicht gespeichert werden: Diese Umfrage ist bereits beendet.");
    // The refusal must leave the stored poll untouched, not just show an alert.
    EXPECT_EQ(storedVoters("p1", 0), QStringList{});
    state->clearVoteError();
    EXPECT_FALSE(state->voteError());
}

TEST_F(PostCardStateTest, TwoMembersVotingAtOnceAreBothKept)
{
    const QString json = pollJson(true, 2);
    putPollPost("p1", json);
    DatabaseService& a = client("a");
    DatabaseService& b = client("b");
    // Both cards start from the same poll without votes. If each wrote back its own copy, the
    // later write would erase the earlier vote.
    auto first = card(pollPost("p1", json), a, "a");
    auto second = card(pollPost("p1", json), b, "b");
    first->appear();
    second->appear();
    first->castFeedVote("o0");
    second->castFeedVote("o0");
    ASSERT_TRUE(waitUntil([&] { return storedVoters("p1", 0).size() == 2; }));
    const QStringList voters = storedVoters("p1", 0);
    // Either vote may be stored first, so the voters are compared as a set.
    EXPECT_EQ(QSet<QString>(voters.begin(), voters.end()), (QSet<QString>{"a", "b"}));
}

TEST_F(PostCardStateTest, OwnVoteStaysWhenTheStoredCopyArrivesFirst)
{
    // Over a network the feed's listener often hands the card the copy the
    // vote wrote before the vote's own completion arrives.
    const QString json = pollJson(false, 2);
    QString voted = json;
    // The searched text must match pollJson's output character for character. The ASSERT_NE below
    // catches a mismatch, which would otherwise hand the card a copy without the vote.
    voted.replace(R"({"id":"o0","text":"T0","voterIds":[]})", R"({"id":"o0","text":"T0","voterIds":["a"]})");
    ASSERT_NE(voted, json);
    putPollPost("p1", json);
    DatabaseService& a = client("a");
    auto state = card(pollPost("p1", json), a, "a");
    state->appear();
    state->castFeedVote("o0");
    // Runs right after the vote with no event processing in between, so the card holds the voted
    // copy before it learns that its own vote succeeded.
    ASSERT_TRUE(state->setPost(pollPost("p1", voted)));
    state->resume();
    ASSERT_TRUE(waitUntil([&] { return storedVoters("p1", 0) == QStringList{"a"}; }));
    // A read sent now is answered after the vote's completion.
    bool answered = false;
    a.db().document("posts/p1").getDocument([&](const docdb::DocumentSnapshot&, const std::optional<docdb::Error>&) {
        answered = true;
    }, docdb::Source::Server);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    testing_support::drainEvents();
    // On a single-choice poll, applying the vote again to a copy that already has it counts as a
    // second tap and withdraws it. An empty list here would mean the completion was replayed on
    // top of the new copy.
    EXPECT_EQ(state->feedPoll()->options[0].voterIds, QStringList{"a"});
    EXPECT_TRUE(state->pollOptionsForView()[0].isSelectedByCurrentUser);
    EXPECT_FALSE(state->voteError());
}

TEST(PostCardLocalVoteTest, LocalReplayMatchesTheStoredRule)
{
    // The voter "u" is listed twice under A, which shows whether one or all occurrences are
    // removed.
    FeedPollDTO poll;
    poll.options = {{"A", "a", {"u", "x", "u"}}, {"B", "b", {"y"}}};
    // Single choice: tapping the chosen option withdraws every occurrence.
    EXPECT_EQ(InlinePostCardState::applyLocalVote(poll, "A", "u").options[0].voterIds, QStringList{"x"});
    // Moving the vote removes it everywhere, then appends.
    const FeedPollDTO moved = InlinePostCardState::applyLocalVote(poll, "B", "u");
    EXPECT_EQ(moved.options[0].voterIds, QStringList{"x"});
    EXPECT_EQ(moved.options[1].voterIds, (QStringList{"y", "u"}));
    poll.allowMultipleAnswers = true;
    // With several answers allowed, only the tapped option changes, so A keeps even its duplicate.
    // It also shows that the earlier calls worked on a copy and left poll as it was.
    EXPECT_EQ(InlinePostCardState::applyLocalVote(poll, "B", "u").options[0].voterIds, (QStringList{"u", "x", "u"}));
    // An unknown option id returns the poll unchanged.
    EXPECT_EQ(InlinePostCardState::applyLocalVote(poll, "Z", "u"), poll);
}
