#pragma once

#include "platform/docdb/Value.h"

#include <QByteArray>

#include <optional>

namespace docdb::codec {

// Compact binary form of field maps and values (write sentinels included),
// used for stored documents, pending writes and messages on the wire.
QByteArray encodeFields(const Map& fields);
// Nothing when the bytes are not a field map in this form.
std::optional<Map> decodeFields(const QByteArray& bytes);
// The same fields as decodeFields, kept encoded until first read: the bytes
// are checked now, so reading them later cannot fail.
std::optional<SharedMap> decodeShared(const QByteArray& bytes);
// The fields in compact form: the bytes they were read from when unchanged.
QByteArray encodeShared(const SharedMap& fields);
QByteArray encodeValue(const Value& value);
std::optional<Value> decodeValue(const QByteArray& bytes);

// Order-preserving key of a value: for any two values a and b, comparing the
// keys bytewise gives the same result as compare(a, b). Index entries store
// these keys, so SQLite can range-scan and sort them as blobs.
QByteArray indexKey(const Value& value);

} // namespace docdb::codec
