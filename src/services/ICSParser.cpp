/*
 * Downloads a calendar feed and turns its events into Event entries and, where the location
 * matches a known room, into reservations. parse checks the address, fetches within limits and
 * decodes the bytes; parseText does the rest without the network. It joins folded lines, collects
 * the feed's time zones in a first pass and builds the entries in a second. Ids are derived from
 * the content and not drawn at random, so an unchanged event gets the same id on each import.
 */
#include "services/ICSParser.h"

#include "core/utilities/BoundedFetch.h"
#include "services/ICSContentLine.h"
#include "services/ICSTimeZones.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

// Stands in for the title of an event that has no SUMMARY line.
const QString DefaultTitle = QStringLiteral("Importiertes Event");

AppError urlFailure(int code)
{
    QString message;
    switch (code) {
    case ICSParser::BadURL:
        message = QStringLiteral("Die Adresse ist ungültig.");
        break;
    case ICSParser::TimedOut:
        message = QStringLiteral("Die Anfrage hat zu lange gedauert.");
        break;
    case ICSParser::BadServerResponse:
        message = QStringLiteral("Der Server hat eine ungültige Antwort gesendet.");
        break;
    case ICSParser::CannotDecodeRawData:
        message = QStringLiteral("Die Daten konnten nicht gelesen werden.");
        break;
    case ICSParser::DataTooLarge:
        message = QStringLiteral("Die Datei ist zu groß.");
        break;
    default:
        message = QStringLiteral("Die Anfrage ist fehlgeschlagen.");
    }
    return AppError{QStringLiteral("URLError"), code, message};
}

// CR and LF each count, so CRLF yields an extra empty line, which parseText passes over without
// effect.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimmedText(const QString& s)
{
    // White space and line breaks, as QString::trimmed understands them.
    return s.trimmed();
}

// Collects the properties of the event being read until its END line. Without a readable DTSTART,
// start stays empty and the event is dropped.
struct EventState {
    bool inEvent = false;
    QString title;
    QString description;
    QString place;
    QString roomName;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    // True while a line without a colon is taken as further text of the description.
    bool descriptionContinues = false;
    int nested = 0; // depth inside components of the event (alarms)

    // Starts from a fresh object, so nothing carries over from the event before, not even from one
    // that was never closed.
    void begin()
    {
        *this = EventState{};
        inEvent = true;
        title = DefaultTitle;
    }
};

} // namespace

// Leaves out path, query and user name, because the addresses of private calendars often carry an
// access key there.
QString ICSParser::loggableAddress(const QString& url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return QStringLiteral("(ungültige Adresse)");
    return parsed.scheme() + QStringLiteral("://") + parsed.host();
}

void ICSParser::parse(const QString& url, const QString& churchId, const QList<ChurchRoom>& existingRooms,
                      QObject* context, Completion completion)
{
    qInfo().noquote() << QStringLiteral("📅 ICS Parser: Start parsing URL: ") + loggableAddress(url);
    // Strict mode rejects a malformed address that the tolerant default would try to repair.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qInfo().noquote() << QStringLiteral("❌ ICS Parser: Invalid URL");
        // Reported through the event loop, so the completion does not run before parse has
        // returned.
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(context, [guard, completion] {
            if (guard)
                completion(std::nullopt, urlFailure(BadURL));
        }, Qt::QueuedConnection);
        return;
    }

    BoundedFetch::Request request;
    request.url = parsed;
    // The two time limits complement each other: the inactivity limit ends a stalled transfer
    // early, the total limit ends one that trickles on without a pause.
    request.limits.maxBytes = MaxFeedBytes;
    request.limits.timeoutMs = TotalTimeoutMs;
    request.limits.inactivityTimeoutMs = InactivityTimeoutMs;
    BoundedFetch::send(request, context, [url, churchId, existingRooms, completion](const BoundedFetch::Result& result) {
        if (!result.ok) {
            int code = NetworkFailed;
            switch (result.failure) {
            case BoundedFetch::Failure::Refused:
                code = BadURL;
                break;
            case BoundedFetch::Failure::TooLarge:
                code = DataTooLarge;
                break;
            case BoundedFetch::Failure::TimedOut:
                code = TimedOut;
                break;
            case BoundedFetch::Failure::RedirectRefused:
                code = BadServerResponse;
                break;
            default:
                // A status other than 0 shows that a server did answer, so the failure is put down
                // to its response and not to the network.
                code = result.status != 0 ? BadServerResponse : NetworkFailed;
            }
            qInfo().noquote() << QStringLiteral("❌ ICS Parser: Download failed for ") + loggableAddress(url)
                    + QStringLiteral(" (Status %1)").arg(result.status);
            completion(std::nullopt, urlFailure(code));
            return;
        }
        // Stateless makes a character cut off at the very end an error; otherwise the decoder
        // would hold its bytes back for a next call that never comes.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(result.body);
        // Valid only after the text has been assigned to a QString, since decode() does the
        // conversion at that point.
        if (decoder.hasError()) {
            qInfo().noquote() << QStringLiteral("❌ ICS Parser: Cannot decode data");
            completion(std::nullopt, urlFailure(CannotDecodeRawData));
            return;
        }
        qInfo().noquote() << QStringLiteral("📥 ICS Parser: Downloaded %1 bytes").arg(result.body.size());
        completion(parseText(text, url, churchId, existingRooms), std::nullopt);
    });
}

// Does not fail as a whole: lines and events that cannot be read are skipped, and the result may
// be empty. The address is not fetched here; it goes into the event ids and sourceURL.
ICSParser::Result ICSParser::parseText(const QString& input, const QString& url, const QString& churchId,
                                       const QList<ChurchRoom>& existingRooms, const QDateTime& now,
                                       const QTimeZone& deviceZone)
{
    QString text = input;
    // A byte order mark would otherwise become part of the first line's name.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Joins folded lines: a break followed by a space or tab continues the line before, so
    // "SUMMARY:Got", a break and " tesdienst" become "SUMMARY:Gottesdienst". The CRLF form has to
    // go first. If "\n " were removed before it, the CR would stay behind and count as a line
    // break later.
    text.remove(QStringLiteral("\r\n "));
    text.remove(QStringLiteral("\n "));
    text.remove(QStringLiteral("\r\n\t"));
    text.remove(QStringLiteral("\n\t"));

    Result result;
    QSet<QString> reservationIds;
    EventState state;
    // Taken once, so all entries of an import carry the same creation time.
    const docdb::Timestamp created = docdb::Timestamp::fromDateTime(now);

    // Turns the collected state into an event and perhaps a reservation. The event is added first,
    // so a location without a matching room costs only the reservation.
    auto finish = [&] {
        if (!state.start)
            return;
        const QDateTime start = *state.start;
        // Without an end the event lasts one hour: a start at 10:00 gives an end at 11:00.
        const QDateTime end = state.end ? *state.end : start.addSecs(3600);
        Event event;
        event.id = eventId(url, state.title, start);
        event.churchId = churchId;
        event.title = state.title;
        event.description = state.description;
        event.startDate = docdb::Timestamp::fromDateTime(start);
        event.endDate = docdb::Timestamp::fromDateTime(end);
        event.createdAt = created;
        if (!state.place.isEmpty())
            event.location = state.place;
        event.isImported = true;
        event.sourceURL = url;
        result.events.append(event);

        if (state.roomName.isEmpty())
            return;
        const std::optional<QString> roomId = findRoom(state.roomName, existingRooms);
        if (!roomId)
            return;
        const QString id = reservationId(churchId, *roomId, start, state.title);
        // The same title, room and start second give the same id. The first such event gets the
        // reservation; later ones are still kept as events.
        if (reservationIds.contains(id))
            return;
        reservationIds.insert(id);
        RoomReservation reservation;
        reservation.id = id;
        reservation.churchId = churchId;
        reservation.roomId = *roomId;
        // The name as the feed spells it, which may differ from that of the room found.
        reservation.roomName = state.roomName;
        reservation.title = state.title;
        reservation.notes = state.description;
        reservation.startDate = event.startDate;
        reservation.endDate = event.endDate;
        reservation.reservedBy = QStringLiteral("ics_import");
        reservation.reservedByName = QStringLiteral("ICS Import");
        reservation.status = QStringLiteral("confirmed");
        reservation.createdAt = created;
        result.reservations.append(reservation);
    };

    // The lines, and the zones the feed defines (which may follow the
    // events that use them).
    std::vector<QStringView> lines;
    const qsizetype length = text.size();
    qsizetype lineStart = 0;
    // Runs one step past the last character so that a last line without a break is stored too. The
    // views point into text, which must not change from here on.
    for (qsizetype i = 0; i <= length; ++i) {
        if (i < length && !isLineBreak(text.at(i)))
            continue;
        lines.push_back(QStringView(text).mid(lineStart, i - lineStart));
        lineStart = i + 1;
    }
    ICSTimeZones zones;
    if (text.contains(QLatin1String("BEGIN:VTIMEZONE"))) {
        for (const QStringView line : lines) {
            // Spares parsing the lines that zone definitions do not need. "TZ" covers TZID, TZNAME
            // and the two offsets. DTSTART and RRULE of events pass as well, which is why the
            // BEGIN and END lines go along.
            if (line.startsWith(u"BEGIN:") || line.startsWith(u"END:") || line.startsWith(u"TZ")
                || line.startsWith(u"DTSTART") || line.startsWith(u"RRULE") || line.startsWith(u"RDATE"))
                if (const auto content = ICSContentLine::parse(line))
                    zones.read(*content);
        }
    }

    for (const QStringView line : lines) {
        // Has to come before the general BEGIN test below, which would count the event as a nested
        // component.
        if (line.startsWith(u"BEGIN:VEVENT")) {
            state.begin();
            continue;
        }
        // Tested before the nesting depth, so an alarm that was never closed cannot swallow the
        // end of its event.
        if (line.startsWith(u"END:VEVENT")) {
            // A stray END without an open event finishes nothing.
            if (state.inEvent)
                finish();
            state.inEvent = false;
            state.descriptionContinues = false;
            continue;
        }
        if (!state.inEvent)
            continue;
        // Components inside the event (alarms) have properties of their
        // own: none of them is the event's.
        if (line.startsWith(u"BEGIN:")) {
            ++state.nested;
            state.descriptionContinues = false;
            continue;
        }
        // Counts depth and not just a flag, so a component within a component is skipped to its
        // own end. Without this, the DESCRIPTION of an alarm would replace that of the event.
        if (state.nested > 0) {
            if (line.startsWith(u"END:"))
                --state.nested;
            continue;
        }
        // Such a line is no complete property. It either opens a description whose text follows on
        // later lines, or is itself such text and is appended without a separator.
        if (!line.contains(u':')) {
            if (line.startsWith(u"DESCRIPTION;"))
                state.descriptionContinues = true;
            else if (state.descriptionContinues)
                state.description += unescapeText(line.toString());
            continue;
        }
        const auto content = ICSContentLine::parse(line);
        if (!content)
            continue;
        const QString& name = content->name;
        if (name == u"SUMMARY") {
            state.title = unescapeText(content->value);
        } else if (name == u"DESCRIPTION") {
            state.description = unescapeText(content->value);
            state.descriptionContinues = true;
        } else if (name == u"LOCATION") {
            state.place = unescapeText(content->value);
            // The location is kept whole for the event; only the part that names the room is used
            // for the search.
            state.roomName = extractRoomName(state.place);
            state.descriptionContinues = false;
        } else if (name == u"DTSTART") {
            // An unreadable date leaves start empty, and finish then drops the event. An
            // unreadable end falls back to one hour.
            state.start = dateOf(*content, deviceZone, zones);
            state.descriptionContinues = false;
        } else if (name == u"DTEND") {
            state.end = dateOf(*content, deviceZone, zones);
            state.descriptionContinues = false;
        }
    }
    qInfo().noquote() << QStringLiteral("📊 ICS Parser: Parsed %1 events, created %2 reservations")
                             .arg(result.events.size())
                             .arg(result.reservations.size());
    return result;
}

// Resolves the escapes in one pass: "a\, b\nc" becomes "a, b", a line break and "c". Separate
// replacements would go wrong with "\\n", which stands for a backslash and the letter n and not
// for a line break.
QString ICSParser::unescapeText(const QString& text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            switch (next.unicode()) {
            case 'n':
            case 'N':
                out += QLatin1Char('\n');
                ++i;
                continue;
            case ',':
            case ';':
            case '\\':
                out += next;
                ++i;
                continue;
            // An unknown escape keeps its backslash, as does a backslash at the end of the text.
            default:
                break;
            }
        }
        out += c;
    }
    return out;
}

// For a single line outside a feed, so no zone definitions of a feed are at hand.
std::optional<QDateTime> ICSParser::parseDate(const QString& line, const QTimeZone& deviceZone)
{
    const auto content = ICSContentLine::parse(line);
    if (!content)
        return std::nullopt;
    return dateOf(*content, deviceZone, ICSTimeZones());
}

// Accepts three forms: 20261220 is midnight in the device's zone, 20261220T100000 a local time,
// and the same with Z a time in UTC. Anything else, including an impossible date such as 20260230,
// gives nothing.
std::optional<QDateTime> ICSParser::dateOf(const ICSContentLine& line, const QTimeZone& deviceZone,
                                           const ICSTimeZones& zones)
{
    const QString value = trimmedText(line.value);
    // Takes ASCII digits only, where toInt() would also accept a sign. It does not check the
    // range, so the length of the value must be tested first; out is set only on success.
    auto digits = [&](qsizetype from, qsizetype count, int* out) {
        int v = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const QChar c = value.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            v = v * 10 + (c.unicode() - '0');
        }
        *out = v;
        return true;
    };

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool utc = value.endsWith(QLatin1Char('Z'));
    if (value.size() == 8 && !utc) {
        if (!digits(0, 4, &year) || !digits(4, 2, &month) || !digits(6, 2, &day))
            return std::nullopt;
        const QDate date(year, month, day);
        if (!date.isValid())
            return std::nullopt;
        // A value without a time does not look at TZID.
        const QDateTime result(date, QTime(0, 0), deviceZone);
        return result.isValid() ? std::optional(result) : std::nullopt;
    }
    // Eight digits, T and six digits make 15 characters, and Z makes 16. The length is compared
    // first, so at(8) is in range.
    const qsizetype expected = utc ? 16 : 15;
    if (value.size() != expected || value.at(8) != QLatin1Char('T'))
        return std::nullopt;
    if (!digits(0, 4, &year) || !digits(4, 2, &month) || !digits(6, 2, &day) || !digits(9, 2, &hour)
        || !digits(11, 2, &minute) || !digits(13, 2, &second))
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // A trailing Z decides on its own, even if the line names a zone.
    if (utc)
        return QDateTime(date, time, QTimeZone::utc());
    // A named zone: the feed's own definition or a zone database's; a name
    // nobody knows, like no name, means the computer's zone.
    if (const auto tzid = line.parameter(u"TZID")) {
        if (const auto resolved = zones.resolve(trimmedText(*tzid), date, time))
            return resolved;
    }
    const QDateTime result(date, time, deviceZone);
    return result.isValid() ? std::optional(result) : std::nullopt;
}

// Takes what follows the first dash: "Gemeindehaus - Saal" gives "Saal", and "Haus-Saal-Ost" gives
// "Saal-Ost". Without a dash, or with nothing on one side of it, the whole text is returned. If
// only spaces follow the dash the result is empty, and the event gets no reservation.
QString ICSParser::extractRoomName(const QString& place)
{
    const qsizetype dash = place.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        QStringList pieces;
        const QString first = place.left(dash);
        const QString second = place.mid(dash + 1);
        if (!first.isEmpty())
            pieces << first;
        if (!second.isEmpty())
            pieces << second;
        if (pieces.size() == 2)
            return trimmedText(pieces.at(1));
    }
    return place;
}

namespace {
// Declared here because findRoom uses them ahead of their definitions.
QString withoutSpaces(const QString& s);
bool similarStripped(const QString& a, const QString& b);
} // namespace

// Searches all rooms for an equal name before it tries similar ones, so a merely similar room
// earlier in the list cannot win over the exact one. Among similar rooms the first in the list is
// taken.
std::optional<QString> ICSParser::findRoom(const QString& roomName, const QList<ChurchRoom>& existingRooms)
{
    const QString target = trimmedText(roomName.toLower());
    if (existingRooms.isEmpty())
        return std::nullopt;
    for (const ChurchRoom& room : existingRooms) {
        if (room.name.toLower() == target)
            return room.id.value_or(QString());
    }
    const QString strippedTarget = withoutSpaces(target);
    for (const ChurchRoom& room : existingRooms) {
        if (similarStripped(withoutSpaces(room.name.toLower()), strippedTarget))
            return room.id.value_or(QString());
    }
    return std::nullopt;
}

namespace {
QString withoutSpaces(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        if (!c.isSpace() && !isLineBreak(c))
            out += c;
    }
    return out;
}
} // namespace

namespace {
// Counts a surrogate pair as one character, as levenshteinDistance does; similarStripped divides
// the distance by this length, so both need the same unit.
qsizetype codePoints(QStringView s)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// Expects names without spaces. One contained in the other is enough, as "saal" in "kleinersaal".
// Otherwise more than 70 percent must agree: "jugendraum" and "jugentraum" differ in 1 of 10
// characters and pass with 0.9, while "küche" and "kirche" differ by 2 of 6 and fail with 0.67.
bool similarStripped(const QString& a, const QString& b)
{
    if (!a.isEmpty() && !b.isEmpty() && (a.contains(b) || b.contains(a)))
        return true;
    const qsizetype la = codePoints(a);
    const qsizetype lb = codePoints(b);
    const qsizetype n = std::max(la, lb);
    // Two empty names are not similar, and the division below needs n above zero.
    if (n == 0)
        return false;
    // The distance is at least the difference of the lengths.
    const qsizetype diff = la > lb ? la - lb : lb - la;
    // Saves computing the distance where it cannot succeed: lengths of 5 and 10 allow 0.5 at best.
    // The limit is the same as below, so no match is lost.
    if (1.0 - double(diff) / double(n) <= 0.7)
        return false;
    const int d = ICSParser::levenshteinDistance(a, b);
    return 1.0 - double(d) / double(n) > 0.7;
}
} // namespace

// Ignores spaces but not letter case: "SAAL" and "saal" differ in all four characters and are not
// similar. findRoom converts both sides to lower case itself.
bool ICSParser::isSimilarRoomName(const QString& roomName, const QString& target)
{
    return similarStripped(withoutSpaces(roomName), withoutSpaces(target));
}

// Smallest number of inserted, deleted or replaced characters that turns one text into the other.
// It keeps just two rows of the usual table, so memory grows with the length of b alone.
int ICSParser::levenshteinDistance(const QString& a, const QString& b)
{
    const QList<uint> s = a.toUcs4();
    const QList<uint> t = b.toUcs4();
    if (s.isEmpty())
        return int(t.size());
    if (t.isEmpty())
        return int(s.size());
    std::vector<int> previous(t.size() + 1), current(t.size() + 1);
    // Row zero: building the first j characters of b from nothing takes j insertions.
    for (qsizetype j = 0; j <= t.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= s.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= t.size(); ++j) {
            const int cost = s[i - 1] == t[j - 1] ? 0 : 1;
            // In this order: delete from a, insert from b, or replace, which costs nothing if the
            // characters are equal.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
        }
        std::swap(previous, current);
    }
    // The swap at the end of each round leaves the finished row in previous.
    return previous[t.size()];
}

// This text goes into the hash of eventId, so any change to its form would give all events new
// ids. 1700000000500 ms becomes "1700000000.5", and 1700000000000 ms becomes "1700000000.0".
QString ICSParser::secondsText(const QDateTime& start)
{
    const double seconds = double(start.toMSecsSinceEpoch()) / 1000.0;
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same number,
    // whatever the locale.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(seconds, 'f', 3);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// An event that is moved or renamed gets a new id, while a changed description, place or end keeps
// the old one. The address is part of the hash, so the same event in two feeds has two ids.
QString ICSParser::eventId(const QString& url, const QString& title, const QDateTime& start)
{
    const QByteArray bytes = (url + QLatin1Char('|') + title + QLatin1Char('|') + secondsText(start)).toUtf8();
    return QStringLiteral("ics_") + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Keeps letters and digits only: "Chor-Probe (19 Uhr)" becomes "chorprobe19uhr". It goes by whole
// code points, so letters stored as surrogate pairs survive. A title made of symbols alone becomes
// empty.
QString ICSParser::normalizedTitle(const QString& title)
{
    QString out;
    for (const uint cp : title.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(char32_t(cp)))
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    }
    return out;
}

// Readable parts instead of a hash: church c1, room r1 and the title "Chorprobe" give
// ics_c1_r1_1700000000_chorprobe. Titles that differ only in case, spaces or punctuation share an
// id, and parseText relies on that to drop duplicates.
QString ICSParser::reservationId(const QString& churchId, const QString& roomId, const QDateTime& start,
                                 const QString& title)
{
    const qint64 seconds = start.toMSecsSinceEpoch() / 1000; // truncated towards zero
    // One arg() call with all four texts fills the places in a single pass, so a "%" and digit
    // inside an id is not taken for a place.
    return QStringLiteral("ics_%1_%2_%3_%4").arg(churchId, roomId, QString::number(seconds), normalizedTitle(title));
}
