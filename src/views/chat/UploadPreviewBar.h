#pragma once

// The progress of a running pick above the input bar: a grid of 80-point
// photo and video tiles with their state marks, and one row per file.
// Progress only: no actions.

#include "viewmodels/chat/ChatRoomTypes.h"

#include <QWidget>

class UploadPreviewBar : public QWidget {
    Q_OBJECT
public:
    explicit UploadPreviewBar(QWidget* parent = nullptr);
    void setItems(const QList<PendingMediaItem>& media, const QList<PendingFileItem>& files);
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int columnsFor(int width) const;
    QList<PendingMediaItem> m_media;
    QList<PendingFileItem> m_files;
};
