/*
 * Stores the newest messages of each chat in one JSON file and keeps the chats being updated open
 * in memory, keyed by file path. updateMessages() changes the open rows and marks them dirty; a
 * single delayed timer then hands all dirty chats to a one-thread writer. saveMessages() and
 * flush() write on the calling thread instead, and wait for the writer first so that an older
 * queued write cannot land on top of theirs. Each open chat carries the cache generation it was
 * read in, and is dropped unwritten once that has passed.
 */
#include "cache/ChatCacheStore.h"

#include "cache/CacheFiles.h"
#include "cache/CacheSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QString saveFailure = QStringLiteral("⚠️ ChatCacheStore: Fehler beim Speichern von Nachrichten: ");

} // namespace

ChatCacheStore& ChatCacheStore::shared()
{
    static ChatCacheStore store;
    return store;
}

ChatCacheStore::ChatCacheStore()
{
    // One writer keeps the writes of a chat in the order they were made.
    m_writer.setMaxThreadCount(1);
}

ChatCacheStore::~ChatCacheStore()
{
    flush();
}

std::optional<QString> ChatCacheStore::file(const QString& groupId) const
{
    return CacheFiles::documentFile(
        {}, { groupId }, QStringLiteral("⚠️ ChatCacheStore: Fehler beim Erzeugen des Verzeichnisses: "),
        directoryName);
}

void ChatCacheStore::saveMessages(const QList<Message>& messages, const QString& groupId)
{
    const qsizetype count = messages.size();
    // The tail is kept, so callers must pass the oldest message first. With a limit of 3 and five
    // messages, sliced(2) keeps the last three.
    const QList<Message> newest = count <= maxMessagesPerChat
        ? messages
        : messages.sliced(count - maxMessagesPerChat);
    const std::optional<QString> path = file(groupId);
    if (!path)
        return;
    // Replaces what is pending: a write still queued must not land after it.
    m_chats.remove(*path);
    m_writer.waitForDone();
    CacheFiles::saveList(path, newest, saveFailure);
}

QList<Message> ChatCacheStore::loadMessages(const QString& groupId)
{
    const std::optional<QString> path = file(groupId);
    if (!path)
        return {};
    // An open chat may hold changes the file does not have yet, so its rows win over the file.
    if (const Chat* chat = openChat(*path))
        return chat->rows;
    // A chat closed a moment ago may still have its write queued; reading before it is done would
    // give the old rows.
    m_writer.waitForDone();
    return CacheFiles::loadList<Message>(path, QStringLiteral("⚠️ ChatCacheStore: Fehler beim Laden von Nachrichten: "));
}

ChatCacheStore::Chat* ChatCacheStore::openChat(const QString& path)
{
    const auto found = m_chats.find(path);
    if (found == m_chats.end())
        return nullptr;
    // Rows read before a reset belong to the earlier session: they are forgotten here, even when
    // dirty. The pointer returned below holds only until m_chats changes next.
    if (!CacheSession::isCurrent(found->generation)) {
        m_chats.erase(found);
        return nullptr;
    }
    return &*found;
}

void ChatCacheStore::close(const QString& groupId)
{
    const std::optional<QString> path = file(groupId);
    if (!path)
        return;
    // The unsaved rows are queued before the entry goes, as the entry is the only place that holds
    // them.
    if (const Chat* chat = openChat(*path); chat && chat->dirty)
        enqueueWrite(*path, chat->rows);
    m_chats.remove(*path);
}

void ChatCacheStore::flush()
{
    m_writer.waitForDone();
    for (auto it = m_chats.begin(); it != m_chats.end();) {
        if (!CacheSession::isCurrent(it->generation)) {
            it = m_chats.erase(it);
            continue;
        }
        if (it->dirty) {
            CacheFiles::saveList(std::optional<QString>(it.key()), it->rows, saveFailure);
            it->dirty = false;
        }
        ++it;
    }
}

void ChatCacheStore::enqueueWrite(const QString& path, const QList<Message>& rows)
{
    // Path and rows are captured by value, so the worker never touches m_chats. QList shares its
    // data until one side changes, which keeps the copy cheap.
    m_writer.start([path, rows] { CacheFiles::saveList(std::optional<QString>(path), rows, saveFailure); });
}

void ChatCacheStore::writePending()
{
    // Reset before the writes, so that a change made after this run arms a new timer.
    m_writeScheduled = false;
    for (auto it = m_chats.begin(); it != m_chats.end();) {
        if (!CacheSession::isCurrent(it->generation)) {
            it = m_chats.erase(it);
            continue;
        }
        if (it->dirty) {
            enqueueWrite(it.key(), it->rows);
            it->dirty = false;
        }
        ++it;
    }
}

void ChatCacheStore::scheduleWrite()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // No event loop to wait on: written now.
        flush();
        return;
    }
    if (!m_timerContext) {
        m_timerContext = std::make_unique<QObject>();
        // The delay may not run out before the program ends, so quitting writes what is pending.
        // The context object ties this connection and the timer to the store: once it is
        // destroyed, neither calls back.
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_timerContext.get(), [this] { flush(); });
    }
    // Only the first change arms the timer and later ones join it. The write therefore comes one
    // delay after the first change, and a steady stream of messages cannot keep pushing it back.
    if (std::exchange(m_writeScheduled, true))
        return;
    QTimer::singleShot(writeDelay, m_timerContext.get(), [this] { writePending(); });
}

QList<Message> ChatCacheStore::readableMessages(const QString& path)
{
    const QString loadMessage = QStringLiteral("⚠️ ChatCacheStore: Fehler beim Laden von Nachrichten: ");
    std::optional<QByteArray> bytes;
    try {
        bytes = CacheFiles::readIfExists(path);
    } catch (const LocalCodecError& error) {
        CacheFiles::logFailure(loadMessage, error.localizedDescription());
    }
    if (!bytes)
        return {};
    QList<Message> rows;
    bool damaged = false;
    try {
        const QJsonArray records = LocalModelCodec::parseArray(*bytes);
        rows.reserve(records.size());
        for (const QJsonValue& record : records) {
            // Each record is decoded on its own, so one bad record costs only itself and the rows
            // around it survive. Only the first failure is logged; the outer catch is for a file
            // that is no readable array at all.
            try {
                rows.append(LocalModelCodec::model<Message>(record));
            } catch (const LocalCodecError& error) {
                if (!damaged)
                    CacheFiles::logFailure(loadMessage, error.localizedDescription());
                damaged = true;
            }
        }
    } catch (const LocalCodecError& error) {
        CacheFiles::logFailure(loadMessage, error.localizedDescription());
        damaged = true;
    }
    if (damaged) {
        // The update replaces the file with the readable rows and the
        // changes: the damaged one stays beside it, nothing is lost.
        const QString kept = path + QStringLiteral(".damaged");
        // QFile::copy does not overwrite, so an earlier copy has to go first; only the latest
        // damaged file is kept.
        QFile::remove(kept);
        if (!QFile::copy(path, kept))
            CacheFiles::logFailure(loadMessage, QStringLiteral("Kopie nach %1 nicht möglich").arg(kept));
    }
    return rows;
}

namespace {

bool storedBefore(const Message& a, const Message& b)
{
    // Messages of the same time are ordered by id, which gives every row a fixed place. The sort
    // and the search for an insert position must both use this order.
    if (a.createdAt != b.createdAt)
        return a.createdAt < b.createdAt;
    return a.id < b.id;
}

} // namespace

std::optional<QString> ChatCacheStore::openChatPath(const QString& groupId) const
{
    if (!CacheSession::isSafeFileName(groupId))
        return std::nullopt;
    // Must build exactly the path that file() gives, since that is the key in m_chats; a
    // difference would make open chats look closed. The generation is not tested here, openChat()
    // does that next.
    QString path = CacheSession::documentsDirectory() + QLatin1Char('/') + directoryName + QLatin1Char('/') + groupId
        + QStringLiteral(".json");
    if (!m_chats.contains(path))
        return std::nullopt;
    return path;
}

void ChatCacheStore::updateMessages(const QList<Message>& changed, const QStringList& removedIds,
                                    const QString& groupId)
{
    if (changed.isEmpty() && removedIds.isEmpty())
        return;
    // An open chat is found without touching its folder.
    std::optional<QString> path = openChatPath(groupId);
    if (!path)
        path = file(groupId);
    if (!path)
        return;
    Chat* chat = openChat(*path);
    if (!chat) {
        // The file is read only after queued writes are done, or the changes of a chat just closed
        // would be missing from the rows.
        m_writer.waitForDone();
        chat = &m_chats[*path];
        chat->rows = readableMessages(*path);
        // Rows without an id could be neither replaced nor removed later, and the search for a
        // position needs sorted rows, so both are settled once when the chat is opened.
        chat->rows.removeIf([](const Message& m) { return !m.id; });
        std::stable_sort(chat->rows.begin(), chat->rows.end(), storedBefore);
        chat->generation = CacheSession::generation();
    }
    // The rows stay in stored order: a change takes its row out and goes in
    // where it belongs.
    QList<Message>& rows = chat->rows;
    const auto indexOf = [&rows](const QString& id) {
        // Searched from the newest end, where a change to a recent message is found after a few
        // steps.
        for (qsizetype i = rows.size() - 1; i >= 0; --i) {
            if (rows[i].id == id)
                return i;
        }
        return qsizetype(-1);
    };
    QSet<QString> dropped(removedIds.begin(), removedIds.end());
    for (const Message& changedMessage : changed) {
        if (!changedMessage.id)
            continue;
        // Kept as its file record reads back, so the rows in memory are the
        // rows a later load of the file gives.
        Message message;
        try {
            message = LocalModelCodec::model<Message>(LocalModelCodec::record(changedMessage));
        } catch (const LocalCodecError& error) {
            CacheFiles::logFailure(saveFailure, error.localizedDescription());
            continue;
        }
        // A change wins over a removal of the same id in one call: with "a" changed and "a" and
        // "b" removed, "a" stays and only "b" goes.
        dropped.remove(*message.id);
        if (const qsizetype at = indexOf(*message.id); at >= 0)
            rows.removeAt(at);
        // The old row is already out, so the place is found afresh. With rows at times 1, 3 and 5,
        // an edit of the middle one leaves 1 and 5 and goes back in at index 1; moved to time 6,
        // it would go in at index 2.
        rows.insert(std::upper_bound(rows.cbegin(), rows.cend(), message, storedBefore) - rows.cbegin(),
                    std::move(message));
    }
    for (const QString& id : std::as_const(dropped)) {
        if (const qsizetype at = indexOf(id); at >= 0)
            rows.removeAt(at);
    }
    // The oldest rows are at the front and fall away first. With a limit of 3 and five rows, two
    // are removed; a message older than everything in a full chat is inserted and cut again.
    if (rows.size() > maxMessagesPerChat)
        rows.remove(0, rows.size() - maxMessagesPerChat);
    chat->dirty = true;
    scheduleWrite();
}
