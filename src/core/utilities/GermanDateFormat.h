#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A date and/or time in German, in the local time zone, by an ICU skeleton
// ("dMMMyHm", "jmm", …): ICU picks the order, separators and words a German
// reader expects. Empty when ICU cannot build the pattern; callers choose
// their own fallback.
std::optional<QString> germanDateBySkeleton(const QDateTime& dateTime, const char16_t* skeleton);
