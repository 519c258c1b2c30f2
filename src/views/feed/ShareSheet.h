#pragma once

#include <QDialog>
#include <QIODevice>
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
    // Writes the copy to a temporary file beside the target and puts it in
    // the target's place only when complete: a failed copy leaves an
    // existing target as it was. The file itself as target is left alone.
    bool saveCopy(const QString& targetPath);
    const Item& item() const { return m_item; }

    // Copies what `source` delivers into `targetPath` in that way.
    static bool copyInto(QIODevice& source, const QString& targetPath);

private:
    Item m_item;
};

// Shows `content` in a window-modal sheet of the given size over the window
// of `parent`, which owns it; the sheet deletes itself when closed and calls
// `onClose` once.
QDialog* presentSheet(QWidget* parent, QWidget* content, const QString& title, QSize size,
                      std::function<void()> onClose = {});
