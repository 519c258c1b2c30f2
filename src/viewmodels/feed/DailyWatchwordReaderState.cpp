#include "viewmodels/feed/DailyWatchwordReaderState.h"

#include <QLocale>

DailyWatchwordReaderState::DailyWatchwordReaderState(const DailyWatchwordTable* table, Clock clock, QTimeZone zone,
                                                     QObject* parent)
    : QObject(parent)
    , m_table(table ? table : &DailyWatchwordTable::shared())
    , m_clock(std::move(clock))
    , m_zone(std::move(zone))
    , m_selectedDate(now())
{
}

QDateTime DailyWatchwordReaderState::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

bool DailyWatchwordReaderState::isShowingToday() const
{
    return m_selectedDate.toTimeZone(m_zone).date() == now().toTimeZone(m_zone).date();
}

std::optional<DailyWatchword> DailyWatchwordReaderState::entry() const { return m_table->entry(m_selectedDate, m_zone); }

QString DailyWatchwordReaderState::emptyTitle() const
{
    return loadFailed() ? QStringLiteral("Die Losungen konnten nicht geladen werden.")
                        : QStringLiteral("Für diesen Tag liegt noch keine Losung vor.");
}

QString DailyWatchwordReaderState::emptyMessage() const
{
    return loadFailed() ? QStringLiteral("Die lokale Ausgabe ist unvollständig oder beschädigt. Bitte installiere die "
                                         "aktuelle App-Version erneut.")
                        : QStringLiteral("Die Ausgabe 2026 ist offline verfügbar. Für andere Jahrgänge sind noch keine "
                                         "Texte hinterlegt.");
}

QString DailyWatchwordReaderState::weekdayText() const
{
    return QLocale(QLocale::German, QLocale::Germany).toString(m_selectedDate.toTimeZone(m_zone).date(), QStringLiteral("dddd"));
}

QString DailyWatchwordReaderState::dateText() const
{
    return QLocale(QLocale::German, QLocale::Germany).toString(m_selectedDate.toTimeZone(m_zone).date(), QStringLiteral("d. MMMM yyyy"));
}

QString DailyWatchwordReaderState::dayNumber() const
{
    return QString::number(m_selectedDate.toTimeZone(m_zone).date().day());
}

void DailyWatchwordReaderState::select(const QDateTime& date)
{
    m_selectedDate = date;
    m_followingToday = isShowingToday();
    emit changed();
}

void DailyWatchwordReaderState::stepDay(int offset)
{
    const QDateTime local = m_selectedDate.toTimeZone(m_zone);
    select(QDateTime(local.date().addDays(offset), local.time(), m_zone));
}

void DailyWatchwordReaderState::backToToday() { select(now()); }

void DailyWatchwordReaderState::openCalendar()
{
    m_showCalendar = true;
    emit changed();
}

void DailyWatchwordReaderState::pick(const QDate& date)
{
    const QDateTime local = m_selectedDate.toTimeZone(m_zone);
    select(QDateTime(date, local.time(), m_zone));
}

void DailyWatchwordReaderState::calendarDone()
{
    m_followingToday = isShowingToday();
    m_showCalendar = false;
    emit changed();
}

void DailyWatchwordReaderState::calendarDismissed()
{
    m_showCalendar = false;
    emit changed();
}

void DailyWatchwordReaderState::appActivated()
{
    if (m_followingToday)
        select(now());
}

void DailyWatchwordReaderState::dayChanged()
{
    if (m_followingToday)
        select(now());
}
