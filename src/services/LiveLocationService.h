#pragma once

#include "platform/docdb/Client.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// The state of one live location shared in a chat.
struct LiveLocationData {
    QString userId;
    QString groupId;
    double latitude = 0;
    double longitude = 0;
    std::optional<QString> address;
    docdb::Timestamp lastUpdatedAt;
    std::optional<docdb::Timestamp> expiresAt;

    docdb::Map toDocument() const;
    static std::optional<LiveLocationData> fromDocument(const docdb::Map& fields, QString* error = nullptr);
    bool operator==(const LiveLocationData&) const = default;
};

// The live-location state of a location bubble. Live sharing is switched off,
// so nothing starts it; tearing it down removes whatever it holds.
class LiveLocationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
public:
    explicit LiveLocationService(QObject* parent = nullptr);
    ~LiveLocationService() override;

    const std::optional<LiveLocationData>& currentLiveLocation() const { return m_currentLiveLocation; }
    bool isActive() const { return m_isActive; }

signals:
    void currentLiveLocationChanged();
    void isActiveChanged();

private:
    std::optional<LiveLocationData> m_currentLiveLocation;
    bool m_isActive = false;
    docdb::ListenerRegistration m_locationListener;
    QTimer m_updateTimer;
};
