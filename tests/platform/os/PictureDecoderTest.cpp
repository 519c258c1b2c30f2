#include "PictureFixtures.h"

#include "platform/os/PictureDecoder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

using namespace picture_fixtures;

namespace {

// Lowers the decoder's allocation limit for one test, so that small
// fixtures stand for photos of 48 megapixels and more.
struct DecodeLimit {
    explicit DecodeLimit(int megabytes)
        : m_before(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~DecodeLimit() { QImageReader::setAllocationLimit(m_before); }
    int m_before;
};

} // namespace

TEST(PictureDecoderTest, EveryOrientationTooLargeAndUnreadable)
{
    // Each orientation tag: the picture stands as the camera meant it, the
    // tall ones (5-8) taller than wide, whether bounded or not.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QByteArray jpeg = orientedJpeg(orientation);
        const bool upright = orientation >= 5;
        for (int maxSide : {0, 32}) {
            const DecodedPicture picture = PictureDecoder::decodeData(jpeg, maxSide);
            ASSERT_TRUE(picture.ok()) << orientation << " " << picture.error.toStdString();
            const QSize expected = maxSide ? (upright ? QSize(16, 32) : QSize(32, 16))
                                           : (upright ? QSize(32, 64) : QSize(64, 32));
            EXPECT_EQ(picture.image.size(), expected) << "orientation " << orientation << " bound " << maxSide;
            EXPECT_TRUE(looksLike(picture.image, expectedCorners(orientation))) << "orientation " << orientation;
            EXPECT_EQ(picture.sourceSize, QSize(64, 32));
        }
    }

    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Files read from disk take the same path, and show their turned size.
    const QString sideways = write("hochkant.jpg", orientedJpeg(6));
    EXPECT_EQ(PictureDecoder::displaySize(sideways), QSize(32, 64));
    EXPECT_TRUE(looksLike(PictureDecoder::decodeFile(sideways, 0).image, expectedCorners(6)));

    {
        // Past the decoder's limit (1 MB here: 262 144 pixels): a JPEG is
        // decoded smaller, turned all the same; any other format is refused
        // in German, never dropped without a word.
        DecodeLimit limit(1);
        const QSize huge(1200, 600);
        const DecodedPicture photo = PictureDecoder::decodeData(orientedJpeg(8, huge), 0);
        ASSERT_TRUE(photo.ok()) << photo.error.toStdString();
        EXPECT_LE(qint64(photo.image.width()) * photo.image.height(), PictureDecoder::maxPixels());
        EXPECT_GT(photo.image.height(), photo.image.width());
        EXPECT_TRUE(looksLike(photo.image, expectedCorners(8)));

        const QByteArray png = encoded(quarters(huge), "PNG");
        const DecodedPicture refused = PictureDecoder::decodeData(png, 0, "Plakat.png");
        EXPECT_FALSE(refused.ok());
        EXPECT_TRUE(refused.tooLarge);
        EXPECT_EQ(refused.error, "Das Bild „Plakat.png“ ist mit 1.200 × 600 Pixeln zu groß. Bitte wähle ein "
                                 "kleineres Bild oder ein Foto im JPEG-Format.");
        QFile file(write("Plakat.png", png));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(PictureDecoder::headerRefusal(&file, "Plakat.png"), refused.error);
        EXPECT_EQ(file.pos(), 0);
        // Asked for a small picture, a JPEG of any size decodes.
        EXPECT_EQ(PictureDecoder::decodeData(orientedJpeg(1, huge), 300).image.size(), QSize(300, 150));
    }

    // Unreadable: a cut-off JPEG, bytes of no picture format, a missing file.
    const QByteArray whole = orientedJpeg(1);
    for (const QByteArray& bytes : {whole.left(100), QByteArray("kein Bild"), QByteArray()}) {
        const DecodedPicture picture = PictureDecoder::decodeData(bytes, 0, "kaputt.jpg");
        EXPECT_FALSE(picture.ok());
        EXPECT_FALSE(picture.tooLarge);
        EXPECT_EQ(picture.error, "Das Bild „kaputt.jpg“ konnte nicht gelesen werden.");
    }
    EXPECT_EQ(PictureDecoder::decodeFile(dir.filePath("fehlt.png"), 0).error,
              "Das Bild „fehlt.png“ konnte nicht gelesen werden.");
}

TEST(PictureDecoderTest, DialogsOfferWhatTheDecoderReads)
{
    const QStringList patterns = PictureDecoder::filePatterns();
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        EXPECT_TRUE(patterns.contains("*." + QString::fromLatin1(format))) << format.constData();
    EXPECT_EQ(patterns.contains("*.heic"), QImageReader::supportedImageFormats().contains("heic"));
    EXPECT_TRUE(PictureDecoder::nameFilter().startsWith("Bilder (*."));
}
