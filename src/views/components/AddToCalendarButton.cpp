#include "views/components/AddToCalendarButton.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"

#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

AddToCalendarState::AddToCalendarState(SystemCalendar::Entry entry, SystemCalendar* calendar, QObject* parent)
    : QObject(parent)
    , m_entry(std::move(entry))
    , m_calendar(calendar)
{
}

void AddToCalendarState::fail(const QString& message)
{
    m_errorMessage = message;
    m_loading = false;
    emit loadingChanged();
    emit failed(message);
}

void AddToCalendarState::addToCalendarDirectly()
{
    if (m_loading)
        return;
    if (!(m_entry.end > m_entry.start)) {
        m_errorMessage = QStringLiteral("Das Ende des Termins muss nach dem Beginn liegen.");
        emit failed(m_errorMessage);
        return;
    }
    m_loading = true;
    emit loadingChanged();
    QPointer<AddToCalendarState> self(this);
    calendar().requestWriteOnlyAccess([self](bool granted, const std::optional<QString>& error) {
        if (!self)
            return;
        if (error) {
            self->fail(QStringLiteral("Fehler: ") + *error);
            return;
        }
        if (!granted) {
            self->fail(QStringLiteral("Bitte erlaube den Kalender-Zugriff in den Einstellungen."));
            return;
        }
        if (!self->calendar().hasDefaultCalendar()) {
            self->fail(QStringLiteral("Es ist kein beschreibbarer Kalender eingerichtet. Bitte lege zuerst einen "
                                      "Kalender in der Kalender-App an."));
            return;
        }
        if (auto failure = self->calendar().save(self->m_entry)) {
            self->fail(QStringLiteral("Fehler beim Speichern: ") + *failure);
            return;
        }
        self->m_loading = false;
        emit self->loadingChanged();
        emit self->succeeded();
    });
}

AddToCalendarButton::AddToCalendarButton(const QString& title, const QDateTime& startDate, const QDateTime& endDate,
                                         const std::optional<QString>& location, const std::optional<QString>& notes,
                                         QWidget* parent, SystemCalendar* calendar)
    : QAbstractButton(parent)
    , m_state({title, startDate, endDate, location, notes}, calendar)
{
    setText(QStringLiteral("Zu Kalender hinzufügen"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, &m_state, &AddToCalendarState::addToCalendarDirectly);
    connect(&m_state, &AddToCalendarState::loadingChanged, this, [this] {
        setEnabled(!m_state.isLoading());
        update();
    });
    connect(&m_state, &AddToCalendarState::succeeded, this, [this] {
        if (m_showsAlerts)
            QMessageBox::information(this, QStringLiteral("Erfolg"),
                                     QStringLiteral("Termin wurde erfolgreich zum Kalender hinzugefügt!"));
    });
    connect(&m_state, &AddToCalendarState::failed, this, [this](const QString& message) {
        if (m_showsAlerts) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Fehler"), message, QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
    });
}

QSize AddToCalendarButton::sizeHint() const
{
    const QFontMetrics fm(Typography::systemFont(14, QFont::DemiBold));
    return {12 + 14 + 8 + fm.horizontalAdvance(text()) + 12, 10 + std::max(fm.height(), 16) + 10};
}

void AddToCalendarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = colorFromHex(QStringLiteral("F59C00"));
    if (isDown())
        p.setOpacity(0.86);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(background, AppTheme::withOpacity(accent, 0.1));
    const int symbol = 14;
    const QRect symbolRect(12, (height() - symbol) / 2, symbol, symbol);
    if (m_state.isLoading()) {
        p.setPen(QPen(accent, 2));
        p.drawArc(symbolRect.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
    } else {
        p.drawPixmap(symbolRect, Icons::pixmap(QStringLiteral("calendar.badge.plus"), accent, symbol, devicePixelRatioF()));
    }
    p.setPen(accent);
    p.setFont(Typography::systemFont(14, QFont::DemiBold));
    p.drawText(rect().adjusted(12 + symbol + 8, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
               m_state.isLoading() ? QStringLiteral("Wird hinzugefügt...") : text());
}
