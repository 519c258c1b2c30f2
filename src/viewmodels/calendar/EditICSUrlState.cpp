/*
 * Loads a congregation's calendar address into an editable text, checks it, writes it back trimmed
 * and then follows how the calendar import fares. loadCurrentUrl() comes first: its answer ends
 * the loading state and fills the list of feeds that awaitImport() turns into checks. saveUrl()
 * records the address it wrote, and feedRead() matches incoming reports against that address and
 * those checks. Results reach the view through changed(); saved() follows a successful write.
 */
#include "viewmodels/calendar/EditICSUrlState.h"

#include "services/DatabaseService.h"
#include "viewmodels/calendar/CalendarViewModel.h"

#include <QPointer>
#include <QUrl>

// canEdit is called without a null check in saveUrl() and canSave(), so it must hold a callable.
// The service is kept by reference and has to outlive this object.
EditICSUrlState::EditICSUrlState(QString churchId, DatabaseService& service, std::function<bool()> canEdit,
                                 QObject* parent)
    : QObject(parent)
    , m_churchId(std::move(churchId))
    , m_service(service)
    , m_canEdit(std::move(canEdit))
{
}

// Emits nothing, so code that sets the text from anywhere but the input field has to refresh the
// view itself.
void EditICSUrlState::setIcsUrlText(const QString& text)
{
    m_text = text;
}

void EditICSUrlState::loadCurrentUrl()
{
    QPointer<EditICSUrlState> self(this);
    m_service.getChurch(m_churchId, [self](const std::optional<Church>& church, const std::optional<AppError>& error) {
        // Handling is queued into this object's thread. The inner check of self is needed because
        // the object may go away before its turn in the event loop comes.
        QMetaObject::invokeMethod(self, [self, church, error] {
            if (!self)
                return;
            // Cleared on failure too, else canSave() would stay false after a failed load.
            self->m_loading = false;
            if (church && !error) {
                self->m_text = church->icsUrl.value_or(QString());
                // Emptied before the field is looked at, so a reload of a congregation without a
                // list doesn't keep the feeds of the earlier answer.
                self->m_listedFeeds.clear();
                if (church->icsUrls) {
                    docdb::Array addresses;
                    for (const QString& address : *church->icsUrls)
                        addresses.push_back(docdb::Value(address));
                    self->m_listedFeeds =
                        CalendarViewModel::feedAddresses({{QStringLiteral("icsUrls"), docdb::Value(addresses)}});
                }
            }
            else
                self->m_error = QStringLiteral("Fehler beim Laden: ")
                    + (error ? error->localizedDescription() : QStringLiteral("Gemeinde nicht gefunden"));
            emit self->changed();
        }, Qt::QueuedConnection);
    });
}

std::optional<QString> EditICSUrlState::addressProblem(const QString& address)
{
    if (address.isEmpty())
        return std::nullopt; // clears the address
    // A bare "kalender.ics" parses as a relative address without a scheme and fails the scheme
    // test; an https address without a host fails the host test.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http")
        || scheme == QLatin1String("webcal");
    if (url.isValid() && web && !url.host().isEmpty())
        return std::nullopt;
    return QStringLiteral("Das ist keine gültige Kalender-Adresse. Sie beginnt mit https:// und endet meist auf .ics.");
}

void EditICSUrlState::saveUrl()
{
    if (!m_canEdit() || m_saving)
        return;
    const QString trimmed = m_text.trimmed();
    if (const auto problem = addressProblem(trimmed)) {
        m_error = *problem;
        emit changed();
        return;
    }
    m_saving = true;
    m_error.reset();
    m_importStatus.reset();
    m_importFailed = false;
    emit changed();
    QPointer<EditICSUrlState> self(this);
    // The trimmed copy is captured, so typing during the write can't change what m_saved records.
    // m_saved is set before saved() goes out, so a listener can call awaitImport() and rely on
    // savedUrl().
    m_service.updateChurchICSUrl(m_churchId, trimmed, [self, trimmed](const std::optional<AppError>& error) {
        QMetaObject::invokeMethod(self, [self, error, trimmed] {
            if (!self)
                return;
            self->m_saving = false;
            if (error)
                self->m_error = QStringLiteral("Fehler beim Speichern: ") + error->localizedDescription();
            else
                self->m_saved = trimmed;
            emit self->changed();
            if (!error)
                emit self->saved();
        }, Qt::QueuedConnection);
    });
}

void EditICSUrlState::awaitImport()
{
    m_waitingForImport = true;
    m_importFailed = false;
    m_importStatus = QStringLiteral("Gespeichert. Der Kalender wird geladen …");
    m_feedChecks.clear();
    for (const QString& url : std::as_const(m_listedFeeds))
        m_feedChecks.append({url, std::nullopt, false});
    emit changed();
}

// With listed feeds A and B and a different saved address, a report for A with 3 events gives A
// the result "3 Termine übernommen" and the wait goes on; the report for B completes the list and
// ends it. Had A been the saved address, its report would end the wait at once, while B could
// still fill in its own check later.
void EditICSUrlState::feedRead(const QString& url, int eventCount, const QString& error)
{
    const QString address = url.trimmed();
    const bool failed = !error.isEmpty();
    bool reported = false;
    // Each listed address reports as soon as its own check is done.
    for (FeedCheck& check : m_feedChecks) {
        // A check that already has a result keeps it, so a repeated report for the same address
        // changes nothing here.
        if (check.url != address || check.result)
            continue;
        check.failed = failed;
        check.result = failed ? QStringLiteral("konnte nicht geladen werden: ") + error
            : eventCount == 1 ? QStringLiteral("1 Termin übernommen")
                              : QStringLiteral("%1 Termine übernommen").arg(eventCount);
        reported = true;
    }
    if (m_waitingForImport && address == m_saved) {
        m_waitingForImport = false;
        m_importFailed = failed;
        m_importStatus = failed
            ? QStringLiteral("Gespeichert, aber der Kalender konnte nicht geladen werden: ") + error
            : eventCount == 1 ? QStringLiteral("Gespeichert. 1 Termin wurde aus dem Kalender übernommen.")
                              : QStringLiteral("Gespeichert. %1 Termine wurden aus dem Kalender übernommen.").arg(eventCount);
        reported = true;
    } else if (m_waitingForImport && !m_feedChecks.isEmpty()
               && std::all_of(m_feedChecks.begin(), m_feedChecks.end(), [](const FeedCheck& c) { return c.result; })) {
        // The list is read in place of the single address: once all of it
        // has answered, nothing more comes for the saved one.
        m_waitingForImport = false;
        m_importStatus = QStringLiteral("Gespeichert. Der Kalender liest die Adressen aus der Liste der Gemeinde:");
        reported = true;
    }
    // Reports for addresses that are neither listed nor awaited end here without a redraw.
    if (!reported)
        return;
    // The flag only gathers failures: one failed feed keeps it set, whatever later reports say,
    // until saveUrl() or awaitImport() resets it.
    m_importFailed = m_importFailed
        || std::any_of(m_feedChecks.begin(), m_feedChecks.end(), [](const FeedCheck& c) { return c.failed; });
    emit changed();
}

QStringList EditICSUrlState::feedCheckLines() const
{
    QStringList lines;
    for (const FeedCheck& check : m_feedChecks)
        lines << QStringLiteral("• ") + check.url + QStringLiteral(": ")
                + check.result.value_or(QStringLiteral("wird geprüft …"));
    return lines;
}
