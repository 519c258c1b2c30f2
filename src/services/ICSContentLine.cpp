/*
 * Splits one unfolded calendar line into name, parameters and value in a single pass from left to
 * right, and looks up parameters without regard to case. A line that cannot be split completely
 * gives nothing, so callers never see half of one.
 */
#include "services/ICSContentLine.h"

std::optional<QString> ICSContentLine::parameter(QStringView wanted) const
{
    for (const auto& [key, value] : parameters) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// DTSTART;TZID="A:B":20261220 gives the name DTSTART, the parameter TZID with A:B and the value
// 20261220; the quoted colon does not end the parameters.
std::optional<ICSContentLine> ICSContentLine::parse(QStringView line)
{
    const qsizetype n = line.size();
    // Also true at the end of the line, which keeps the loops in range. After each loop i may
    // equal n and must be tested before line.at(i).
    const auto stopsAt = [&](qsizetype i, QStringView stops) { return i >= n || stops.contains(line.at(i)); };
    qsizetype i = 0;
    while (!stopsAt(i, u";:"))
        ++i;
    if (i >= n)
        return std::nullopt;
    ICSContentLine out;
    out.name = line.left(i).toString();
    // i is in range here: the check at the end of each round lets only ";" or ":" through.
    while (line.at(i) == u';') {
        const qsizetype nameStart = ++i;
        while (!stopsAt(i, u"=;:"))
            ++i;
        const QString key = line.mid(nameStart, i - nameStart).toString();
        QString value;
        // A parameter without "=" is kept with an empty value.
        if (i < n && line.at(i) == u'=') {
            ++i;
            // A list of values becomes one text: "a,b",c is stored as a,b,c, so the quotes no
            // longer show where a value ended.
            for (;;) {
                if (i < n && line.at(i) == u'"') {
                    const qsizetype close = line.indexOf(u'"', i + 1);
                    if (close < 0)
                        return std::nullopt;
                    value += line.mid(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    const qsizetype start = i;
                    while (!stopsAt(i, u",;:"))
                        ++i;
                    value += line.mid(start, i - start);
                }
                if (i < n && line.at(i) == u',') {
                    value += u',';
                    ++i;
                    continue;
                }
                break;
            }
        }
        // After a parameter comes the next one or the value.
        if (i >= n || (line.at(i) != u';' && line.at(i) != u':'))
            return std::nullopt;
        out.parameters.append({key, value});
    }
    out.value = line.mid(i + 1).toString();
    return out;
}
