#pragma once

// Pages of a PDF as pictures. A PDF page has no paper of its own: what is
// not drawn on it is transparent, so every page is rendered onto white. It
// is rendered at the size it is shown (in device pixels), never at the
// page's own size, which for a poster-sized page would take gigabytes.
// Rendering is slow: call it off the main thread.

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

class QPdfDocument;

namespace PdfPageImage {

// No side of a rendered page is longer than this many pixels.
constexpr int maxSide = 4096;

// The pixel size to render a page of `points` shown in `target` pixels:
// fitted into the target (Qt::KeepAspectRatio) or covering it
// (Qt::KeepAspectRatioByExpanding), the page's shape kept, at most `limit`
// on either side and at least 1 x 1. An empty page size gives an empty size.
QSize renderSize(const QSizeF& points, const QSize& target, Qt::AspectRatioMode mode, int limit = maxSide);

// Page `index` of `document` at `size` pixels on white paper; a null
// picture when the page cannot be rendered.
QImage render(QPdfDocument& document, int index, const QSize& size);

// Opens `path` and renders page `index` for `target` pixels (see
// renderSize); a null picture when the file is no readable PDF or has no
// such page.
QImage renderFile(const QString& path, int index, const QSize& target, Qt::AspectRatioMode mode);

// Whether a picture rendered for a box of `target` pixels is sharp there:
// it reaches the box on one side (or the size limit).
bool isSharpFor(const QSize& rendered, const QSize& target);

} // namespace PdfPageImage
