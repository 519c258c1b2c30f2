/*
 * Checks e-mail addresses, public user names and name lengths on trimmed text; nothing here
 * changes the caller's string.
 */
#include "services/AuthInputValidation.h"

#include "platform/docdb/AccessRuleFields.h"

#include <QRegularExpression>

bool AuthInputValidation::isValidEmail(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QString trimmed = text.trimmed();
    return trimmed.toUtf8().size() < 255 && pattern.match(trimmed).hasMatch();
}

std::optional<QString> AuthInputValidation::publicUsername(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('@')))
        return std::nullopt;
    if (trimmed.startsWith(QLatin1Char('+'))) {
        // Whole code points are tested, so digits outside the basic plane count too. A lone "+" is
        // also refused, as all_of holds for an empty rest.
        const auto rest = trimmed.mid(1).toUcs4();
        if (std::all_of(rest.begin(), rest.end(), [](char32_t c) { return QChar::isNumber(c); }))
            return std::nullopt;
    }
    return trimmed;
}

std::optional<QString> AuthInputValidation::nameTooLong(const QString& name)
{
    const int longest = docdb::rulefields::kMaxMemberNameLength;
    if (name.trimmed().size() <= longest)
        return std::nullopt;
    return QStringLiteral("Der Name darf höchstens %1 Zeichen lang sein.").arg(longest);
}
