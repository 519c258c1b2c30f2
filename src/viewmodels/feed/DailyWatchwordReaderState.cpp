/*
 * Keeps one selected moment and derives from it, in one fixed time zone, the watchword entry, the
 * German date texts and whether today is showing. Day steps, calendar picks and returns to today
 * go through select(), which stores the moment, works out anew whether the reader follows today,
 * and emits changed(). dayChanged() and appActivated() move the day only while that flag is set.
 */
#include "viewmodels/feed/DailyWatchwordReaderState.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

// The member order in the class matters: now() reads m_clock while m_selectedDate is being
// initialised, and m_failedBefore reads m_table.
DailyWatchwordReaderState::DailyWatchwordReaderState(const DailyWatchwordTable* table, Clock clock, QTimeZone zone,
                                                     QObject* parent)
    : QObject(parent)
    , m_table(table ? table : &DailyWatchwordTable::shared())
    , m_clock(std::move(clock))
    , m_zone(std::move(zone))
    , m_selectedDate(now())
    , m_usesSharedTable(!table)
    , m_failedBefore(m_table->failed())
{
}

QDateTime DailyWatchwordReaderState::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

bool DailyWatchwordReaderState::isShowingToday() const
{
    // Both moments are converted to m_zone before their dates are compared: 23:30 UTC on 1 March
    // is already 2 March at UTC+1.
    return m_selectedDate.toTimeZone(m_zone).date() == now().toTimeZone(m_zone).date();
}

std::optional<DailyWatchword> DailyWatchwordReaderState::entry() const { return m_table->entry(m_selectedDate, m_zone); }

QString DailyWatchwordReaderState::emptyTitle() const
{
    if (m_table->failure() == DailyWatchwordTable::Failure::NoSuchFile)
        return QStringLiteral("Die Losungstexte sind nicht installiert.");
    return loadFailed() ? QStringLiteral("Die Losungen konnten nicht geladen werden.")
                        : QStringLiteral("Für diesen Tag liegt noch keine Losung vor.");
}

QString DailyWatchwordReaderState::emptyMessage() const
{
    // The texts are not part of the app: the member (or the administrator of
    // the computer) puts the file where the app looks for it.
    const QFileInfo file(m_table->filePath());
    const QString where = QStringLiteral("„%1“ im Ordner „%2“").arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()));
    // The two-argument arg() fills the markers in ascending order, so %3 takes folderKey.
    if (m_table->failure() == DailyWatchwordTable::Failure::NoSuchFile)
        return QStringLiteral("Die Texte der Losungen 2026 werden nicht mit der App ausgeliefert. Lege die Datei %1 ab "
                              "(oder in den Ordner, den die Einstellung „%3“ nennt).")
            .arg(where, DailyWatchwordTable::folderKey);
    return loadFailed() ? QStringLiteral("Die lokale Ausgabe ist unvollständig oder beschädigt (%1). Ersetze die Datei %2 "
                                         "durch eine vollständige Ausgabe.")
                              .arg(m_table->failureText(), where)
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
    // The date must be stored first, since isShowingToday() reads it. Stepping back onto today
    // therefore resumes following.
    m_selectedDate = date;
    m_followingToday = isShowingToday();
    emit changed();
}

void DailyWatchwordReaderState::stepDay(int offset)
{
    // Adds calendar days, not 24 hours: in Berlin, 24 hours after 23:30 on 28 March 2026 is 00:30
    // on 30 March, which would skip the 29th.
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
    // Keeps the time of day and leaves the calendar open.
    const QDateTime local = m_selectedDate.toTimeZone(m_zone);
    select(QDateTime(date, local.time(), m_zone));
}

void DailyWatchwordReaderState::calendarDone()
{
    // Compared with the clock again, as time may have passed since the pick; calendarDismissed()
    // leaves the flag alone.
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
    // The member may have put the texts in place meanwhile.
    if (m_usesSharedTable) {
        DailyWatchwordTable::shared();
        // Signals only when failed() flips, so an unchanged state causes no extra refresh.
        if (m_table->failed() != m_failedBefore) {
            m_failedBefore = m_table->failed();
            emit changed();
        }
    }
    if (m_followingToday)
        select(now());
}

void DailyWatchwordReaderState::dayChanged()
{
    if (m_followingToday)
        select(now());
}
