#pragma once

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// Per member: the chats whose received photos and videos are saved to the
// photo library, each with the time from which on it applies, and per member
// and chat the media already saved.
class ChatMediaSavePreferences {
public:
    static QMap<QString, QDateTime> enabledChats(const QString& userId);
    static std::optional<QDateTime> enabledSince(const QString& userId, const QString& groupId);
    // On keeps an earlier start; off removes the chat. Bumps the revision.
    static void setEnabled(bool enabled, const QString& userId, const QString& groupId,
                           const QDateTime& now = QDateTime::currentDateTimeUtc());

    static void markSaved(const QString& mediaKey, const QString& userId, const QString& groupId);
    static QSet<QString> savedIds(const QString& userId, const QString& groupId);
    static QString savedKey(const QString& userId, const QString& groupId);
};
