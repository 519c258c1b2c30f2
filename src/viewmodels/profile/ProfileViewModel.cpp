/*
 * Feeds the profile screen through four notifying properties. A church id becomes a name in up to
 * two steps, a queued one from the cache and one from the database callback, and a database hit
 * refreshes the cache. An avatar upload runs through the pipeline, whose callbacks write progress
 * and error text back into the same object. The callbacks hold a QPointer, so one that arrives
 * after the object is gone does nothing.
 */
#include "viewmodels/profile/ProfileViewModel.h"

#include "cache/ProfileChurchCacheStore.h"
#include "services/DatabaseService.h"
#include "viewmodels/profile/AvatarPipeline.h"

ProfileViewModel::ProfileViewModel(DatabaseService* dbService, StorageService* storage, docdb::Database* db,
                                   QObject* parent)
    : QObject(parent)
    , m_dbService(dbService)
    , m_storage(storage)
    , m_db(db)
{
}

DatabaseService& ProfileViewModel::dbService()
{
    // A null constructor argument means the shared service, looked up on each call; the storage
    // and database pointers go to the pipeline as they are.
    return m_dbService ? *m_dbService : DatabaseService::shared();
}

void ProfileViewModel::fetchChurch(const std::optional<QString>& churchId)
{
    QPointer<ProfileViewModel> self(this);
    auto publish = [self](const QString& name) {
        // Queued, so the name is set from the event loop after fetchChurch() has returned; the
        // object may be gone by then, hence the test inside.
        QMetaObject::invokeMethod(self, [self, name] {
            if (self)
                self->setChurchName(name);
        }, Qt::QueuedConnection);
    };
    if (!churchId || churchId->isEmpty()) {
        publish(noChurchName);
        return;
    }
    const QString id = *churchId;
    if (const auto cached = ProfileChurchCacheStore::shared().loadChurch(id))
        publish(cached->name);
    dbService().fetchChurch(id, [self, id](const std::optional<Church>& church) {
        if (!self)
            return;
        if (church) {
            self->setChurchName(church->name);
            ProfileChurchCacheStore::shared().saveChurch(*church, id);
        }
        else if (self->m_churchName.isEmpty()) {
            self->setChurchName(unknownChurchName);
        }
    });
}

void ProfileViewModel::uploadAvatar(const std::optional<QByteArray>& picked, const QString& userId,
                                    std::function<void()> completion)
{
    // The flag doubles as the lock against a second upload, so both endings of the pipeline have
    // to clear it.
    if (!picked || m_isUploadingPhoto)
        return;
    setUploading(true);
    setUploadProgress(0);
    setErrorMessage(std::nullopt);
    QPointer<ProfileViewModel> self(this);
    AvatarPipeline::start(
        *picked, userId,
        [self](double fraction) {
            if (self)
                self->setUploadProgress(fraction);
        },
        [self, completion](const std::optional<AppError>& error) {
            if (!self)
                return;
            if (error) {
                self->setUploading(false);
                self->setErrorMessage(error->localizedDescription());
                return;
            }
            self->setUploadProgress(1);
            self->setUploading(false);
            if (completion)
                completion();
        },
        this, m_storage, m_db);
}

void ProfileViewModel::setChurchName(const QString& name)
{
    // Like the other setters, this one stores first and signals second, and only on a real change,
    // so a handler reads the new value.
    if (m_churchName == name)
        return;
    m_churchName = name;
    emit churchNameChanged();
}

void ProfileViewModel::setUploading(bool uploading)
{
    if (m_isUploadingPhoto == uploading)
        return;
    m_isUploadingPhoto = uploading;
    emit isUploadingPhotoChanged();
}

void ProfileViewModel::setUploadProgress(double progress)
{
    if (m_uploadProgress == progress)
        return;
    m_uploadProgress = progress;
    emit uploadProgressChanged();
}

void ProfileViewModel::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
