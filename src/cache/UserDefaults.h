#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Small helpers over the app's settings store (`Settings::shared()`) for the
// per-user chat preferences. Every call reads the store afresh.
namespace UserDefaults {

// Standard Base64 of the UTF-8 user id, one zero byte and the UTF-8 group id:
// one well-formed key part per pair, whatever characters the ids hold.
QString pairCode(const QString& userId, const QString& groupId);

QVariant value(const QString& key);
void setValue(const QString& key, const QVariant& value);

// The stored array of texts; nothing when absent or not an array of texts.
std::optional<QStringList> stringList(const QString& key);
QSet<QString> stringSet(const QString& key);
// Stores the set as an array sorted by Unicode code point.
void setStringSet(const QString& key, const QSet<QString>& values);

// Adds one to the integer under `key` (0 when absent).
void bumpRevision(const QString& key);

} // namespace UserDefaults
