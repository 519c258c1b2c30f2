#include "platform/os/PictureDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>

#include <algorithm>

namespace PictureDecoder {

namespace {

bool turnsQuarter(QImageIOHandler::Transformations transformation)
{
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// The decode size for a stored size: at most `maxSide` on the longer side.
QSize boundedSize(const QSize& stored, int maxSide)
{
    if (maxSide > 0 && (stored.width() > maxSide || stored.height() > maxSide))
        return stored.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
    return stored;
}

// The JPEG decoder decodes at the stored size divided by 1, 2, 4 or 8 (the
// largest that the asked size allows) and scales the rest line by line; the
// divided picture is what it holds in memory, and what the limit judges.
int jpegDivisor(const QSize& stored, const QSize& target)
{
    const int ratio = std::min(stored.width() / std::max(1, target.width()),
                               stored.height() / std::max(1, target.height()));
    return ratio < 2 ? 1 : ratio < 4 ? 2 : ratio < 8 ? 4 : 8;
}

qint64 pixelsDividedBy(const QSize& stored, int divisor)
{
    return qint64((stored.width() + divisor - 1) / divisor + 1) * ((stored.height() + divisor - 1) / divisor + 1);
}

// `target`, made smaller where the JPEG decoder would otherwise hold more
// than `budget` pixels; an invalid size when even an eighth is too large.
QSize jpegTargetWithin(const QSize& stored, QSize target, qint64 budget)
{
    if (budget <= 0 || pixelsDividedBy(stored, jpegDivisor(stored, target)) <= budget)
        return target;
    for (int divisor : {2, 4, 8}) {
        if (pixelsDividedBy(stored, divisor) > budget)
            continue;
        const QSize divided(std::max(1, stored.width() / divisor), std::max(1, stored.height() / divisor));
        return target.boundedTo(stored.scaled(divided, Qt::KeepAspectRatio));
    }
    return {};
}

QString quoted(const QString& name)
{
    return QStringLiteral("„%1“").arg(name);
}

} // namespace

qint64 maxPixels()
{
    const int megabytes = QImageReader::allocationLimit();
    return megabytes > 0 ? qint64(megabytes) * 1024 * 1024 / 4 : 0;
}

QString unreadableText(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("Das Bild konnte nicht gelesen werden.");
    return QStringLiteral("Das Bild %1 konnte nicht gelesen werden.").arg(quoted(name));
}

QString tooLargeText(const QSize& size, const QString& name)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString pixels = QStringLiteral("%1 × %2").arg(german.toString(size.width()), german.toString(size.height()));
    const QString subject = name.isEmpty() ? QStringLiteral("Das Bild") : QStringLiteral("Das Bild ") + quoted(name);
    return QStringLiteral("%1 ist mit %2 Pixeln zu groß. Bitte wähle ein kleineres Bild oder ein Foto im JPEG-Format.")
        .arg(subject, pixels);
}

DecodedPicture decode(QIODevice* device, int maxSide, const QString& name)
{
    DecodedPicture result;
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        result.error = unreadableText(name);
        return result;
    }
    result.sourceSize = stored;
    // The bound is for the picture as shown; scaling keeps the aspect ratio,
    // so bounding the stored size bounds the turned one alike.
    const qint64 budget = maxPixels();
    QSize target = boundedSize(stored, maxSide);
    // Only the JPEG decoder scales while it decodes; the others decode the
    // whole picture first, which past the limit they refuse.
    if (reader.format() == "jpeg")
        target = jpegTargetWithin(stored, target, budget);
    else if (budget > 0 && qint64(stored.width()) * stored.height() > budget)
        target = QSize();
    if (!target.isValid()) {
        result.error = tooLargeText(turnsQuarter(reader.transformation()) ? stored.transposed() : stored, name);
        result.tooLarge = true;
        return result;
    }
    if (target != stored)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        result.error = unreadableText(name);
        return result;
    }
    // A format that paints without conversion.
    if (image.hasAlphaChannel()) {
        if (image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else if (image.format() != QImage::Format_RGB32) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    result.image = std::move(image);
    return result;
}

std::optional<QString> headerRefusal(QIODevice* device, const QString& name)
{
    const qint64 position = device->pos();
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.canRead() ? reader.size() : QSize();
    std::optional<QString> why;
    const qint64 budget = maxPixels();
    if (!stored.isValid() || stored.isEmpty())
        why = unreadableText(name);
    else if (reader.format() == "jpeg" ? !jpegTargetWithin(stored, stored, budget).isValid()
                                       : budget > 0 && qint64(stored.width()) * stored.height() > budget)
        why = tooLargeText(turnsQuarter(reader.transformation()) ? stored.transposed() : stored, name);
    device->seek(position);
    return why;
}

DecodedPicture decodeData(const QByteArray& bytes, int maxSide, const QString& name)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {QImage(), unreadableText(name), QSize()};
    return decode(&buffer, maxSide, name);
}

DecodedPicture decodeFile(const QString& path, int maxSide)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        return {QImage(), unreadableText(name), QSize()};
    return decode(&file, maxSide, name);
}

QSize displaySize(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid())
        return {};
    return turnsQuarter(reader.transformation()) ? stored.transposed() : stored;
}

QStringList filePatterns()
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format).toLower();
    patterns.removeDuplicates();
    return patterns;
}

QString nameFilter(const QString& label)
{
    return QStringLiteral("%1 (%2)").arg(label, filePatterns().join(QLatin1Char(' ')));
}

} // namespace PictureDecoder
