#include "viewmodels/profile/AvatarPipeline.h"

#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(AvatarPipeline, ScalesToTheLongerSide)
{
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
