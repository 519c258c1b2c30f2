#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

// The cover of the first moment of a run: the logo springs into place, the
// product name and its subtitle fade in below it, and 0.85 s after it was
// first shown (or once it is released, when held longer) the whole cover
// fades out over 0.25 s and reports `dismissed`.
// Everything is computed from a clock (milliseconds, injectable), so a frame
// depends only on the time since the cover was first shown. Qt's animation
// timer asks for frames at the display's rate while the cover moves and
// stops when it is gone; the logo and the texts are drawn once and then only
// placed, and while the cover hides the window completely nothing under it
// is repainted.
class LaunchSplashView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    static constexpr qint64 dismissDelayMs = 850;
    static constexpr qint64 fadeOutMs = 250;

    // The state of one frame.
    struct Frame {
        qreal logoScale = 0.72;
        qreal logoOpacity = 0;
        qreal nameOpacity = 0;
        qreal nameOffset = 8; // points below the resting place
        qreal coverOpacity = 1;
        bool dismissed = false;
    };
    // The frame `elapsedMs` after the cover was first shown, when its
    // fade-out begins `fadeFromMs` after that.
    static Frame frameAt(qint64 elapsedMs, bool reduceMotion, qint64 fadeFromMs = dismissDelayMs);

    // The app's logo ("LaunchLogo"), square, `size` points wide.
    static QPixmap launchLogo(int size, qreal devicePixelRatio = 1.0);

    // Without a clock, a monotonic one. Without a Reduce Motion choice, the
    // "reduceMotion" setting.
    explicit LaunchSplashView(QWidget* parent = nullptr, Clock clock = {},
                              std::optional<bool> reduceMotion = std::nullopt);

    const Frame& frame() const { return m_frame; }
    // Re-reads the clock and updates the frame (the animation calls it).
    void tick();
    // True from the first showing until the cover is gone.
    bool isAnimating() const;
    // While held (the window has nothing under the cover yet) the cover
    // stays; released, it fades out at its usual moment, or at once when
    // that has passed.
    void hold();
    void release();
    bool isHeld() const { return m_held; }

signals:
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The logo with its glow, and the name with the subtitle, drawn once.
    void prepareArtwork();
    // The part of the cover that changes while it is fully opaque.
    QRect movingRect() const;

    Clock m_clock;
    bool m_reduceMotion;
    std::optional<qint64> m_shownAt;
    bool m_held = false;
    qint64 m_fadeFromMs = dismissDelayMs;
    QPixmap m_logo;
    QPixmap m_texts;
    qreal m_artworkRatio = 0;
    Frame m_frame;
    QVariantAnimation* m_animation;
};
