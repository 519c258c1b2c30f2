#pragma once

#include "viewmodels/rooms/RoomAvailabilityVerdict.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class RoomAvailabilityStore;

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
