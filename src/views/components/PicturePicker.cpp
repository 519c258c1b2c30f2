/*
 * Gets a path from the caller's function or the desktop dialog and reads that file under a byte
 * limit.
 */
#include "views/components/PicturePicker.h"

#include "platform/os/PictureDecoder.h"
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>

namespace PicturePicker {

QString chooseWithDialog(QWidget* parent, const QString& title)
{
    return QFileDialog::getOpenFileName(parent, title,
                                        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                        PictureDecoder::nameFilter());
}

std::optional<QByteArray> read(const QString& path, qint64 limit)
{
    QFile file(path);
    // The size is checked before opening, so a file of limit + 1 bytes is refused unread, while
    // one of exactly limit bytes passes.
    if (file.size() > limit || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Devices and pipes report no size: the read itself keeps to the limit.
    return file.read(limit + 1);
}

Picked choose(QWidget* parent, const QString& title, const Chooser& chooser, qint64 limit)
{
    const QString path = chooser ? chooser(parent) : chooseWithDialog(parent, title);
    // An empty path leaves chosen false, which tells a cancelled pick from a file that was chosen
    // but could not be read.
    if (path.isEmpty())
        return {};
    return {true, read(path, limit)};
}

std::optional<QByteArray> pick(QWidget* parent, const QString& title, const Chooser& chooser, qint64 limit)
{
    return choose(parent, title, chooser, limit).bytes;
}

} // namespace PicturePicker
