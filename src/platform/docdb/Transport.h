#pragma once

#include "platform/docdb/Protocol.h"

#include <QObject>

#include <functional>

namespace docdb {

// Carries the messages of one client to the engine and back. One transport
// serves one client connection. Implementations: InProcessTransport (engine
// in the same process); a network transport can be added without changes to
// client or engine.
class Transport {
public:
    using Receiver = std::function<void(const ServerMessage&)>;

    virtual ~Transport() = default;

    // Opens the connection. Messages of the engine reach `receiver` in the
    // order the engine sent them, on the thread of `context`, through its
    // event loop. A connection that is already open is closed first.
    virtual void connect(QObject* context, Receiver receiver) = 0;
    // Closes the connection: the engine forgets its listen targets and
    // messages still on their way to the client are dropped.
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    // Sends a message to the engine. Callable from any thread; dropped when
    // the connection is closed.
    virtual void send(ClientMessage message) = 0;

    // After ConnectionLost: calls `reconnect` once, on the thread of
    // `context`, when a new connection may be opened (a transport that
    // reaches its engine over the network waits until it is reachable
    // again). The default never calls it: an in-process engine is not lost.
    virtual void whenReachable(QObject* context, std::function<void()> reconnect)
    {
        (void)context;
        (void)reconnect;
    }
};

} // namespace docdb
