#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <QUrl>

// The share dialog of the media views: save a copy of a file or picture,
// copy the picture, or copy the address. What it gets decides what it
// offers.
class ShareSheet : public QDialog {
    Q_OBJECT
public:
    struct Item {
        QString filePath; // a local file to save a copy of
        QImage image;     // a picture to copy or save
        QUrl url;         // an address to copy
    };

    explicit ShareSheet(Item item, QWidget* parent = nullptr);

    // The actions, also for tests: false when the item has nothing for it.
    bool copyImage();
    bool copyLink();
    bool saveCopy(const QString& targetPath);
    const Item& item() const { return m_item; }

private:
    Item m_item;
};

// Shows `content` in a window-modal sheet of the given size over `parent`;
// the sheet deletes itself when closed and calls `onClose` once.
QDialog* presentSheet(QWidget* parent, QWidget* content, const QString& title, QSize size,
                      std::function<void()> onClose = {});
