/*
 * Converts a folder or file entry of a shared file area to and from its stored field map through
 * one field list.
 */
#include "models/SharedFileItem.h"

#include "models/Coding.h"

namespace {

// The stored fields of SharedFileItem, in declaration order.
const auto sharedFileItemFields = [](auto& c, auto& m) {
    c.required("name", m.name)
        .required("type", m.type)
        .optional("parentId", m.parentId)
        .optional("downloadUrl", m.downloadUrl)
        .optional("mimeType", m.mimeType)
        .optional("size", m.size)
        .required("uploadedBy", m.uploadedBy)
        .required("uploadedAt", m.uploadedAt)
        .optional("readerIds", m.readerIds)
        .optional("writerIds", m.writerIds);
};

} // namespace

docdb::Map SharedFileItem::toDocument() const
{
    return coding::write(*this, sharedFileItemFields);
}

std::optional<SharedFileItem> SharedFileItem::fromDocument(const QString& id,
                                                           const docdb::Map& fields,
                                                           QString* error)
{
    return coding::read(coding::withId<SharedFileItem>(id), fields, sharedFileItemFields, error);
}
