/*
 * Doubles every "&" once; a second pass would turn "&&" into "&&&&".
 */
#include "core/theme/ActionText.h"

namespace ActionText {

QString escaped(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return result;
}

} // namespace ActionText
