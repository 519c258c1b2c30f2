/*
 * Maps an address to the group it is counted under; the text form goes through the address form,
 * so both group alike.
 */
#include "platform/auth/NetworkAddress.h"

#include <algorithm>

namespace auth {

QHostAddress addressGroup(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes);
}

QString addressGroupKey(const QString& address)
{
    const QHostAddress host(address);
    if (host.isNull())
        return address;
    const QHostAddress group = addressGroup(host);
    return group.protocol() == QAbstractSocket::IPv6Protocol ? group.toString() + QStringLiteral("/64") : group.toString();
}

} // namespace auth
