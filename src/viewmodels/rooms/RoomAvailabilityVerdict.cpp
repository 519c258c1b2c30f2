#include "viewmodels/rooms/RoomAvailabilityVerdict.h"

#include "viewmodels/rooms/RoomAvailabilityStore.h"

#include <QLocale>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <memory>

QString germanShortDateTime(const QDateTime& dateTime)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale("de_DE");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return QLocale(QStringLiteral("de_DE")).toString(dateTime, QStringLiteral("d. MMM yyyy, HH:mm"));
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"dMMMyHm"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return QLocale(QStringLiteral("de_DE")).toString(dateTime, QStringLiteral("d. MMM yyyy, HH:mm"));
    icu::UnicodeString text;
    format.format(static_cast<UDate>(dateTime.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString RoomAvailabilityVerdict::secondLine() const
{
    if (row != Row::Taken || !freeFrom)
        return {};
    return QStringLiteral("Für diese Dauer frei ab ") + germanShortDateTime(*freeFrom);
}

RoomAvailabilityVerdict RoomAvailabilityVerdict::of(const RoomAvailabilityStore& store, const QString& roomId,
                                                    const QDateTime& start, const QDateTime& end,
                                                    const std::optional<QString>& excludingEventId,
                                                    const QSet<QString>& excludingReservationIds)
{
    using enum Row;
    if (!(start < end))
        return {InvalidPeriod, QStringLiteral("clock.badge.exclamationmark"),
                QStringLiteral("Bitte gültigen Zeitraum wählen"), std::nullopt};
    if (!store.isVerified() && store.error())
        return {Unavailable, QStringLiteral("arrow.triangle.2.circlepath"),
                QStringLiteral("Belegung nicht verfügbar – Verbindung prüfen"), std::nullopt};
    if (!store.isVerified())
        return {Checking, QStringLiteral("arrow.triangle.2.circlepath"),
                QStringLiteral("Belegung wird online geprüft…"), std::nullopt};
    const auto next = RoomAvailability::nextFreeStart(roomId, start, end, store.reservations(), excludingEventId,
                                                      excludingReservationIds);
    if (next && *next == start)
        return {Free, QStringLiteral("checkmark.circle.fill"), QStringLiteral("Im gewählten Zeitraum verfügbar"),
                std::nullopt};
    return {Taken, QStringLiteral("xmark.circle.fill"), QStringLiteral("Im gewählten Zeitraum belegt"), next};
}
