/*
 * Holds the inputs of a feed post, follows the user's profile for the right to post, and
 * publishes. share() copies the inputs into m_publishing, and callbacks then lead from one stage
 * to the next: church name, document upload, media uploads, post document. m_publishing exists
 * only while a job runs, and its postId tells callbacks whether they still belong to it; fail() or
 * the successful save ends it. The input setters do nothing while m_isUploading is set. Picked
 * photos and videos are loaded one after another, and a generation counter discards outdated runs.
 */
#include "viewmodels/feed/CreatePostState.h"

#include "platform/docdb/Client.h"
#include "platform/os/DocumentPicker.h"
#include "platform/os/MediaPicker.h"
#include "services/DatabaseService.h"
#include "services/StorageService.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPointer>
#include <QTemporaryFile>
#include <QUuid>

namespace {

std::function<ComposerAccount()>& defaultAccountProvider()
{
    // Created at the first call, so the provider does not depend on the order in which static
    // objects of different files are initialised.
    static std::function<ComposerAccount()> provider;
    return provider;
}

const QString kOctetStream = QStringLiteral("application/octet-stream");
const QString kPostRight = QStringLiteral("canPostNews");

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString feedFilesFolder(const QString& churchId)
{
    // Ends with a slash because callers append the file name directly.
    return QStringLiteral("churches/") + churchId + QStringLiteral("/feed_files/");
}

QString contentTypeOf(const SelectedFileItem& item)
{
    return item.mimeType.isEmpty() ? kOctetStream : item.mimeType;
}

} // namespace

CreatePostState::CreatePostState(QString churchId, QString authorId, CreatePostContext context, QObject* parent)
    : QObject(parent)
    , m_churchId(std::move(churchId))
    , m_authorId(std::move(authorId))
    , m_context(std::move(context))
{
}

CreatePostState::~CreatePostState()
{
    // Ends the subscription. A callback already under way finds its QPointer empty and returns.
    m_profileListener.remove();
}

void CreatePostState::setDefaultAccountProvider(std::function<ComposerAccount()> provider)
{
    defaultAccountProvider() = std::move(provider);
}

ComposerAccount CreatePostState::defaultAccount()
{
    // An installed provider wins; without one, the user id comes from the shared database service.
    if (defaultAccountProvider())
        return defaultAccountProvider()();
    return ComposerAccount{DatabaseService::shared().currentUserId(), std::nullopt, QString()};
}

DatabaseService& CreatePostState::service() const
{
    // Decided at each call: the shared instance is used only if the context brings none. storage()
    // and mediaPicker() follow the same pattern.
    return m_context.service ? *m_context.service : DatabaseService::shared();
}

StorageService& CreatePostState::storage() const
{
    return m_context.storage ? *m_context.storage : StorageService::shared();
}

MediaPicker& CreatePostState::mediaPicker() const
{
    return m_context.mediaPicker ? *m_context.mediaPicker : MediaPicker::shared();
}

ComposerAccount CreatePostState::account() const
{
    return m_context.account ? m_context.account() : defaultAccount();
}

QDateTime CreatePostState::now() const
{
    // This one clock serves both the expiry checks of the posting right and the createdAt of the
    // post.
    return m_context.clock ? m_context.clock() : QDateTime::currentDateTime();
}

// --- Inputs ------------------------------------------------------------------

void CreatePostState::setPostSubject(const QString& text)
{
    // An unchanged text sends no signal, which keeps a text field bound in both directions from
    // calling back and forth. During publishing the input is frozen, so what is shown matches what
    // is sent.
    if (m_isUploading || text == m_postSubject)
        return;
    m_postSubject = text;
    emit changed();
}

void CreatePostState::setPostText(const QString& text)
{
    if (m_isUploading || text == m_postText)
        return;
    m_postText = text;
    emit changed();
}

void CreatePostState::setSelectedChannel(const std::optional<Channel>& channel)
{
    if (m_isUploading)
        return;
    m_selectedChannel = channel;
    emit changed();
}

void CreatePostState::setCreatedFeedPoll(const std::optional<FeedPollDTO>& poll)
{
    if (m_isUploading)
        return;
    m_createdFeedPoll = poll;
    emit changed();
}

// --- Posting right -------------------------------------------------------------

bool CreatePostState::isLeadingRole(const QString& role)
{
    static const QStringList leading{QStringLiteral("founder"), QStringLiteral("admin"), QStringLiteral("gründer"),
                                     QStringLiteral("leiter"),  QStringLiteral("leitung"), QStringLiteral("leader")};
    // The role is lowercased and trimmed before the lookup, so " Admin " matches. Entries in the
    // list must therefore be lowercase.
    return leading.contains(role.toLower().trimmed());
}

bool CreatePostState::evaluatePostingRight(bool profileLoaded, const QString& role,
                                           const QMap<QString, bool>& permissions,
                                           const std::optional<QDateTime>& validUntil,
                                           const QMap<QString, QDateTime>& expirations, const QDateTime& now)
{
    // The order of these tests is the rule. Until the profile has arrived the right counts as
    // given, so the composer does not start out blocked.
    if (!profileLoaded)
        return true;
    // Comes before the expiry tests: a leading role may post even when its dates have passed.
    if (isLeadingRole(role))
        return true;
    // The general date beats the single permission: with canPostNews true and a validUntil of
    // yesterday the answer is no. The moment itself still counts as valid, since the comparison is
    // strict.
    if (validUntil && *validUntil < now)
        return false;
    const auto expiry = expirations.constFind(kPostRight);
    if (expiry != expirations.constEnd() && *expiry < now)
        return false;
    // A permission that is not listed counts as granted; only an explicit false withholds it.
    return permissions.value(kPostRight, true);
}

bool CreatePostState::canPostNews() const
{
    // The time is read at each call, so a right can run out without a new snapshot.
    return evaluatePostingRight(m_profileLoaded, m_currentUserRole, m_currentUserPermissions, m_permissionsValidUntil,
                                m_permissionExpirations, now());
}

bool CreatePostState::canShare() const
{
    if (m_isUploading || !canPostNews())
        return false;
    // One filled part is enough, so a photo or a poll can go out without text. Spaces and line
    // breaks alone do not count.
    return !m_postText.trimmed().isEmpty() || !m_postSubject.trimmed().isEmpty() || !m_selectedMediaFiles.isEmpty()
        || m_currentFile.has_value() || m_createdFeedPoll.has_value();
}

void CreatePostState::appear()
{
    startLivePermissionListener();
}

void CreatePostState::disappear()
{
    m_profileListener.remove();
}

void CreatePostState::startLivePermissionListener()
{
    const QString uid = account().uid;
    if (uid.isEmpty()) {
        // Without a user id there is no profile to wait for. Marked as loaded, so that the right
        // is judged by the values held here.
        m_profileLoaded = true;
        emit changed();
        return;
    }
    // Removed before a new one is added, so repeated calls of appear() leave a single listener.
    m_profileListener.remove();
    // Tested first because the id becomes part of a document path.
    if (!docdb::Database::isValidId(uid)) {
        qWarning().noquote() << "CreatePostState: ungültige Benutzer-ID, kein Profil-Listener:" << uid;
        m_profileLoaded = true;
        emit changed();
        return;
    }
    QPointer<CreatePostState> self(this);
    m_profileListener = service().db().document(QStringLiteral("profiles/") + uid).addSnapshotListener(
        [self](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            // Set after an error or for a missing document too. Role, permissions and dates then
            // keep their previous values.
            self->m_profileLoaded = true;
            if (!error && snapshot.exists()) {
                const docdb::Map& data = snapshot.data();
                // The returned pointer leads into `data` and must not be kept beyond this
                // callback.
                const auto field = [&data](const char* key) -> const docdb::Value* {
                    const auto it = data.find(QString::fromLatin1(key));
                    return it == data.end() ? nullptr : &it->second;
                };
                const docdb::Value* role = field("role");
                // A role that is gone from the profile becomes empty here, so losing a leading
                // role takes effect with the next snapshot.
                self->m_currentUserRole = role ? role->asString().value_or(QString()) : QString();

                QMap<QString, bool> permissions;
                if (const docdb::Value* value = field("customPermissions"); value && value->isMap()) {
                    // All or nothing: a single entry that is not a bool empties the whole map, so
                    // a half-read set of permissions is never used.
                    bool allBools = true;
                    for (const auto& [key, entry] : value->toMap()) {
                        if (!entry.isBool()) {
                            allBools = false;
                            break;
                        }
                        permissions.insert(key, entry.toBool());
                    }
                    if (!allBools)
                        permissions.clear();
                }
                // Assigned even when empty, so permissions deleted from the profile do not linger.
                self->m_currentUserPermissions = permissions;

                const docdb::Value* validUntil = field("permissionsValidUntil");
                // A missing date or a value of another type means that there is no general limit.
                self->m_permissionsValidUntil = validUntil && validUntil->isTimestamp()
                    ? std::optional(validUntil->toTimestamp().toDateTime())
                    : std::nullopt;

                QMap<QString, QDateTime> expirations;
                if (const docdb::Value* value = field("permissionExpirations"); value && value->isMap()) {
                    // The same all-or-nothing rule as for the permissions: one entry that is not a
                    // timestamp discards all the dates.
                    bool allTimes = true;
                    for (const auto& [key, entry] : value->toMap()) {
                        if (!entry.isTimestamp()) {
                            allTimes = false;
                            break;
                        }
                        expirations.insert(key, entry.toTimestamp().toDateTime());
                    }
                    if (!allTimes)
                        expirations.clear();
                }
                self->m_permissionExpirations = expirations;
            }
            emit self->changed();
        });
}

// --- Sheets ---------------------------------------------------------------------

void CreatePostState::present(ComposerSheet sheet)
{
    // Closing stays possible while publishing; only opening a sheet is refused.
    if (m_isUploading && sheet != ComposerSheet::None)
        return;
    m_sheet = sheet;
    emit changed();
}

// --- Photos and videos --------------------------------------------------------------

QString CreatePostState::newPhotoName()
{
    // The first UUID group has eight characters, so the six taken contain no hyphen, as in
    // "image_3FA85F.jpg".
    return QStringLiteral("image_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6)
        + QStringLiteral(".jpg");
}

void CreatePostState::setPickerSelection(const QStringList& items)
{
    if (m_isUploading)
        return;
    // Items beyond maxMedia are dropped from the end, and the shortened list is what later reloads
    // work with.
    m_selectedPickerItems = items.mid(0, maxMedia);
    processPickerItems(m_selectedPickerItems);
    emit changed();
}

void CreatePostState::processPickerItems(const QStringList& items)
{
    // A newer selection makes every older task's result stale.
    const int generation = ++m_pickerGeneration;
    if (items.isEmpty()) {
        // Runs already under way are outdated by the raised counter. m_selectedMediaFiles is not
        // touched here.
        m_processing = false;
        return;
    }
    m_processing = true;
    loadNextPickerItem(generation, items, 0, {});
}

void CreatePostState::loadNextPickerItem(int generation, QStringList items, int index, QList<SelectedFileItem> result)
{
    // Each call handles one item, and the next starts only after the answer, so the files keep the
    // order of the selection. The result travels along as a parameter, which keeps an outdated run
    // from mixing its files into a newer list.
    if (generation != m_pickerGeneration)
        return;
    if (index >= items.size()) {
        m_processing = false;
        // If publishing began during the load, the result is dropped: the job has already taken
        // its copy of the media.
        if (m_isUploading)
            return;
        // The list is replaced in one go once all items are through; until then the previous files
        // stay visible.
        m_selectedMediaFiles = result;
        emit changed();
        return;
    }
    QPointer<CreatePostState> self(this);
    mediaPicker().load(items[index], this,
                       [self, generation, items, index, result](std::optional<PickedMediaData> loaded) mutable {
                           if (!self || generation != self->m_pickerGeneration)
                               return;
                           if (loaded && loaded->isMovie) {
                               // A movie stays in its file until it is sent.
                               const qint64 size = loaded->path.isEmpty() ? loaded->data.size() : loaded->size;
                               result.append(SelectedFileItem{loaded->data, QStringLiteral("video.mp4"),
                                                              QStringLiteral("video/mp4"),
                                                              DocumentPicker::byteCountText(size), loaded->path});
                           } else if (loaded && !loaded->data.isEmpty()) {
                               result.append(SelectedFileItem{loaded->data, newPhotoName(),
                                                              QStringLiteral("image/jpeg"), QString()});
                           } else {
                               // Left out, and the member learns why.
                               self->m_errorMessage = MediaPicker::failureText(items[index]);
                               emit self->changed();
                           }
                           self->loadNextPickerItem(generation, items, index + 1, result);
                       });
}

void CreatePostState::removeMedia(int index)
{
    if (m_isUploading || index < 0 || index >= m_selectedMediaFiles.size())
        return;
    // Taken out at once, so the view need not wait for the reload below.
    m_selectedMediaFiles.removeAt(index);
    // The index is tested against the picker list separately, since the two lists can differ in
    // length. The remaining items are then loaded anew, which also cancels a run that still
    // contains the removed one.
    if (index < m_selectedPickerItems.size()) {
        m_selectedPickerItems.removeAt(index);
        processPickerItems(m_selectedPickerItems);
    }
    emit changed();
}

void CreatePostState::removeAllMedia()
{
    if (m_isUploading)
        return;
    m_selectedMediaFiles.clear();
    m_selectedPickerItems.clear();
    // Called with an empty list to raise the generation; otherwise a running load could bring the
    // removed media back.
    processPickerItems({});
    emit changed();
}

// --- Document ----------------------------------------------------------------------------

void CreatePostState::processImportedFile(const QStringList& paths, const std::optional<QString>& error)
{
    if (m_isUploading)
        return;
    if (error) {
        m_errorMessage = *error;
        emit changed();
        return;
    }
    // No error and no path changes nothing, neither the attached document nor the message.
    if (paths.isEmpty())
        return;
    const QString path = paths.first();
    // The document stays in its file: judged by its size and first bytes
    // now, read as it is uploaded.
    if (const std::optional<QString> why = DocumentPicker::sizeRefusal(path)) {
        qWarning().noquote() << "CreatePostState:" << *why;
        m_errorMessage = *why;
        emit changed();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "CreatePostState:"
                             << QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.").arg(QFileInfo(path).fileName());
        return;
    }
    const QString name = QFileInfo(path).fileName();
    // peek() leaves the read position where it is. The type is judged from the name together with
    // the first 4096 bytes.
    const QString mimeType = DocumentPicker::mimeTypeFor(name, file.peek(4096));
    // The data stays empty and the path is set, which is how upload() and pdfPageCount() know to
    // work from the file. The path is absolute, so a changed working directory does not matter.
    attachDocument(SelectedFileItem{QByteArray(), name, mimeType, DocumentPicker::byteCountText(file.size()),
                                    QFileInfo(path).absoluteFilePath()});
}

void CreatePostState::attachDocument(const SelectedFileItem& file)
{
    if (m_isUploading)
        return;
    // A post carries one document, so a second one replaces the first.
    m_currentFile = file;
    emit changed();
}

void CreatePostState::removeDocument()
{
    if (!canEdit())
        return;
    m_currentFile.reset();
    emit changed();
}

// --- Publishing -------------------------------------------------------------------------

QString CreatePostState::storageSafeName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // Separators would add folder levels to the storage path, and control or format characters
        // are invisible: "a/b\c.pdf" becomes "a_b_c.pdf". Spaces and umlauts stay.
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        out.append(control || c == QLatin1Char('/') || c == QLatin1Char('\\') ? QLatin1Char('_') : c);
    }
    return out;
}

std::optional<int> CreatePostState::pdfPageCount(const SelectedFileItem& item)
{
    // Without a path the content lies in memory and goes through the overload below.
    if (item.localPath.isEmpty())
        return pdfPageCount(item.data);
    QPdfDocument document;
    // No result for a file that does not open; the caller then leaves the page count out.
    if (document.load(item.localPath) != QPdfDocument::Error::None)
        return std::nullopt;
    const int pages = document.pageCount();
    document.close();
    return pages;
}

std::optional<int> CreatePostState::pdfPageCount(const QByteArray& data)
{
    // The temporary file is deleted when it goes out of scope. It is declared before the document,
    // so the document is gone by then.
    QTemporaryFile file;
    if (!file.open())
        return std::nullopt;
    file.write(data);
    // The document opens the file by its name, so the bytes must have left the write buffer first.
    file.flush();
    QPdfDocument document;
    if (document.load(file.fileName()) != QPdfDocument::Error::None)
        return std::nullopt;
    const int pages = document.pageCount();
    document.close();
    return pages;
}

void CreatePostState::setProgress(double progress)
{
    m_uploadProgress = progress;
    emit changed();
}

void CreatePostState::fail(const QString& text)
{
    // The inputs stay, so the member can share again. Without m_publishing, callbacks of this job
    // that are still to come return at once.
    m_errorMessage = text;
    m_isUploading = false;
    m_publishing.reset();
    emit changed();
}

void CreatePostState::share()
{
    // Also stops a second tap, because canShare() is false while m_isUploading is set.
    if (!canShare())
        return;
    // The id goes into document and storage paths, so it is tested before the inputs are locked.
    if (m_churchId.isEmpty() || !docdb::Database::isValidId(m_churchId)) {
        m_errorMessage = noChurchMessage;
        emit changed();
        return;
    }
    m_isUploading = true;
    m_errorMessage.reset();
    m_sheet = ComposerSheet::None;
    // Publishing works on the inputs as they were at this moment.
    Publishing job;
    job.churchId = m_churchId;
    job.authorId = m_authorId;
    job.subject = m_postSubject;
    job.text = m_postText;
    job.channel = m_selectedChannel;
    job.media = m_selectedMediaFiles;
    job.document = m_currentFile;
    job.poll = m_createdFeedPoll;
    m_publishing = job;
    emit changed();

    QPointer<CreatePostState> self(this);
    service().db().document(QStringLiteral("churches/") + m_churchId)
        .getDocument([self](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>&) {
            if (!self || !self->m_publishing)
                return;
            // The name is not essential: after a failed read, or without a text in that field,
            // publishing goes on with this one.
            QString name = unknownChurchName;
            if (snapshot.exists()) {
                const auto it = snapshot.data().find(QStringLiteral("name"));
                if (it != snapshot.data().end() && it->second.isString())
                    name = it->second.toString();
            }
            self->m_publishing->churchName = name;
            self->publishPostReal();
        });
}

void CreatePostState::publishPostReal()
{
    // Needs a running job. The reference points into m_publishing and is invalid once that is
    // reset, so the callbacks below capture copies.
    Publishing& job = *m_publishing;
    // Chosen before any upload, because the storage paths contain it and the callbacks compare
    // against it. Sharing again after a failure gets a new id.
    job.postId = newUuidText();
    m_postId = job.postId;
    QList<QMap<QString, QString>> pollEntries;
    // A poll travels as an attachment of type "poll" with its JSON as text; an empty JSON is left
    // out.
    if (job.poll) {
        const QByteArray json = job.poll->toJson();
        if (!json.isEmpty())
            pollEntries.append({{QStringLiteral("type"), QStringLiteral("poll")},
                                {QStringLiteral("json"), QString::fromUtf8(json)}});
    }
    job.attachments = pollEntries;
    if (!job.document) {
        uploadMediaAndSavePost();
        return;
    }

    const SelectedFileItem document = *job.document;
    // Gives for example "churches/c1/feed_files/<postId>_plan.pdf". The attachment entry itself
    // keeps the unchanged file name.
    const QString path =
        feedFilesFolder(job.churchId) + job.postId + QLatin1Char('_') + storageSafeName(document.name);
    QPointer<CreatePostState> self(this);
    const QString postId = job.postId;
    upload(
        document, path,
        [self, postId](double fraction) {
            // A late report from an ended job must not move the progress of a newer one.
            if (self && self->m_publishing && self->m_publishing->postId == postId)
                self->setProgress(fraction);
        },
        [self, postId, document, pollEntries](const std::optional<QString>& url, const std::optional<AppError>& error) {
            if (!self || !self->m_publishing || self->m_publishing->postId != postId)
                return;
            // An answer without a URL counts as a failure even if no error came with it, since the
            // post would have nothing to link to.
            if (error || !url) {
                const AppError failure = error.value_or(StorageService::missingUrlError());
                self->fail(QStringLiteral("Dokument-Upload fehlgeschlagen: ") + failure.localizedDescription());
                return;
            }
            QMap<QString, QString> entry{{QStringLiteral("url"), *url},
                                         {QStringLiteral("name"), document.name},
                                         {QStringLiteral("size"), document.sizeString}};
            // Only a PDF gets a type and, if it can be read, a page count. The count is stored as
            // text because an entry maps texts to texts.
            if (document.isPdf()) {
                entry.insert(QStringLiteral("type"), QStringLiteral("pdf"));
                if (const auto pages = pdfPageCount(document))
                    entry.insert(QStringLiteral("pages"), QString::number(*pages));
            }
            // Replaces the list set earlier, with the document ahead of the poll.
            self->m_publishing->attachments = QList<QMap<QString, QString>>{entry} + pollEntries;
            self->setProgress(1);
            self->uploadMediaAndSavePost();
        });
}

void CreatePostState::upload(const SelectedFileItem& item, const QString& path, std::function<void(double)> progress,
                             std::function<void(const std::optional<QString>&, const std::optional<AppError>&)> completion)
{
    // What lies in a file is read as it is sent, never whole into memory.
    if (!item.localPath.isEmpty())
        storage().uploadLocalFileWithProgress(item.localPath, path, contentTypeOf(item), std::move(progress),
                                              std::move(completion));
    else
        storage().uploadFileWithProgress(item.data, path, contentTypeOf(item), std::move(progress),
                                         std::move(completion));
}

void CreatePostState::uploadMediaAndSavePost()
{
    Publishing& job = *m_publishing;
    // With nothing to upload no completion would ever arrive, so the post is saved directly.
    if (job.media.isEmpty()) {
        setProgress(1);
        savePostDocument({});
        return;
    }
    // Set to the full number before the first upload starts. Counting up inside the loop could let
    // an early completion reach zero while files are still to be sent.
    job.pendingMedia = int(job.media.size());
    const QString postId = job.postId;
    QPointer<CreatePostState> self(this);
    // Returns the job if it is still the same one, else null. Callbacks ask anew each time, since
    // m_publishing can be reset between two of them.
    const auto current = [self, postId]() -> Publishing* {
        if (!self || !self->m_publishing || self->m_publishing->postId != postId)
            return nullptr;
        return &*self->m_publishing;
    };
    const QList<SelectedFileItem> media = job.media;
    for (int i = 0; i < media.size(); ++i) {
        const SelectedFileItem& item = media[i];
        // The index keeps the names of one post apart, for example "<postId>_media_0.jpg" and
        // "<postId>_media_1.mp4".
        const QString path = feedFilesFolder(job.churchId) + job.postId + QStringLiteral("_media_")
            + QString::number(i) + (item.isVideo() ? QStringLiteral(".mp4") : QStringLiteral(".jpg"));
        upload(
            item, path,
            [self, current, i](double fraction) {
                Publishing* running = current();
                if (!running)
                    return;
                // Each upload overwrites its own entry, and the sum is divided by the number of
                // all files. With three files at 1, 0.5 and not yet reported, the progress is 1.5
                // / 3 = 0.5.
                running->fractions.insert(i, fraction);
                double sum = 0;
                for (double value : std::as_const(running->fractions))
                    sum += value;
                self->setProgress(sum / double(running->media.size()));
            },
            [self, current, i](const std::optional<QString>& url, const std::optional<AppError>& error) {
                Publishing* running = current();
                if (!running)
                    return;
                // Stored under the index, because uploads may finish in a different order than
                // they started.
                if (url && !error)
                    running->urls.insert(i, *url);
                // An error does not stop the other uploads. It is remembered, a later one
                // replacing an earlier one, and judged when all have answered.
                if (error)
                    running->mediaError = error;
                else if (!url)
                    running->mediaError = StorageService::missingUrlError();
                // Successes and failures both count down, so exactly the last answer gets past
                // this line.
                if (--running->pendingMedia > 0)
                    return;
                // One failed file is enough to keep the post from being saved.
                if (running->mediaError) {
                    self->fail(QStringLiteral("Upload fehlgeschlagen: ") + running->mediaError->localizedDescription());
                    return;
                }
                QStringList urls;
                // Walks the indices upwards, which restores the order in which the media were
                // chosen.
                for (int k = 0; k < running->media.size(); ++k) {
                    if (running->urls.contains(k))
                        urls << running->urls.value(k);
                }
                self->setProgress(1);
                self->savePostDocument(urls);
            });
    }
}

void CreatePostState::savePostDocument(const QStringList& mediaUrls)
{
    const Publishing& job = *m_publishing;
    // Read at the time of saving, unlike the inputs, which were fixed in share().
    const ComposerAccount signedIn = account();
    docdb::Array attachments;
    for (const auto& entry : job.attachments) {
        docdb::Map map;
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it)
            map.emplace(it.key(), docdb::Value(it.value()));
        attachments.push_back(docdb::Value(std::move(map)));
    }
    // The author id given to the constructor wins over the signed-in one. The display name is used
    // only with a signed-in user, otherwise the author is called "Admin". The `id` field repeats
    // the last part of the document path.
    docdb::Map document{
        {QStringLiteral("id"), job.postId},
        {QStringLiteral("churchId"), job.churchId},
        {QStringLiteral("churchName"), job.churchName},
        {QStringLiteral("authorId"), !job.authorId.isEmpty() ? job.authorId : signedIn.uid},
        {QStringLiteral("authorName"),
         !signedIn.uid.isEmpty() && signedIn.displayName ? *signedIn.displayName : QStringLiteral("Admin")},
        {QStringLiteral("content"), job.text},
        {QStringLiteral("mediaUrls"), docdb::Value(mediaUrls)},
        {QStringLiteral("attachmentUrls"), docdb::Array{}},
        {QStringLiteral("attachments"), docdb::Value(std::move(attachments))},
        {QStringLiteral("createdAt"), docdb::Value(now())},
        {QStringLiteral("reactions"), docdb::Map{}},
    };
    // The subject is trimmed and its field left out when nothing remains, whereas the content is
    // stored exactly as typed, even when empty.
    const QString subject = job.subject.trimmed();
    if (!subject.isEmpty())
        document.emplace(QStringLiteral("subject"), subject);
    // A channel without an id leaves only its name in the post.
    if (job.channel) {
        if (job.channel->id)
            document.emplace(QStringLiteral("taggedChannelId"), *job.channel->id);
        document.emplace(QStringLiteral("taggedChannelName"), job.channel->name);
    }

    QPointer<CreatePostState> self(this);
    const QString postId = job.postId;
    service().db().document(QStringLiteral("posts/") + postId)
        .setData(document, [self, postId](const std::optional<docdb::Error>& error) {
            if (!self || !self->m_publishing || self->m_publishing->postId != postId)
                return;
            if (error) {
                // Unlocks the inputs again; another attempt runs through all stages from the
                // start, uploads included.
                self->fail(QStringLiteral("Fehler beim Speichern: ")
                           + DatabaseService::databaseError(*error).localizedDescription());
                return;
            }
            // The state is reset before the signals, so their receivers find an idle composer.
            // posted() comes last, and nothing here touches the object after it.
            self->m_isUploading = false;
            self->m_publishing.reset();
            emit self->changed();
            emit self->posted();
        });
}
