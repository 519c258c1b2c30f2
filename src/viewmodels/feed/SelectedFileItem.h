#pragma once

#include <QByteArray>
#include <QString>

// A photo, video or document picked in the post composer, held in memory
// until it is uploaded.
struct SelectedFileItem {
    QByteArray data;
    QString name;
    QString mimeType;   // e.g. "image/jpeg", "video/mp4", "application/pdf"; may be empty
    QString sizeString; // human-readable size; empty for photos

    bool isVideo() const { return mimeType.contains(QLatin1String("video")); }
    // By type or by name: the type names "pdf", or the name ends in ".pdf".
    bool isPdf() const
    {
        return mimeType.contains(QLatin1String("pdf")) || name.toLower().endsWith(QLatin1String(".pdf"));
    }

    bool operator==(const SelectedFileItem&) const = default;
};
