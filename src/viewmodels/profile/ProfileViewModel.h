#pragma once

#include "platform/docdb/Client.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;
class StorageService;

// The member's own profile screen: the congregation's name (cached first,
// then read) and the avatar upload with its progress and error text. Belongs
// to the main thread.
class ProfileViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString churchName READ churchName NOTIFY churchNameChanged)
    Q_PROPERTY(bool isUploadingPhoto READ isUploadingPhoto NOTIFY isUploadingPhotoChanged)
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    static inline const QString noChurchName = QStringLiteral("Keine Gemeinde ausgewählt");
    static inline const QString unknownChurchName = QStringLiteral("Unbekannte Gemeinde");

    // Without arguments the shared services and the default database.
    explicit ProfileViewModel(DatabaseService* dbService = nullptr, StorageService* storage = nullptr,
                              docdb::Database* db = nullptr, QObject* parent = nullptr);

    // Publishes the congregation's name: the cached one at once, then the
    // one read from the database.
    void fetchChurch(const std::optional<QString>& churchId);
    // Runs the avatar pipeline with the picked picture's bytes; ignored
    // without a picture or while an upload runs. `completion` runs only after
    // full success.
    void uploadAvatar(const std::optional<QByteArray>& picked, const QString& userId,
                      std::function<void()> completion);

    QString churchName() const { return m_churchName; }
    bool isUploadingPhoto() const { return m_isUploadingPhoto; }
    double uploadProgress() const { return m_uploadProgress; }
    // Empty when there is none.
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }

signals:
    void churchNameChanged();
    void isUploadingPhotoChanged();
    void uploadProgressChanged();
    void errorMessageChanged();

private:
    void setChurchName(const QString& name);
    void setUploading(bool uploading);
    void setUploadProgress(double progress);
    void setErrorMessage(const std::optional<QString>& message);
    DatabaseService& dbService();

    QString m_churchName = noChurchName;
    bool m_isUploadingPhoto = false;
    double m_uploadProgress = 0;
    std::optional<QString> m_errorMessage;
    DatabaseService* m_dbService;
    StorageService* m_storage;
    docdb::Database* m_db;
};
