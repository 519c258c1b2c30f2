#pragma once

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// What the video views need of a player: a local file, muting, play, pause,
// a seek to the start, the current picture and the end of the item. The
// app's players go through the desktop's media framework; tests set a fake
// factory. A player takes no action at the end of an item; the views loop by
// seeking to the start and playing again.
class VideoPlayback : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<VideoPlayback*(QObject* parent)>;

    using QObject::QObject;
    ~VideoPlayback() override = default;

    virtual void setSource(const QString& localPath) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual void seekToStart() = 0;
    virtual QImage currentFrame() const = 0;

    // A new player of the current factory (the media framework's unless a
    // test set one).
    static VideoPlayback* create(QObject* parent);
    static void setFactory(Factory factory);

signals:
    void frameChanged();
    void endOfItem();
};

// Keeps a player looping: at each end of the item it seeks to the start and
// plays again.
void loopForever(VideoPlayback* player);

// Paints a player's pictures fitted into the widget, turned by the track's
// quarter turns, on black.
class VideoFrameView : public QWidget {
    Q_OBJECT
public:
    explicit VideoFrameView(VideoPlayback* player, int quarterTurns = 0, QWidget* parent = nullptr);
    void setFill(bool fill) { m_fill = fill; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VideoPlayback* m_player;
    int m_turns;
    bool m_fill = false;
};

// Whether a cached video file can be opened: an MP4/QuickTime or a
// Matroska/WebM container. A file that cannot is deleted so that the next try fetches it
// again.
bool keepUsableVideoFile(const QString& path);

// Where a video's file may come from.
struct VideoFileSource {
    // A file: address plays in place instead of going through the cache.
    bool playsLocalFile = false;
    // An unusable cached copy is dropped and fetched once more before the
    // fetch fails.
    bool refetchesUnusableCopy = false;
};

// A video's file on this machine, or why there is none.
struct LocalVideoFile {
    std::optional<QString> path;
    QString failure;
};

// The file of the video at `url` through the feed media cache (downloaded
// whole when not cached), checked to be a video container.
QCoro::Task<LocalVideoFile> fetchVideoFile(QUrl url, VideoFileSource source = {});

// The player behind a video view: fetches the file, then plays it looping
// in a picture view inside `owner` (clicks pass through to the owner). It
// plays while the owner is shown and pauses while it is hidden; an owner
// shown without a player hears `wanted`. The owner places the picture (at
// first it covers the owner).
class LoopingVideoController : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool muted = true;
        // The picture fills its frame, cropped, instead of fitting into it.
        bool fill = false;
        VideoFileSource source;
        // Names the view in the log line of a failure.
        QString name;
    };

    LoopingVideoController(QWidget* owner, QUrl url, Options options);

    const QUrl& url() const { return m_url; }
    VideoPlayback* player() const { return m_player; }
    QWidget* frameView() const { return m_frameView; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& localPath() const { return m_localPath; }
    // Width over height of the picture as shown; nothing until known or
    // when it cannot be measured.
    const std::optional<double>& aspectRatio() const { return m_aspect; }

    // Fetches the file and makes a player, replacing one already there;
    // nothing while a fetch runs.
    void load();
    void setFrameGeometry(const QRect& rect);
    // Whether the picture fills its frame, cropped (see Options::fill).
    void setFill(bool fill);

signals:
    // The owner was shown while there is no player.
    void wanted();
    // A new player is there (and plays when the owner is visible).
    void ready();
    void failed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_owner;
    QUrl m_url;
    Options m_options;
    VideoPlayback* m_player = nullptr;
    QWidget* m_frameView = nullptr;
    std::optional<QString> m_localPath;
    std::optional<double> m_aspect;
    bool m_loading = false;
};
