/*
 * Turns an ICU skeleton into a German pattern and formats a point in time with it, giving up with
 * an empty result as soon as ICU reports an error.
 */
#include "core/utilities/GermanDateFormat.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <memory>

std::optional<QString> germanDateBySkeleton(const QDateTime& dateTime, const char16_t* skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale("de", "DE");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU calls do nothing once status holds a failure, so one check afterwards covers both the
    // pattern and the formatter.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString text;
    format.format(static_cast<UDate>(dateTime.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
