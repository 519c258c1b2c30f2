#pragma once

#include "core/AppError.h"
#include "models/ChurchRoom.h"
#include "models/Event.h"
#include "models/RoomReservation.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

struct ICSContentLine;
class ICSTimeZones;

// Reads a congregation's subscribed iCalendar feed: downloads it and turns
// each VEVENT into an imported `Event`; an event whose place names one of the
// congregation's rooms also becomes a confirmed booking of that room. Writes
// nothing. The reader is pure; only `parse` touches the network.
class ICSParser {
public:
    struct Result {
        QList<Event> events;
        QList<RoomReservation> reservations;
    };
    using Completion = std::function<void(const std::optional<Result>&, const std::optional<AppError>&)>;

    // URL-loading error codes of a failed download.
    static constexpr int BadURL = -1000;
    static constexpr int TimedOut = -1001;
    static constexpr int NetworkFailed = -1005;
    static constexpr int BadServerResponse = -1011;
    static constexpr int CannotDecodeRawData = -1015;
    static constexpr int DataTooLarge = -1103;

    static constexpr qint64 MaxFeedBytes = 10 * 1024 * 1024;
    static constexpr int InactivityTimeoutMs = 30'000;
    static constexpr int TotalTimeoutMs = 90'000;

    // Downloads and reads the feed at `url` (http or https only). The
    // completion runs once on the calling thread, never inside this call,
    // unless `context` is destroyed first: the download is then aborted and
    // nothing is called.
    static void parse(const QString& url, const QString& churchId, const QList<ChurchRoom>& existingRooms,
                      QObject* context, Completion completion);

    // Reads a decoded feed text. `deviceZone` is the zone of floating times,
    // date-only values and unknown TZIDs; `now` stamps createdAt.
    static Result parseText(const QString& text, const QString& url, const QString& churchId,
                            const QList<ChurchRoom>& existingRooms, const QDateTime& now = QDateTime::currentDateTimeUtc(),
                            const QTimeZone& deviceZone = QTimeZone::systemTimeZone());

    // The date of a DTSTART/DTEND property line, or nothing. A TZID names a
    // zone of the zone database (IANA, Windows or legacy name); dates
    // without one or with an unknown one are in `deviceZone`.
    static std::optional<QDateTime> parseDate(const QString& line,
                                              const QTimeZone& deviceZone = QTimeZone::systemTimeZone());
    // The same for a parsed line, with the zones the feed defines first.
    static std::optional<QDateTime> dateOf(const ICSContentLine& line, const QTimeZone& deviceZone,
                                           const ICSTimeZones& zones);
    static QString extractRoomName(const QString& place);
    static std::optional<QString> findRoom(const QString& roomName, const QList<ChurchRoom>& existingRooms);
    static bool isSimilarRoomName(const QString& roomName, const QString& target);
    static int levenshteinDistance(const QString& a, const QString& b);
    // RFC 5545 TEXT unescaping in one pass: \n \N \, \; \\ ; other escapes stay.
    static QString unescapeText(const QString& text);

    // "ics_" + SHA-256 hex of url|title|start seconds (always with a fraction).
    static QString eventId(const QString& url, const QString& title, const QDateTime& start);
    // "ics_" + church + "_" + room + "_" + whole start seconds + "_" + normalised title.
    static QString reservationId(const QString& churchId, const QString& roomId, const QDateTime& start,
                                 const QString& title);
    // Seconds since 1970 in their shortest round-trip form with a fraction ("3600.0", "1.5").
    static QString secondsText(const QDateTime& start);
    static QString normalizedTitle(const QString& title);

    // Scheme and host only: what logs may show of a feed address.
    static QString loggableAddress(const QString& url);
};
