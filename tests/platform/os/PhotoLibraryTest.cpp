/*
 * Adds photos and videos to the photo library and checks the files that end up in its album
 * directory. A helper turns the callback of addAsset into a plain return value, and the test
 * points the shared library at a temporary directory before adding anything.
 */
#include "platform/os/PhotoLibrary.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using testing_support::TempDir;
using testing_support::waitUntil;

namespace {

// The outer optional stays empty until the callback runs; the inner one is empty on success and
// otherwise holds the error. A timeout returns a text, so it can't pass for success.
std::optional<QString> add(const QString& file, PhotoLibrary::ResourceType type)
{
    std::optional<std::optional<QString>> result;
    PhotoLibrary::shared().addAsset(file, type, [&](const std::optional<QString>& error) { result = error; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    return result.value_or(QStringLiteral("keine Antwort"));
}

} // namespace

TEST(PhotoLibrary, AddsCopiesUnderNewNamesAndNeverReplaces)
{
    TempDir pictures;
    TempDir source;
    PhotoLibrary::shared().setPicturesDirectory(pictures.path());
    EXPECT_TRUE(PhotoLibrary::isGranted(PhotoLibrary::shared().addOnlyAuthorizationStatus()));

    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString photo = source.filePath("abc.jpg");
    ASSERT_TRUE(image.save(photo));
    QFile video(source.filePath("clip.mp4"));
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.write("not checked");
    video.close();
    QFile text(source.filePath("note.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("kein Bild");
    text.close();

    EXPECT_EQ(add(photo, PhotoLibrary::ResourceType::Photo), std::nullopt);
    EXPECT_EQ(add(photo, PhotoLibrary::ResourceType::Photo), std::nullopt);
    EXPECT_EQ(add(video.fileName(), PhotoLibrary::ResourceType::Video), std::nullopt);
    EXPECT_TRUE(add(text.fileName(), PhotoLibrary::ResourceType::Photo).has_value());
    // Video content is not checked, as the clip above shows, but a missing source must still
    // report an error.
    EXPECT_TRUE(add(source.filePath("missing.jpg"), PhotoLibrary::ResourceType::Video).has_value());

    const QDir album(PhotoLibrary::shared().albumDirectory());
    EXPECT_EQ(album.dirName(), "Brisvaner");
    // Hidden files are listed too, so a leftover from a failed add would raise the count above two
    // photos and one video.
    const QStringList files = album.entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), 3) << files.join(", ").toStdString();
    EXPECT_EQ(files.filter(".jpg").size(), 2);
    EXPECT_EQ(files.filter(".mp4").size(), 1);
    // The source must survive, since assets are copied and not moved.
    EXPECT_TRUE(QFile::exists(photo));
}
