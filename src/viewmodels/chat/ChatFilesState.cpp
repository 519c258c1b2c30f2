/*
 * Decides who may see and change a conversation's shared files, keeps a sorted view of the open
 * folder, and runs the operations on it. A database listener fills m_allItems; applyFolderFilter
 * derives m_items from it and the current folder id, so edits show up when the listener delivers
 * them rather than by local changes. Rename, delete and the move sheet take two steps: a request
 * stores the item, and a later call acts on it or cancels it. Answers arrive asynchronously, and
 * callbacks test a weak reference to m_alive before they touch the object.
 */
#include "viewmodels/chat/ChatFilesState.h"

#include "platform/storage/StorageClient.h"
#include "services/FileClipboardManager.h"
#include "services/StorageService.h"

#include <QCollator>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// An absent list holds nobody, so callers need no check of their own before asking.
bool holds(const std::optional<QStringList>& list, const QString& id)
{
    return list && list->contains(id);
}

// False for an absent list and for an empty one. The rights code treats those two differently, so
// it asks has_value() separately where the difference counts.
bool nonEmpty(const std::optional<QStringList>& list)
{
    return list && !list->isEmpty();
}

} // namespace

ChatFilesState::ChatFilesState(QString groupId, ChatGroup group, std::optional<Channel> relatedChannel,
                               ChatFilesContext context, QObject* parent)
    : QObject(parent)
    , m_groupId(std::move(groupId))
    , m_group(std::move(group))
    , m_channel(std::move(relatedChannel))
    , m_context(std::move(context))
{
    // Baseline for setGroup, which reacts only when readability differs from this value. It calls
    // uid(), so m_context has to be initialised before this point.
    m_lastCanRead = canReadFiles();
}

// m_alive is the only strong reference to the flag. Once it is gone, the weak copies held by
// pending callbacks expire and those callbacks leave this object alone.
ChatFilesState::~ChatFilesState()
{
    *m_alive = false;
    m_listener.remove();
}

// Resolved on each call. A pointer given in the context is not owned here and has to outlive this
// object, and also any deletion still running, because deleteRecord hands the service on to its
// callbacks.
DatabaseService& ChatFilesState::db() const
{
    return m_context.db ? *m_context.db : DatabaseService::shared();
}

StorageService& ChatFilesState::storage() const
{
    return m_context.storage ? *m_context.storage : StorageService::shared();
}

FileClipboardManager& ChatFilesState::clipboard() const
{
    return m_context.clipboard ? *m_context.clipboard : FileClipboardManager::shared();
}

QString ChatFilesState::uid() const
{
    return m_context.currentUid ? m_context.currentUid() : db().currentUserId();
}

QDateTime ChatFilesState::now() const
{
    return m_context.clock ? m_context.clock() : QDateTime::currentDateTimeUtc();
}

docdb::Timestamp ChatFilesState::nowStamp() const
{
    return docdb::Timestamp::fromDateTime(now());
}

void ChatFilesState::setError(const QString& text)
{
    m_errorMessage = text;
    emit changed();
}

// --- Rights -------------------------------------------------------------------------------

bool ChatFilesState::canRead(const ChatGroup& group, const std::optional<Channel>& channel, const QString& uid)
{
    // The order of these tests is the rule. An admin reads even when missing from the reader list.
    // A non-empty reader list then decides alone: with readers {a, b}, a channel's creator c is
    // refused. Only when that list is empty or absent does the creator's role count.
    if (group.isDirect)
        return false;
    if (uid.isEmpty() || !group.memberIds.contains(uid))
        return false;
    if (holds(group.adminIds, uid))
        return true;
    if (nonEmpty(group.fileReaderIds))
        return group.fileReaderIds->contains(uid);
    if (channel && channel->createdBy == uid)
        return true;
    // An absent list opens the files to every member; a list that is present but empty leaves them
    // to admins and the channel's creator, who have returned above.
    return !group.fileReaderIds.has_value();
}

bool ChatFilesState::canWrite(const ChatGroup& group, const std::optional<Channel>& channel, const QString& uid)
{
    // Writing presupposes reading, so an entry in a writer list is worth nothing to someone the
    // reader list shuts out.
    if (!canRead(group, channel, uid))
        return false;
    if (holds(group.adminIds, uid))
        return true;
    // Unlike in canRead, the creator is tested before the lists, so a non-empty writer list does
    // not take the right away from a creator who can read.
    if (channel && channel->createdBy == uid)
        return true;
    // The first non-empty list decides, the group's before the channel's. With group writers {a}
    // and channel file writers {b}, b is refused.
    if (nonEmpty(group.fileWriterIds))
        return group.fileWriterIds->contains(uid);
    if (channel && nonEmpty(channel->fileWriterIds))
        return channel->fileWriterIds->contains(uid);
    // In a channel's chat the files are filled by who posts there.
    if (channel && !group.fileWriterIds.has_value())
        return channel->writerIds && channel->writerIds->contains(uid);
    // Reached without a channel, or with a group list that is present but empty. Absent means
    // every reader may write; empty means nobody beyond those accepted above.
    return !group.fileWriterIds.has_value();
}

bool ChatFilesState::isItemManager(const SharedFileItem& item) const
{
    const QString me = uid();
    // Having uploaded a record is not enough: an uploader who loses the write right also loses
    // rename, move and remove, and keeps only copy in the menu.
    return canWriteFiles() && (holds(m_group.adminIds, me) || item.uploadedBy == me);
}

QList<FileMenuAction> ChatFilesState::menuActions(const SharedFileItem& item) const
{
    if (isItemManager(item))
        return {FileMenuAction::copy, FileMenuAction::rename, FileMenuAction::move, FileMenuAction::remove};
    return {FileMenuAction::copy};
}

void ChatFilesState::setGroup(const ChatGroup& group, const std::optional<Channel>& relatedChannel)
{
    m_group = group;
    m_channel = relatedChannel;
    const bool readable = canReadFiles();
    // Only a change of readability starts or tears down the list. Other changes to the record,
    // such as a new writer, just announce changed() so that the rights are asked again.
    if (readable != m_lastCanRead) {
        m_lastCanRead = readable;
        readAccessChanged(readable);
    }
    emit changed();
}

void ChatFilesState::readAccessChanged(bool readable)
{
    if (readable) {
        startListening();
        return;
    }
    // The listener goes first, so that no further snapshot refills the lists cleared below.
    m_listener.remove();
    m_listener = {};
    m_allItems.clear();
    m_items.clear();
    m_activePreview.reset();
    // The pending move, rename and delete hold copies of records that may no longer be read, so
    // they are dropped together with the lists.
    m_itemToMove.reset();
    m_itemToRename.reset();
    m_itemToDelete.reset();
    // The clipboard is shared across the app, so a file copied here could otherwise still be
    // pasted into another conversation after access has ended.
    clipboard().clear();
    emit closeAll();
    emit itemsChanged();
}

// --- Listing ------------------------------------------------------------------------------

void ChatFilesState::startListening()
{
    // An earlier registration is removed before a new one is made, so repeated calls do not leave
    // two listeners feeding the same lists.
    m_listener.remove();
    m_listener = {};
    // Evaluated anew because the result also depends on the signed-in user, who can change without
    // a call to setGroup.
    m_lastCanRead = canReadFiles();
    if (!m_lastCanRead) {
        m_allItems.clear();
        m_items.clear();
        emit itemsChanged();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_listener = db().listenToSharedFiles(m_groupId, [this, alive](const QList<SharedFileItem>& items) {
        if (alive.expired())
            return;
        // Each delivery replaces the whole list; nothing is merged. References or iterators into
        // m_allItems therefore must not be kept across a return to the event loop.
        m_allItems = items;
        applyFolderFilter();
    });
}

void ChatFilesState::stopListening()
{
    m_listener.remove();
    m_listener = {};
}

QList<SharedFileItem> ChatFilesState::sorted(QList<SharedFileItem> items)
{
    QCollator collator{QLocale(QLocale::German, QLocale::Germany)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The order is stable, so names that compare equal, such as "Plan" and "plan", keep the
    // sequence they came in and do not swap places between two deliveries.
    std::stable_sort(items.begin(), items.end(), [&collator](const SharedFileItem& a, const SharedFileItem& b) {
        // Settles mixed pairs before names are compared: a folder "Z" comes before a file "a.pdf".
        if (a.isFolder() != b.isFolder())
            return a.isFolder();
        return collator.compare(a.name, b.name) < 0;
    });
    return items;
}

// Works from the records already held, so changing folders needs no new query. It has to run after
// every change of m_allItems or m_currentFolderId, or the visible list goes stale.
void ChatFilesState::applyFolderFilter()
{
    m_items = sorted(DatabaseService::sharedFilesForParent(m_allItems, m_currentFolderId));
    emit itemsChanged();
}

void ChatFilesState::openFolder(const SharedFileItem& folder)
{
    if (!canReadFiles())
        return;
    // The current id and the last crumb are set together; navigateToFolder relies on the last
    // crumb naming the open folder.
    m_currentFolderId = folder.id;
    m_folderPath.append(FolderCrumb{folder.id, folder.name});
    applyFolderFilter();
    emit changed();
}

void ChatFilesState::navigateToFolder(int index)
{
    if (index < 0)
        return;
    // Cuts off the crumbs behind the chosen one. With Dateien, A, B and index 1, 2 < 3 holds, the
    // path shrinks to Dateien, A, and A opens. Index 2 leaves the path as it is. At least one
    // crumb stays, so last() is valid.
    if (index + 1 < m_folderPath.size())
        m_folderPath.resize(index + 1);
    m_currentFolderId = m_folderPath.last().id;
    applyFolderFilter();
    emit changed();
}

// --- Folder, rename, delete -------------------------------------------------------------------

void ChatFilesState::createFolder()
{
    if (!canWriteFiles())
        return;
    const QString name = m_newFolderName.trimmed();
    if (name.isEmpty())
        return;
    SharedFileItem folder;
    folder.name = name;
    folder.type = QStringLiteral("folder");
    // At the top level parentId stays absent instead of being stored as an empty string.
    if (m_currentFolderId && !m_currentFolderId->isEmpty())
        folder.parentId = m_currentFolderId;
    folder.uploadedBy = uid();
    folder.uploadedAt = nowStamp();
    std::weak_ptr<bool> alive = m_alive;
    db().addSharedFileItem(m_groupId, folder, [this, alive](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        if (error)
            m_errorMessage = error->localizedDescription();
        m_newFolderName.clear();
        emit changed();
    });
}

void ChatFilesState::beginRename(const SharedFileItem& item)
{
    // Seeds the editable text with the present name; renameSelectedItem later reads the text from
    // this field and not from the item.
    m_renamedItemName = item.name;
    m_itemToRename = item;
    emit changed();
}

void ChatFilesState::cancelRename()
{
    m_itemToRename.reset();
    emit changed();
}

void ChatFilesState::renameSelectedItem()
{
    if (!canWriteFiles() || !m_itemToRename || !m_itemToRename->id)
        return;
    // A name of nothing but spaces writes nothing, and the rename stays pending so that the user
    // can correct it.
    const QString name = m_renamedItemName.trimmed();
    if (name.isEmpty())
        return;
    std::weak_ptr<bool> alive = m_alive;
    db().updateSharedFileItem(m_groupId, *m_itemToRename->id, {{QStringLiteral("name"), name}},
                              [this, alive](const std::optional<AppError>& error) {
                                  if (alive.expired())
                                      return;
                                  // The pending item is released only once the database has
                                  // answered, whether the write succeeded or failed.
                                  m_itemToRename.reset();
                                  if (error)
                                      m_errorMessage = error->localizedDescription();
                                  emit changed();
                              });
}

void ChatFilesState::requestDelete(const SharedFileItem& item)
{
    m_itemToDelete = item;
    emit changed();
}

void ChatFilesState::cancelDelete()
{
    m_itemToDelete.reset();
    emit changed();
}

void ChatFilesState::deleteSelectedItem()
{
    if (!canWriteFiles() || !m_itemToDelete || !m_itemToDelete->id)
        return;
    // Copied before the reset below destroys the stored item; the folder check needs the copy when
    // its answer arrives.
    const SharedFileItem item = *m_itemToDelete;
    m_itemToDelete.reset();
    emit changed();
    if (!item.isFolder()) {
        deleteRecord(item);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // A folder is removed only when the database reports no children. A failed check counts as a
    // refusal, so a folder is not deleted on an unknown answer.
    db().sharedFolderHasChildren(m_groupId, *item.id,
                                 [this, alive, item](bool hasChildren, const std::optional<AppError>& error) {
                                     if (alive.expired())
                                         return;
                                     if (error) {
                                         setError(error->localizedDescription());
                                         return;
                                     }
                                     if (hasChildren) {
                                         setError(folderNotEmptyText);
                                         return;
                                     }
                                     deleteRecord(item);
                                 });
}

// Expects an item whose id is present, which deleteSelectedItem has checked together with the
// write right.
void ChatFilesState::deleteRecord(const SharedFileItem& item)
{
    // The record goes first; its stored object only when no record of any
    // conversation names it any more (pasted copies share the object, also
    // across congregations).
    std::weak_ptr<bool> alive = m_alive;
    // Service and deleter are captured separately from this object, because the check of the
    // stored object goes on even if the screen closes while the record is being deleted.
    DatabaseService* service = &db();
    auto deleteObject = m_context.deleteStoredObject;
    db().deleteSharedFileItem(
        m_groupId, *item.id, [this, alive, item, service, deleteObject](const std::optional<AppError>& error) {
            // If the record could not be deleted it still names the object, so the object must
            // stay.
            if (error) {
                if (!alive.expired())
                    setError(error->localizedDescription());
                return;
            }
            // Folders and records without an address have no stored object to look after.
            if (!item.downloadUrl || item.downloadUrl->isEmpty())
                return;
            const QString url = *item.downloadUrl;
            urlInUse(*service, url, [this, alive, url, deleteObject](bool inUse) {
                if (!alive.expired())
                    emit storedObjectChecked(url, inUse);
                if (inUse)
                    return; // kept: someone may still need it
                // A deleter from the context takes precedence. Otherwise the app's storage client
                // is used, and only if one has been set up; without either, the object simply
                // stays.
                if (deleteObject)
                    deleteObject(url, [] {});
                else if (storage::StorageClient::hasInstance())
                    storage::StorageClient::instance().deleteObject(QUrl(url), [](const auto&) {});
            });
        });
}

// The query stops at one hit, since a single record is enough to keep the object. The shared flag
// lets the completion run at most once, even if the answer is delivered again.
void ChatFilesState::urlInUse(DatabaseService& service, const QString& url, std::function<void(bool)> completion)
{
    // One query over the shared files of every conversation. It asks the
    // server: the cache may miss records of other conversations, and an
    // answer that cannot be had keeps the object ("in use"). Pending writes
    // of this client count as well (a paste not yet confirmed).
    auto answered = std::make_shared<bool>(false);
    service.db()
        .collectionGroup(QStringLiteral("sharedFiles"))
        .whereEqualTo(QStringLiteral("downloadUrl"), url)
        .limit(1)
        .getDocuments(
            [answered, url, completion = std::move(completion)](const docdb::QuerySnapshot& files,
                                                                 const std::optional<docdb::Error>& error) {
                if (*answered)
                    return;
                *answered = true;
                if (error)
                    qWarning().noquote() << "⚠️ Verwendung der Datei nicht prüfbar, sie bleibt gespeichert:" << url
                                         << error->message;
                completion(error.has_value() || !files.isEmpty());
            },
            docdb::Source::Server);
}

// --- Upload -----------------------------------------------------------------------------------

QString ChatFilesState::storageSafeName(const QString& name)
{
    // Replaces character by character, so the length stays the same: "a/b\c.txt" becomes
    // "a_b_c.txt". An empty name becomes "Datei".
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += c;
    }
    return out.isEmpty() ? QStringLiteral("Datei") : out;
}

QString ChatFilesState::mimeTypeForName(const QString& name)
{
    // Judges by the extension alone and does not open the file. An unknown extension yields the
    // general binary type.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("application/octet-stream");
    return type.name();
}

void ChatFilesState::handleUpload(const QStringList& paths)
{
    if (!canWriteFiles() || paths.isEmpty())
        return;
    // Set before the file is opened; every way out of this method and its callbacks has to clear
    // it again, or the screen would show an upload that never ends.
    m_isUploading = true;
    m_errorMessage.reset();
    emit changed();
    const QString path = paths.first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_isUploading = false;
        setError(unreadableText);
        return;
    }
    // The size is checked before anything is sent; the file is then read a
    // chunk at a time as it is uploaded, never whole into memory.
    const qint64 size = file.size();
    // The limit itself is allowed: 104857600 bytes pass, 104857601 are refused.
    if (size > maxUploadBytes) {
        m_isUploading = false;
        setError(tooLargeText);
        return;
    }
    file.close();
    const QString name = QFileInfo(path).fileName();
    const QString mime = mimeTypeForName(name);
    // The fresh UUID keeps two uploads of the same name apart. The user's name follows only in its
    // cleaned form, so it cannot add path levels; the record keeps the original name.
    const QString storagePath = QStringLiteral("shared_files/") + m_groupId + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('_') + storageSafeName(name);
    std::weak_ptr<bool> alive = m_alive;
    storage().uploadLocalFileWithProgress(
        QFileInfo(path).absoluteFilePath(), storagePath, mime, {},
        [this, alive, name, mime, size](const std::optional<QString>& url, const std::optional<AppError>& error) {
            if (alive.expired())
                return;
            // Success without an address is treated as a failure, because a record without one
            // could not be opened.
            if (error || !url) {
                m_isUploading = false;
                setError(error ? error->localizedDescription() : StorageService::missingUrlError().localizedDescription());
                return;
            }
            // The right is asked again because it may have been withdrawn while the file was being
            // sent; in that case no record is written.
            if (!canWriteFiles()) {
                m_isUploading = false;
                emit changed();
                return;
            }
            SharedFileItem record;
            record.name = name;
            record.type = QStringLiteral("file");
            if (m_currentFolderId && !m_currentFolderId->isEmpty())
                record.parentId = m_currentFolderId;
            record.downloadUrl = *url;
            record.mimeType = mime;
            record.size = size;
            record.uploadedBy = uid();
            record.uploadedAt = nowStamp();
            db().addSharedFileItem(m_groupId, record, [this, alive](const std::optional<AppError>& writeError) {
                if (alive.expired())
                    return;
                // The upload counts as finished only when the record has been answered too, not
                // when the bytes have arrived.
                m_isUploading = false;
                if (writeError)
                    m_errorMessage = writeError->localizedDescription();
                emit changed();
            });
        });
}

// --- Clipboard ----------------------------------------------------------------------------------

void ChatFilesState::copy(const SharedFileItem& item)
{
    clipboard().copy(item);
}

bool ChatFilesState::showsPasteBar() const
{
    return clipboard().hasCopiedItem() && canWriteFiles();
}

void ChatFilesState::pasteCopiedItem()
{
    if (!canWriteFiles() || !clipboard().copiedItem())
        return;
    // The new record takes over the stored address, so no bytes are copied and both records share
    // one object. This is why deleteRecord asks for other users of an address before removing it.
    const SharedFileItem& copied = *clipboard().copiedItem();
    SharedFileItem record;
    record.name = copied.name;
    record.type = copied.type;
    record.downloadUrl = copied.downloadUrl;
    record.mimeType = copied.mimeType;
    record.size = copied.size;
    record.readerIds = copied.readerIds;
    record.writerIds = copied.writerIds;
    if (m_currentFolderId && !m_currentFolderId->isEmpty())
        record.parentId = m_currentFolderId;
    // The person pasting becomes the uploader and can therefore manage the copy, even if someone
    // else uploaded the original.
    record.uploadedBy = uid();
    record.uploadedAt = nowStamp();
    std::weak_ptr<bool> alive = m_alive;
    FileClipboardManager* board = &clipboard();
    db().addSharedFileItem(m_groupId, record, [this, alive, board](const std::optional<AppError>& error) {
        if (alive.expired())
            return;
        if (error) {
            setError(pasteErrorPrefix + error->localizedDescription());
            return;
        }
        // Emptied only after success, so a failed paste can be tried again.
        board->clear();
    });
}

// --- Moving -------------------------------------------------------------------------------------

bool ChatFilesState::acceptDrop(const QStringList& droppedTexts, const SharedFileItem& target)
{
    if (!canWriteFiles() || !target.isFolder() || !target.id || droppedTexts.isEmpty())
        return false;
    const QString text = droppedTexts.first();
    std::weak_ptr<bool> alive = m_alive;
    // Both arguments are captured by value, since the dropped row may be gone by the next turn.
    // With this object as the timer's context, the call is dropped if the object is destroyed
    // first.
    QTimer::singleShot(0, this, [this, alive, text, target] {
        if (!alive.expired())
            dropArrived(text, target);
    });
    return true;
}

void ChatFilesState::dropArrived(const QString& text, const SharedFileItem& target)
{
    if (text.isEmpty() || text == *target.id)
        return;
    // The dropped text is taken as a record id and has to match one in this conversation's list;
    // foreign text or a row from another conversation has no effect.
    const auto dragged = std::find_if(m_allItems.cbegin(), m_allItems.cend(),
                                      [&text](const SharedFileItem& item) { return item.id == text; });
    if (dragged == m_allItems.cend())
        return;
    // Taking the drop needed only the write right; moving the record also requires being an admin
    // or its uploader.
    if (!canWriteFiles() || !isItemManager(*dragged))
        return;
    if (dragged->parentId == target.id)
        return;
    // Prevents a folder from ending up inside itself. If B lies in A and A is dropped on B, B's
    // parent is A, so the move is refused.
    if (dragged->isFolder() && isDescendant(*target.id, text))
        return;
    std::weak_ptr<bool> alive = m_alive;
    db().updateSharedFileItem(m_groupId, text, {{QStringLiteral("parentId"), *target.id}},
                              [this, alive](const std::optional<AppError>& error) {
                                  if (!alive.expired() && error)
                                      setError(error->localizedDescription());
                              });
}

// Climbs the parent links from folderId. For C in B in A, asking about C and A first finds B, then
// A, and answers true. The folder itself is not compared, so callers exclude equal ids on their
// own.
bool ChatFilesState::isDescendant(const QString& folderId, const QString& ancestorId) const
{
    // Parent links written by two clients at once may form a cycle: every
    // folder is visited at most once.
    QSet<QString> visited;
    QString current = folderId;
    while (!visited.contains(current)) {
        visited.insert(current);
        const auto it = std::find_if(m_allItems.cbegin(), m_allItems.cend(),
                                     [&current](const SharedFileItem& item) { return item.id == current; });
        // A parent missing from the list ends the climb like the top level does.
        if (it == m_allItems.cend() || !it->parentId)
            return false;
        if (*it->parentId == ancestorId)
            return true;
        // An empty parent id also means the top level; move() writes it that way.
        if (it->parentId->isEmpty())
            return false;
        current = *it->parentId;
    }
    return false;
}

void ChatFilesState::requestMove(const SharedFileItem& item)
{
    m_itemToMove = item;
    emit changed();
}

void ChatFilesState::cancelMove()
{
    m_itemToMove.reset();
    emit changed();
}

QList<SharedFileItem> ChatFilesState::moveDestinations(const SharedFileItem& item) const
{
    QList<SharedFileItem> out;
    for (const SharedFileItem& folder : m_allItems) {
        if (!folder.isFolder() || folder.id == item.id)
            continue;
        // Only folders need this check, as a file cannot contain a destination.
        if (item.isFolder() && isDescendant(folder.id.value_or(QString()), item.id.value_or(QString())))
            continue;
        out.append(folder);
    }
    return out;
}

bool ChatFilesState::isCurrentParent(const SharedFileItem& item, const std::optional<QString>& folderId)
{
    // Two absent ids are equal, so the top level counts as the current parent of an item that has
    // none.
    return folderId == item.parentId;
}

void ChatFilesState::move(const SharedFileItem& item, const std::optional<QString>& destination)
{
    if (!item.id || destination == item.id)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // An absent destination is written as an empty string, which marks the top level.
    db().updateSharedFileItem(m_groupId, *item.id, {{QStringLiteral("parentId"), destination.value_or(QString())}},
                              [this, alive](const std::optional<AppError>& error) {
                                  if (alive.expired())
                                      return;
                                  m_itemToMove.reset();
                                  if (error)
                                      m_errorMessage = error->localizedDescription();
                                  emit changed();
                              });
}

// --- Opening ------------------------------------------------------------------------------------

void ChatFilesState::openFile(const SharedFileItem& item)
{
    if (!canReadFiles() || !item.downloadUrl)
        return;
    // The PDF flag comes from the name, not from the stored MIME type; "Plan.PDF" counts because
    // the name is lowered first.
    m_activePreview = FilePreviewItem{QUuid::createUuid(), *item.downloadUrl, item.name,
                                      item.name.toLower().endsWith(QStringLiteral(".pdf"))};
    emit previewRequested();
}

void ChatFilesState::closePreview()
{
    m_activePreview.reset();
}

QString ChatFilesState::iconForFile(const QString& name)
{
    // Lowered once so that "Foto.JPG" gets the same icon as "foto.jpg".
    const QString lower = name.toLower();
    if (lower.endsWith(QStringLiteral(".pdf")))
        return QStringLiteral("doc.richtext.fill");
    if (lower.endsWith(QStringLiteral(".png")) || lower.endsWith(QStringLiteral(".jpg"))
        || lower.endsWith(QStringLiteral(".jpeg")))
        return QStringLiteral("photo.fill");
    return QStringLiteral("doc.fill");
}

QString ChatFilesState::sizeText(qint64 bytes)
{
    // Uses steps of 1000 with one decimal and a German comma: 1500000 bytes read "1,5 MB".
    return QLocale(QLocale::German, QLocale::Germany).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
