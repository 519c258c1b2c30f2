#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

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
