#pragma once

// The one size limit of a stored file, the same wherever it is stored: the
// app's pickers refuse a larger file when it is chosen, before anything is
// read; the storage in this process and a network host refuse it as well.

#include <QString>

namespace storage {

inline constexpr qint64 kMaxUploadBytes = 100LL * 1024 * 1024;

// "Die Datei „Predigt.mp4“ ist zu groß. Erlaubt sind höchstens 100 MiB."; without
// a name "Die Datei ist zu groß. …".
inline QString tooLargeText(const QString& fileName = {}, qint64 limit = kMaxUploadBytes)
{
    const QString size = limit >= 1024 * 1024 ? QString::number(limit / (1024 * 1024)) + QStringLiteral(" MiB")
        : limit >= 1024                       ? QString::number(limit / 1024) + QStringLiteral(" KiB")
                                              : QString::number(limit) + QStringLiteral(" Byte");
    if (fileName.isEmpty())
        return QStringLiteral("Die Datei ist zu groß. Erlaubt sind höchstens %1.").arg(size);
    return QStringLiteral("Die Datei „%1“ ist zu groß. Erlaubt sind höchstens %2.").arg(fileName, size);
}

} // namespace storage
