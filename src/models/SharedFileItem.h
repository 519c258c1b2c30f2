#pragma once

#include "platform/docdb/Value.h"

#include <QString>
#include <QStringList>

#include <optional>

// A folder or file of a conversation's shared file area, a document of
// groups/{groupId}/sharedFiles. An absent or empty parentId is the top level.
struct SharedFileItem {
    std::optional<QString> id; // document id, never written
    QString name;
    QString type; // "folder" or "file"
    std::optional<QString> parentId;
    std::optional<QString> downloadUrl;
    std::optional<QString> mimeType;
    std::optional<int64_t> size;
    QString uploadedBy;
    docdb::Timestamp uploadedAt;
    std::optional<QStringList> readerIds;
    std::optional<QStringList> writerIds;

    // Exactly when type is "folder"; any other type is a file.
    bool isFolder() const { return type == QLatin1String("folder"); }

    docdb::Map toDocument() const;
    static std::optional<SharedFileItem> fromDocument(const QString& id,
                                                      const docdb::Map& fields,
                                                      QString* error = nullptr);
    bool operator==(const SharedFileItem&) const = default;
};
