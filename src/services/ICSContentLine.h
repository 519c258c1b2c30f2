#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// One unfolded iCalendar content line: name, parameters and value
// ("DTSTART;TZID=\"(UTC+01:00) Amsterdam, Berlin\":20261220T100000").
// Parameter values may be quoted, and quoted ones may hold ":", ";" and ",";
// the value is everything after the first colon outside quotes, as written.
struct ICSContentLine {
    QString name;
    QList<std::pair<QString, QString>> parameters; // values without their quotes
    QString value;

    // The value of the parameter `name` (compared without case), or nothing.
    std::optional<QString> parameter(QStringView name) const;

    // Nothing when the line has no value part, or a quote is not closed.
    static std::optional<ICSContentLine> parse(QStringView line);
};
