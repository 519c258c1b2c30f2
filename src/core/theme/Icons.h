#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The symbols of the screens, by their symbol names ("paperplane.fill",
// "calendar.badge.plus", ...), drawn from the bundled SVG set and tinted.
namespace Icons {

// A sharp icon at every size, tinted with `color`; disabled icons are drawn
// at reduced opacity. An unknown name gives the plain circle.
QIcon icon(const QString& symbolName, const QColor& color);
// One rendered picture of `size` points for a device pixel ratio (kept for
// later calls with the same name, colour, size and ratio; main thread only).
QPixmap pixmap(const QString& symbolName, const QColor& color, int size, qreal devicePixelRatio = 1.0);
// Whether the set holds an icon for the name.
bool contains(const QString& symbolName);

} // namespace Icons
