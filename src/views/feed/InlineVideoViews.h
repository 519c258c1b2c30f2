#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class LoopingVideoController;
class QDialog;
class VideoPlayback;

// A small, muted, endlessly looping video that never streams: it plays the
// feed media cache's local file, downloading it into the cache first. It
// fills its frame; black while idle, a spinner while loading, a white
// warning sign on black after a failure (no retry while it lives).
class OfflineFeedVideoPlayer : public QWidget {
    Q_OBJECT
public:
    explicit OfflineFeedVideoPlayer(const QUrl& remoteURL, QWidget* parent = nullptr);

    VideoPlayback* player() const;
    bool isLoading() const;
    bool hasError() const { return m_hasError; }
    void load();

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LoopingVideoController* m_video;
    bool m_hasError = false;
};

// The inline video of posts and messages: the cached file, muted and
// looping, in a rounded frame shaped by the video's own displayed ratio
// (16/9 until known or when it cannot be measured), with a round button that
// pauses it and opens the full-screen player on the local copy. A failed
// setup keeps the placeholder and tries again at the next appearance.
class VideoPlayerWithFullscreen : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlayerWithFullscreen(const QUrl& url, QWidget* parent = nullptr);

    VideoPlayback* player() const;
    double videoAspectRatio() const;
    bool isReady() const { return player() != nullptr; }
    bool isLoading() const;
    const std::optional<QString>& localPath() const;
    void setupPlayer();
    // Pauses and opens the full-screen player with the local copy; the
    // inline video plays again when that sheet closes.
    void openFullscreen();
    // Whether its full-screen sheet is up (or being opened).
    bool showsFullscreen() const;

    // Inside a media strip the video fills the page, cropped, as the page's
    // still picture does; on its own it keeps its shape (the default).
    void setFillsFrame(bool fills);
    bool fillsFrame() const { return m_fills; }
    // Paints over the playing picture (below the full-screen button), in
    // the widget's coordinates; clicks go through it.
    void setOverlay(std::function<void(QPainter&, const QRect&)> paint);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }

signals:
    void stateChanged();
    void fullscreenClosed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect videoRect() const;
    QRect buttonRect() const;
    void stackChildren();

    LoopingVideoController* m_video;
    QWidget* m_button = nullptr;
    QWidget* m_overlay = nullptr;
    QPointer<QDialog> m_sheet;
    bool m_opening = false;
    bool m_fills = false;
};
