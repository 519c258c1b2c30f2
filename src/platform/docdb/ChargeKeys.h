#pragma once

// What stored documents and files count against: a congregation's quota,
// named by the congregation's id, or an account's own bound.

#include <QString>

namespace docdb {

// The key under which what an account stores outside every congregation
// (documents and files) is counted against its own bound. It holds a '/',
// which no congregation's id does.
inline QString accountChargeKey(const QString& uid)
{
    return QStringLiteral("~account/") + uid;
}

inline bool isAccountChargeKey(const QString& key)
{
    return key.startsWith(QLatin1String("~account/"));
}

// Under this key the usage counts keep what all accounts together store
// outside every congregation (the sum of their account keys), so that many
// free accounts cannot fill the host's disk. Nothing is charged to it itself.
inline QString outsideChargeKey()
{
    return QStringLiteral("~outside/");
}

inline QString outsideFullMessage()
{
    return QStringLiteral("Auf diesem Server ist der Platz für Konten ohne Gemeinde gerade voll. Tritt zuerst einer "
                          "Gemeinde bei.");
}

} // namespace docdb
