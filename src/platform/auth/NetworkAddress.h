#pragma once

// The network a peer's address counts as wherever the host limits what one
// address may do (connections, bodies, WebSockets, sign-in failures, reset
// mails). One machine on IPv6 commonly holds a whole /64 and may pick a new
// address from it for every connection, so the /64 counts as one address;
// an IPv4 address written IPv4-mapped counts as that IPv4 address.

#include <QHostAddress>
#include <QString>

namespace auth {

// An IPv4 address itself; an IPv6 address with its last 64 bits cleared.
QHostAddress addressGroup(const QHostAddress& address);
// The same as text ("192.0.2.1", "2001:db8:1:2::/64"); text that is no
// address is kept as it is.
QString addressGroupKey(const QString& address);

} // namespace auth
