/*
 * Follows a picked picture through `AvatarPipeline`: `pictureFrom` decodes the bytes into an
 * upright, scaled picture, `scaled` limits the longer side to 1024 pixels and lays transparent
 * parts on white, and `jpeg` encodes the result. Bytes that cannot be used give no picture and an
 * error text.
 */
#include "viewmodels/profile/AvatarPipeline.h"

#include "PictureFixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(AvatarPipeline, ScalesToTheLongerSide)
{
    // Input size, then expected size. 4000 × 3000 shrinks by 1024 / 4000 to 1024 × 768, 500 × 800
    // is not enlarged, and the width of 1 × 5000 stays 1 instead of rounding to 0.
    const std::vector<std::pair<QSize, QSize>> rows = {
        {{4000, 3000}, {1024, 768}},
        {{500, 800}, {500, 800}},
        {{1, 5000}, {1, 1024}},
        {{2048, 2048}, {1024, 1024}},
    };
    for (const auto& [in, out] : rows) {
        QImage source(in, QImage::Format_RGB32);
        source.fill(Qt::red);
        EXPECT_EQ(AvatarPipeline::scaled(source).size(), out);
    }
}

TEST(AvatarPipeline, TransparentPicturesGetAWhiteBackgroundAndBecomeJpeg)
{
    QImage png(40, 20, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    // The unnamed painter ends with this statement, so the picture is finished before it is saved.
    QPainter(&png).fillRect(0, 0, 10, 20, Qt::blue);
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");

    const QImage stored = AvatarPipeline::scaled(QImage::fromData(pngBytes));
    EXPECT_FALSE(stored.hasAlphaChannel());
    EXPECT_EQ(QColor(stored.pixel(30, 10)), QColor(Qt::white));
    EXPECT_EQ(QColor(stored.pixel(5, 10)), QColor(Qt::blue));

    const std::optional<QByteArray> jpeg = AvatarPipeline::jpeg(stored);
    ASSERT_TRUE(jpeg);
    EXPECT_TRUE(jpeg->startsWith("\xFF\xD8\xFF")); // a JPEG, not the picked PNG
    EXPECT_EQ(QImage::fromData(*jpeg).size(), QSize(40, 20));
}

} // namespace

TEST(AvatarPipeline, PickedPhotosStandAsTakenAndHugeOnesAreDecodedSmallOrRefused)
{
    using namespace picture_fixtures;
    // A portrait phone photo, stored sideways with its tag: stored upright.
    const std::optional<QImage> portrait = AvatarPipeline::pictureFrom(orientedJpeg(6, {2400, 1200}));
    ASSERT_TRUE(portrait);
    // Tag 6 swaps the sides to 1200 × 2400, which then shrinks to 512 × 1024.
    EXPECT_EQ(portrait->size(), QSize(512, 1024));
    EXPECT_TRUE(looksLike(*portrait, expectedCorners(6)));

    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // 1200 × 600 now stands for 48 megapixels
    AppError error;
    const std::optional<QImage> photo = AvatarPipeline::pictureFrom(orientedJpeg(1, {1200, 600}), &error);
    const std::optional<QImage> poster = AvatarPipeline::pictureFrom(encoded(quarters({1200, 600}), "PNG"), &error);
    // The limit holds for the whole process, so it goes back before an ASSERT can leave the test.
    QImageReader::setAllocationLimit(before);
    ASSERT_TRUE(photo);
    EXPECT_LT(photo->width(), 1024); // decoded smaller than its limit allows
    EXPECT_NEAR(double(photo->width()) / photo->height(), 2.0, 0.02);
    EXPECT_FALSE(poster);
    EXPECT_TRUE(error.localizedDescription().contains("zu groß")) << error.localizedDescription().toStdString();

    EXPECT_FALSE(AvatarPipeline::pictureFrom("kein Bild", &error));
    EXPECT_EQ(error.localizedDescription(), "Ausgewähltes Bild konnte nicht gelesen werden.");
}
