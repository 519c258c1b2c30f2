#include "app/ConnectionStatus.h"

QString ConnectionStatus::text(net::WebSocketTransport::State state)
{
    switch (state) {
    case net::WebSocketTransport::State::Connecting:
        return QStringLiteral("Verbindung wird hergestellt …");
    case net::WebSocketTransport::State::Offline:
        return QStringLiteral("Offline – Änderungen werden gesendet, sobald die Verbindung steht");
    case net::WebSocketTransport::State::Connected:
    case net::WebSocketTransport::State::Disconnected:
        break;
    }
    return QString();
}
