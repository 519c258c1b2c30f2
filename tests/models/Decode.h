#pragma once

#include "platform/docdb/Value.h"

#include <QString>

#include <optional>

// Decodes a document into any record: records with a document id get "doc-1"
// (or `id`) as their path id, embedded ones and the to-do settings get none.
template <class T>
std::optional<T> decodeAs(const docdb::Map& fields, QString* error = nullptr,
                          const QString& id = QStringLiteral("doc-1"))
{
    if constexpr (requires { T::fromDocument(id, fields, error); })
        return T::fromDocument(id, fields, error);
    else
        return T::fromDocument(fields, error);
}

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
