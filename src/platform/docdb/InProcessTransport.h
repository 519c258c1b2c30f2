#pragma once

#include "platform/docdb/Transport.h"

#include <memory>
#include <mutex>

namespace docdb {

class Engine;

// A transport to an engine in the same process: messages are queued across
// the threads of client and engine.
class InProcessTransport : public Transport {
public:
    explicit InProcessTransport(std::shared_ptr<Engine> engine);
    ~InProcessTransport() override;

    void connect(QObject* context, Receiver receiver) override;
    void disconnect() override;
    bool isConnected() const override;
    void send(ClientMessage message) override;

    const std::shared_ptr<Engine>& engine() const { return m_engine; }

private:
    struct Link;
    std::shared_ptr<Engine> m_engine;
    mutable std::mutex m_mutex;
    std::shared_ptr<Link> m_link;
};

} // namespace docdb
