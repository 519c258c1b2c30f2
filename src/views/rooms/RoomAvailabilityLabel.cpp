/*
 * Shows whether one room is free in a given period, as a coloured icon, a text and an optional
 * second line. Every trigger ends in refresh: a change in the store, a new period, new exclusions
 * or a switch of the app's appearance. refresh asks for a fresh verdict each time and caches
 * nothing.
 */
#include "views/rooms/RoomAvailabilityLabel.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "viewmodels/rooms/RoomAvailabilityStore.h"
#include "views/components/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// The store is kept by reference and must stay alive as long as this label can refresh.
RoomAvailabilityLabel::RoomAvailabilityLabel(const RoomAvailabilityStore& store, const QString& roomId,
                                             QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_roomId(roomId)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    m_icon = new QLabel;
    m_icon->setFixedSize(14, 14);
    m_text = makeLabel({}, Typography::font(TextStyle::Caption));
    m_text->setWordWrap(true);
    line->addWidget(m_icon, 0, Qt::AlignTop);
    line->addWidget(m_text, 1);
    column->addLayout(line);
    m_second = makeLabel({}, Typography::font(TextStyle::Caption), TextRole::Secondary);
    m_second->setWordWrap(true);
    column->addWidget(m_second);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&store, &RoomAvailabilityStore::changed, this, &RoomAvailabilityLabel::refresh);
    // The colour is baked into the pixmap and the style sheet, so neither follows a theme change
    // by itself.
    connect(&AppTheme::shared(), &AppTheme::appearanceChanged, this, &RoomAvailabilityLabel::refresh);
    // Until setPeriod is called, this works with two invalid dates.
    refresh();
}

void RoomAvailabilityLabel::setPeriod(const QDateTime& start, const QDateTime& end)
{
    m_start = start;
    m_end = end;
    refresh();
}

void RoomAvailabilityLabel::setExclusions(const std::optional<QString>& excludingEventId,
                                          const QSet<QString>& excludingReservationIds)
{
    m_excludingEventId = excludingEventId;
    m_excludingReservationIds = excludingReservationIds;
    refresh();
}

RoomAvailabilityVerdict RoomAvailabilityLabel::verdict() const
{
    return RoomAvailabilityVerdict::of(m_store, m_roomId, m_start, m_end, m_excludingEventId,
                                       m_excludingReservationIds);
}

void RoomAvailabilityLabel::refresh()
{
    const RoomAvailabilityVerdict v = verdict();
    // Secondary grey stays for verdicts that are neither free nor taken.
    QColor color = AppTheme::textSecondary();
    if (v.row == RoomAvailabilityVerdict::Row::Free)
        color = AppTheme::system(SystemColor::Green);
    else if (v.row == RoomAvailabilityVerdict::Row::Taken)
        color = AppTheme::system(SystemColor::Red);
    m_icon->setPixmap(Icons::pixmap(v.symbol, color, 14, devicePixelRatioF()));
    m_text->setText(v.text);
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    const QString second = v.secondLine();
    m_second->setText(second);
    m_second->setVisible(!second.isEmpty());
    // Screen readers get both lines as one name: "A" and "B" become "A, B".
    setAccessibleName(second.isEmpty() ? v.text : v.text + QStringLiteral(", ") + second);
    // The vertical policy is fixed, so the layout must be told that the preferred height may have
    // changed.
    updateGeometry();
}
