/*
 * Decides who may manage an event, words its period in German and deletes it together with its
 * picture where that is allowed. The three rules are static and work on their arguments alone.
 * deleteEvent() holds the state: it raises the deleting flag, hands the event to the service and,
 * on success, passes the picture to the exchangeable file remover before it tells the view.
 */
#include "viewmodels/calendar/EventDetailState.h"

#include "platform/storage/StorageClient.h"
#include "services/DatabaseService.h"

#include <QLocale>
#include <QPointer>
#include <QUrl>

EventDetailState::EventDetailState(Event event, DatabaseService& service, QObject* parent)
    : QObject(parent)
    , m_event(std::move(event))
    , m_service(service)
    , m_removeFile([](const QString& url) {
        // Without a storage instance the default remover does nothing, and the outcome of a
        // removal is not reported back.
        if (storage::StorageClient::hasInstance())
            storage::StorageClient::instance().deleteObject(QUrl(url), [](const auto&) { });
    })
{
}

bool EventDetailState::canManage(const Event& event, const QString& uid, const std::optional<QString>& role,
                                 const std::optional<QString>& profileChurchId, bool hasProfile)
{
    // An empty uid has to be refused up front, else it would match an event whose createdBy is an
    // empty string.
    if (uid.isEmpty() || !hasProfile)
        return false;
    if (!profileChurchId || *profileChurchId != event.churchId)
        return false;
    if (event.isImported.value_or(false) || !event.id)
        return false;
    const QString lowered = role.value_or(QString()).toLower();
    // The role is lowercased first, so "Gründer" matches. The umlaut needs QStringLiteral, since
    // QLatin1String would read its UTF-8 bytes as two characters.
    if (lowered == QLatin1String("admin") || lowered == QLatin1String("founder") || lowered == QStringLiteral("gründer"))
        return true;
    return event.createdBy && *event.createdBy == uid;
}

QString EventDetailState::dateRangeText(const QDateTime& startUtc, const QDateTime& endUtc)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDateTime start = startUtc.toLocalTime();
    const QDateTime end = endUtc.toLocalTime();
    const QString datePattern = QStringLiteral("dddd, dd. MMMM yyyy");
    auto date = [&](const QDateTime& at) { return german.toString(at.date(), datePattern); };
    auto time = [&](const QDateTime& at) { return at.toString(QStringLiteral("HH:mm")); };
    // Days are compared in local time: 23:30 to 00:30 UTC is 01:30 to 02:30 at UTC+2 and takes the
    // one-day form, though the UTC dates differ.
    if (start.date() == end.date())
        return date(start) + QLatin1Char('\n') + time(start) + QStringLiteral(" \u2013 ") + time(end);
    return date(start) + QStringLiteral(", ") + time(start) + QStringLiteral("\nbis\n") + date(end)
        + QStringLiteral(", ") + time(end);
}

bool EventDetailState::pictureGoesWithEvent(const QString& downloadUrl)
{
    // The object path is the last part of the address ("…/o/<path>"), its
    // slashes encoded.
    const QString path = QUrl(downloadUrl).path(QUrl::FullyDecoded);
    // Full decoding turns "%2F" into a slash, so "/o/events%2Fc1%2Fp.jpg" is seen as
    // "/o/events/c1/p.jpg" and stays.
    return !downloadUrl.isEmpty() && !path.contains(QLatin1String("/o/events/"));
}

void EventDetailState::clearError()
{
    m_error.reset();
    emit changed();
}

void EventDetailState::deleteEvent()
{
    if (m_deleting)
        return;
    m_deleting = true;
    emit changed();
    QPointer<EventDetailState> self(this);
    // The picture goes with the event: left behind it would still count in
    // the congregation's space.
    QString picture = m_event.imageUrl.value_or(QString());
    if (!pictureGoesWithEvent(picture))
        picture.clear();
    // The picture address and the remover are captured by value and used before self is checked,
    // so the picture is removed even if the sheet has closed meanwhile. After an error it stays,
    // because the event still shows it.
    m_service.changeCalendarEvent(m_event, true, std::nullopt, [self, picture, remove = m_removeFile](const std::optional<AppError>& error) {
        if (!error && !picture.isEmpty() && remove)
            remove(picture);
        if (!self)
            return;
        self->m_deleting = false;
        if (error)
            self->m_error = error->localizedDescription();
        emit self->changed();
        if (!error)
            emit self->deleted();
    });
}
