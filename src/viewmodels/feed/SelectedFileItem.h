#pragma once

#include <QByteArray>
#include <QString>

// A photo, video or document picked in the post composer until it is
// uploaded: photos in memory (re-encoded, small), videos and documents in
// their files, read only as they are sent.
struct SelectedFileItem {
    QByteArray data;    // the bytes when held in memory; empty when `localPath` names the file
    QString name;
    QString mimeType;   // e.g. "image/jpeg", "video/mp4", "application/pdf"; may be empty
    QString sizeString; // human-readable size; empty for photos
    QString localPath = {}; // the picked file the bytes are read from at upload

    bool isVideo() const { return mimeType.contains(QLatin1String("video")); }
    // By type or by name: the type names "pdf", or the name ends in ".pdf".
    bool isPdf() const
    {
        return mimeType.contains(QLatin1String("pdf")) || name.toLower().endsWith(QLatin1String(".pdf"));
    }

    bool operator==(const SelectedFileItem&) const = default;
};
