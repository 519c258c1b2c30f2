/*
 * Declares a plain data record with its two document conversions; apart from `id`, the
 * std::optional members are those whose keys a document may lack.
 */
#pragma once

#include "platform/docdb/Value.h"

#include <QString>
#include <QStringList>

#include <optional>

// A congregation, the document churches/{churchId}.
struct Church {
    std::optional<QString> id; // document id, never written
    QString founderId;
    QString name;
    QString website;
    QString address;
    QString phoneNumber;
    QString denomination;
    QString city;
    std::optional<QString> logoUrl;
    docdb::Timestamp createdAt;
    std::optional<QString> icsUrl;
    std::optional<QStringList> icsUrls;
    std::optional<QStringList> eventLocations;

    docdb::Map toDocument() const;
    // `id` comes from the caller, not from `fields`, and is set before the fields are read.
    static std::optional<Church> fromDocument(const QString& id, const docdb::Map& fields,
                                              QString* error = nullptr);
};
