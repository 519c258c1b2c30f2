/*
 * Checks how picked files are classified, refused or loaded, using small files built byte by byte
 * and written to a temporary directory. The helpers nest boxes into MP4 files with chosen track
 * handlers or emit transport stream packets, so content and file name vary independently. The
 * media tests pass a path to MediaPicker: refusal returns an optional reason, empty when the file
 * is accepted, and loadNow returns the item or hands out that same reason. Photos come back as
 * JPEG bytes, movies as a path and a size. The DocumentPicker tests cover content types, size
 * texts and the size limit.
 */
#include "PictureFixtures.h"

#include "platform/os/DocumentPicker.h"
#include "platform/os/MediaPicker.h"
#include "platform/os/Mp4Tracks.h"
#include "platform/os/PictureDecoder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// The big-endian length counts itself and the four-character type, hence the 8: box("mdat", "x")
// is 9 bytes long and says so. A wrong length would make a parser land in the middle of the next
// box.
QByteArray box(const char* type, const QByteArray& body = {})
{
    // Built with an explicit length of 4, because small sizes contain zero bytes that would end a
    // C string early.
    char size[4];
    qToBigEndian<quint32>(quint32(body.size() + 8), size);
    return QByteArray(size, 4) + type + body;
}

QByteArray track(const char* handler)
{
    // The handler sits 8 bytes into the body, after the version, flags and a reserved field; the
    // 13 zeros after it are 12 reserved bytes and an empty name. It tells a video track from a
    // sound track.
    const QByteArray hdlr = box("hdlr", QByteArray(8, 0) + handler + QByteArray(13, 0));
    return box("trak", box("tkhd", QByteArray(84, 0)) + box("mdia", box("mdhd", QByteArray(24, 0)) + hdlr));
}

// A small MP4 as a muxer writes it: a type box with `brand`, the movie box
// with one track per handler ("vide", "soun"), fragments when asked for.
QByteArray mp4(const char* brand, QList<const char*> handlers, bool fragmented = false)
{
    QByteArray movie = box("mvhd", QByteArray(100, 0));
    for (const char* handler : handlers)
        movie += track(handler);
    if (fragmented)
        movie += box("mvex", box("trex", QByteArray(24, 0)));
    // The brand appears twice, as major brand and, after the four-byte minor version, as the first
    // compatible one.
    QByteArray file = box("ftyp", QByteArray(brand) + QByteArray(4, 0) + brand + "mp41") + box("moov", movie);
    if (fragmented)
        file += box("moof", box("mfhd", QByteArray(8, 0)) + box("traf", box("tfhd", QByteArray(8, 0))));
    // The payload is filler that no codec could decode, so these files only exercise code that
    // looks at the box structure.
    return file + box("mdat", QByteArray(64, 'x'));
}

// An MPEG transport stream: packets of 188 bytes, each opened by 0x47.
QByteArray transportStream()
{
    QByteArray bytes;
    // Four header bytes and 184 of filler make 188, so the sync byte recurs at 0, 188, 376 and so
    // on for eight packets.
    for (int i = 0; i < 8; ++i)
        bytes += QByteArray::fromHex("47400010") + QByteArray(184, char(0xFF));
    return bytes;
}

} // namespace

// Only the name is passed here: case makes no difference, and an unknown or missing ending falls
// back to application/octet-stream.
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

// Units step by 1000, not 1024, with a decimal comma. Precision grows with the unit: 12 400 drops
// to "12 KB", 1 250 000 rounds to "1,3 MB", and gigabytes keep two places.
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
    // The PNG writer stores this as text in the file, so the value could travel into the JPEG
    // unless the conversion drops it; the search for "52.5200" below looks for exactly that.
    image.setText("GPS", "52.5200,13.4050");
    const QString photo = dir.filePath("foto.png");
    QImageWriter writer(photo, "PNG");
    ASSERT_TRUE(writer.write(image));

    const auto loaded = MediaPicker::loadNow(photo);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->isMovie);
    // FF D8 is the marker that opens a JPEG stream, which proves that the PNG was re-encoded and
    // not passed through.
    EXPECT_TRUE(loaded->data.startsWith("\xFF\xD8"));
    EXPECT_FALSE(loaded->data.contains("52.5200"));
    // QBuffer wants a non-const pointer, but the reader only reads; the buffer refers to the bytes
    // in loaded and must not outlive it.
    QBuffer buffer(const_cast<QByteArray*>(&loaded->data));
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.read().size(), QSize(40, 30));

    // A movie by its content, whatever its name.
    const QByteArray clip = mp4("isom", {"vide", "soun"});
    const QString movie = dir.filePath("clip.dat");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(clip);
    // Closing flushes the bytes; loadNow opens the file by its path and could otherwise find it
    // short.
    file.close();
    const auto video = MediaPicker::loadNow(movie);
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isMovie);
    // A movie stays in its file until it is sent.
    EXPECT_TRUE(video->data.isEmpty());
    EXPECT_EQ(video->path, QFileInfo(movie).absoluteFilePath());
    EXPECT_EQ(video->size, clip.size());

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
    // The local QFile closes when the lambda returns, so the path handed back names a fully
    // written file. EXPECT is used because ASSERT returns without a value and does not compile in
    // a function that returns one.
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
    const QString movie = write("Taufe.mp4", mp4("isom", {"vide"}));

    for (const QString& path : {webm, mkv}) {
        const auto why = MediaPicker::refusal(path);
        ASSERT_TRUE(why) << path.toStdString();
        EXPECT_TRUE(why->contains("wird nicht unterstützt")) << why->toStdString();
        EXPECT_FALSE(MediaPicker::loadNow(path)) << path.toStdString();
    }
    EXPECT_FALSE(MediaPicker::refusal(movie));

    // The second argument replaces the default limit, so 2048 bytes against 1024 are enough to
    // reach the refusal.
    const auto big = DocumentPicker::readNow(write("Predigt.pdf", QByteArray(2048, 'x')), 1024);
    EXPECT_FALSE(big.data);
    EXPECT_TRUE(big.tooLarge);
    EXPECT_EQ(big.error, DocumentPicker::tooLargeText("Predigt.pdf", 1024));
    const auto small = DocumentPicker::readNow(write("Notiz.txt", "Probe"), 1024);
    EXPECT_EQ(small.data, QByteArray("Probe"));
    EXPECT_EQ(DocumentPicker::tooLargeText("a.mov"), "Die Datei „a.mov“ ist zu groß. Erlaubt sind höchstens 100 MiB.");
}

// The pickers take what the file storage takes, here and on a network host:
// a file one byte past it is refused when it is picked, by its size alone and
// with the limit named, whatever picker chose it; a file of exactly the
// limit passes the size check.
TEST(MediaPickerTest, FilesPastTheUploadLimitAreRefusedWhenPicked)
{
    // Stops the build if the two constants drift apart, since a larger picker limit would accept
    // files that the storage then rejects.
    static_assert(DocumentPicker::maxFileBytes == storage::kMaxUploadBytes);
    QTemporaryDir dir;
    // Sparse: the files take no space on disk and are never read whole.
    const auto sparse = [&](const QString& name, const QByteArray& head, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head);
        // Extends the file from the end of the head to the wanted size; the head stays in front,
        // where the type is recognised.
        EXPECT_TRUE(file.resize(size));
        return file.fileName();
    };
    struct Case {
        const char* name;
        QByteArray head;
    };
    const Case cases[] = {
        {"Gottesdienst.mp4", mp4("isom", {"vide"})},
        {"Gemeindebrief.pdf", "%PDF-1.4\n"},
        {"Chorprobe.bin", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Spelled out rather than built with tooLargeText, which pins both the wording and the
        // limit it names.
        const QString expected = QStringLiteral("Die Datei „%1“ ist zu groß. Erlaubt sind höchstens 100 MiB.")
                                     .arg(QString::fromUtf8(c.name));
        const QString over = sparse(QString::fromUtf8(c.name), c.head, storage::kMaxUploadBytes + 1);
        EXPECT_EQ(DocumentPicker::sizeRefusal(over), expected);
        // The PDF and the .bin are neither photo nor movie, yet the size is the expected reason,
        // so the size check has to come before the look at the content.
        EXPECT_EQ(MediaPicker::refusal(over), expected);
        EXPECT_EQ(MediaPicker::failureText(over), expected);
        const auto read = DocumentPicker::readNow(over);
        EXPECT_TRUE(read.tooLarge);
        EXPECT_FALSE(read.data);
        EXPECT_EQ(read.error, expected);
        QString why;
        EXPECT_FALSE(MediaPicker::loadNow(over, &why));
        EXPECT_EQ(why, expected);

        const QString exact = sparse(QStringLiteral("genau-") + QString::fromUtf8(c.name), c.head,
                                     storage::kMaxUploadBytes);
        EXPECT_FALSE(DocumentPicker::sizeRefusal(exact));
        // The PDF and the .bin may still be refused for what they are, so only a reason that
        // blames the size counts as a failure.
        const auto refusal = MediaPicker::refusal(exact);
        if (refusal) {
            EXPECT_FALSE(refusal->contains(QStringLiteral("zu groß"))) << refusal->toStdString();
        }
    }
}

TEST(MediaPickerTest, ContentDecidesWhatAPickIsAndEveryRefusalSaysWhy)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Name and content disagree on purpose in several rows. "leer.mp4" has no movie box and thus
    // no tracks to judge, which gives a read error rather than "enthält nur Ton".
    const struct {
        const char* name;
        QByteArray bytes;
        bool movie;          // taken as a movie
        const char* refused; // else refused with this text in its reason
        const char* fileType; // the content type as a file
    } cases[] = {
        // Fragmented, as streaming muxers write it: no brand the type
        // database lists, still a video the players read.
        {"Predigt.bin", mp4("iso5", {"vide", "soun"}, true), true, nullptr, "video/mp4"},
        {"Predigt.mp4", mp4("iso5", {"vide"}, true), true, nullptr, "video/mp4"},
        {"Chor.mp4", mp4("M4A ", {"soun"}), false, "enthält nur Ton", "video/mp4"},
        {"Chor.m4a", mp4("isom", {"soun"}), false, "enthält nur Ton", "audio/mp4"},
        // A transport stream named like a translation file.
        {"Gottesdienst.ts", transportStream(), false, "Videoformat von „Gottesdienst.ts“ wird nicht unterstützt",
         "video/mp2t"},
        {"leer.mp4", box("ftyp", "isom") + box("mdat", "x"), false, "konnte nicht gelesen werden", "video/mp4"},
        {"Notiz.jpg", "kein Bild", false, "weder ein Foto noch ein Video", "image/jpeg"},
    };
    for (const auto& c : cases) {
        const QString path = write(c.name, c.bytes);
        const auto why = MediaPicker::refusal(path);
        QString error;
        const auto loaded = MediaPicker::loadNow(path, &error);
        // The file type is a separate question from the media verdict: sound alone in "Chor.mp4"
        // is still video/mp4, and the text in "Notiz.jpg" is still image/jpeg.
        EXPECT_EQ(DocumentPicker::mimeTypeFor(c.name, c.bytes), c.fileType) << c.name;
        if (c.movie) {
            // The message is evaluated only when the expectation fails, and then why holds a value
            // to dereference.
            EXPECT_FALSE(why) << c.name << ": " << why->toStdString();
            ASSERT_TRUE(loaded) << c.name;
            EXPECT_TRUE(loaded->isMovie);
            // Movie rows have a null refused text, so they must leave the loop before it is
            // converted below.
            continue;
        }
        ASSERT_TRUE(why) << c.name;
        EXPECT_TRUE(why->contains(QString::fromUtf8(c.refused))) << why->toStdString();
        EXPECT_FALSE(loaded) << c.name;
        EXPECT_EQ(error, *why);
        EXPECT_EQ(MediaPicker::failureText(path), *why);
    }

    QFile fragmented(write("Stream.mp4", mp4("dash", {"vide"}, true)));
    ASSERT_TRUE(fragmented.open(QIODevice::ReadOnly));
    const auto tracks = Mp4Tracks::read(fragmented);
    ASSERT_TRUE(tracks);
    EXPECT_TRUE(tracks->fragmented);
    EXPECT_EQ(tracks->handlers, QList<QByteArray>{"vide"});
}

TEST(MediaPickerTest, PhotosAreSentTurnedAndLargeOnesScaled)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    using namespace picture_fixtures;
    // A phone photo taken upright: sent standing, without its tag.
    const auto upright = MediaPicker::loadNow(write("IMG_0001.jpg", orientedJpeg(6)));
    ASSERT_TRUE(upright);
    // QImage::fromData ignores orientation tags, so the size and corners match only if the pixels
    // themselves were turned. The corners matter as well, because tags 5 to 8 all give 32 × 64.
    const QImage sent = QImage::fromData(upright->data);
    EXPECT_EQ(sent.size(), QSize(32, 64));
    EXPECT_TRUE(looksLike(sent, expectedCorners(6)));

    // Larger than a photo is sent: scaled to its bound, the tag applied.
    const int side = MediaPicker::maxPhotoSide + 96;
    const auto large = MediaPicker::loadNow(write("Panorama.jpg", orientedJpeg(8, {side, 64})));
    ASSERT_TRUE(large);
    EXPECT_EQ(QImage::fromData(large->data).size(), QSize(64 * MediaPicker::maxPhotoSide / side, MediaPicker::maxPhotoSide));

    // Past the decoder's limit: a JPEG is still taken (smaller), a PNG is
    // refused with a German reason before anything is read.
    const int before = QImageReader::allocationLimit();
    // The limit is in megabytes and applies to the whole process. At four bytes a pixel, 1200 ×
    // 600 needs 2 880 000 bytes, well past 1 048 576.
    QImageReader::setAllocationLimit(1);
    const QString bigJpeg = write("48MP.jpg", orientedJpeg(1, {1200, 600}));
    const QString bigPng = write("48MP.png", encoded(quarters({1200, 600}), "PNG"));
    EXPECT_FALSE(MediaPicker::refusal(bigJpeg));
    const auto scaled = MediaPicker::loadNow(bigJpeg);
    const auto why = MediaPicker::refusal(bigPng);
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the low limit for later tests.
    QImageReader::setAllocationLimit(before);
    ASSERT_TRUE(scaled);
    EXPECT_LT(QImage::fromData(scaled->data).width(), 1200);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->contains("zu groß")) << why->toStdString();
}
