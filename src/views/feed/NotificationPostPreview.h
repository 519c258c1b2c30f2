#pragma once

#include "models/FeedPost.h"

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

// What the compact post preview of the notifications shows: names and logos
// seeded from the local caches (complete offline), then refreshed from the
// congregation's and the channel's documents; the summary of media and
// attachments.
class NotificationPostPreviewState : public QObject {
    Q_OBJECT
public:
    // Without a database the default one.
    explicit NotificationPostPreviewState(FeedPost post, docdb::Database* db = nullptr, QObject* parent = nullptr);

    const FeedPost& post() const { return m_post; }
    const QString& churchName() const { return m_churchName; }
    const std::optional<QString>& churchLogo() const { return m_churchLogo; }
    const std::optional<QString>& channelLogo() const { return m_channelLogo; }
    const std::optional<QString>& channelName() const { return m_channelName; }

    // The upper-cased first character of the congregation's name.
    QString initial() const;
    // True when the first media entry is a video (by its extension, else by
    // "video" anywhere in the address).
    bool isVideo() const;
    std::optional<QUrl> firstMediaUrl() const;
    // "3 Medien im Beitrag" with two or more entries; empty otherwise.
    QString mediaCountText() const;
    int attachmentCount() const;
    // "1 Anhang", "2 Anhänge"; empty without attachments.
    QString attachmentText() const;
    std::optional<QString> subjectText() const;
    std::optional<QString> contentText() const;
    QString dateText() const;

    // Reads the congregation's and then the channel's document.
    void refresh();

signals:
    void changed();

private:
    void readChannel();

    FeedPost m_post;
    docdb::Database* m_db;
    QString m_churchName;
    std::optional<QString> m_churchLogo;
    std::optional<QString> m_channelLogo;
    std::optional<QString> m_channelName;
};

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
