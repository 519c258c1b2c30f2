#pragma once

#include "services/ICSContentLine.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// The time zones a feed defines itself (VTIMEZONE with its STANDARD and
// DAYLIGHT parts and their yearly rules), and the lookup of a TZID: the
// feed's own definition first, then the zone database by IANA or Windows
// name, then the legacy names ICU knows ("US/Eastern") that the system's
// zone data may lack.
class ICSTimeZones {
public:
    // Collects the definitions while the feed's lines are read in order.
    void read(const ICSContentLine& line);

    // The moment a wall-clock time of the zone `tzid` stands for; nothing
    // when neither the feed nor a zone database knows the name.
    std::optional<QDateTime> resolve(const QString& tzid, const QDate& date, const QTime& time) const;

    // A zone of the zone database by IANA, Windows or ICU legacy name.
    static std::optional<QTimeZone> systemZone(const QString& tzid);

private:
    struct Rule {
        int month = 0;              // 1..12; 0: the month of the start
        int weekday = 0;            // 1 (Monday) .. 7; 0: none
        int ordinal = 0;            // the n-th weekday, negative from the end; 0: any
        QList<int> monthDays;       // BYMONTHDAY
        std::optional<qint64> until; // wall seconds
        int count = 0;              // 0: unlimited
    };
    struct Observance {
        qint64 start = 0; // wall seconds of DTSTART
        int offsetFrom = 0;
        int offsetTo = 0;
        std::optional<Rule> rule;
        QList<qint64> extraStarts; // RDATE
    };
    struct Zone {
        QList<Observance> observances;
    };
    // The latest onset of `o` at or before the wall time `wall`.
    static std::optional<qint64> lastOnset(const Observance& o, qint64 wall);
    static std::optional<qint64> onsetInYear(const Observance& o, int year);

    QHash<QString, Zone> m_zones;
    // While reading.
    int m_depth = 0; // 1 inside VTIMEZONE, 2 inside its STANDARD/DAYLIGHT
    QString m_tzid;
    Zone m_zone;
    Observance m_observance;
};
