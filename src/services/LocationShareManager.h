#pragma once

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// The state around sharing one's location in a chat. Sharing itself is
// switched off: the manager only sets up the positioning source at the best
// accuracy and publishes its permission state and failures; it never asks for
// permission, starts updates or looks up addresses. Belongs to the main
// thread.
class LocationShareManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(AuthorizationStatus authorizationStatus READ authorizationStatus NOTIFY authorizationStatusChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };
    Q_ENUM(AuthorizationStatus)

    static LocationShareManager& shared();
    // Takes ownership of `source`; without one the system's default source,
    // and without any positioning source the status is Restricted.
    explicit LocationShareManager(QGeoPositionInfoSource* source, QObject* parent = nullptr);

    AuthorizationStatus authorizationStatus() const { return m_authorizationStatus; }
    // Empty until a failure; never cleared.
    QString errorMessage() const { return m_errorMessage; }
    const std::optional<QGeoPositionInfo>& currentLocation() const { return m_currentLocation; }
    const std::optional<QString>& currentAddress() const { return m_currentAddress; }

    // The status the positioning source reports now.
    AuthorizationStatus sourceStatus() const;
    static QString errorText(QGeoPositionInfoSource::Error error);

signals:
    void authorizationStatusChanged();
    void errorMessageChanged();

private:
    void handleError(QGeoPositionInfoSource::Error error);

    std::optional<QGeoPositionInfo> m_currentLocation;
    std::optional<QString> m_currentAddress;
    AuthorizationStatus m_authorizationStatus = AuthorizationStatus::NotDetermined;
    QString m_errorMessage;
    QPointer<QGeoPositionInfoSource> m_source;
    bool m_accessDenied = false;
};
