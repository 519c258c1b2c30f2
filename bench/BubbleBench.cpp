// Chat bubble benchmarks: laying out 10 000 mixed messages (what the list
// does for its size hints on first show), painting all of them once, and
// scrolling through them with the list's cache of laid-out bubbles.

#include "views/chat/MessageBubble.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace {

QList<Message> mixedMessages(int count)
{
    // Everything but the constant parts follows from i, so each run measures the same messages.
    // The last digit of i picks the special kinds 1 to 5, and the other half stays plain text: 10
    // 000 messages hold 1 000 of each special kind.
    QList<Message> list;
    list.reserve(count);
    const QStringList words = QStringLiteral("Gottesdienst Probe Kuchen Gemeindefest Chor Jugend Liedblatt Kaffee "
                                             "Sonntag Bibelabend @Anna_Berg https://gemeinde.example/plan")
                                  .split(QLatin1Char(' '));
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i);
        m.senderId = i % 3 == 0 ? QStringLiteral("me") : QStringLiteral("u%1").arg(i % 7);
        m.senderName = QStringLiteral("Mitglied %1").arg(i % 7);
        m.createdAt = docdb::Timestamp::fromMSecsSinceEpoch(1'770'000'000'000 + qint64(i) * 60'000);
        QString text;
        // Gives 3 to 42 words: i = 0 has 3, i = 1 has 10, i = 17 has 3 + 119 % 40 = 42.
        for (int w = 0; w < 3 + (i * 7) % 40; ++w)
            text += words[(i + w) % words.size()] + QLatin1Char(' ');
        m.text = text;
        switch (i % 10) {
        case 1:
            m.mediaUrls = QStringList { "https://a/1.jpg", "https://a/2.jpg", "https://a/3.jpg", "https://a/4.jpg",
                                        "https://a/5.jpg" };
            break;
        case 2:
            m.attachmentUrls = QStringList { "https://a/o/chats%2Fg%2Fx_Plan.pdf" };
            break;
        case 3:
            m.poll = Poll { QStringLiteral("Wann?"), { { "a", "Morgen", { "me" } }, { "b", "Nie", {} } }, false, false,
                            std::nullopt };
            break;
        case 4:
            m.replyTo = MessageReply { "m0", "u1", "Mitglied 1", text.left(80) };
            m.reactions = QMap<QString, QString> { { "u1", "👍" }, { "u2", "❤️" }, { "u3", "😂" }, { "u4", "🙏" } };
            break;
        case 5:
            // Replaces the words built above with a text of several lines.
            m.text = QStringLiteral("📅 Neuer Termin\n„Fest“\nSamstag, 11 Uhr\nMit Grill");
            break;
        default:
            break;
        }
        list.append(m);
    }
    return list;
}

// Depends only on the message and its index, so a message gets the same facts at each pass over
// the list. Headers go to even rows, avatars to odd ones.
MessageBubbleFacts factsFor(const Message& m, int i)
{
    MessageBubbleFacts f;
    f.currentUserId = QStringLiteral("me");
    f.chatGroupId = QStringLiteral("g1");
    f.isCurrentUser = m.senderId == QStringLiteral("me");
    f.showSenderHeader = i % 2 == 0;
    f.showSenderAvatar = i % 2 == 1;
    return f;
}

void BM_LayoutTenThousand(benchmark::State& state)
{
    const QList<Message> messages = mixedMessages(10'000);
    for (auto _ : state) {
        // A new cache in each iteration, so no bubble laid out in an earlier one is reused.
        MessageBubbleCache cache(10'000);
        qreal total = 0;
        for (int i = 0; i < messages.size(); ++i)
            total += cache.bubble(messages[i], factsFor(messages[i], i), 1, nullptr, 800).size().height();
        // Keeps the compiler from dropping the heights as an unused result.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_LayoutTenThousand)->Unit(benchmark::kMillisecond)->Apply(bench::smokeOnce);

void BM_PaintTenThousand(benchmark::State& state)
{
    const QList<Message> messages = mixedMessages(10'000);
    MessageBubbleCache cache(10'000);
    // Fills the cache before the timing starts, so that the loop below measures painting and not
    // the first layout.
    for (int i = 0; i < messages.size(); ++i)
        cache.bubble(messages[i], factsFor(messages[i], i), 1, nullptr, 800);
    QImage image(800, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        // All bubbles are painted at the same origin, one over the other; only the cost of
        // painting counts here.
        for (int i = 0; i < messages.size(); ++i)
            cache.bubble(messages[i], factsFor(messages[i], i), 1, nullptr, 800).paint(p, QPointF(0, 0));
    }
}
BENCHMARK(BM_PaintTenThousand)->Unit(benchmark::kMillisecond)->Apply(bench::smokeOnce);

// One frame of scrolling: about fifteen rows painted from the cache.
void BM_ScrollFrame(benchmark::State& state)
{
    const QList<Message> messages = mixedMessages(10'000);
    MessageBubbleCache cache(400);
    QImage image(800, 900, QImage::Format_ARGB32_Premultiplied);
    int first = 0;
    for (auto _ : state) {
        QPainter p(&image);
        qreal y = 0;
        // Rows are added until their heights fill the 900 pixels of the image; the last one may
        // reach past its edge.
        for (int i = first; i < messages.size() && y < 900; ++i) {
            MessageBubble& b = cache.bubble(messages[i], factsFor(messages[i], i), 1, nullptr, 800);
            b.paint(p, QPointF(0, y));
            y += b.size().height();
        }
        // Moves on three rows per frame and wraps at 9 980, so at least 20 rows follow the first:
        // 9 978 is followed by 1. The list must hold more than 20 messages, or the remainder has
        // no valid divisor.
        first = (first + 3) % (messages.size() - 20);
    }
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond)->Apply(bench::smokeOnce);

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object is built, which picks its platform plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
