/*
 * Keeps the settings in UserDefaults: one map per member from chat id to start time in seconds,
 * and one set of saved media keys per member and chat. enabledChats reads and filters the map, and
 * both enabledSince and setEnabled go through it. Every change reads the stored value, alters it
 * and writes the whole of it back.
 */
#include "cache/ChatMediaSavePreferences.h"

#include "cache/UserDefaults.h"

#include <cmath>

namespace {

QString enabledKey(const QString& userId)
{
    return QStringLiteral("chat-media-auto-save.") + userId;
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

QMap<QString, QDateTime> ChatMediaSavePreferences::enabledChats(const QString& userId)
{
    QMap<QString, QDateTime> chats;
    const QVariant stored = UserDefaults::value(enabledKey(userId));
    // A missing value or one of another type counts as no chats enabled.
    if (stored.typeId() != QMetaType::QVariantMap)
        return chats;
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Seconds become milliseconds, so 1.5 gives 1500; rounding keeps a product just below a
        // whole millisecond from losing one. Entries that are not numbers are skipped, so the next
        // setEnabled writes the map back without them.
        if (isNumber(it.value()))
            chats.insert(it.key(), QDateTime::fromMSecsSinceEpoch(std::llround(it.value().toDouble() * 1000.0),
                                                                  Qt::UTC));
    }
    return chats;
}

std::optional<QDateTime> ChatMediaSavePreferences::enabledSince(const QString& userId, const QString& groupId)
{
    const auto chats = enabledChats(userId);
    const auto it = chats.find(groupId);
    return it == chats.end() ? std::nullopt : std::optional<QDateTime>(*it);
}

void ChatMediaSavePreferences::setEnabled(bool enabled, const QString& userId, const QString& groupId,
                                          const QDateTime& now)
{
    QMap<QString, QDateTime> chats = enabledChats(userId);
    if (!enabled)
        chats.remove(groupId);
    else if (!chats.contains(groupId))
        chats.insert(groupId, now);
    QVariantMap stored;
    for (auto it = chats.begin(); it != chats.end(); ++it)
        stored.insert(it.key(), double(it.value().toMSecsSinceEpoch()) / 1000.0);
    UserDefaults::setValue(enabledKey(userId), stored);
    // The revision also rises when the map did not change.
    UserDefaults::bumpRevision(QStringLiteral("chat-media-settings-revision"));
}

void ChatMediaSavePreferences::markSaved(const QString& mediaKey, const QString& userId,
                                         const QString& groupId)
{
    QSet<QString> saved = savedIds(userId, groupId);
    // A set, so marking the same media twice leaves one entry.
    saved.insert(mediaKey);
    UserDefaults::setStringSet(savedKey(userId, groupId), saved);
}

QSet<QString> ChatMediaSavePreferences::savedIds(const QString& userId, const QString& groupId)
{
    return UserDefaults::stringSet(savedKey(userId, groupId));
}

QString ChatMediaSavePreferences::savedKey(const QString& userId, const QString& groupId)
{
    return QStringLiteral("chat-media-saved.") + UserDefaults::pairCode(userId, groupId);
}
