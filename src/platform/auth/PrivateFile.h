#pragma once

#include <QByteArray>
#include <QString>

namespace auth {

// Files that hold secrets (keys, sessions, codes) are readable by their owner
// only: created with mode 0600, and the mode is restored if it was widened.

// Replaces the file atomically. Returns false when it cannot be written.
bool writePrivateFile(const QString& path, const QByteArray& bytes);
// Appends to the file, creating it when missing.
bool appendPrivateFile(const QString& path, const QByteArray& bytes);
// Creates the folder (and its parents) with mode 0700.
bool makePrivateFolder(const QString& path);

} // namespace auth
