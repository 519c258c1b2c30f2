#pragma once

#include "platform/docdb/Value.h"

#include <QString>

#include <optional>

// A bookable room of a congregation, a document of churches/{churchId}/rooms.
struct ChurchRoom {
    std::optional<QString> id; // document id, never written
    QString churchId;
    QString name;
    QString details;
    std::optional<int64_t> capacity;
    docdb::Timestamp createdAt;

    docdb::Map toDocument() const;
    static std::optional<ChurchRoom> fromDocument(const QString& id, const docdb::Map& fields,
                                                  QString* error = nullptr);
    bool operator==(const ChurchRoom&) const = default;
};
