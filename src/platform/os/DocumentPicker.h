#pragma once

#include "platform/storage/UploadLimit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;

// The desktop's document importer: a file dialog for one file of any type,
// and the content type and size text of an imported document.
class DocumentPicker {
public:
    virtual ~DocumentPicker() = default;

    static DocumentPicker& shared();
    static void setShared(std::shared_ptr<DocumentPicker> picker);

    // The chosen file's path; nothing when the dialog was cancelled.
    virtual std::optional<QString> choose(QWidget* parent);
    // Several files of any type at once (the chat's importer); empty when
    // the dialog was cancelled.
    virtual QStringList chooseSeveral(QWidget* parent);

    // The content type of a file name by its extension (lower-cased): the
    // type database's preferred type, and where it knows none, the short
    // table of office types; "application/octet-stream" otherwise.
    static QString mimeTypeForFileName(const QString& fileName);
    // The content type of a file by name and first bytes: the name's type,
    // unless the content is a picture, video or sound of another type (an
    // MPEG transport stream named ".ts" is no translation file); an
    // MP4/QuickTime container is "video/mp4" unless its name types it as
    // picture, video or sound.
    static QString mimeTypeFor(const QString& fileName, const QByteArray& head);
    // A byte count as the file manager writes it, in decimal units:
    // "0 Byte", "512 Byte", "12 KB", "1,2 MB", "3,45 GB".
    static QString byteCountText(qint64 bytes);

    // The most bytes a picked file may have: what the file storage takes in
    // one object, here and on a network host. Larger files are refused
    // before anything is read.
    static constexpr qint64 maxFileBytes = storage::kMaxUploadBytes;
    // "Die Datei „name“ ist zu groß. Erlaubt sind höchstens 100 MiB."
    static QString tooLargeText(const QString& fileName, qint64 limit = maxFileBytes);

    // Why a chosen file cannot be taken, judged by its size alone (nothing
    // is read): larger than `limit`. Nothing when it may be read.
    static std::optional<QString> sizeRefusal(const QString& path, qint64 limit = maxFileBytes);

    // A picked file read whole: its bytes, or the German reason it was not.
    struct ReadResult {
        QString name; // last path component
        std::optional<QByteArray> data;
        QString mimeType; // mimeTypeFor() of the name and content; empty when not read
        QString error;
        bool tooLarge = false;
    };
    // Reads on the calling thread: refused when the file is larger than
    // `limit` (checked before reading, and again while reading, since a pipe
    // reports no size and a file may grow).
    static ReadResult readNow(const QString& path, qint64 limit = maxFileBytes);
    // Reads the files on a worker thread; `completion` runs once on the main
    // thread with the results in the order of `paths`, and not at all once
    // `context` is gone.
    static void read(const QStringList& paths, QObject* context, std::function<void(QList<ReadResult>)> completion,
                     qint64 limit = maxFileBytes);
};
