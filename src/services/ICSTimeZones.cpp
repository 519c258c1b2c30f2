/*
 * Turns the zone definitions of a calendar feed into UTC offsets for given local times. Lines go
 * one by one through a small state machine that stores a zone only at its END:VTIMEZONE, so a zone
 * can be resolved only after its whole block was read. To resolve a time, each observance is asked
 * for its latest onset at or before it, and the newest onset decides the offset. All this
 * arithmetic runs on wall seconds, which become a real moment only when the offset is subtracted.
 * Names the feed doesn't define fall through to the system's zone data and ICU.
 */
#include "services/ICSTimeZones.h"

#include <unicode/ucal.h>

#include <algorithm>

namespace {

// Wall-clock seconds: a local date and time counted as if it were UTC.
qint64 wallOf(const QDate& date, const QTime& time)
{
    // Labelling the local time as UTC keeps daylight saving of the machine's own zone out of
    // comparisons and differences.
    return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
}

QDateTime fromWall(qint64 wall)
{
    return QDateTime::fromSecsSinceEpoch(wall, QTimeZone::utc());
}

// "20261025T030000" (a trailing "Z" is read alike) or "20261025".
std::optional<qint64> wallValue(QStringView value)
{
    value = value.trimmed();
    if (value.endsWith(u'Z'))
        value.chop(1);
    const QDate date = QDate::fromString(value.left(8).toString(), QStringLiteral("yyyyMMdd"));
    if (!date.isValid())
        return std::nullopt;
    // A date alone counts as midnight; any other length than 8 or 15 characters is refused below.
    if (value.size() == 8)
        return wallOf(date, QTime(0, 0));
    if (value.size() != 15 || value.at(8) != u'T')
        return std::nullopt;
    const QTime time = QTime::fromString(value.mid(9).toString(), QStringLiteral("HHmmss"));
    if (!time.isValid())
        return std::nullopt;
    return wallOf(date, time);
}

// "+0100", "-0500", "+053000" as seconds east of UTC.
std::optional<int> offsetValue(QStringView value)
{
    value = value.trimmed();
    // The size test comes first, so at(0) is never reached on empty text.
    if ((value.size() != 5 && value.size() != 7) || (value.at(0) != u'+' && value.at(0) != u'-'))
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    for (qsizetype i = 1, p = 0; i < value.size(); i += 2, ++p) {
        bool ok = false;
        parts[p] = value.mid(i, 2).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // "-0500" gives 5 * 3600 = 18000, returned as -18000; the sign is applied last so that it
    // covers minutes and seconds too.
    const int seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    if (seconds >= 24 * 3600)
        return std::nullopt;
    return value.at(0) == u'-' ? -seconds : seconds;
}

int weekdayOf(QStringView code)
{
    static const QStringList codes{"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    return int(codes.indexOf(code.toString())) + 1; // 0 when unknown
}

} // namespace

// m_depth decides which lines count: 0 waits for a VTIMEZONE, 1 takes its TZID and the start of
// its parts, 2 fills the current observance. Lines that fit no branch are ignored, so the whole
// feed can be passed through.
void ICSTimeZones::read(const ICSContentLine& line)
{
    const bool begin = line.name == u"BEGIN";
    const bool end = line.name == u"END";
    if (m_depth == 0) {
        if (begin && line.value == u"VTIMEZONE") {
            m_depth = 1;
            m_tzid.clear();
            m_zone = Zone{};
        }
        return;
    }
    if (m_depth == 1) {
        if (line.name == u"TZID") {
            m_tzid = line.value;
        } else if (begin && (line.value == u"STANDARD" || line.value == u"DAYLIGHT")) {
            m_depth = 2;
            m_observance = Observance{};
        } else if (end && line.value == u"VTIMEZONE") {
            // A zone without a name or observances is dropped; resolve relies on every stored zone
            // having at least one observance. A later definition of the same TZID replaces the
            // earlier one.
            if (!m_tzid.isEmpty() && !m_zone.observances.isEmpty())
                m_zones.insert(m_tzid, m_zone);
            m_depth = 0;
        }
        return;
    }
    if (end && (line.value == u"STANDARD" || line.value == u"DAYLIGHT")) {
        m_zone.observances.append(m_observance);
        m_depth = 1;
    } else if (line.name == u"DTSTART") {
        m_observance.start = wallValue(line.value).value_or(0);
    } else if (line.name == u"TZOFFSETFROM") {
        m_observance.offsetFrom = offsetValue(line.value).value_or(0);
    } else if (line.name == u"TZOFFSETTO") {
        m_observance.offsetTo = offsetValue(line.value).value_or(0);
    } else if (line.name == u"RDATE") {
        for (const QString& piece : line.value.split(u','))
            if (const auto wall = wallValue(piece))
                m_observance.extraStarts.append(*wall);
    } else if (line.name == u"RRULE") {
        Rule rule;
        // FREQ may stand anywhere in the rule, so the parts are gathered first and kept only if it
        // proved yearly. Otherwise the observance has just its start and RDATE onsets.
        bool yearly = false;
        for (const QString& part : line.value.split(u';', Qt::SkipEmptyParts)) {
            const QString key = part.section(u'=', 0, 0).toUpper();
            const QString value = part.section(u'=', 1);
            if (key == u"FREQ") {
                yearly = value.toUpper() == u"YEARLY";
            } else if (key == u"BYMONTH") {
                rule.month = std::clamp(value.section(u',', 0, 0).toInt(), 0, 12);
            } else if (key == u"BYDAY") {
                const QString day = value.section(u',', 0, 0).trimmed();
                if (day.size() >= 2) {
                    // "-1SU" splits into weekday 7 and ordinal -1; a plain "SU" leaves an empty
                    // number, which reads as 0.
                    rule.weekday = weekdayOf(QStringView(day).right(2));
                    rule.ordinal = std::clamp(day.left(day.size() - 2).toInt(), -5, 5);
                }
            } else if (key == u"BYMONTHDAY") {
                for (const QString& d : value.split(u','))
                    if (const int n = d.toInt(); n >= 1 && n <= 31)
                        rule.monthDays.append(n);
                // Ascending order lets onsetInYear stop at the first day that fits.
                std::sort(rule.monthDays.begin(), rule.monthDays.end());
            } else if (key == u"UNTIL") {
                rule.until = wallValue(value);
            } else if (key == u"COUNT") {
                rule.count = std::max(0, value.toInt());
            }
        }
        if (yearly)
            m_observance.rule = rule;
    }
}

// Works out the rule's single onset in `year`, taking from the observance's start whatever the
// rule leaves open: month, day and always the time of day. Gives nothing when the rule has no
// onset that year.
std::optional<qint64> ICSTimeZones::onsetInYear(const Observance& o, int year)
{
    if (!o.rule)
        return std::nullopt;
    const Rule& rule = *o.rule;
    const QDateTime start = fromWall(o.start);
    // COUNT is measured in calendar years from the start: a start in 2020 with a count of 3 covers
    // 2020 to 2022.
    if (year < start.date().year() || (rule.count > 0 && year - start.date().year() >= rule.count))
        return std::nullopt;
    const int month = rule.month > 0 ? rule.month : start.date().month();
    const QDate first(year, month, 1);
    if (!first.isValid())
        return std::nullopt;
    const int length = first.daysInMonth();
    int day = 0;
    if (rule.weekday > 0 && rule.ordinal > 0) {
        // Second Sunday of March 2026: the 1st is a Sunday, so 1 + 0 + 7 = 8.
        day = 1 + (rule.weekday - first.dayOfWeek() + 7) % 7 + 7 * (rule.ordinal - 1);
    } else if (rule.weekday > 0 && rule.ordinal < 0) {
        const QDate last(year, month, length);
        // Last Sunday of October 2026: the 31st is a Saturday (6), so 31 - (6 - 7 + 7) % 7 = 25.
        day = length - (last.dayOfWeek() - rule.weekday + 7) % 7 - 7 * (-rule.ordinal - 1);
    } else if (!rule.monthDays.isEmpty()) {
        for (const int d : rule.monthDays) {
            // With a weekday as well, both must match: Sunday with days 8 to 14 picks the one
            // Sunday in that span.
            if (d <= length && (rule.weekday == 0 || QDate(year, month, d).dayOfWeek() == rule.weekday)) {
                day = d;
                break;
            }
        }
    } else if (rule.weekday > 0) {
        day = 1 + (rule.weekday - first.dayOfWeek() + 7) % 7;
    } else {
        day = start.date().day();
    }
    // Catches a fifth weekday the month lacks, and day 0 left when no listed month day matched.
    if (day < 1 || day > length)
        return std::nullopt;
    const qint64 onset = wallOf(QDate(year, month, day), start.time());
    if (onset < o.start || (rule.until && onset > *rule.until))
        return std::nullopt;
    return onset;
}

std::optional<qint64> ICSTimeZones::lastOnset(const Observance& o, qint64 wall)
{
    std::optional<qint64> best;
    const auto consider = [&](std::optional<qint64> onset) {
        if (onset && *onset <= wall && (!best || *onset > *best))
            best = onset;
    };
    consider(o.start);
    for (const qint64 extra : o.extraStarts)
        consider(extra);
    if (o.rule) {
        int top = fromWall(wall).date().year();
        // A rule that ended long ago must be searched from its last year, or the three years tried
        // below would all lie past its end.
        if (o.rule->until)
            top = std::min(top, fromWall(*o.rule->until).date().year());
        // Earlier years are needed because this year's onset may still be ahead: in January, an
        // October rule last took effect the year before.
        for (int year = top; year >= top - 2; --year)
            consider(onsetInYear(o, year));
    }
    return best;
}

std::optional<QDateTime> ICSTimeZones::resolve(const QString& tzid, const QDate& date, const QTime& time) const
{
    if (const auto zone = m_zones.constFind(tzid); zone != m_zones.constEnd()) {
        const qint64 wall = wallOf(date, time);
        std::optional<qint64> latest;
        const Observance* current = nullptr;
        const Observance* earliest = nullptr;
        for (const Observance& o : zone->observances) {
            // Kept for times before every onset, where no observance is current yet.
            if (!earliest || o.start < earliest->start)
                earliest = &o;
            const auto onset = lastOnset(o, wall);
            // Onsets are in the wall time before the change, so when clocks go back at 03:00,
            // 02:30 that day still takes the summer offset.
            if (onset && (!latest || *onset > *latest)) {
                latest = onset;
                current = &o;
            }
        }
        // Before the first onset the zone keeps the offset it came from.
        const int offset = current ? current->offsetTo : earliest->offsetFrom;
        // Noon at an offset of 7200 becomes 10:00 UTC. The result is in UTC, whereas the database
        // branch below returns a time carrying its zone.
        return fromWall(wall - offset);
    }
    if (const auto zone = systemZone(tzid)) {
        const QDateTime local(date, time, *zone);
        if (local.isValid())
            return local;
    }
    return std::nullopt;
}

// Tries the cheapest and most exact reading first; each later step runs only if the name is still
// unknown.
std::optional<QTimeZone> ICSTimeZones::systemZone(const QString& tzid)
{
    const QByteArray raw = tzid.trimmed().toUtf8();
    if (raw.isEmpty())
        return std::nullopt;
    if (QTimeZone::isTimeZoneIdAvailable(raw))
        return QTimeZone(raw);
    const QByteArray windows = QTimeZone::windowsIdToDefaultIanaId(raw);
    if (!windows.isEmpty() && QTimeZone::isTimeZoneIdAvailable(windows))
        return QTimeZone(windows);
    // Legacy names ("US/Eastern", "Europe/Kiev") are links that ICU resolves
    // to their canonical zone.
    const QString id = QString::fromUtf8(raw);
    UChar canonical[128];
    UBool isSystem = false;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucal_getCanonicalTimeZoneID(reinterpret_cast<const UChar*>(id.utf16()), int32_t(id.size()),
                                                       canonical, 128, &isSystem, &status);
    // isSystem rules out custom offset names such as "GMT+3", which ICU would otherwise accept.
    // The length is checked because it is used to read the buffer below.
    if (U_FAILURE(status) || !isSystem || length <= 0 || length > 128)
        return std::nullopt;
    const QByteArray resolved = QString::fromUtf16(reinterpret_cast<const char16_t*>(canonical), length).toUtf8();
    // An unchanged name already failed the first lookup, so only a different one is worth trying.
    if (resolved != raw && QTimeZone::isTimeZoneIdAvailable(resolved))
        return QTimeZone(resolved);
    return std::nullopt;
}
