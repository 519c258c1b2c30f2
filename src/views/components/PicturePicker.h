#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Asks for a picture file and reads it, never more than a limit: the avatar
// of the onboarding and the profile, and a congregation's logo.
namespace PicturePicker {

// Asks for a file; an empty path when none was chosen.
using Chooser = std::function<QString(QWidget* parent)>;

// The most bytes a picked picture may have.
constexpr qint64 maxBytes = 25 * 1024 * 1024;

// The file dialog of the desktop's picture folder, images only.
QString chooseWithDialog(QWidget* parent, const QString& title);

// Reads a chosen file: none when it cannot be opened or is larger than
// `limit`; a device or pipe without a size is read only up to one byte past
// the limit, so that a reader can refuse it.
std::optional<QByteArray> read(const QString& path, qint64 limit = maxBytes);

// What a pick gave: no file chosen, or a file with its bytes (none when it
// could not be read).
struct Picked {
    bool chosen = false;
    std::optional<QByteArray> bytes;
};
// Asks `chooser` (the file dialog titled `title` when empty) and reads the
// chosen file.
Picked choose(QWidget* parent, const QString& title, const Chooser& chooser, qint64 limit = maxBytes);
// The bytes of a chosen and readable file; none otherwise.
std::optional<QByteArray> pick(QWidget* parent, const QString& title, const Chooser& chooser,
                               qint64 limit = maxBytes);

} // namespace PicturePicker
