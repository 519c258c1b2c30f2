/*
 * Tracks whether the positioning source can be used and what last went wrong with it. The
 * constructor adopts the source and derives a first status; from then on errors reach handleError
 * through the event loop, which updates status and message and signals the changes. m_accessDenied
 * is the memory behind the status: once set it stays set, so Denied lasts as long as the source
 * exists.
 */
#include "services/LocationShareManager.h"

#include <QCoreApplication>

LocationShareManager& LocationShareManager::shared()
{
    // The application object is the parent and deletes the instance, so the first call belongs
    // after its creation and the reference must not be used after its end.
    static LocationShareManager* instance =
        new LocationShareManager(QGeoPositionInfoSource::createDefaultSource(nullptr), qApp);
    return *instance;
}

LocationShareManager::LocationShareManager(QGeoPositionInfoSource* source, QObject* parent)
    : QObject(parent)
    , m_source(source)
{
    if (m_source) {
        m_source->setParent(this);
        m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
        connect(m_source, &QGeoPositionInfoSource::errorOccurred, this, &LocationShareManager::handleError,
                Qt::QueuedConnection);
    }
    m_authorizationStatus = sourceStatus();
}

LocationShareManager::AuthorizationStatus LocationShareManager::sourceStatus() const
{
    if (!m_source)
        return AuthorizationStatus::Restricted;
    return m_accessDenied ? AuthorizationStatus::Denied : AuthorizationStatus::NotDetermined;
}

QString LocationShareManager::errorText(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return QStringLiteral("Der Zugriff auf den Standort wurde verweigert.");
    case QGeoPositionInfoSource::ClosedError:
        return QStringLiteral("Der Standortdienst wurde beendet.");
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QStringLiteral("Der Standort konnte nicht rechtzeitig ermittelt werden.");
    default:
        return QStringLiteral("Der Standort konnte nicht ermittelt werden.");
    }
}

void LocationShareManager::handleError(QGeoPositionInfoSource::Error error)
{
    if (error == QGeoPositionInfoSource::NoError)
        return;
    // A refused access is the permission change of this platform.
    if (error == QGeoPositionInfoSource::AccessError)
        m_accessDenied = true;
    // A second refusal leaves the status at Denied, so two access errors in a row give one
    // authorizationStatusChanged but two errorMessageChanged.
    if (const AuthorizationStatus status = sourceStatus(); status != m_authorizationStatus) {
        m_authorizationStatus = status;
        emit authorizationStatusChanged();
    }
    m_errorMessage = errorText(error);
    emit errorMessageChanged();
}
