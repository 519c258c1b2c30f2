// Speed of the chat room's message list: from a room given 10 000 mixed
// messages to the first painted frame at the newest one; opening a room of
// 1 000, 10 000 or 100 000 messages from a local engine to its first painted
// frame; the time of one scroll step with its repaint; and one new message
// of another member's client reaching an open room of 1 000 to 100 000
// messages, timed to the one frame the open window paints for it.
#include "BenchSupport.h"
#include "cache/HiddenChatMessagesStore.h"
#include "core/theme/AppTheme.h"
#include "platform/docdb/Client.h"
#include "platform/docdb/Engine.h"
#include "platform/docdb/InProcessTransport.h"
#include "services/DatabaseService.h"
#include "viewmodels/chat/ChatViewModel.h"
#include "views/chat/ChatMessageListModel.h"
#include "views/chat/ChatRoomView.h"
#include "views/chat/ChatRowDelegate.h"
#include "views/components/CachedAvatarViews.h"
#include "views/components/PaintedListView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

constexpr int messageCount = 10'000;
constexpr int largestRoom = 100'000;

// Avatars that are never found and never fetched.
class NoAvatars : public AvatarImageSource {
public:
    std::optional<QImage> loadAvatar(const QString&) override { return std::nullopt; }
    void fetchAndCacheAvatar(const QString&, const std::optional<QString>&, ImageCompletion) override { }
    void saveAvatar(const QImage&, const QString&) override { }
    void readDocument(const QString&, const QString&, DocumentCompletion completion) override
    {
        completion(std::nullopt);
    }
};

QList<Message> mixedMessages(int count = messageCount)
{
    const QStringList senders {"anna", "jonas", "miriam", "daniel"};
    const QStringList texts {
        "Guten Morgen!",
        "Wer kann am Sonntag beim Aufbau helfen? Wir brauchen noch zwei Leute für die Stühle und die Technik.",
        "👍",
        "Die Probe beginnt heute eine halbe Stunde später, weil der Saal bis 19 Uhr belegt ist. Bitte gebt es "
        "weiter an alle, die nicht in dieser Gruppe sind.",
    };
    QList<Message> out;
    out.reserve(count);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 240'000;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'));
        m.senderId = senders[(i / 3) % senders.size()];
        m.senderName = m.senderId;
        m.text = texts[(i * 7) % texts.size()];
        m.createdAt = docdb::Timestamp::fromMSecsSinceEpoch(start + qint64(i) * 240'000);
        m.groupId = QStringLiteral("bench");
        m.readBy = QStringList {m.senderId};
        if (i % 50 == 0)
            m.replyTo = MessageReply {QStringLiteral("m000000"), "anna", "anna", "Guten Morgen!"};
        if (i % 17 == 0)
            m.reactions = QMap<QString, QString> {{"anna", "👍"}};
        if (i % 97 == 0) {
            m.text.reset();
            m.mediaUrls = QStringList {QStringLiteral("https://files.invalid/chats/bench/%1.jpg").arg(i)};
        }
        out << m;
    }
    return out;
}

// The list as the room builds it, on its own.
struct ListOnly {
    ChatMessageListModel model;
    MessageBubbleStates states;
    ChatRowDelegate delegate {&model, &states};
    PaintedListView view;

    ListOnly()
    {
        view.setFollowsEnd(true);
        view.setBottomAligned(true);
        view.setBackground([] { return AppTheme::background(); });
        view.setRows(&delegate);
        view.setModel(&model);
        delegate.setWidthSource(view.viewport());
        MessageBubbleFacts facts;
        facts.chatGroupId = QStringLiteral("bench");
        facts.currentUserId = QStringLiteral("anna");
        facts.receiptMemberIds = {"anna", "jonas", "miriam", "daniel"};
        delegate.setRoomFacts(facts);
        view.resize(900, 700);
    }
};

void paintFrame(QWidget& widget)
{
    QPixmap frame(widget.size());
    widget.render(&frame);
    benchmark::DoNotOptimize(frame);
}

// The frame the member sees: the window paints what changed into its
// backing store when it handles its update request, in the wait for the
// message or here, once.
void paintPendingFrame(QWidget& widget)
{
    QCoreApplication::sendPostedEvents(widget.window(), QEvent::UpdateRequest);
}

void BM_RoomGivenMessagesToFirstFrame(benchmark::State& state)
{
    const QList<Message> messages = mixedMessages();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ListOnly list;
        list.model.setMessages(messages);
        list.view.show();
        list.view.scrollToEnd();
        paintFrame(list.view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_RoomGivenMessagesToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Apply(bench::smokeOnce);

// A local engine holding the room's messages and its group.
std::shared_ptr<docdb::Engine> roomEngine(const QList<Message>& messages)
{
    auto engine = std::make_shared<docdb::Engine>(docdb::Engine::Options {});
    std::vector<docdb::Mutation> writes;
    for (const Message& message : messages) {
        docdb::Mutation m;
        m.kind = docdb::Mutation::Kind::Set;
        m.path = QStringLiteral("groups/bench/messages/") + *message.id;
        m.fields = message.toDocument();
        writes.push_back(m);
        if (writes.size() == 400) {
            engine->applyCommitAndWait(writes);
            writes.clear();
        }
    }
    docdb::Mutation group;
    group.kind = docdb::Mutation::Kind::Set;
    group.path = QStringLiteral("groups/bench");
    group.fields = {{"name", QStringLiteral("Bench")}, {"memberIds", QStringList {"anna", "jonas"}}};
    writes.push_back(group);
    engine->applyCommitAndWait(writes);
    return engine;
}

// The main window rooms open in, as in the app: shown once, so that a
// room's first frame is painted into the window's existing backing store.
QWidget& mainWindow()
{
    static QWidget* window = [] {
        auto* w = new QWidget;
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        w->resize(900, 700);
        w->show();
        paintPendingFrame(*w);
        return w;
    }();
    return *window;
}

// Opens the room on `engine` in the main window until its list shows the
// newest messages and the window has painted that frame; the time from
// creating the room to that frame, in milliseconds.
double openRoomToFirstFrame(const std::shared_ptr<docdb::Engine>& engine)
{
    QWidget& window = mainWindow();
    auto db = std::make_unique<docdb::Database>(std::make_shared<docdb::InProcessTransport>(engine),
                                                docdb::Database::Options {});
    db->setAuthUid("anna");
    DatabaseService service(db.get());
    service.setCurrentUserIdProvider([] { return QStringLiteral("anna"); });
    ChatRoomContext context;
    context.dbService = &service;
    context.db = db.get();
    context.currentUid = [] { return QStringLiteral("anna"); };
    context.profileName = [] { return std::optional<QString>(QStringLiteral("Ich Selbst")); };
    context.preloadAvatars = [](const QStringList&) {};
    context.prefetch = [](const QList<QUrl>&, const QList<QUrl>&, const QList<QUrl>&) {};
    QElapsedTimer timer;
    timer.start();
    ChatRoomView room("bench", "Bench", false, context);
    room.setPresentsSheets(false);
    window.layout()->addWidget(&room);
    room.show();
    bench::waitOrEnd([&] { return room.listModel().rowCount() > 0; }, "the room never showed its messages");
    room.scrollToLatest(false);
    paintPendingFrame(window);
    return double(timer.nsecsElapsed()) / 1e6;
}

// The process's first room pays for what every later screen shares (fonts,
// style, the first SQLite database, the allocator's first large blocks).
// One unrelated room opens before the measured ones, so that each of them
// measures the room.
void warmUpOnce()
{
    static const bool warmed = [] {
        openRoomToFirstFrame(roomEngine(mixedMessages(300)));
        return true;
    }();
    benchmark::DoNotOptimize(warmed);
}

// From opening a room of (argument) messages on a local engine until its
// list shows the newest messages and the window has painted the frame.
// "median_ms": the median of the iterations.
void BM_RoomFromLocalEngineToFirstFrame(benchmark::State& state)
{
    const int size = int(state.range(0));
    auto engine = roomEngine(mixedMessages(size));
    HiddenChatMessagesStore::save({}, "anna", "bench");
    warmUpOnce();

    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(openRoomToFirstFrame(engine));
        state.SetIterationTime(times.back() / 1e3);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_RoomFromLocalEngineToFirstFrame)
    ->Arg(bench::sized(1'000))
    ->Arg(bench::sized(10'000))
    ->Arg(bench::sized(largestRoom))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(bench::smokeOnce);

// One message of another member reaching an open room of (argument)
// messages: from the write on the sender's client (its own engine
// connection) until the reader's list shows it at the bottom and has painted
// the frame (engine commit, listener, view model, cache, list model).
void BM_NewMessageInOpenRoom(benchmark::State& state)
{
    const int size = int(state.range(0));
    const QList<Message> messages = mixedMessages(size);
    auto engine = roomEngine(messages);
    HiddenChatMessagesStore::save({}, "anna", "bench");
    docdb::Database db(std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {});
    db.setAuthUid("anna");
    DatabaseService service(&db);
    service.setCurrentUserIdProvider([] { return QStringLiteral("anna"); });
    docdb::Database sender(std::make_shared<docdb::InProcessTransport>(engine), docdb::Database::Options {});
    ChatViewModel viewModel(&service, &db, [] { return QStringLiteral("anna"); });
    ListOnly list;
    QObject::connect(&viewModel, &ChatViewModel::messagesChanged, &list.model,
                     [&] { list.model.applyChanges(viewModel); });
    viewModel.listenToMessages("bench");
    bench::waitOrEnd([&] { return list.model.rowCount() > 0; }, "the list never showed its messages");
    list.view.show();
    list.view.scrollToEnd();
    paintFrame(list.view);
    qint64 next = QDateTime::currentMSecsSinceEpoch();
    int sent = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Message m;
        m.senderId = QStringLiteral("jonas");
        m.senderName = m.senderId;
        m.text = QStringLiteral("Neue Nachricht %1").arg(sent);
        m.createdAt = docdb::Timestamp::fromMSecsSinceEpoch(next + sent);
        m.readBy = QStringList {m.senderId};
        const QString id = QStringLiteral("new%1").arg(sent++, 5, 10, QLatin1Char('0'));
        sender.document(QStringLiteral("groups/bench/messages/") + id).setData(m.toDocument());
        bench::waitOrEnd([&] { return list.model.rowForId(id) >= 0; }, "the new message never showed");
        list.view.scrollToEnd();
        paintPendingFrame(list.view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_NewMessageInOpenRoom)
    ->Arg(bench::sized(1'000))
    ->Arg(bench::sized(10'000))
    ->Arg(bench::sized(largestRoom))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30)
    ->Apply(bench::smokeOnce);

void BM_ScrollStep(benchmark::State& state)
{
    ListOnly list;
    list.model.setMessages(mixedMessages());
    list.view.show();
    list.view.scrollToEnd();
    paintFrame(list.view);
    QScrollBar* bar = list.view.verticalScrollBar();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (bar->value() < 200)
            bar->setValue(bar->maximum());
        bar->setValue(bar->value() - 120);
        QCoreApplication::processEvents();
        paintFrame(list.view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ScrollStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500)->Apply(bench::smokeOnce);

} // namespace

int main(int argc, char** argv)
{
    bench::prepareScreens();
    QApplication app(argc, argv);
    NoAvatars avatars;
    AvatarImageSource::setShared(&avatars);
    return bench::runBenchmarks(argc, argv);
}
