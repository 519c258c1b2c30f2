#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

// A PDF attachment as a card: a 160 high preview of the first page (a drawn
// placeholder with a "PDF" badge until there is one) and a row with the
// file name and "3 Seiten • 1,2 MB • PDF". The first page is rendered once
// per PDF, off the main thread, on white, at the size the preview shows it
// (not the page's own size), and kept as a PNG in the feed media cache
// under the PDF's address with "thumbnail.png" appended to its path. The
// card has no tap of its own; it emits clicked() for its owner.
class PdfPreviewCard : public QWidget {
    Q_OBJECT
public:
    PdfPreviewCard(const QString& urlString, const QString& fileName, const std::optional<QString>& pages = {},
                   const std::optional<QString>& size = {}, QWidget* parent = nullptr);

    static QString detailLine(const std::optional<QString>& pages, const std::optional<QString>& size);
    // The thumbnail's cache key; nothing when the address does not parse.
    static std::optional<QUrl> thumbnailKey(const QString& urlString);

    const QImage& thumbnail() const { return m_thumbnail; }
    bool isLoadingThumb() const { return m_loading; }
    void loadThumbnailIfNeeded();
    // The first page's picture: from the cache, else the PDF is fetched and
    // rendered off the main thread and the picture kept; a null picture when
    // it cannot be had. `done` runs once unless `context` goes first.
    static void loadThumbnail(const QString& urlString, QObject* context, std::function<void(const QImage&)> done);
    // A first page loaded lately (kept in memory for painted lists), and
    // whether one is being loaded.
    static std::optional<QImage> memoryThumbnail(const QString& urlString);
    static bool isLoadingThumbnail(const QString& urlString);
    // The card as painted into `rect` (160 high preview, then the name row).
    static void paintCard(QPainter& painter, const QRect& rect, const QImage& thumbnail, bool loading,
                          const QString& fileName, const std::optional<QString>& pages,
                          const std::optional<QString>& size);
    static constexpr int cardHeight = 160 + 8 + 4 + 40;
    // The first page is rendered to cover this many points (the widest
    // preview a card shows), times the screen's pixel ratio.
    static constexpr int thumbnailWidth = 640;
    static QSize thumbnailPixelSize();

    QSize sizeHint() const override { return {360, 160 + 8 + 4 + 40}; }
    QSize minimumSizeHint() const override { return {200, 160 + 8 + 4 + 40}; }

signals:
    void clicked();
    void thumbnailChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_urlString;
    QString m_fileName;
    std::optional<QString> m_pages;
    std::optional<QString> m_size;
    QImage m_thumbnail;
    bool m_loading = false;
};
