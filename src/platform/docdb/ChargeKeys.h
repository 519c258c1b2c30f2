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

} // namespace docdb
