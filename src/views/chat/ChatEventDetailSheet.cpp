/*
 * Turns a chat message into an event card, the card into the value for the detail sheet, and that
 * value into the sheet's widgets and a calendar entry. A message with an event payload gives real
 * start and end dates; any other message is read line by line and gives text alone. That
 * difference carries through to the end: calendarEntry() needs both dates, so an event read from
 * text shows its time but gets no calendar button. The sheet does not close itself, it emits
 * done() and leaves the rest to its owner.
 */
#include "views/chat/ChatEventDetailSheet.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/chat/MessageBubbleRules.h"
#include "views/chat/ChatSheetChrome.h"
#include "views/components/AddToCalendarButton.h"
#include "views/feed/OfflineFeedImageView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace ChatEventRules {

QString timeText(const QDateTime& start, const QDateTime& end)
{
    // A fixed German locale keeps the output the same whatever the system language is.
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDateTime s = start.toLocalTime();
    const QDateTime e = end.toLocalTime();
    const QString pattern = QStringLiteral("dd.MM.yyyy, HH:mm");
    // The days are compared after the change to local time. At UTC+2, 22:30 to 23:30 UTC on 1 May
    // both fall on 2 May and get the dash; 21:00 to 23:00 UTC becomes 23:00 to 01:00 and gets "
    // bis ". The end repeats its date in both cases.
    const QString sep = s.date() == e.date() ? QStringLiteral(" – ") : QStringLiteral(" bis ");
    return german.toString(s, pattern) + sep + german.toString(e, pattern);
}

EventCardContent cardContent(const Message& message)
{
    EventCardContent c;
    // Empty and missing media lists are treated alike, so first() is not called on an empty list.
    const std::optional<QString> firstMedia = message.mediaUrls && !message.mediaUrls->isEmpty()
        ? std::optional<QString>(message.mediaUrls->first())
        : std::nullopt;
    // The payload wins over the text, which is not read at all in this case.
    if (message.chatEvent) {
        const ChatEventPayload& p = *message.chatEvent;
        c.structured = true;
        c.title = p.title;
        c.description = p.description;
        c.startDate = p.startDate.toDateTime();
        c.endDate = p.endDate.toDateTime();
        c.timeText = timeText(*c.startDate, *c.endDate);
        // The payload's own picture comes first, the first medium of the message stands in for it.
        c.imageUrl = p.imageUrl ? p.imageUrl : firstMedia;
        c.location = p.location;
        c.headerLabel = p.headerLabel.value_or(QStringLiteral("Geteilter Termin"));
        return c;
    }
    // "\r\n" stands first in the pattern so that a Windows line end counts as one break; otherwise
    // it would add an empty line and shift the fields below.
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|[\n\r\u2028\u2029\u0085\u000B\u000C]"));
    // A missing text splits into one empty line, so none of the size checks below holds and the
    // title stays empty.
    const QStringList lines = message.text.value_or(QString()).split(lineBreaks);
    if (lines.size() >= 2) {
        c.title = lines[1];
        // Drops the German quotation marks „ and “ wherever they stand in the title, not just
        // around it.
        c.title.remove(QChar(0x201E));
        c.title.remove(QChar(0x201C));
    }
    if (lines.size() >= 3)
        c.timeText = lines[2];
    if (lines.size() >= 4)
        c.description = lines.mid(3).join(QLatin1Char('\n'));
    c.imageUrl = firstMedia;
    c.headerLabel = QStringLiteral("Neuer Termin im Kanal");
    return c;
}

ChatEventDetailInfo detailInfo(const Message& message)
{
    const EventCardContent c = cardContent(message);
    ChatEventDetailInfo info;
    // The id takes part in the comparison of two infos, so two calls for the same message give
    // values that are not equal.
    info.id = QUuid::createUuid();
    info.title = c.title;
    info.timeText = c.timeText;
    info.description = c.description;
    info.imageUrl = c.structured ? message.chatEvent->imageUrl : c.imageUrl;
    info.startDate = c.startDate;
    info.endDate = c.endDate;
    info.location = c.location;
    return info;
}

std::optional<SystemCalendar::Entry> calendarEntry(const ChatEventDetailInfo& info)
{
    if (!info.startDate || !info.endDate)
        return std::nullopt;
    SystemCalendar::Entry entry;
    entry.title = info.title;
    entry.start = *info.startDate;
    entry.end = *info.endDate;
    // A location of nothing but spaces counts as none; the sheet applies the same test before
    // showing its row.
    if (info.location && !info.location->trimmed().isEmpty())
        entry.location = info.location->trimmed();
    if (!info.description.isEmpty())
        entry.notes = info.description;
    return entry;
}

} // namespace ChatEventRules

ChatEventDetailSheet::ChatEventDetailSheet(const ChatEventDetailInfo& info, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = ChatSheetChrome::column(this);
    auto* doneButton = new QPushButton(QStringLiteral("Fertig"));
    doneButton->setFlat(true);
    doneButton->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(AppTheme::accent().name()));
    connect(doneButton, &QPushButton::clicked, this, &ChatEventDetailSheet::done);
    auto* title = new QLabel(QStringLiteral("Termin-Details"));
    title->setFont(Typography::font(TextStyle::Headline));
    ChatSheetChrome::addTitleBar(outer, doneButton, title);
    auto* col = ChatSheetChrome::addScrollColumn(outer, QMargins(16, 12, 16, 24), 16);

    // The picture loads, as on the card, only from the app's own storage.
    if (info.imageUrl && MessageBubbleRules::mayLoadMedia(*info.imageUrl, MessageBubbleRules::storageBaseUrl())) {
        auto* image = new OfflineFeedImageView(QUrl(*info.imageUrl));
        image->setObjectName(QStringLiteral("eventImage"));
        image->setFit(true);
        image->setCornerRadius(20);
        image->setMinimumHeight(220);
        image->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        col->addWidget(image);
    }

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("eventDetailCard"));
    // The id selector keeps background and radius on the card; a bare rule would pass on to the
    // labels inside.
    card->setStyleSheet(QStringLiteral("#eventDetailCard { background: %1; border-radius: 20px; }")
                            .arg(AppTheme::surface().name()));
    auto* cardCol = new QVBoxLayout(card);
    cardCol->setContentsMargins(18, 18, 18, 18);
    cardCol->setSpacing(10);
    auto* titleLabel = new QLabel(info.title);
    titleLabel->setObjectName(QStringLiteral("eventTitle"));
    // Event texts come from chat messages. Plain text shows any markup in them as typed, where
    // QLabel's default would guess and might render it.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setFont(Typography::font(TextStyle::Title2, QFont::Bold));
    titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textDark().name()));
    cardCol->addWidget(titleLabel);
    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("calendar"), colorFromHex(QStringLiteral("F59C00")), 17,
                                  devicePixelRatioF()));
    auto* timeLabel = new QLabel(info.timeText);
    timeLabel->setObjectName(QStringLiteral("eventTime"));
    timeLabel->setTextFormat(Qt::PlainText);
    timeLabel->setWordWrap(true);
    timeLabel->setFont(Typography::font(TextStyle::Body));
    timeLabel->setStyleSheet(QStringLiteral("color: #F59C00;"));
    timeRow->addWidget(icon, 0, Qt::AlignTop);
    timeRow->addWidget(timeLabel, 1);
    cardCol->addLayout(timeRow);
    if (info.location && !info.location->trimmed().isEmpty()) {
        auto* placeRow = new QHBoxLayout;
        placeRow->setSpacing(8);
        auto* pin = new QLabel;
        pin->setPixmap(Icons::pixmap(QStringLiteral("mappin.and.ellipse"), AppTheme::textSecondary(), 17,
                                     devicePixelRatioF()));
        auto* place = new QLabel(info.location->trimmed());
        place->setObjectName(QStringLiteral("eventLocation"));
        place->setWordWrap(true);
        place->setTextFormat(Qt::PlainText);
        place->setFont(Typography::font(TextStyle::Body));
        place->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary().name()));
        placeRow->addWidget(pin, 0, Qt::AlignTop);
        placeRow->addWidget(place, 1);
        cardCol->addLayout(placeRow);
    }
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    // HexArgb keeps the 0.2 opacity in the colour string; the plain name() would drop it and draw
    // a solid line.
    divider->setStyleSheet(QStringLiteral("background: %1;")
                               .arg(AppTheme::withOpacity(AppTheme::textSecondary(), 0.2).name(QColor::HexArgb)));
    cardCol->addWidget(divider);
    // The placeholder goes to the label alone. The calendar entry is built from info, so its notes
    // stay unset.
    auto* desc = new QLabel(info.description.isEmpty() ? QStringLiteral("Keine Beschreibung angegeben.")
                                                       : info.description);
    desc->setObjectName(QStringLiteral("eventDescription"));
    desc->setWordWrap(true);
    desc->setTextFormat(Qt::PlainText);
    desc->setFont(Typography::font(TextStyle::Body));
    desc->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textDark().name()));
    cardCol->addWidget(desc);
    col->addWidget(card);

    if (const auto entry = ChatEventRules::calendarEntry(info)) {
        auto* add = new AddToCalendarButton(entry->title, entry->start, entry->end, entry->location, entry->notes);
        add->setObjectName(QStringLiteral("addToCalendar"));
        col->addWidget(add);
    }
    col->addStretch();
}
