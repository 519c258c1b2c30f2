#pragma once

#include "models/Event.h"
#include "viewmodels/calendar/CalendarRules.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QScrollArea>
#include <QSet>

#include <optional>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QWidget>

class CalendarScreenState;
class QPainter;

// The calendar's card surface: the surface colour, an accent wash from the
// top leading corner and a hairline accent outline. Event cards use radius 20
// and wash 0.07, timeline cards radius 9 and wash 0.12.
namespace CalendarSurface {
void paintFill(QPainter& painter, const QRectF& rect, qreal radius, qreal washOpacity);
void paintOutline(QPainter& painter, const QRectF& rect, qreal radius, qreal outlineOpacity);
} // namespace CalendarSurface

// One event as a card: cover image or date badge, period, title, first line
// of the description, place, chevron.
namespace EventCardView {
constexpr int Height = 16 + 76 + 16;
// The cover's address when it parses as a URL.
std::optional<QUrl> coverUrl(const Event& event);
void paint(QPainter& painter, const QRect& rect, const Event& event, const QImage& cover, bool pressed);
} // namespace EventCardView

// The rows of the event list: month headings and cards, or the empty state.
class EventListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, EventRole, HeadingRole, CoverRole };
    enum Kind { Heading, Card, Empty };

    explicit EventListModel(QObject* parent = nullptr);
    void setSections(const QList<CalendarRules::MonthSection>& sections);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    std::optional<Event> eventAt(int row) const;

private:
    struct Row {
        Kind kind;
        QString heading;
        Event event;
    };
    QImage cover(const Event& event) const;
    QList<Row> m_rows;
    mutable QHash<QUrl, QImage> m_covers;
    mutable QSet<QUrl> m_loading;
};

class EventListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The event list of the selected day; a click on a card selects the event.
class EventListView : public QListView {
    Q_OBJECT
public:
    explicit EventListView(CalendarScreenState& state, QWidget* parent = nullptr);
    EventListModel& listModel() { return m_model; }
    void refresh();

private:
    CalendarScreenState& m_state;
    EventListModel m_model;
};

// The strip of day cells from 365 days back to 365 ahead, painted lazily.
class DayStripModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int Range = 365;
    explicit DayStripModel(CalendarScreenState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2 * Range + 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    void refresh();

private:
    CalendarScreenState& m_state;
};

class DayStripView : public QListView {
    Q_OBJECT
public:
    explicit DayStripView(CalendarScreenState& state, QWidget* parent = nullptr);
    // Centres today's cell (or the selected day's cell when it has one).
    void centreOn(int offset, bool animated);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CalendarScreenState& m_state;
    DayStripModel m_model;
    bool m_centred = false;
};

// The 24-hour room timeline of the selected day.
class RoomTimelineGrid : public QWidget {
    Q_OBJECT
public:
    explicit RoomTimelineGrid(CalendarScreenState& state, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {480, CalendarRules::GridHeight}; }
    // The booking under a point of the grid, if any.
    std::optional<RoomReservation> reservationAt(const QPointF& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CalendarScreenState& m_state;
};

class RoomTimelineView : public QWidget {
    Q_OBJECT
public:
    explicit RoomTimelineView(CalendarScreenState& state, QWidget* parent = nullptr);
    void refresh();
    // Puts the 08:00 row at the top.
    void scrollToMorning();
    RoomTimelineGrid& grid() { return *m_grid; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CalendarScreenState& m_state;
    class QLabel* m_count;
    QScrollArea* m_scroll;
    RoomTimelineGrid* m_grid;
};
