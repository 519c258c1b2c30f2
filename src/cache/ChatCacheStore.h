#pragma once

#include "models/Message.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <memory>

class QObject;

// The last 200 messages of every chat, one file per chat in "chatCache".
//
// Updates of an open chat are kept in memory and written at most once per
// `writeDelay`, on a writer thread, so a busy chat does not rewrite its file
// for every message. Reads see the updates at once. What is pending is
// written when the chat is closed (`close`), at `flush`, when the application
// quits and when the store is destroyed; a cache reset (a new cache session
// generation) drops it unwritten.
class ChatCacheStore {
public:
    static ChatCacheStore& shared();

    ChatCacheStore();
    ~ChatCacheStore();
    ChatCacheStore(const ChatCacheStore&) = delete;
    ChatCacheStore& operator=(const ChatCacheStore&) = delete;

    const QString directoryName = QStringLiteral("chatCache");
    const int maxMessagesPerChat = 200;
    std::chrono::milliseconds writeDelay {500};

    // Keeps the newest 200 of `messages` (oldest first, as given); written
    // before it returns.
    void saveMessages(const QList<Message>& messages, const QString& groupId);
    // Puts `changed` in place of the stored rows with the same ids (or adds
    // them), drops the rows of `removedIds`, and keeps the newest 200 by
    // createdAt, then id. Rows without an id are not kept.
    void updateMessages(const QList<Message>& changed, const QStringList& removedIds, const QString& groupId);
    // The rows of the chat (with its pending updates); none (logged) when its
    // file is damaged, which stays as it is.
    QList<Message> loadMessages(const QString& groupId);

    // Writes the chat's pending updates (on the writer thread) and forgets
    // its rows in memory: the chat's room was closed.
    void close(const QString& groupId);
    // Writes every pending update and returns when all are on disk.
    void flush();

private:
    struct Chat {
        QList<Message> rows;
        quint64 generation = 0;
        bool dirty = false;
    };

    std::optional<QString> file(const QString& groupId) const;
    // The file of a chat kept in memory, named without creating its folder;
    // nothing for any other chat.
    std::optional<QString> openChatPath(const QString& groupId) const;
    // The rows of the file that can still be read. When any cannot, the
    // file is kept beside it as "<file>.damaged" before it is replaced.
    QList<Message> readableMessages(const QString& path);
    // The chat kept in memory for `path`, or nothing when it belongs to an
    // earlier cache session (it is dropped then).
    Chat* openChat(const QString& path);
    void scheduleWrite();
    void writePending();
    void enqueueWrite(const QString& path, const QList<Message>& rows);

    QHash<QString, Chat> m_chats;
    QThreadPool m_writer;
    std::unique_ptr<QObject> m_timerContext;
    bool m_writeScheduled = false;
};
