#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// One picked photo or video, loaded: a movie stays in its file (`path`,
// `size` bytes when it was judged), read only as it is uploaded, since
// videos may be hundreds of megabytes; a photo is decoded (turned as its
// orientation tag says, at most MediaPicker::maxPhotoSide pixels on its
// longer side) and written again as JPEG into `data`, which leaves every
// piece of metadata (location, camera, orientation tag) behind.
struct PickedMediaData {
    bool isMovie = false;
    QByteArray data; // the photo's JPEG; empty for a movie given by `path`
    QString path = {};
    qint64 size = 0;
};

// The desktop's photo and video picker: a file dialog that offers images and
// videos only, at most `limit` files, and a loader that tells the two apart by
// their content, never by their name. Screens use shared(); tests put in
// their own.
class MediaPicker {
public:
    static constexpr int maxItems = 5;
    // The longer side of a photo as it is sent: larger photos are scaled
    // down (a 48-megapixel photo would be larger than other members' readers
    // take, and decodes only scaled).
    static constexpr int maxPhotoSide = 4096;
    using LoadCompletion = std::function<void(std::optional<PickedMediaData>)>;

    virtual ~MediaPicker() = default;

    static MediaPicker& shared();
    static void setShared(std::shared_ptr<MediaPicker> picker);

    // Shows the dialog; the chosen files in the dialog's order, cut to
    // `limit`. Empty when the dialog was cancelled. Files it refuses
    // (refusal()) are left out and named in a message.
    virtual QStringList choose(QWidget* parent, int limit);
    // Loads the file off the main thread. `completion` runs on the main
    // thread, and not at all once `context` is gone. When it receives
    // nothing, failureText() says why.
    virtual void load(const QString& path, QObject* context, LoadCompletion completion);

    // What load() delivers, on the calling thread: an MP4/QuickTime file
    // with a video track (by content) as a movie, by its path; an image (by content) that
    // decodes, as JPEG; nothing for anything else, a refused or an
    // unreadable file (`error`, when given, then receives the German reason).
    static std::optional<PickedMediaData> loadNow(const QString& path, QString* error = nullptr);
    // Why a chosen file cannot be taken, in German, judged by its size, its
    // first bytes and (for MP4/QuickTime) its track list only: larger than
    // the storage takes; an MP4 without a video track (sound only); a video
    // or sound file in another container than MP4/QuickTime (MPEG-TS, WebM,
    // Matroska, AVI ...), which the players of other members could not show;
    // a picture too large to decode; neither picture nor video. Nothing
    // when it can be taken.
    static std::optional<QString> refusal(const QString& path);
    // Why a file that load() delivered nothing for was not taken: its
    // refusal(), else that it could not be read.
    static QString failureText(const QString& path);
    // Whether the first bytes of a file open an MP4/QuickTime container: a
    // first box of a type such files begin with.
    static bool isMp4Container(const QByteArray& head);
    // An image's bytes written again as JPEG (turned, at most maxPhotoSide
    // pixels on the longer side); empty when they decode as no image.
    static QByteArray reencodeAsJpeg(const QByteArray& bytes);
    // The dialog's filter ("Fotos und Videos (*.jpg *.png ... *.mp4 ...)").
    static QString nameFilter();
};
