#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>

// Runs `work` on a worker thread of the global pool and hands its result to
// `completion` on the main thread, unless `context` is gone by then.
template <typename Result>
void runOnWorker(QObject* context, std::function<Result()> work, std::function<void(Result)> completion)
{
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), completion = std::move(completion)] {
        Result result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, completion, result = std::move(result)] {
                if (guard)
                    completion(result);
            },
            Qt::QueuedConnection);
    });
}
