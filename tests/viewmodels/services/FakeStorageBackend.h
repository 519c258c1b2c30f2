/*
 * Replaces the storage backend in tests: it records uploads and answers from fields the test fills
 * in, calling the completions before the call returns. An upload replays the scripted progress
 * pairs and then reports putError, while an address request yields an error, nothing, or an
 * address built from baseUrl.
 */
#pragma once

#include "services/StorageService.h"

#include <QMap>

// An in-memory file storage whose answers the test controls.
class FakeStorageBackend : public StorageBackend {
public:
    struct Put {
        QString path;
        QByteArray data;
        Metadata metadata;
    };
    std::vector<Put> puts;
    std::vector<std::pair<qint64, qint64>> progressEvents;
    std::optional<AppError> putError;
    std::optional<AppError> urlError;
    bool answerWithoutUrl = false;
    QString baseUrl = QStringLiteral("https://storage.test/v0/b/app/o/");

    void putData(const QString& path, const QByteArray& data, const Metadata& metadata, Progress progress,
                 PutCompletion completion) override
    {
        puts.push_back({path, data, metadata});
        for (const auto& [completed, total] : progressEvents)
            progress(completed, total);
        completion(putError);
    }

    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        // An error takes precedence over answerWithoutUrl. Otherwise the path is encoded into one
        // segment, slashes included: "chats/a.jpg" ends up as "chats%2Fa.jpg?alt=media" behind
        // baseUrl.
        if (urlError)
            completion(std::nullopt, urlError);
        else if (answerWithoutUrl)
            completion(std::nullopt, std::nullopt);
        else
            completion(baseUrl + QString::fromLatin1(QUrl::toPercentEncoding(path)) + "?alt=media", std::nullopt);
    }
};
