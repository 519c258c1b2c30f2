#pragma once

// How a query selects and orders documents; the engine and the client's
// local cache evaluate queries with the same rules.

#include "platform/docdb/Protocol.h"

#include <functional>
#include <optional>
#include <vector>

namespace docdb::query {

// Checks a query before it runs: valid collection path, at most one field
// with range filters, cursor values not more than the order-by fields.
std::optional<Error> validate(const QuerySpec& querySpec);

// Whether a document passes the filters and has every order-by field.
bool matches(const QuerySpec& querySpec, const Map& fields);
// Document order of the query: negative, zero or positive.
int compare(const QuerySpec& querySpec, const QString& idA, const Map& a, const QString& idB, const Map& b);
// Whether a document lies after the start-after cursor (true without one).
bool afterCursor(const QuerySpec& querySpec, const QString& id, const Map& fields);

// Filters, sorts, applies cursor and limit, in place.
void evaluate(const QuerySpec& querySpec, std::vector<StoredDocument>& documents);
// Sorts documents that already passed filters and cursor, and cuts to the limit.
void sortAndLimit(const QuerySpec& querySpec, std::vector<StoredDocument>& documents);
// The same order for any kind of document: the positions of `count`
// documents (`documentAt` gives a position's id and fields, once each) in
// the query's order, cut to its limit.
std::vector<size_t> sortedPositions(const QuerySpec& querySpec, size_t count,
                                    const std::function<std::pair<QString, const Map*>(size_t)>& documentAt);

} // namespace docdb::query
