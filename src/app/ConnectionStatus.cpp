/*
 * Turns the network transport's state into the German line of the main window's status bar.
 * `showConnectionState` builds the label once and runs the current state and later `stateChanged`
 * signals through the same lambda, where an empty text hides the whole bar.
 */
#include "app/ConnectionStatus.h"

#include "app/MainWindow.h"

#include <QLabel>
#include <QStatusBar>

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

// Part of the main window that only a network host's session needs: it is
// built with the session, not with the window.
void MainWindow::showConnectionState(net::WebSocketTransport* transport)
{
    // A null transport or a repeated call changes nothing, so there is at most one label and one
    // connection.
    if (!transport || m_connectionLine)
        return;
    m_connectionLine = new QLabel(this);
    m_connectionLine->setObjectName(QStringLiteral("connectionLine"));
    m_connectionLine->setForegroundRole(QPalette::PlaceholderText);
    statusBar()->addWidget(m_connectionLine, 1);
    statusBar()->setSizeGripEnabled(false);
    const auto show = [this](net::WebSocketTransport::State state) {
        const QString text = ConnectionStatus::text(state);
        m_connectionLine->setText(text);
        statusBar()->setVisible(!text.isEmpty());
    };
    connect(transport, &net::WebSocketTransport::stateChanged, this, show);
    // Run once by hand, because the signal does not tell the state the transport already had.
    show(transport->state());
}
