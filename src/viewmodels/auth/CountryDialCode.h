#pragma once

#include <QString>
#include <QUuid>

#include <vector>

// One selectable dial code of the phone sign-in. Rows are compared with all
// fields, the row id included.
struct CountryDialCode {
    QUuid id = QUuid::createUuid();
    QString name; // the country's German name
    QString flag; // flag emoji
    QString code; // "+" and the international dialling code; what a choice stores

    bool operator==(const CountryDialCode&) const = default;
};

size_t qHash(const CountryDialCode& row, size_t seed = 0);

// The dial codes offered first, and the rest; built once, so every row keeps
// its id for the whole run.
const std::vector<CountryDialCode>& topCountries();
const std::vector<CountryDialCode>& allCountries();
