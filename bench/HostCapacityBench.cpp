// Host capacity: one host as brisvaner-host runs it (engines, HTTP and
// WebSocket on one thread of their own, chat pushes to the members'
// connections), members on loopback in chats of 20, each listening to its
// chat as the chat room does. Members live in worker processes (this
// program started again with --capacity-worker), so the process's memory
// and threads are the host's.
//
// BM_HostCapacity/<members>/<messages per second>: for a few seconds the
// members send at that rate, spread over all of them, one commit per message
// as the app sends it (the message and the chat's last-message fields). Every
// message should reach the 19 other members twice: as a push and in their
// listener. Counters: "push_p50_ms", "push_p99_ms" and "push_lost" (commit
// sent → push decoded by the recipient), the same for the listeners
// ("listen_…"), "sent_per_s" (reached by the senders), "rss_mb" (the host
// process), "load" (the machine's load average as the step began: other
// programs share its cores) and "cpu_<thread>_pct" (CPU time of each host thread until all
// arrived, over the sending time: 100 = the rate needs one core). What has not arrived ten seconds after the
// sending ends counts as lost. The host of one size stays up across its
// rates.

#include "BenchSupport.h"
#include "HostBenchSupport.h"
#include "platform/auth/AuthEngine.h"
#include "platform/auth/SmsSender.h"
#include "platform/docdb/Engine.h"
#include "platform/host/Host.h"
#include "platform/host/HttpListener.h"
#include "platform/messaging/MessagingEngine.h"
#include "platform/net/RemoteAccounts.h"
#include "platform/net/RemoteStorage.h"
#include "platform/net/WebSocketHost.h"
#include "platform/net/WireCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <unistd.h>

using namespace docdb;

namespace {

// Runs in two roles, chosen in main: the benchmark process, which holds the host and measures its
// own memory and threads, and worker processes, which hold the members' connections. Capacity
// creates the accounts, starts the host, writes a plan file and starts the workers, then steers
// them by text lines: each worker says "ready", answers "run" with "sent" once its time is over,
// "count" with what has arrived so far, and "report" with its latencies. A message carries its
// step and sending time in its id, so whichever process receives it can work out the latency
// alone. Steps are numbered upwards across all rates, which keeps late messages out of a later
// step's figures.
constexpr int kChatSize = 20;
constexpr int kSeconds = 5;

int64_t monotonicNs()
{
    // CLOCK_MONOTONIC: the same clock in every process of this machine.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Member {
    QString uid;
    QString token;
    // Index of the chat: members 0 to 19 are in chat 0, 20 to 39 in chat 1.
    int chat = 0;
};

// Takes the verification codes, so that accounts need no password hashing.
class CodeCatcher : public auth::SmsSender {
public:
    // Keeps the first group of exactly six digits; the word bounds keep it from cutting six digits
    // out of a longer number. Only the latest code is held, so each sign-in has to use it before
    // the next verification starts.
    bool send(const QString&, const QString& text) override
    {
        static const QRegularExpression code(QStringLiteral("\\b(\\d{6})\\b"));
        last = code.match(text).captured(1);
        return true;
    }
    QString last;
};

// Works on the accounts folder inside the host's data folder and must be finished before the host
// starts there; its engine goes away on return. Any failure gives an empty list, which the caller
// notices by comparing the count.
std::vector<Member> createMembers(const QString& dataFolder, int count)
{
    auth::AuthEngine::Options options;
    options.dataFolder = QDir(dataFolder).filePath(QStringLiteral("accounts"));
    auto catcher = std::make_shared<CodeCatcher>();
    options.smsSender = catcher;
    auto accounts = auth::AuthEngine::open(options);
    std::vector<Member> members;
    if (!accounts)
        return members;
    for (int i = 0; i < count; ++i) {
        // The index padded to eight digits makes each number unique, so each round signs in a
        // different account.
        const auto verification = accounts->startPhoneVerification(QStringLiteral("+49151%1").arg(i, 8, 10, QLatin1Char('0')));
        if (!verification.ok())
            return {};
        const auto session = accounts->signInWithCredential(auth::AuthCredential::phone(*verification.value, catcher->last));
        if (!session.ok())
            return {};
        members.push_back(Member{session.value->user.uid, session.value->idToken, i / kChatSize});
    }
    return members;
}

// The host, on its own thread, wired as brisvaner-host wires it.
class HostThread : public bench::HostThread {
public:
    HostThread(QString folder, std::vector<Member> members)
        : bench::HostThread(std::move(folder)), m_members(std::move(members))
    {
        // Qt gives the system thread this name when it starts, and threadCpuSeconds() reads it
        // back, so the counter is called "cpu_host-main_pct".
        setObjectName(QStringLiteral("host-main"));
    }

protected:
    // Every member connects from 127.0.0.1 here, where a real host sees them
    // from their own addresses: as on a machine that serves members from the
    // same address, host.ini raises the bounds per address (and the totals)
    // so that all of them may be connected and connect quickly, or the bench
    // measures the refusals. Every other bound keeps its default, and the
    // WebSocket options are read from the file as brisvaner-host reads them.
    void prepare(const QString& folder) override
    {
        QDir().mkpath(folder);
        // The 64 on top leave room for connections beyond one per member.
        const int all = int(m_members.size()) + 64;
        const QString path = QDir(folder).filePath(QStringLiteral("host.ini"));
        {
            // The inner block matters: QSettings writes the file at the latest when it is
            // destroyed, and Options::load() below has to find it complete.
            QSettings ini(path, QSettings::IniFormat);
            const auto atLeast = [&](const char* key, int defaultValue) {
                // Raises a bound but never lowers it. With 1 000 members `all` is 1 064, so 64 per
                // address becomes 1 064 while 4 096 connections stay; with 5 000 members both
                // become 5 064.
                ini.setValue(QLatin1String(key), std::max(defaultValue, all));
            };
            atLeast("http/maxConnections", 1024);
            atLeast("http/maxConnectionsPerAddress", 64);
            atLeast("http/newConnectionsPerSecond", 20);
            atLeast("http/newConnectionsBurst", 64);
            atLeast("websocket/maxConnections", 4096);
            atLeast("websocket/maxConnectionsPerAddress", 256);
            atLeast("websocket/maxAnonymousPerAddress", 8);
        }
        QStringList problems;
        // The base class hands socketOptions to the WebSocket host right after prepare(), so they
        // must be set here. A file with problems ends the program, as figures under other bounds
        // could not be compared.
        socketOptions = net::WebSocketHost::Options::load(path, &problems);
        if (!problems.isEmpty())
            qFatal("capacity host: %s", qPrintable(problems.join(u' ')));
    }
    // Writes the church, then a profile for each member, then the chats with their member lists.
    // sendMessage() later updates these chat documents, so they have to exist before the host
    // serves.
    bool seed(host::Host& host) override
    {
        std::vector<Mutation> seed{{Mutation::Kind::Set, QStringLiteral("churches/c1"), Map{{"name", "Bench"}}, {}}};
        std::map<int, QStringList> chats;
        for (size_t i = 0; i < m_members.size(); ++i) {
            const Member& m = m_members[i];
            chats[m.chat] << m.uid;
            seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("profiles/") + m.uid,
                                    Map{{"role", "member"}, {"churchId", "c1"},
                                        {"fullName", QStringLiteral("Mitglied %1").arg(i)}},
                                    {}});
        }
        for (const auto& [chat, uids] : chats)
            seed.push_back(Mutation{Mutation::Kind::Set, QStringLiteral("groups/chat%1").arg(chat),
                                    Map{{"churchId", "c1"}, {"name", QStringLiteral("Chat %1").arg(chat)},
                                        {"memberIds", uids}},
                                    {}});
        // Batches of 400, the last one cut to what is left: 1 000 members in 50 chats make 1 051
        // writes, sent as 400, 400 and 251. One refused batch fails the start.
        for (size_t from = 0; from < seed.size(); from += 400) {
            std::vector<Mutation> batch(seed.begin() + from, seed.begin() + std::min(seed.size(), from + 400));
            if (host.documents()->applyCommitAndWait(std::move(batch)).error)
                return false;
        }
        return true;
    }
    // Leads the messaging engine's pushes to the members' open sockets; the push counters depend
    // on it.
    void serving(host::Host& host, net::WebSocketHost& documents) override
    {
        host.messages()->setAccountDelivery(
            [&documents](const QStringList& uids, const messaging::Push& push) { documents.pushToAccounts(uids, push); });
    }
    // The delivery holds a reference to the WebSocket host, a local of run() that is destroyed
    // soon after this call. It has to be removed first, or a late push would use an object that is
    // gone.
    void stopping(host::Host& host) override { host.messages()->setAccountDelivery({}); }

private:
    std::vector<Member> m_members;
};

// ---- CPU and memory of this process ----

std::map<QString, double> threadCpuSeconds()
{
    // CPU time since each thread began, added up by thread name, so threads of the same name share
    // one entry. Only the difference between two calls says something about a step.
    std::map<QString, double> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        // A thread may end between the listing and this read; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The name stands in brackets and may itself contain spaces or brackets, so the line is
        // cut at the last closing one.
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QString name = QString::fromLatin1(line.mid(open + 1, close - open - 1));
        // The list starts at field 3 of the line, the thread's state, so index 11 is field 14 and
        // index 12 is field 15.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        // Fields 14 and 15 of the line: user and system time in ticks.
        cpu[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return cpu;
}

using bench::residentMb;

// The machine's load over the last minute (other programs' work included),
// to read each figure against.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble();
}

double percentile(std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * p))];
}

// ---- The worker: members of the host in one process ----

// The message ids carry the step, the sending time and the sender:
// "s<step>_<ns>_<member>".
struct MessageId {
    // Stays -1 for ids that are not from this benchmark; callers skip those.
    int step = -1;
    int64_t sentNs = 0;
    int sender = -1;
};

// "s3_123456_17" gives step 3, sending time 123456 and sender 17. An id without three parts or the
// leading "s" gives the default with step -1.
MessageId parseId(QStringView id)
{
    const auto parts = id.split(u'_');
    if (parts.size() != 3 || !parts[0].startsWith(u's'))
        return {};
    return MessageId{parts[0].mid(1).toInt(), parts[1].toLongLong(), parts[2].toInt()};
}

// Sockets, commands on standard input and the sending timer share one event loop, so the members
// need no locks. Anything that blocks here would delay arrivals and show up as latency.
class Worker : public QObject {
public:
    struct Client {
        // The index counts over all workers, because it goes into the message ids as the sender
        // and has to be unique among them.
        int index = 0; // in the whole plan
        Member member;
        QStringList chatMembers;
        QWebSocket* socket = nullptr;
        bool ready = false;
        // Starts well above 1, the request id of the listener, so that commits and the listener
        // cannot be mixed up.
        uint64_t nextRequest = 100;
    };

    Worker(const QJsonObject& plan, int worker)
    {
        m_url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(plan.value("port").toInt()));
        const QJsonArray members = plan.value("members").toArray();
        const int workers = plan.value("workers").toInt();
        // Collected from the whole plan, not only from this worker's share, because most
        // recipients of a message live in other processes.
        std::map<int, QStringList> chats;
        for (const QJsonValue& m : members)
            chats[m["chat"].toInt()] << m["uid"].toString();
        // Members are dealt out in turn: of five workers, number 1 takes members 1, 6, 11 and so
        // on. Each chat is thus spread over the processes, and no worker holds a whole chat.
        for (int i = worker; i < members.size(); i += workers) {
            const QJsonObject m = members[i].toObject();
            Client c;
            c.index = i;
            c.member = Member{m["uid"].toString(), m["token"].toString(), m["chat"].toInt()};
            c.chatMembers = chats[c.member.chat];
            m_clients.push_back(c);
        }
        // Taken before the first connection, so the listeners cover all messages the workers send
        // after they are ready.
        m_since = Timestamp::now();
        // A few connect at a time, as members come and go, never thousands
        // unsigned at once.
        for (int k = 0; k < 4; ++k)
            connectNext();
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        // A coarse timer may be off by several percent and would send in lumps. At 200 messages a
        // second per worker one falls due every 2.5 ticks.
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(2);
        connect(&m_tick, &QTimer::timeout, this, [this] { sendDue(); });
    }

private:
    void connectNext()
    {
        if (m_nextConnect < m_clients.size())
            connectClient(m_nextConnect++);
    }

    void connectClient(size_t i)
    {
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        // The handlers below reach the socket through the index, so it is stored before the
        // connection opens. The client list is complete by then and no longer grows.
        m_clients[i].socket = socket;
        // The token has to be the first frame; the listener is only asked for once the host has
        // accepted it.
        connect(socket, &QWebSocket::connected, this, [this, i] {
            net::ClientFrame token;
            token.kind = net::ClientFrame::Kind::Token;
            token.idToken = m_clients[i].member.token;
            m_clients[i].socket->sendBinaryMessage(net::encode(token));
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, i](const QByteArray& bytes) { onFrame(i, bytes); });
        connect(socket, &QWebSocket::disconnected, this, [this, i] {
            if (!m_quitting)
                fprintf(stderr, "capacity worker: connection of member %d closed: %s\n", m_clients[i].index,
                        qPrintable(m_clients[i].socket->closeReason()));
            // Counts over the worker's whole life and is not reset by "run", so each report
            // includes connections closed in earlier steps.
            ++m_closed;
        });
        socket->open(m_url);
    }

    void onFrame(size_t i, const QByteArray& bytes)
    {
        // Read before decoding and once per frame, so this process's decoding adds nothing to the
        // latency and all documents of one snapshot share an arrival time.
        const int64_t now = monotonicNs();
        auto frame = net::decodeServerFrame(bytes);
        if (!frame)
            return;
        Client& c = m_clients[i];
        switch (frame->kind) {
        case net::ServerFrame::Kind::TokenAccepted: {
            connectNext();
            // The room's listener: the chat's messages from a point on, by createdAt.
            ClientMessage listen;
            listen.type = ClientMessage::Type::Listen;
            // The snapshots are recognised by this number further down.
            listen.requestId = 1;
            QuerySpec query;
            query.collectionPath = QStringLiteral("groups/chat%1/messages").arg(c.member.chat);
            query.filters.push_back(QueryFilter{QStringLiteral("createdAt"), QueryFilter::Op::GreaterOrEqual, Value(m_since)});
            query.orders.push_back(QueryOrder{QStringLiteral("createdAt"), false});
            listen.query = query;
            net::ClientFrame out;
            out.message = listen;
            c.socket->sendBinaryMessage(net::encode(out));
            return;
        }
        case net::ServerFrame::Kind::TokenRefused:
            fprintf(stderr, "capacity worker: token refused\n");
            return;
        case net::ServerFrame::Kind::Push: {
            // The push names its message in its data; pushes without a readable id are not
            // counted.
            const MessageId id = parseId(frame->push.data.value(QStringLiteral("messageId")).toString());
            if (id.step >= 0)
                m_pushMs[id.step].push_back(double(now - id.sentNs) / 1e6);
            return;
        }
        case net::ServerFrame::Kind::Message: break;
        }
        const ServerMessage& m = frame->message;
        if (m.type == ServerMessage::Type::Snapshot && m.requestId == 1) {
            if (!c.ready) {
                c.ready = true;
                // The first snapshot shows that a member's listener is in place. "ready" waits for
                // the last member, so no step starts while someone could still miss a message.
                if (++m_ready == int(m_clients.size()))
                    say("ready");
            }
            for (const StoredDocument& d : m.documents) {
                const MessageId id = parseId(QStringView(d.path).mid(d.path.lastIndexOf(u'/') + 1));
                // The sender's own listener sees the message too, but only the 19 others are
                // expected, so it is left out.
                if (id.step >= 0 && id.sender != c.index)
                    m_listenMs[id.step].push_back(double(now - id.sentNs) / 1e6);
            }
        } else if (m.type == ServerMessage::Type::ListenError) {
            fprintf(stderr, "capacity worker: listen refused: %s\n", qPrintable(m.error ? m.error->message : QString()));
        } else if (m.type == ServerMessage::Type::CommitResult && m.error) {
            // All refusals are counted but only the first of a step is printed, as a host under
            // load may refuse many.
            ++m_commitErrors;
            if (m_commitErrors == 1)
                fprintf(stderr, "capacity worker: commit refused: %s\n", qPrintable(m.error->message));
        }
    }

    void readCommands()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input means the benchmark process has closed the pipe or is gone; the worker then
        // ends by itself and does not linger.
        if (n <= 0) {
            m_quitting = true;
            QCoreApplication::quit();
            return;
        }
        // One read may bring half a line or several lines. What follows the last line break stays
        // here until the rest arrives.
        m_pending.append(buffer, n);
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = m_pending.left(end).split(' ');
            m_pending.remove(0, end + 1);
            if (words.value(0) == "run" && words.size() == 4) {
                // run <step> <messages per second of this worker> <seconds>
                m_step = words[1].toInt();
                m_rate = words[2].toDouble();
                m_duration = words[3].toDouble();
                m_sent = 0;
                m_commitErrors = 0;
                // The counters are reset before the timer starts, as sendDue() derives what is
                // owed from m_started and m_sent. m_next goes on, so a new step continues with the
                // next member in turn.
                m_started = monotonicNs();
                m_tick.start();
            } else if (words.value(0) == "count" && words.size() == 2) {
                const int step = words[1].toInt();
                // Two numbers, pushes and listener arrivals, which Capacity adds up to see whether
                // everything has come.
                say("count " + QByteArray::number(qsizetype(m_pushMs[step].size())) + ' '
                    + QByteArray::number(qsizetype(m_listenMs[step].size())));
            } else if (words.value(0) == "report" && words.size() == 2) {
                // report <step>: what arrived of it, in this process
                QByteArray out = "result " + QByteArray::number(m_sent) + ' ' + QByteArray::number(m_commitErrors) + ' '
                    + QByteArray::number(m_closed);
                // Joins the values with commas and writes "-" for none, so the reply always has
                // six words: "result 100 0 0 1.25,2.50, -".
                const auto list = [](const std::vector<double>& values) {
                    QByteArray s;
                    for (double v : values)
                        s += QByteArray::number(v, 'f', 2) + ',';
                    return s.isEmpty() ? QByteArray("-") : s;
                };
                const int step = words[1].toInt();
                out += ' ' + list(m_pushMs[step]) + ' ' + list(m_listenMs[step]);
                // A report ends the step. What arrives for it afterwards goes into a fresh entry
                // that is not reported again.
                m_pushMs.erase(step);
                m_listenMs.erase(step);
                say(out);
            } else if (words.value(0) == "quit") {
                m_quitting = true;
                QCoreApplication::quit();
            }
        }
    }

    // Sends what is due by now: an open loop, so a slow host shows as
    // latency, not as a lower rate.
    void sendDue()
    {
        const double elapsed = double(monotonicNs() - m_started) / 1e9;
        // What the clock owes by now, capped at the step's total: at 50 a second, 5 after 0.1 s
        // and 250 after 5 s or more. After a delay the loop below catches up in one go.
        const int64_t due = int64_t(std::min(elapsed, m_duration) * m_rate);
        while (m_sent < due) {
            Client& c = m_clients[size_t(m_next++ % m_clients.size())];
            sendMessage(c);
            ++m_sent;
        }
        // Checked after sending, so the last messages are out before the timer stops and "sent" is
        // said once.
        if (elapsed >= m_duration) {
            m_tick.stop();
            say("sent " + QByteArray::number(m_sent));
        }
    }

    // One commit, as the app's send does it: the message with its
    // recipients, and the chat's last-message fields.
    void sendMessage(Client& c)
    {
        // The time is taken before the commit is built and encoded, so both count towards the
        // latency.
        const QString id = QStringLiteral("s%1_%2_%3").arg(m_step).arg(monotonicNs()).arg(c.index);
        const QString chat = QStringLiteral("groups/chat%1").arg(c.member.chat);
        const QString text = QStringLiteral("Probe heute um 19 Uhr, bringt bitte die Noten mit");
        const QString name = QStringLiteral("Mitglied %1").arg(c.index);
        // The listeners filter and order by this field; it comes from this machine's clock, as
        // m_since does, and is therefore never below their starting point while the clock runs
        // forward.
        const Timestamp createdAt = Timestamp::now();
        QStringList recipients = c.chatMembers;
        // Without the sender 19 recipients remain, the number the benchmark expects per message.
        recipients.removeAll(c.member.uid);
        ClientMessage commit;
        commit.type = ClientMessage::Type::Commit;
        commit.requestId = c.nextRequest++;
        commit.writes.push_back(Mutation{Mutation::Kind::Set, chat + QStringLiteral("/messages/") + id,
                                         Map{{"senderId", c.member.uid},
                                             {"senderName", name},
                                             {"text", text},
                                             {"mediaUrls", Array{}},
                                             {"attachmentUrls", Array{}},
                                             {"createdAt", createdAt},
                                             {"groupId", QStringLiteral("chat%1").arg(c.member.chat)},
                                             {"deliveredTo", Array{}},
                                             {"readBy", QStringList{c.member.uid}},
                                             {"mentionedUserIds", Array{}},
                                             {"recipientIds", recipients},
                                             {"sentAt", Value::serverTimestamp()}},
                                         {}});
        // Both writes travel in one commit, so the chat cannot name a last message that was not
        // stored.
        commit.writes.push_back(Mutation{Mutation::Kind::Update, chat,
                                         Map{{"lastMessageAt", createdAt},
                                             {"lastMessageId", id},
                                             {"lastMessageSenderName", name},
                                             {"lastMessageSenderId", c.member.uid},
                                             {"lastMessageReadBy", QStringList{c.member.uid}},
                                             {"lastMessageText", text}},
                                         {}});
        net::ClientFrame out;
        out.message = std::move(commit);
        c.socket->sendBinaryMessage(net::encode(out));
    }

    // Standard output is a pipe here and would be buffered; without the flush Capacity would wait
    // for a line that is still in this process. Only replies go there, messages for people go to
    // standard error.
    static void say(const QByteArray& line)
    {
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }

    QUrl m_url;
    std::vector<Client> m_clients;
    size_t m_nextConnect = 0;
    Timestamp m_since;
    QSocketNotifier* m_input = nullptr;
    QByteArray m_pending;
    QTimer m_tick;
    int m_ready = 0;
    int m_closed = 0;
    bool m_quitting = false;
    int m_step = -1;
    double m_rate = 0;
    double m_duration = 0;
    int64_t m_started = 0;
    int64_t m_sent = 0;
    // Position in the round over the members; it is kept between steps.
    int64_t m_next = 0;
    int m_commitErrors = 0;
    // Latencies in ms by step: a member of another process may send before
    // this one has heard of the step.
    std::map<int, std::vector<double>> m_pushMs;
    std::map<int, std::vector<double>> m_listenMs;
};

// Without a readable plan the worker ends at once with 1, and Capacity, waiting for "ready", sees
// that it is no longer running.
int runWorker(const QString& planPath, int worker)
{
    QFile file(planPath);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    Worker w(QJsonDocument::fromJson(file.readAll()).object(), worker);
    return QCoreApplication::exec();
}

// ---- The benchmark side ----

class Capacity {
public:
    explicit Capacity(int members) : m_members(members) { }
    ~Capacity()
    {
        // The workers end before the host: if the host went first, each member would report a
        // closed connection. A worker that has not finished after ten seconds is killed.
        for (auto& worker : m_workers) {
            worker->write("quit\n");
            worker->closeWriteChannel();
            if (!worker->waitForFinished(10000))
                worker->kill();
        }
        m_workers.clear();
        m_host.reset();
    }

    int members() const { return m_members; }

    // Returns an empty string on success, otherwise the reason. The order is fixed: the accounts
    // must exist before the host opens its folder, and the plan needs the port, which is known
    // only once the host serves. After an early return the destructor ends whatever was already
    // started.
    QString start()
    {
        const QString folder = m_dir.filePath(QStringLiteral("host"));
        const std::vector<Member> members = createMembers(folder, m_members);
        if (int(members.size()) != m_members)
            return QStringLiteral("accounts not created");
        m_host = std::make_unique<HostThread>(folder, members);
        if (!m_host->startAndWait())
            return QStringLiteral("host did not start");

        // One worker per 200 members, between two and eight: 1 000 members get 5, 5 000 would get
        // 25 and are held to 8.
        const int workers = bench::smokeRun() ? 2 : std::clamp(m_members / 200, 2, 8);
        QJsonArray plan;
        for (const Member& m : members)
            plan.append(QJsonObject{{"uid", m.uid}, {"token", m.token}, {"chat", m.chat}});
        const QString planPath = m_dir.filePath(QStringLiteral("plan.json"));
        QFile file(planPath);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("plan not written");
        // The file has to be complete and closed before the first worker starts, since each reads
        // it as soon as it runs.
        file.write(QJsonDocument(QJsonObject{{"port", int(m_host->port)}, {"workers", workers}, {"members", plan}}).toJson());
        file.close();
        for (int w = 0; w < workers; ++w) {
            auto process = std::make_unique<QProcess>();
            // Errors of the workers appear on this program's own error output, while their
            // standard output stays a pipe for the replies.
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--capacity-worker"), planPath, QString::number(w)});
            if (!process->waitForStarted(10000))
                return QStringLiteral("worker did not start");
            m_workers.push_back(std::move(process));
        }
        // Waits for one worker after the other while all of them connect at the same time; each
        // may take up to two minutes from its turn on.
        for (auto& worker : m_workers)
            if (readLine(*worker, 120000) != "ready")
                return QStringLiteral("members did not connect");
        return {};
    }

    struct Step {
        int64_t sent = 0;
        int commitErrors = 0;
        int closed = 0;
        std::vector<double> push;
        std::vector<double> listen;
        std::map<QString, double> cpuPercent;
        double seconds = 0;
        double rssMb = 0;
        double load = 0; // the machine's, as the step began
    };

    // Drives one step through all workers: starts the sending, waits until all have finished,
    // polls until everything has arrived or ten seconds have passed, then collects the latencies.
    // Memory and CPU time are read in this process, which holds the host but not the members.
    Step run(int step, double rate, double seconds)
    {
        Step result;
        result.load = loadAverage();
        const auto cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        // The rate is split evenly: 500 a second over 5 workers gives each 100, 100 over 8 gives
        // 12.5.
        const QByteArray perWorker = QByteArray::number(rate / double(m_workers.size()), 'f', 3);
        for (auto& worker : m_workers)
            tell(*worker, "run " + QByteArray::number(step) + ' ' + perWorker + ' ' + QByteArray::number(seconds));
        std::vector<QByteArray> sentLines;
        // The allowance of 30 seconds is for a worker that falls behind. A missing reply gives an
        // empty line and counts as nothing sent in the sum below.
        for (auto& worker : m_workers)
            sentLines.push_back(readLine(*worker, int(seconds * 1000) + 30000)); // "sent n"
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // What is still on its way gets up to ten seconds; what has not come
        // by then counts as lost.
        int64_t sent = 0;
        for (const QByteArray& line : sentLines)
            sent += line.split(' ').value(1).toLongLong();
        // Each message is due at 19 members, once as a push and once in the listener: 500 messages
        // make 19 000 arrivals.
        const int64_t expected = 2 * sent * (kChatSize - 1);
        const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        result.rssMb = residentMb();
        while (std::chrono::steady_clock::now() < drainEnd) {
            int64_t arrived = 0;
            for (auto& worker : m_workers) {
                tell(*worker, "count " + QByteArray::number(step));
                const QList<QByteArray> words = readLine(*worker, 10000).split(' ');
                arrived += words.value(1).toLongLong() + words.value(2).toLongLong();
            }
            // Memory may peak while the host works through its backlog, so the highest of the
            // readings is kept.
            result.rssMb = std::max(result.rssMb, residentMb());
            if (arrived >= expected)
                break;
            // Pauses between the rounds, so that asking does not itself load the machine being
            // measured.
            QThread::msleep(200);
        }
        // The CPU time the step took, until everything arrived, over the
        // sending time: what the rate asks of each thread.
        const auto cpuAfter = threadCpuSeconds();
        for (const auto& [name, after] : cpuAfter) {
            // A thread that began during the step has no earlier value and counts from 0. With 2.5
            // s of CPU time over 5 s of sending the result is 50.
            const double used = after - (cpuBefore.count(name) ? cpuBefore.at(name) : 0);
            result.cpuPercent[name] = 100 * used / result.seconds;
        }
        for (auto& worker : m_workers) {
            tell(*worker, "report " + QByteArray::number(step));
            const QList<QByteArray> words = readLine(*worker, 30000).split(' ');
            // A worker without a complete reply adds nothing at all, neither to the arrivals nor
            // to the messages sent.
            if (words.size() != 6 || words[0] != "result")
                continue;
            result.sent += words[1].toLongLong();
            result.commitErrors += words[2].toInt();
            result.closed += words[3].toInt();
            // Word 4 holds the pushes, word 5 the listener arrivals. The empty piece after the
            // last comma and the "-" of an empty list are skipped.
            for (int k : {4, 5})
                for (const QByteArray& v : words[k].split(','))
                    if (!v.isEmpty() && v != "-")
                        (k == 4 ? result.push : result.listen).push_back(v.toDouble());
        }
        return result;
    }

private:
    // Without an event loop a process's input goes out only while waiting.
    static void tell(QProcess& process, const QByteArray& line)
    {
        process.write(line + '\n');
        process.waitForBytesWritten(10000);
    }

    // Gives the next line, or an empty one after the timeout or when the process has ended. A
    // complete line is looked for first, so the last words of a finished worker are still read.
    static QByteArray readLine(QProcess& process, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!process.canReadLine()) {
            if (std::chrono::steady_clock::now() > deadline || process.state() != QProcess::Running)
                return {};
            // Waits in short slices, so that the end of the process is noticed long before the
            // timeout.
            process.waitForReadyRead(100);
        }
        return process.readLine().trimmed();
    }

    int m_members;
    // Declared before the host, so the folder is deleted only after the host that works in it is
    // gone.
    QTemporaryDir m_dir;
    std::unique_ptr<HostThread> m_host;
    std::vector<std::unique_ptr<QProcess>> m_workers;
};

// Kept between benchmark runs, because creating the accounts and connecting the members takes far
// longer than a step.
std::unique_ptr<Capacity> capacity;
// Never starts over, not even for a new host, so a step number is used once in the whole program.
int nextStep = 0;

void BM_HostCapacity(benchmark::State& state)
{
    const int members = int(state.range(0));
    const double rate = double(state.range(1));
    if (!capacity || capacity->members() != members) {
        // The old host and its workers go before the new ones start, otherwise both would share
        // memory and cores and the figures would mix.
        capacity.reset();
        capacity = std::make_unique<Capacity>(members);
        if (const QString error = capacity->start(); !error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            // A half-started host is not kept; the next rate of the same size tries again from the
            // beginning.
            capacity.reset();
            return;
        }
    }
    Capacity::Step step;
    // Runs once, as the registration asks for one iteration; `step` then holds that run.
    for (auto _ : state)
        step = capacity->run(nextStep++, rate, bench::smokeRun() ? 1 : kSeconds);
    // Per channel, so half of what run() waits for: 500 messages make 9 500 pushes and as many
    // listener arrivals. With 9 498 pushes, push_lost is 2.
    const int64_t expected = step.sent * (kChatSize - 1);
    std::sort(step.push.begin(), step.push.end());
    std::sort(step.listen.begin(), step.listen.end());
    // Divides by the planned sending time, so senders that could not keep up would show as a lower
    // figure.
    state.counters["sent_per_s"] = double(step.sent) / (bench::smokeRun() ? 1 : kSeconds);
    state.counters["push_p50_ms"] = percentile(step.push, 0.5);
    state.counters["push_p99_ms"] = percentile(step.push, 0.99);
    state.counters["push_lost"] = double(expected - int64_t(step.push.size()));
    state.counters["listen_p50_ms"] = percentile(step.listen, 0.5);
    state.counters["listen_p99_ms"] = percentile(step.listen, 0.99);
    state.counters["listen_lost"] = double(expected - int64_t(step.listen.size()));
    state.counters["commit_errors"] = step.commitErrors;
    state.counters["closed"] = step.closed;
    state.counters["rss_mb"] = step.rssMb;
    state.counters["load"] = step.load;
    // Threads below one percent are left out, which keeps idle ones from filling the table.
    for (const auto& [name, percent] : step.cpuPercent)
        if (percent >= 1)
            state.counters["cpu_" + name.toStdString() + "_pct"] = percent;
}
BENCHMARK(BM_HostCapacity)
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (bench::smokeRun()) {
            // Two chats of 20 at 20 messages a second: small, but enough to pass through each
            // stage.
            b->Args({40, 20});
            return;
        }
        // Members form the outer loop, so all six rates of one size follow each other and share
        // one host.
        for (int members : {1000, 5000})
            for (int rate : {100, 200, 300, 500, 700, 1000})
                b->Args({members, rate});
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Has to be decided before the benchmark library sees the arguments: a worker must never run
    // benchmarks, or it would start hosts and workers of its own.
    if (argc == 4 && QByteArray(argv[1]) == "--capacity-worker")
        return runWorker(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
    const int code = bench::runBenchmarks(argc, argv);
    // Ends the workers and the host while the QCoreApplication still exists; left to the end of
    // the program, the global would be destroyed after it.
    capacity.reset();
    return code;
}
