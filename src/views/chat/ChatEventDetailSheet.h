#pragma once

// One shared event as a chat card hands it to the room's detail sheet, the
// rules that fill a card from a message, and the sheet itself.

#include "models/Message.h"
#include "platform/os/SystemCalendar.h"

#include <QDateTime>
#include <QUuid>
#include <QWidget>

#include <optional>

struct ChatEventDetailInfo {
    QUuid id;
    QString title;
    QString timeText;
    QString description;
    std::optional<QString> imageUrl;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    std::optional<QString> location;
    bool operator==(const ChatEventDetailInfo&) const = default;
};

// What an event card of a message shows.
struct EventCardContent {
    QString title;
    QString timeText;
    QString description;
    std::optional<QString> imageUrl;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    std::optional<QString> location;
    QString headerLabel;
    bool structured = false;
};

namespace ChatEventRules {

// "dd.MM.yyyy, HH:mm" in German, joined by " – " on one day, else " bis ".
QString timeText(const QDateTime& start, const QDateTime& end);
// The card of a message with an event payload or a "📅" text.
EventCardContent cardContent(const Message& message);
// The value the card's "Details ansehen" hands on (a new id every time).
ChatEventDetailInfo detailInfo(const Message& message);
// The calendar entry of an event with start and end (the description as its
// notes); none without them.
std::optional<SystemCalendar::Entry> calendarEntry(const ChatEventDetailInfo& info);

} // namespace ChatEventRules

// The sheet "Termin-Details" of one shared event.
class ChatEventDetailSheet : public QWidget {
    Q_OBJECT
public:
    explicit ChatEventDetailSheet(const ChatEventDetailInfo& info, QWidget* parent = nullptr);

signals:
    void done();
};
