#include "platform/os/DocumentPicker.h"
#include "platform/os/MediaPicker.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

TEST(DocumentPickerTest, ContentTypeTable)
{
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"Plan.pdf", "application/pdf"},
        {"PLAN.PDF", "application/pdf"},
        {"brief.doc", "application/msword"},
        {"liste.txt", "text/plain"},
        {"foto.JPG", "image/jpeg"},
        {"daten.zzqx", "application/octet-stream"},
        {"ohne_endung", "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentPicker::mimeTypeForFileName(c.name), c.type) << c.name;
}

TEST(DocumentPickerTest, ByteCountText)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 Byte"}, {999, "999 Byte"}, {1000, "1 KB"}, {12'400, "12 KB"}, {1'250'000, "1,3 MB"},
        {3'450'000'000, "3,45 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DocumentPicker::byteCountText(bytes), text) << bytes;
}

TEST(MediaPickerTest, PhotosBecomeJpegWithoutMetadataVideosStay)
{
    QTemporaryDir dir;
    // A JPEG with a text tag, standing for camera and location metadata.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.setText("GPS", "52.5200,13.4050");
    const QString photo = dir.filePath("foto.png");
    QImageWriter writer(photo, "PNG");
    ASSERT_TRUE(writer.write(image));

    const auto loaded = MediaPicker::loadNow(photo);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->isMovie);
    EXPECT_TRUE(loaded->data.startsWith("\xFF\xD8"));
    EXPECT_FALSE(loaded->data.contains("52.5200"));
    QBuffer buffer(const_cast<QByteArray*>(&loaded->data));
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.read().size(), QSize(40, 30));

    // A movie by its content, whatever its name.
    QByteArray mp4;
    mp4.append(QByteArray::fromHex("00000018")).append("ftypisom").append(QByteArray(12, 0));
    const QString movie = dir.filePath("clip.dat");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mp4);
    file.close();
    const auto video = MediaPicker::loadNow(movie);
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isMovie);
    EXPECT_EQ(video->data, mp4);

    // Neither: left out.
    QFile text(dir.filePath("bild.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("kein Bild");
    text.close();
    EXPECT_FALSE(MediaPicker::loadNow(text.fileName()));
    EXPECT_FALSE(MediaPicker::loadNow(dir.filePath("fehlt.png")));
    EXPECT_TRUE(MediaPicker::nameFilter().contains("*.mp4"));
}

TEST(MediaPickerTest, VideosOtherThanMp4AndFilesOverTheLimitAreRefusedBeforeReading)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString webm = write("Taufe.webm", QByteArray::fromHex("1a45dfa39f4286810142f7810142f2810442f381084282847765626d")
                                                 + QByteArray(64, 0));
    const QString mkv = write("Taufe.mkv", QByteArray::fromHex("1a45dfa3a34286810142f7810142f2810442f381084282886d6174726f736b61")
                                               + QByteArray(64, 0));
    const QString mp4 = write("Taufe.mp4", QByteArray::fromHex("00000018") + "ftypisom" + QByteArray(12, 0));

    for (const QString& path : {webm, mkv}) {
        const auto why = MediaPicker::refusal(path);
        ASSERT_TRUE(why) << path.toStdString();
        EXPECT_TRUE(why->contains("wird nicht unterstützt")) << why->toStdString();
        EXPECT_FALSE(MediaPicker::loadNow(path)) << path.toStdString();
    }
    EXPECT_FALSE(MediaPicker::refusal(mp4));

    const auto big = DocumentPicker::readNow(write("Predigt.pdf", QByteArray(2048, 'x')), 1024);
    EXPECT_FALSE(big.data);
    EXPECT_TRUE(big.tooLarge);
    EXPECT_EQ(big.error, DocumentPicker::tooLargeText("Predigt.pdf", 1024));
    const auto small = DocumentPicker::readNow(write("Notiz.txt", "Probe"), 1024);
    EXPECT_EQ(small.data, QByteArray("Probe"));
    EXPECT_TRUE(DocumentPicker::tooLargeText("a.mov").contains("höchstens 256 MB"));
}
