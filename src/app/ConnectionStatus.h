#pragma once

#include "platform/net/WebSocketTransport.h"

#include <QString>

namespace ConnectionStatus {

// The status bar's line for the network host's connection; empty while it
// is up (and before the app first asks for it).
QString text(net::WebSocketTransport::State state);

} // namespace ConnectionStatus
