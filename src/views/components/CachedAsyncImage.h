#pragma once

#include "viewmodels/components/RemoteImageSource.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

// A remote picture stretched to the widget: the last known picture of its
// URL at once, from memory or disk, and a fresh download every time it comes
// on screen that replaces the picture when it succeeds. Callers size and clip
// it; the placeholder paints while no picture is known.
class CachedAsyncImage : public QWidget {
    Q_OBJECT
public:
    using Placeholder = std::function<void(QPainter&, const QRect&)>;

    // Without a placeholder the widget is filled with a soft grey.
    explicit CachedAsyncImage(const std::optional<QUrl>& url, Placeholder placeholder = {},
                              QWidget* parent = nullptr);

    // A new address cancels a running download and, when shown, shows the
    // new address's cached picture (or the placeholder) and downloads it.
    void setUrl(const std::optional<QUrl>& url);
    const std::optional<QUrl>& url() const { return m_url; }
    bool hasImage() const { return !m_image.isNull(); }
    const QImage& image() const { return m_image; }
    bool isLoading() const { return !m_request.isNull(); }

    QSize sizeHint() const override { return {64, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void load();
    void cancel();
    void setImage(const QImage& image);

    std::optional<QUrl> m_url;
    Placeholder m_placeholder;
    QImage m_image;
    QPointer<QObject> m_request; // the running download's context
};
