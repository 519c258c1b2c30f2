#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class RoomAvailabilityStore;

// What the status line under a room says: the first of five rows whose
// condition holds.
struct RoomAvailabilityVerdict {
    enum class Row {
        InvalidPeriod, // the end is not after the start
        Unavailable,   // not verified, with an error
        Checking,      // not verified, no error yet
        Free,          // free for exactly the period
        Taken,         // occupied; freeFrom says from when on it is free
    };
    Row row = Row::Checking;
    QString symbol;
    QString text;
    std::optional<QDateTime> freeFrom; // Taken only

    // "Für diese Dauer frei ab " and the next free start; empty unless Taken.
    QString secondLine() const;

    static RoomAvailabilityVerdict of(const RoomAvailabilityStore& store, const QString& roomId,
                                      const QDateTime& start, const QDateTime& end,
                                      const std::optional<QString>& excludingEventId = std::nullopt,
                                      const QSet<QString>& excludingReservationIds = {});
};

// A date and time in German: day, abbreviated month, year, hour (24-hour
// clock) and minute, ordered and punctuated as the "de_DE" locale does it.
QString germanShortDateTime(const QDateTime& dateTime);

// The status line of one room in a booking form. It holds no state of its
// own: it reads the form's store and redraws when the store changes. Callers
// give it the same period and exclusions they give canSelect().
class RoomAvailabilityLabel : public QWidget {
    Q_OBJECT
public:
    RoomAvailabilityLabel(const RoomAvailabilityStore& store, const QString& roomId, QWidget* parent = nullptr);

    void setPeriod(const QDateTime& start, const QDateTime& end);
    void setExclusions(const std::optional<QString>& excludingEventId, const QSet<QString>& excludingReservationIds);
    RoomAvailabilityVerdict verdict() const;

private:
    void refresh();

    const RoomAvailabilityStore& m_store;
    QString m_roomId;
    QDateTime m_start;
    QDateTime m_end;
    std::optional<QString> m_excludingEventId;
    QSet<QString> m_excludingReservationIds;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_second = nullptr;
};
