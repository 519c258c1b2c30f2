/*
 * Tries to put one entry into the system calendar, or into a file, and reports the outcome by
 * signals. The work after the access question runs in a callback, and m_loading bridges that gap:
 * while it is set, both public actions return without effect. It is cleared before the closing
 * signal, so a receiver can start the next action straight away.
 */
#include "viewmodels/components/AddToCalendarState.h"

#include <QFileInfo>
#include <QPointer>

AddToCalendarState::AddToCalendarState(SystemCalendar::Entry entry, SystemCalendar* calendar, QObject* parent)
    : QObject(parent)
    , m_entry(std::move(entry))
    , m_calendar(calendar)
{
}

void AddToCalendarState::fail(const QString& message)
{
    // Text and flag are set before the signals, so a slot that reads them already sees the final
    // state.
    m_errorMessage = message;
    m_loading = false;
    emit loadingChanged();
    emit failed(message);
}

void AddToCalendarState::addToCalendarDirectly()
{
    if (m_loading)
        return;
    // An end equal to the start is refused too. Loading has not begun here, so no loadingChanged
    // is due and fail() is not used.
    if (!(m_entry.end > m_entry.start)) {
        m_errorMessage = QStringLiteral("Das Ende des Termins muss nach dem Beginn liegen.");
        emit failed(m_errorMessage);
        return;
    }
    m_loading = true;
    emit loadingChanged();
    // The object may be destroyed before the answer arrives; the callback must test this pointer
    // before touching any member.
    QPointer<AddToCalendarState> self(this);
    calendar().requestWriteOnlyAccess([self](bool granted, const std::optional<QString>& error) {
        if (!self)
            return;
        // An error is tested before `granted`, so its text wins over the general hint about the
        // settings.
        if (error) {
            self->fail(QStringLiteral("Fehler: ") + *error);
            return;
        }
        if (!granted) {
            self->fail(QStringLiteral("Bitte erlaube den Kalender-Zugriff in den Einstellungen."));
            return;
        }
        // A missing calendar is an error only where no file can be exported; otherwise the run
        // ends with the offer and without a message.
        if (!self->calendar().hasDefaultCalendar() && self->calendar().canExportFile()) {
            self->m_loading = false;
            emit self->loadingChanged();
            emit self->fileOffered();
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

void AddToCalendarState::saveAsFile(const QString& path)
{
    if (m_loading)
        return;
    if (auto failure = SystemCalendar::exportFile(m_entry, path)) {
        fail(QStringLiteral("Fehler beim Speichern: ") + *failure);
        return;
    }
    emit fileSaved(path);
}

QString AddToCalendarState::fileSavedText(const QString& path)
{
    return QStringLiteral("Der Termin wurde als Datei „%1“ gesichert. Öffne sie mit deinem Kalenderprogramm, um ihn "
                          "in deinen Kalender zu übernehmen.")
        .arg(QFileInfo(path).fileName());
}

QString AddToCalendarState::suggestedFileName() const
{
    QString name;
    // Each run of other characters becomes one hyphen, and trailing hyphens are dropped: "Team:
    // Treffen!" gives "Team-Treffen.ics".
    for (const QChar c : m_entry.title.trimmed()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            name += c;
        else if (!name.endsWith(QLatin1Char('-')))
            name += QLatin1Char('-');
    }
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    // A title of symbols alone leaves nothing and yields "Termin.ics". The limit of 60 characters
    // applies before the extension is added.
    return (name.isEmpty() ? QStringLiteral("Termin") : name.left(60)) + QStringLiteral(".ics");
}
