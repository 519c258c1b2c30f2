/*
 * Exercises the two ways ShareSheet writes a file: the static copyInto() from an open device and
 * saveCopy() from the path the sheet was built with. FailingDevice breaks off midway through a
 * copy, while write() and contents() set up and read back real files in a temporary directory. In
 * both tests the bytes on disk afterwards decide the result.
 */
#include "views/feed/ShareSheet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Delivers `good` bytes, then fails like a disk that went away.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 good)
        : m_good(good)
    {
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        if (m_given >= m_good)
            return -1;
        // With m_good = 204800, reads are served until m_given reaches 204800; the next one
        // returns -1, an error and not an end of file.
        const qint64 n = std::min(max, m_good - m_given);
        std::fill(data, data + n, 'x');
        m_given += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_good;
    qint64 m_given = 0;
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(ShareSheetTest, FailedCopyLeavesTheExistingTargetIntact)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("Predigt.mp4");
    write(target, "die Datei des Mitglieds");
    FailingDevice source(200 * 1024); // fails after several chunks
    EXPECT_FALSE(ShareSheet::copyInto(source, target));
    EXPECT_EQ(contents(target), QByteArray("die Datei des Mitglieds"));
    // Hidden files are listed too, so a partial copy left beside the target would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Predigt.mp4"});
}

TEST(ShareSheetTest, SaveCopyReplacesTheTargetAndKeepsTheSourceWhenTheyAreOne)
{
    QTemporaryDir dir;
    const QString cached = dir.filePath("cache.mp4");
    write(cached, "Video");
    ShareSheet sheet({cached, {}, {}});

    const QString target = dir.filePath("Kopie.mp4");
    write(target, "alt");
    EXPECT_TRUE(sheet.saveCopy(target));
    EXPECT_EQ(contents(target), QByteArray("Video"));

    // Source and target are the same path here; truncating the target before reading would empty
    // the video.
    EXPECT_TRUE(sheet.saveCopy(cached));
    EXPECT_EQ(contents(cached), QByteArray("Video"));
}
