#include "views/feed/VideoPlayback.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

class MediaFrameworkPlayback : public VideoPlayback {
public:
    explicit MediaFrameworkPlayback(QObject* parent)
        : VideoPlayback(parent)
        , m_player(new QMediaPlayer(this))
        , m_audio(new QAudioOutput(this))
        , m_sink(new QVideoSink(this))
    {
        m_player->setAudioOutput(m_audio);
        m_player->setVideoSink(m_sink);
        connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            m_frame = frame.toImage();
            emit frameChanged();
        });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                emit endOfItem();
        });
    }

    void setSource(const QString& localPath) override { m_player->setSource(QUrl::fromLocalFile(localPath)); }
    void setMuted(bool muted) override { m_audio->setMuted(muted); }
    bool isMuted() const override { return m_audio->isMuted(); }
    void play() override { m_player->play(); }
    void pause() override { m_player->pause(); }
    bool isPlaying() const override { return m_player->playbackState() == QMediaPlayer::PlayingState; }
    void seekToStart() override { m_player->setPosition(0); }
    QImage currentFrame() const override { return m_frame; }

private:
    QMediaPlayer* m_player;
    QAudioOutput* m_audio;
    QVideoSink* m_sink;
    QImage m_frame;
};

VideoPlayback::Factory& factory()
{
    static VideoPlayback::Factory f;
    return f;
}

} // namespace

VideoPlayback* VideoPlayback::create(QObject* parent)
{
    if (factory())
        return factory()(parent);
    return new MediaFrameworkPlayback(parent);
}

void VideoPlayback::setFactory(Factory f) { factory() = std::move(f); }

void loopForever(VideoPlayback* player)
{
    QObject::connect(player, &VideoPlayback::endOfItem, player, [player] {
        player->seekToStart();
        player->play();
    });
}

VideoFrameView::VideoFrameView(VideoPlayback* player, int quarterTurns, QWidget* parent)
    : QWidget(parent)
    , m_player(player)
    , m_turns(quarterTurns)
{
    connect(player, &VideoPlayback::frameChanged, this, qOverload<>(&QWidget::update));
}

void VideoFrameView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QImage frame = m_player ? m_player->currentFrame() : QImage();
    if (frame.isNull())
        return;
    if (m_turns % 4 != 0)
        frame = frame.transformed(QTransform().rotate(90.0 * m_turns));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF target = QSizeF(frame.size()).scaled(QSizeF(QWidget::size()), m_fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    p.drawImage(QRectF((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(), target.height()), frame);
}
