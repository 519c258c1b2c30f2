/*
 * Supplies two fixed lists of dialling codes, each built on first use and then shared by reference
 * for the rest of the run.
 */
#include "viewmodels/auth/CountryDialCode.h"

#include <QHash>

size_t qHash(const CountryDialCode& row, size_t seed)
{
    return qHashMulti(seed, row.id, row.name, row.flag, row.code);
}

namespace {

// Each call draws a new random id, so ids differ from one run of the program to the next and
// should not be stored.
CountryDialCode row(const char* name, const char* flag, const char* code)
{
    return CountryDialCode{QUuid::createUuid(), QString::fromUtf8(name), QString::fromUtf8(flag),
                           QString::fromLatin1(code)};
}

} // namespace

const std::vector<CountryDialCode>& topCountries()
{
    // Being static keeps the ids stable between calls; rebuilt rows would no longer match an
    // earlier selection.
    static const std::vector<CountryDialCode> rows = {
        row("Deutschland", "🇩🇪", "+49"),
        row("Österreich", "🇦🇹", "+43"),
        row("Schweiz", "🇨🇭", "+41"),
        row("USA", "🇺🇸", "+1"),
    };
    return rows;
}

const std::vector<CountryDialCode>& allCountries()
{
    static const std::vector<CountryDialCode> rows = {
        row("Belgien", "🇧🇪", "+32"),  row("Frankreich", "🇫🇷", "+33"), row("Italien", "🇮🇹", "+39"),
        row("Niederlande", "🇳🇱", "+31"), row("Polen", "🇵🇱", "+48"),   row("Spanien", "🇪🇸", "+34"),
        row("Türkei", "🇹🇷", "+90"),
    };
    return rows;
}
