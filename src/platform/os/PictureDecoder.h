#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QIODevice;

// A picture decoded from outside bytes, or why not.
struct DecodedPicture {
    QImage image;     // null when nothing could be decoded
    QString error;    // in German, for the member; empty when `image` is set
    QSize sourceSize; // as the file stores it, before turning and scaling; invalid when unreadable
    bool tooLarge = false; // refused for its size, not for its content

    bool ok() const { return !image.isNull(); }
};

// The one way pictures from outside are decoded: picked files, downloads and
// cached copies alike. The picture is turned as its orientation tag says
// (phone photos are stored sideways with a tag), scaled down while decoding
// to the size it is used at, and never past the decoder's allocation limit:
// a larger JPEG is decoded smaller (the decoder scales it line by line), any
// other format that large is refused with a German text. Reentrant: workers
// call it.
namespace PictureDecoder {

// `maxSide` bounds the longer side of the result; 0 or less: no bound but the
// decoder's limit. `name` (a file name) goes into the error texts.
DecodedPicture decode(QIODevice* device, int maxSide, const QString& name = {});
DecodedPicture decodeData(const QByteArray& bytes, int maxSide, const QString& name = {});
DecodedPicture decodeFile(const QString& path, int maxSide);

// Why the picture behind `device` cannot be decoded, judged by its header
// alone: no picture format this system reads, or too large for the decoder.
// Nothing when a decode may go ahead. Leaves the device where it was.
std::optional<QString> headerRefusal(QIODevice* device, const QString& name = {});

// The size the picture is shown at (its orientation applied, unscaled); an
// invalid size when the header cannot be read.
QSize displaySize(const QString& path);

// The most pixels one decode may hold in memory (the decoder's allocation
// limit at four bytes a pixel); 0 when it sets none.
qint64 maxPixels();

// "Das Bild konnte nicht gelesen werden." (with the file's name when given).
QString unreadableText(const QString& name = {});
// "Das Bild … ist mit 8000 × 12000 Pixeln zu groß …".
QString tooLargeText(const QSize& size, const QString& name = {});

// The file name patterns of the formats this system can decode
// ("*.jpg", "*.png", …), for file dialogs.
QStringList filePatterns();
// A file dialog filter of those patterns: "<label> (*.bmp *.gif …)".
QString nameFilter(const QString& label = QStringLiteral("Bilder"));

} // namespace PictureDecoder
