#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Where the image views get their pictures: the image cache of the app and
// the network. Calls and completions on the main thread.
class RemoteImageSource {
public:
    struct Download {
        std::optional<QImage> image;  // an answer with a 2xx status that is a picture
        std::optional<QString> error; // the request failed; neither means an unusable answer
    };
    using DownloadCompletion = std::function<void(const Download&)>;

    virtual ~RemoteImageSource() = default;

    // Memory or disk, never the network.
    virtual std::optional<QImage> cachedImage(const QUrl& url) = 0;
    virtual void saveImage(const QImage& image, const QUrl& url) = 0;
    // `completion` runs once, later, unless `context` is destroyed first: the
    // download is then cancelled and nothing is called.
    virtual void download(const QUrl& url, QObject* context, DownloadCompletion completion) = 0;

    // The source of all image views: the app's image cache unless a test
    // sets another; none restores it.
    static RemoteImageSource& shared();
    static void setShared(RemoteImageSource* source);
};
