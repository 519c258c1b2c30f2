#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "viewmodels/feed/FeedMediaCarouselState.h"

#include <QCoroTask>

#include <functional>
#include <optional>

// The strip itself: one page at a time (arrows and the arrow keys turn it),
// the counter "2/5" and the share button over it, the dots under it. Its
// height follows its width by the state's ratio.
class QPainter;

class FeedMediaCarouselView : public QWidget {
    Q_OBJECT
public:
    FeedMediaCarouselView(const QStringList& mediaUrls, FeedMediaCarouselState::TapHandler onMediaTap,
                          FeedMediaCarouselState::ShareHandler onShare, QWidget* parent = nullptr);

    FeedMediaCarouselState& state() { return m_state; }

    // The strip's geometry and painting, shared with painted post cards:
    // the pager at `width`, the whole strip's height (pager and dots), the
    // share button and the arrows over a pager, the overlay and the dots.
    static QRect pagerRect(const FeedMediaCarouselState& state, int width);
    static int height(const FeedMediaCarouselState& state, int width);
    static QRect shareRect(const FeedMediaCarouselState& state, const QRect& pager);
    static QRect arrowRect(const QRect& pager, bool next);
    static void paintOverlay(QPainter& painter, const FeedMediaCarouselState& state, const QRect& pager, qreal dpr);
    static void paintDots(QPainter& painter, const FeedMediaCarouselState& state, const QRect& pager);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {480, heightForWidth(480)}; }
    QSize minimumSizeHint() const override { return {200, heightForWidth(200)}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect pagerRect() const;
    QRect shareRect() const;
    QRect arrowRect(bool next) const;
    void showPage();

    FeedMediaCarouselState m_state;
    QList<QWidget*> m_pages;
    QWidget* m_overlay;
};
