#pragma once

#include <QDir>
#include <QString>

// Renders every shared component, in the light and the dark appearance, into
// PNG files of `dir`. Returns whether every file was written.
bool renderComponentGallery(const QDir& dir);
