#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

// The pages of a post's photos and videos: which one is shown, the counter,
// the dots, the share button and the strip's one aspect ratio, the mean of
// the measured ratios of its media clamped to 0.8 ... 1.778 (1.0 until
// measured or when nothing could be measured). Pictures are measured through
// the media cache, videos from the track header of their cached file.
class FeedMediaCarouselState : public QObject {
    Q_OBJECT
public:
    using TapHandler = std::function<void(const QString& entry)>;
    using ShareHandler = std::function<void(const QUrl& url, bool isVideo)>;

    FeedMediaCarouselState(QStringList mediaUrls, TapHandler onMediaTap, ShareHandler onShare,
                           QObject* parent = nullptr);

    const QStringList& mediaUrls() const { return m_mediaUrls; }
    // A new list keeps the shown page when it still exists, else the last.
    void setMediaUrls(const QStringList& urls);
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index);
    double carouselAspectRatio() const { return m_aspect; }

    static bool isVideoUrl(const QString& entry);
    static std::optional<QUrl> parse(const QString& entry);
    // max(0.8, min(1.778, mean)); 1.0 for an empty list.
    static double clampedMean(const QList<double>& ratios);

    bool showsCounter() const { return m_mediaUrls.size() >= 2; }
    QString counterText() const;
    bool showsShareButton() const;
    // 12 from the top with one entry, 48 (under the counter) with more.
    int shareButtonTop() const { return showsCounter() ? 48 : 12; }

    void tap(int index);
    void share();
    // Measures every entry one after another and sets the ratio.
    QCoro::Task<void> calculateAverageAspectRatio();

signals:
    void changed();
    void measured();

private:
    void finishMeasuring(const QList<double>& ratios);
    QStringList m_mediaUrls;
    TapHandler m_onMediaTap;
    ShareHandler m_onShare;
    int m_currentIndex = 0;
    double m_aspect = 1.0;
};
