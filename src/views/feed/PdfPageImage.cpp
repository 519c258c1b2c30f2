/*
 * Turns one PDF page into an opaque picture sized for the box that will show it. renderFile opens
 * the file, gets the pixel size from renderSize and hands both to render; isSharpFor later tells
 * whether a finished picture still suffices for another box.
 */
#include "views/feed/PdfPageImage.h"

#include <QPainter>
#include <QPdfDocument>

#include <algorithm>
#include <cmath>

namespace PdfPageImage {

QSize renderSize(const QSizeF& points, const QSize& target, Qt::AspectRatioMode mode, int limit)
{
    if (points.isEmpty() || !std::isfinite(points.width()) || !std::isfinite(points.height()))
        return {};
    const QSizeF box(std::max(1, target.width()), std::max(1, target.height()));
    QSizeF size = points.scaled(box, mode == Qt::IgnoreAspectRatio ? Qt::KeepAspectRatio : mode);
    if (size.width() > limit || size.height() > limit)
        size = size.scaled(QSizeF(limit, limit), Qt::KeepAspectRatio);
    // Rounding can reach 0 on a very thin page, hence the lower bound: 10000 x 1 points fitted
    // into 100 x 100 give 100 x 0.01, which becomes 100 x 1.
    return QSize(std::clamp(int(std::lround(size.width())), 1, limit),
                 std::clamp(int(std::lround(size.height())), 1, limit));
}

QImage render(QPdfDocument& document, int index, const QSize& size)
{
    if (index < 0 || index >= document.pageCount() || size.isEmpty())
        return {};
    const QImage page = document.render(index, size);
    if (page.isNull())
        return {};
    QImage paper(page.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, page);
    painter.end();
    return paper;
}

QImage renderFile(const QString& path, int index, const QSize& target, Qt::AspectRatioMode mode)
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || index < 0 || index >= document.pageCount())
        return {};
    return render(document, index, renderSize(document.pagePointSize(index), target, mode));
}

bool isSharpFor(const QSize& rendered, const QSize& target)
{
    if (rendered.isEmpty())
        return false;
    // One side within ten percent is enough: 900 pixels pass for a target of 1000.
    return rendered.width() >= target.width() * 0.9 || rendered.height() >= target.height() * 0.9
        || std::max(rendered.width(), rendered.height()) >= maxSide;
}

} // namespace PdfPageImage
