#pragma once

// File storage over the network: the host serves uploads, metadata and
// deletion on "/storage/v1/" to signed-in members (the ID token in the
// "Authorization" header), and the app's storage client reaches them
// through RemoteStorage. Downloads keep using the download URLs.

#include "platform/storage/StorageEngine.h"

#include <QUrl>

class QIODevice;

#include <functional>
#include <memory>
#include <mutex>

namespace auth {
class AuthEngine;
}
namespace host {
class Host;
}

namespace net {

inline constexpr qint64 kMaxUploadBytes = storage::kMaxUploadBytes;

// Serves the storage calls of the host's files on its listener, for its
// accounts, as the storage rules allow (StorageRules.h), within the
// congregations' quota of its settings. The ID token is checked before a body
// is read; uploads run on a few worker threads of their own.
void serveStorage(host::Host& host);

class RemoteStorage : public storage::ObjectStore {
public:
    // Gives the signed-in account's ID token (empty: nobody); called on
    // worker threads, may block.
    using TokenSource = std::function<QString()>;

    RemoteStorage(QUrl baseUrl, TokenSource token, int timeoutMs = 120'000);

    std::optional<storage::StorageError> put(const QString& path, const QByteArray& bytes, const QString& contentType,
                                             const Progress& progress, storage::StorageMetadata* stored) override;
    std::optional<storage::StorageError> putFile(const QString& path, const QString& localFile,
                                                 const QString& contentType, const Progress& progress,
                                                 storage::StorageMetadata* stored) override;
    std::optional<storage::StorageMetadata> metadata(const QString& path) override;
    std::optional<storage::StorageError> remove(const QString& path) override;
    QUrl downloadUrl(const storage::StorageMetadata& metadata) const override;
    std::optional<QString> pathFromUrl(const QUrl& url, QString* token = nullptr) const override;

private:
    struct Answer {
        int status = 0;
        QJsonObject body;
        bool transferred = false;
        bool certificate = false; // the host's certificate was not trusted
    };
    Answer call(QByteArray verb, const QString& route, const QString& path, const QByteArray& body,
                const QString& contentType, const Progress& progress) const;
    // The same with a body read from `body` as it is sent.
    Answer send(QByteArray verb, const QString& route, const QString& path, QIODevice* body,
                const QString& contentType, const Progress& progress) const;
    void learnBucket(const QJsonObject& body) const;

    QUrl m_baseUrl;
    TokenSource m_token;
    int m_timeoutMs;
    mutable std::mutex m_mutex;
    mutable QString m_bucket = QStringLiteral("brisvaner.local");
};

} // namespace net
