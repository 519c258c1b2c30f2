#pragma once

#include "models/FeedPost.h"
#include "viewmodels/feed/NotificationPostPreviewState.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QPainter;

namespace docdb {
class Database;
}

// The compact card of one post in the notifications sheet. It has no action
// of its own; the sheet makes it a link.
class NotificationPostPreview : public QWidget {
    Q_OBJECT
public:
    explicit NotificationPostPreview(const FeedPost& post, QWidget* parent = nullptr);
    NotificationPostPreview(const FeedPost& post, docdb::Database* db, QWidget* parent = nullptr);
    NotificationPostPreviewState& state() { return m_state; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {420, heightForWidth(420)}; }

    // The pictures a painted preview shows where it has them; a missing one
    // paints its placeholder.
    struct Pictures {
        QImage logo;
        QImage badge;
        QImage media;
    };
    // The card's rows for a width: header, subject, text, media, media
    // count, attachments, date. Returns the height.
    static int layoutRows(const NotificationPostPreviewState& state, int width, QList<QRect>* rects);
    // Paints the whole card into `rect` (lists paint it without a widget).
    static void paintPreview(QPainter& p, const QRect& rect, const NotificationPostPreviewState& state,
                             const Pictures& pictures, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildImages();

    NotificationPostPreviewState m_state;
    class CachedAsyncImage* m_logo = nullptr;
    class CachedAsyncImage* m_badge = nullptr;
    class CachedAsyncImage* m_media = nullptr;
};
