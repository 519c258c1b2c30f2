#include "services/LiveLocationService.h"

#include "models/Coding.h"

docdb::Map LiveLocationData::toDocument() const
{
    return coding::Writer()
        .put("userId", userId)
        .put("groupId", groupId)
        .put("latitude", latitude)
        .put("longitude", longitude)
        .put("address", address)
        .put("lastUpdatedAt", lastUpdatedAt)
        .put("expiresAt", expiresAt)
        .take();
}

std::optional<LiveLocationData> LiveLocationData::fromDocument(const docdb::Map& fields, QString* error)
{
    LiveLocationData data;
    // The steps fill data in place, so result, which is handed it by move, has to stay last.
    return coding::Reader(fields)
        .required("userId", data.userId)
        .required("groupId", data.groupId)
        .required("latitude", data.latitude)
        .required("longitude", data.longitude)
        .optional("address", data.address)
        .required("lastUpdatedAt", data.lastUpdatedAt)
        .optional("expiresAt", data.expiresAt)
        .result(std::move(data), error);
}

LiveLocationService::LiveLocationService(QObject* parent)
    : QObject(parent)
{
}

LiveLocationService::~LiveLocationService()
{
    m_locationListener.remove();
    m_updateTimer.stop();
}
