#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The heavy parts of painted post cards: photos and logos, the first frames
// of videos and the first pages of PDFs, kept in memory while a card that
// shows them is on screen. Painting reads memory only; the list asks for the
// parts of its rows on screen and releases the rest, so memory follows what
// is visible. Loads go through the feed media cache (disk first, then the
// network); pictures of any size are decoded by a worker, small ones at once.
// A part that arrives emits `arrived(url)` so its row is painted again
// without waiting for a hover or scroll. All calls on the main thread.
class PostCardMedia : public QObject {
    Q_OBJECT
public:
    enum class Kind { Image, VideoFrame, PdfPage };
    // Pictures are kept at most this many pixels on their longer side.
    static constexpr int maxSide = 1400;

    explicit PostCardMedia(QObject* parent = nullptr);
    ~PostCardMedia() override;

    // The part when it is in memory.
    const QImage* find(const QUrl& url) const;
    bool isLoading(const QUrl& url) const { return m_loading.contains(url); }
    bool hasFailed(const QUrl& url) const { return m_failed.contains(url); }
    bool isLoadingAny() const { return !m_loading.isEmpty(); }

    // Starts loading unless the part is known, loading or failed; a small
    // cached picture is in memory when the call returns.
    void request(const QUrl& url, Kind kind);
    // Forgets every part not in `urls`; their running loads are dropped.
    void keepOnly(const QSet<QUrl>& urls);
    int size() const { return int(m_images.size()); }

signals:
    void arrived(const QUrl& url);

private:
    void loadImage(const QUrl& url, quint64 ticket);
    void decodeInBackground(const QUrl& url, const QString& path, quint64 ticket);
    void finish(const QUrl& url, quint64 ticket, const QImage& image);
    void loadVideoFrame(const QUrl& url, quint64 ticket);
    void loadPdfPage(const QUrl& url, quint64 ticket);

    QHash<QUrl, QImage> m_images;
    QHash<QUrl, quint64> m_loading; // url -> ticket of its load
    QSet<QUrl> m_failed;
    QHash<QUrl, std::shared_ptr<std::atomic_bool>> m_decodes; // running decodes, to drop
    quint64 m_nextTicket = 1;
};
