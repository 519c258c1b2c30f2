#pragma once

// Fakes for the composer's tests: a file storage whose uploads the test
// reports on and finishes one by one, and a media picker whose loads the
// test answers in any order.

#include "platform/os/MediaPicker.h"
#include "services/StorageService.h"

#include <QPointer>

#include <vector>

namespace composer_test {

class StepStorage : public StorageBackend {
public:
    struct Put {
        QString path;
        QString contentType;
        QByteArray data;
        Progress progress;
        PutCompletion completion;
        QString localFile = {}; // set for an upload from a file; `data` stays empty
    };
    std::vector<Put> puts;
    bool finishAtOnce = false;

    void putData(const QString& path, const QByteArray& data, const Metadata& metadata, Progress progress,
                 PutCompletion completion) override
    {
        puts.push_back({path, metadata.contentType, data, progress, completion});
        if (finishAtOnce)
            finish(puts.size() - 1, true);
    }
    void putFile(const QString& path, const QString& localFile, const Metadata& metadata, Progress progress,
                 PutCompletion completion) override
    {
        puts.push_back({path, metadata.contentType, {}, progress, completion, localFile});
        if (finishAtOnce)
            finish(puts.size() - 1, true);
    }
    void downloadUrl(const QString& path, UrlCompletion completion) override
    {
        completion("https://files.test/" + path, std::nullopt);
    }
    void report(size_t index, qint64 done, qint64 total) { puts[index].progress(done, total); }
    void finish(size_t index, bool ok, const QString& message = QStringLiteral("kaputt"))
    {
        if (ok)
            puts[index].completion(std::nullopt);
        else
            puts[index].completion(AppError{"Storage", 500, message});
    }
};

class StepMediaPicker : public MediaPicker {
public:
    struct Load {
        QString path;
        QPointer<QObject> context;
        LoadCompletion completion;
    };
    std::vector<Load> loads;

    void load(const QString& path, QObject* context, LoadCompletion completion) override
    {
        loads.push_back({path, context, completion});
    }
    void answer(size_t index, std::optional<PickedMediaData> data)
    {
        if (loads[index].context)
            loads[index].completion(std::move(data));
    }
    // Answers the most recent load with a photo or a movie named by its path.
    void answerLast(bool movie)
    {
        answer(loads.size() - 1, PickedMediaData{movie, loads.back().path.toUtf8()});
    }
};

} // namespace composer_test
