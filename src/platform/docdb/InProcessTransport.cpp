#include "platform/docdb/InProcessTransport.h"

#include "platform/docdb/Engine.h"

#include <QPointer>

#include <atomic>
#include <mutex>

namespace docdb {

// One open connection. Messages on their way to the client check `open` when
// they arrive, so nothing of a closed connection is delivered. The engine's
// thread posts only while holding `postMutex` and seeing the link open, and
// closing takes the same lock: once disconnect() returns, nothing more is
// posted to the client's object, which may then be destroyed.
struct InProcessTransport::Link {
    uint64_t connectionId = 0;
    std::atomic<bool> open{true};
    std::mutex postMutex;
};

InProcessTransport::InProcessTransport(std::shared_ptr<Engine> engine) : m_engine(std::move(engine)) { }

InProcessTransport::~InProcessTransport()
{
    disconnect();
}

void InProcessTransport::connect(QObject* context, Receiver receiver)
{
    disconnect();
    auto link = std::make_shared<Link>();
    QPointer<QObject> ctx(context);
    link->connectionId = m_engine->openConnection(
        [ctx, receiver = std::move(receiver), weak = std::weak_ptr<Link>(link)](ServerMessage m) {
            const auto posting = weak.lock();
            if (!posting)
                return;
            std::lock_guard postLock(posting->postMutex);
            if (!posting->open || !ctx)
                return;
            QMetaObject::invokeMethod(
                ctx.data(),
                [receiver, weak, m = std::move(m)] {
                    if (auto l = weak.lock(); l && l->open)
                        receiver(m);
                },
                Qt::QueuedConnection);
        });
    std::lock_guard lock(m_mutex);
    m_link = std::move(link);
}

void InProcessTransport::disconnect()
{
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(m_mutex);
        link = std::exchange(m_link, nullptr);
    }
    if (!link)
        return;
    {
        std::lock_guard postLock(link->postMutex);
        link->open = false;
    }
    m_engine->closeConnection(link->connectionId);
}

bool InProcessTransport::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_link != nullptr;
}

void InProcessTransport::send(ClientMessage message)
{
    uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_link)
            return;
        id = m_link->connectionId;
    }
    m_engine->receive(id, std::move(message));
}

} // namespace docdb
