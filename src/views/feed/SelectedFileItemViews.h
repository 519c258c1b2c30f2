#pragma once

// The composer's attachment section: the strip of picked photos and videos
// (at most five tiles) and the card of the attached document.

#include "viewmodels/feed/SelectedFileItem.h"

#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

// One 100 × 100 tile: the video's frame, else the picture, else grey; a
// play symbol on videos; a remove button at the top right.
class SelectedFileItemTile : public QWidget {
    Q_OBJECT
public:
    // The frame of a video at half a second; a null image when there is
    // none. Without one the tile asks the media framework in the background.
    using VideoFrameSource = std::function<QImage(const QByteArray& videoBytes)>;
    static void setVideoFrameSource(VideoFrameSource source);
    static QImage thumbnail(const SelectedFileItem& item);

    explicit SelectedFileItemTile(const SelectedFileItem& item, QWidget* parent = nullptr);
    QToolButton* removeButton() const { return m_remove; }
    QSize sizeHint() const override { return {100, 100}; }

signals:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_thumbnail;
    bool m_isVideo;
    QToolButton* m_remove;
};

// "Ausgewählte Medien (n/5)" with "Alle entfernen", then the tiles in a
// horizontal scrolling row.
class SelectedMediaStrip : public QWidget {
    Q_OBJECT
public:
    explicit SelectedMediaStrip(QWidget* parent = nullptr);
    void setItems(const QList<SelectedFileItem>& items);
    void setRemovalEnabled(bool enabled);
    int tileCount() const { return int(m_tiles.size()); }

signals:
    void removeRequested(int index);
    void removeAllRequested();

private:
    QLabel* m_header;
    QPushButton* m_removeAll;
    QHBoxLayout* m_row;
    QList<SelectedFileItemTile*> m_tiles;
    QList<SelectedFileItem> m_items;
    bool m_removalEnabled = true;
};

// The attached document: symbol, name and size on a rounded card with a
// remove button at its top right.
class SelectedDocumentCard : public QWidget {
    Q_OBJECT
public:
    explicit SelectedDocumentCard(QWidget* parent = nullptr);
    void setItem(const SelectedFileItem& item);
    QToolButton* removeButton() const { return m_remove; }

signals:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_name;
    QLabel* m_size;
    QToolButton* m_remove;
};

// The small round remove button of tiles and cards: a white cross on a dark
// disc of the given opacity.
QToolButton* makeRemoveBadge(qreal discOpacity, QWidget* parent);
