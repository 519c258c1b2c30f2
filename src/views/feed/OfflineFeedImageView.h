#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>

// A remote picture read through the feed media cache, so a picture seen
// once shows again offline. It fills whatever frame it gets (cropped to fill
// by default, or fitted) with rounded corners or as a circle; a spinner
// while loading, a grey field with a warning sign after a failure. It loads
// once, when first shown; a failure stays until the view is made anew.
class OfflineFeedImageView : public QWidget {
    Q_OBJECT
public:
    explicit OfflineFeedImageView(const QUrl& remoteURL, QWidget* parent = nullptr);

    // Corner radius in points; a negative radius clips to a circle.
    void setCornerRadius(qreal radius);
    void setFit(bool fit);

    const QUrl& remoteURL() const { return m_remoteURL; }
    const QImage& image() const { return m_image; }
    bool isLoading() const { return m_loading; }
    bool hadError() const { return m_hadError; }
    // Starts the load unless one runs or the picture is known.
    void load();

    QSize sizeHint() const override { return {120, 120}; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QUrl m_remoteURL;
    QImage m_image;
    bool m_loading = false;
    bool m_hadError = false;
    bool m_fit = false;
    qreal m_radius = 0;
};

// Paints a picture into `rect` cropped to fill (or fitted), clipped to a
// rounded rectangle (radius < 0: a circle).
void paintImageFilled(QPainter& painter, const QImage& image, const QRectF& rect, qreal radius, bool fit = false);
// The spinner of the media views: an open arc turned by the clock.
void paintSpinner(QPainter& painter, const QPointF& center, qreal radius, const QColor& color);
