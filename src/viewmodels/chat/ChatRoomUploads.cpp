/*
 * Uploads what a member picked for the room and, once the last upload of a pick has answered,
 * sends one message with the addresses that came back. startUploadForSelectedMedia and
 * handleFileImport each take a pickId, put tiles into m_pendingMedia or m_pendingFiles and share
 * one UploadProgress between the completions of that pick. A completion runs noteUpload, and the
 * last one goes on to finishPick and sendMediaMessage. The callbacks hold a QPointer to the state
 * and do nothing once it is gone. Tiles leave their list when the message was sent or when a newer
 * pick of the same kind starts.
 */
#include "viewmodels/chat/ChatRoomState.h"

#include "platform/os/DocumentPicker.h"
#include "services/DatabaseService.h"
#include "services/StorageService.h"
#include "viewmodels/chat/ChatFilesState.h"
#include "viewmodels/chat/ChatViewModel.h"

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUuid>

// The room's uploads: picked photos and videos, imported files, and the
// message that carries them once stored.

QString ChatRoomState::cleanedFileName(const QString& name)
{
    return ChatFilesState::storageSafeName(name);
}

namespace {

// Shared by the completions of one pick. remaining starts at the number of uploads and falls by
// one for each answer, failed or not; urls takes the addresses in the order the answers come in.
struct UploadProgress {
    int remaining = 0;
    QStringList urls;
};

// Marks the pick's item as done or failed and notes its address; true when
// it was the pick's last upload.
template <typename Item>
bool noteUpload(QList<Item>& items, UploadProgress& progress, const QUuid& itemId, const std::optional<QString>& url)
{
    if (url)
        progress.urls << *url;
    // A newer pick may have cleared the list. Then no item matches, but the address is kept and
    // the count below still falls, so the older pick can get its message.
    for (Item& item : items) {
        if (item.id == itemId) {
            item.state = url ? PendingUploadState::done : PendingUploadState::failed;
            item.url = url.value_or(QString());
        }
    }
    // Three uploads with one failure count down from 3 to 0: the third call returns true, and urls
    // holds two addresses.
    return --progress.remaining == 0;
}

} // namespace

void ChatRoomState::startUploadForSelectedMedia(const QList<PickedMedia>& items)
{
    if (uid().isEmpty() || items.isEmpty())
        return;
    const int pickId = m_nextPickId++;
    m_runningPicks.insert(pickId);
    // Only the tiles of an earlier pick go; its uploads run on and still end in a message of their
    // own if one of them succeeds.
    m_pendingMedia.clear();
    struct Entry {
        QUuid id;
        QByteArray data;
        bool isVideo;
        QString path;
    };
    QList<Entry> entries;
    for (const PickedMedia& item : items) {
        // An item with neither bytes nor a path gets no tile and does not count as an upload.
        if (item.data.isEmpty() && item.path.isEmpty())
            continue;
        QImage tile = item.preview;
        if (tile.isNull()) {
            tile = QImage(200, 200, QImage::Format_RGB32);
            tile.fill(QColor(0x48, 0x48, 0x4a));
        }
        PendingMediaItem pending;
        pending.id = QUuid::createUuid();
        pending.image = tile;
        pending.pickId = pickId;
        m_pendingMedia << pending;
        entries << Entry {pending.id, item.data, item.isVideo, item.path};
    }
    emit uploadsChanged();

    const QString sender = uid();
    // With every item skipped no completion will come, so the pick is finished here; otherwise its
    // id would stay in m_runningPicks.
    if (sender.isEmpty() || entries.isEmpty()) {
        for (PendingMediaItem& item : m_pendingMedia) {
            if (item.pickId == pickId)
                item.state = PendingUploadState::failed;
        }
        finishPick(pickId);
        return;
    }

    auto progress = std::make_shared<UploadProgress>();
    // Set in full before the first upload starts, so that an early answer cannot bring the count
    // to zero while others are still to be started.
    progress->remaining = int(entries.size());
    QPointer<ChatRoomState> self(this);
    for (const Entry& entry : entries) {
        const QString path = QStringLiteral("chats/%1/%2%3")
                                 .arg(m_groupId, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                      entry.isVideo ? QStringLiteral(".mp4") : QStringLiteral(".jpg"));
        const QString mime = entry.isVideo ? QStringLiteral("video/mp4") : QStringLiteral("image/jpeg");
        const QUuid itemId = entry.id;
        auto done = [self, progress, itemId, pickId, sender](const std::optional<QString>& url,
                                                             const std::optional<AppError>& error) {
                if (!self)
                    return;
                if (error)
                    self->setError(uploadErrorPrefix + error->localizedDescription());
                const bool last = noteUpload(self->m_pendingMedia, *progress, itemId, url);
                emit self->uploadsChanged();
                if (!last)
                    return;
                // The pick stops running before its message goes out. If every upload failed there
                // is no message, and the failed tiles stay.
                self->finishPick(pickId);
                if (!progress->urls.isEmpty())
                    self->sendMediaMessage(pickId, sender, progress->urls, true);
        };
        // A video is read from its file as it is sent.
        if (!entry.path.isEmpty())
            storage().uploadLocalFileWithProgress(entry.path, path, mime, {}, std::move(done));
        else
            storage().uploadFileWithProgress(entry.data, path, mime, {}, std::move(done));
    }
}

void ChatRoomState::handleFileImport(const QList<PickedFile>& files)
{
    const QString sender = uid();
    if (sender.isEmpty() || files.isEmpty())
        return;
    const int pickId = m_nextPickId++;
    m_runningPicks.insert(pickId);
    m_pendingFiles.clear();
    // Runs parallel to files: itemIds[i] is the tile of files[i], which the second loop relies on.
    QList<QUuid> itemIds;
    for (const PickedFile& file : files) {
        PendingFileItem pending;
        pending.id = QUuid::createUuid();
        pending.name = file.name;
        pending.pickId = pickId;
        m_pendingFiles << pending;
        itemIds << pending.id;
    }
    emit uploadsChanged();

    auto progress = std::make_shared<UploadProgress>();
    // Counts every file, also those that cannot be read or wait in the queue, so each of them has
    // to reach applyResult exactly once.
    progress->remaining = int(files.size());
    QPointer<ChatRoomState> self(this);
    auto applyResult = [self, progress, pickId, sender](const QUuid& itemId, const std::optional<QString>& url) {
        if (!self)
            return;
        const bool last = noteUpload(self->m_pendingFiles, *progress, itemId, url);
        emit self->uploadsChanged();
        if (!last)
            return;
        self->finishPick(pickId);
        if (!progress->urls.isEmpty())
            self->sendMediaMessage(pickId, sender, progress->urls, false);
    };
    // Files given by path are uploaded one after another straight from their
    // files, each when the one before it is stored: a pick of large files
    // never lies in memory, and one upload at a time shares the line.
    struct Queued {
        QUuid itemId;
        PickedFile file;
    };
    auto queue = std::make_shared<QList<Queued>>();
    for (int i = 0; i < files.size(); ++i) {
        const PickedFile& file = files[i];
        const QUuid itemId = itemIds[i];
        if (!file.data && !file.path.isEmpty()) {
            queue->append({itemId, file});
            continue;
        }
        if (!file.data) {
            // Reported like an upload failure, after this call returned.
            QTimer::singleShot(0, this, [applyResult, itemId] { applyResult(itemId, std::nullopt); });
            continue;
        }
        const QString path = QStringLiteral("chats/%1/%2_%3")
                                 .arg(m_groupId, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                      cleanedFileName(file.name));
        const QString mime = file.mimeType.isEmpty() ? QStringLiteral("application/octet-stream") : file.mimeType;
        storage().uploadFileWithProgress(*file.data, path, mime, {},
                                         [self, applyResult, itemId](const std::optional<QString>& url,
                                                                     const std::optional<AppError>& error) {
                                             if (self && error)
                                                 self->setError(uploadErrorPrefix + error->localizedDescription());
                                             applyResult(itemId, url);
                                         });
    }
    if (queue->isEmpty())
        return;
    const QString groupId = m_groupId;
    auto next = std::make_shared<std::function<void()>>();
    // The function refers to itself only weakly: a strong reference inside it would be a cycle
    // that never frees it. Each waiting completion holds it strongly instead, and next keeps it
    // alive for the first call.
    std::weak_ptr<std::function<void()>> weakNext = next;
    *next = [self, queue, applyResult, groupId, weakNext] {
        if (!self || queue->isEmpty())
            return;
        const Queued item = queue->takeFirst();
        // The completions hold the chain; it ends with the last file.
        const std::shared_ptr<std::function<void()>> chain = weakNext.lock();
        // Judged again when its turn comes: the file may have grown or gone.
        QFile source(item.file.path);
        std::optional<QString> refusal = DocumentPicker::sizeRefusal(item.file.path);
        if (!refusal && !source.open(QIODevice::ReadOnly))
            refusal = QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.").arg(item.file.name);
        if (refusal) {
            self->setError(*refusal);
            // After this turn, like an upload's answer.
            QTimer::singleShot(0, self, [applyResult, itemId = item.itemId, chain] {
                // A refused file is noted as failed and the chain moves on, so it neither blocks
                // the files behind it nor keeps the count from reaching zero.
                applyResult(itemId, std::nullopt);
                (*chain)();
            });
            return;
        }
        const QString path = QStringLiteral("chats/%1/%2_%3")
                                 .arg(groupId, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                      cleanedFileName(item.file.name));
        // Without a type from the picker it is judged by the name and up to 4096 leading bytes,
        // which is why the file is still open here.
        const QString mime = !item.file.mimeType.isEmpty()
            ? item.file.mimeType
            : DocumentPicker::mimeTypeFor(item.file.name, source.peek(4096));
        source.close();
        self->storage().uploadLocalFileWithProgress(
            item.file.path, path, mime, {},
            [self, applyResult, itemId = item.itemId, chain](const std::optional<QString>& url,
                                                              const std::optional<AppError>& error) {
                if (self && error)
                    self->setError(uploadErrorPrefix + error->localizedDescription());
                // Once the state is gone applyResult and the chain both return at once, and the
                // files left in the queue are not uploaded.
                applyResult(itemId, url);
                (*chain)();
            });
    };
    (*next)();
}

// Only writes to the log: no tile, no pick and no error text come of it.
void ChatRoomState::handleFileImportError(const QString& description)
{
    qWarning().noquote() << QStringLiteral("Chat-Datei Auswahlfehler: ") + description;
}

void ChatRoomState::finishPick(int pickId)
{
    m_runningPicks.remove(pickId);
    emit uploadsChanged();
}

// sender is who was signed in when the pick began; it is compared with uid() because uploads can
// outlast a session. media decides which list gets the addresses, and the other one is sent empty.
void ChatRoomState::sendMediaMessage(int pickId, const QString& sender, const QStringList& urls, bool media)
{
    // The message goes out only for the member who picked the items.
    if (uid() != sender) {
        setError(sendErrorPrefix + QStringLiteral("Du bist nicht mehr angemeldet."));
        return;
    }
    Message message;
    message.senderId = sender;
    message.senderName = senderName();
    message.mediaUrls = media ? urls : QStringList();
    message.attachmentUrls = media ? QStringList() : urls;
    message.createdAt = docdb::Timestamp::now();
    message.groupId = m_groupId;
    message.deliveredTo = QStringList();
    message.readBy = QStringList();
    QPointer<ChatRoomState> self(this);
    db().sendMessage(m_groupId, message, std::nullopt, [self, pickId, media](const std::optional<AppError>& error) {
        if (!self)
            return;
        if (error) {
            self->setError(sendErrorPrefix + error->localizedDescription());
            return;
        }
        // Removed by pickId, so the tiles of a newer pick stay, while failed tiles of this pick go
        // as well. After an error above, all of them stay.
        if (media)
            self->m_pendingMedia.removeIf([pickId](const PendingMediaItem& item) { return item.pickId == pickId; });
        else
            self->m_pendingFiles.removeIf([pickId](const PendingFileItem& item) { return item.pickId == pickId; });
        emit self->uploadsChanged();
    });
}
