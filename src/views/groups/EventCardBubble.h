#pragma once

// The chat card of a shared event, painted into a message bubble's row (no
// widget per message): a header with the picture or a tinted badge row, the
// title, the time, the place, the description, "Details ansehen" and the button that
// adds the event to the calendar.

#include "core/theme/AppTheme.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <optional>

class EventCardBubble {
public:
    EventCardBubble(QString title, QString timeText, QString description, std::optional<QString> imageUrl,
                    bool isCurrentUser, bool hasOpenCalendar, std::optional<QDateTime> startDate,
                    std::optional<QDateTime> endDate, std::optional<QString> location, QString headerLabel);

    enum class Hit { None, Details, AddToCalendar };

    // The picture header is used only for an address that may load.
    bool hasImageHeader() const;
    bool showsDescription() const;
    // A location that is only spaces is none.
    bool showsLocation() const;
    bool showsAddToCalendar() const { return m_startDate && m_endDate; }
    const std::optional<QString>& imageUrl() const { return m_imageUrl; }
    const QString& title() const { return m_title; }
    const QString& timeText() const { return m_timeText; }
    const QString& description() const { return m_description; }
    const std::optional<QString>& location() const { return m_location; }
    const std::optional<QDateTime>& startDate() const { return m_startDate; }
    const std::optional<QDateTime>& endDate() const { return m_endDate; }

    qreal heightForWidth(qreal width) const;
    // `image`: the header picture when loaded.
    void paint(QPainter& painter, const QRectF& rect, Appearance appearance, const QImage& image = {}) const;
    Hit hitTest(const QRectF& rect, const QPointF& point) const;

private:
    struct Geometry {
        QRectF header, badge, caption, title, timeRow, locationRow, divider, description, details, addToCalendar;
        qreal height = 0;
    };
    Geometry geometry(const QRectF& rect) const;

    QString m_title;
    QString m_timeText;
    QString m_description;
    std::optional<QString> m_imageUrl;
    bool m_isCurrentUser;
    bool m_hasOpenCalendar;
    std::optional<QDateTime> m_startDate;
    std::optional<QDateTime> m_endDate;
    std::optional<QString> m_location;
    QString m_headerLabel;
};
