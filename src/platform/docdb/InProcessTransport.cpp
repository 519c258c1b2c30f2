#include "platform/docdb/InProcessTransport.h"

#include "platform/docdb/Engine.h"

#include <QPointer>

#include <atomic>

namespace docdb {

// One open connection. Messages on their way to the client check `open` when
// they arrive, so nothing of a closed connection is delivered.
struct InProcessTransport::Link {
    uint64_t connectionId = 0;
    std::atomic<bool> open{true};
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
        [ctx, receiver = std::move(receiver), weak = std::weak_ptr<Link>(link)](const ServerMessage& m) {
            if (!ctx)
                return;
            QMetaObject::invokeMethod(
                ctx.data(),
                [receiver, weak, m] {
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
    link->open = false;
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
