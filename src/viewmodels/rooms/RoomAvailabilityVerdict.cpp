#include "viewmodels/rooms/RoomAvailabilityVerdict.h"

#include "core/utilities/GermanDateFormat.h"
#include "viewmodels/rooms/RoomAvailabilityStore.h"

#include <QLocale>

QString germanShortDateTime(const QDateTime& dateTime)
{
    if (std::optional<QString> text = germanDateBySkeleton(dateTime, u"dMMMyHm"))
        return *text;
    return QLocale(QStringLiteral("de_DE")).toString(dateTime, QStringLiteral("d. MMM yyyy, HH:mm"));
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
