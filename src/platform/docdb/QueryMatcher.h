#pragma once

// How a query selects and orders documents; the engine and the client's
// local cache evaluate queries with the same rules.

#include "platform/docdb/Protocol.h"

#include <functional>
#include <optional>
#include <vector>

namespace docdb::query {

// At most this many filters and order-by fields in one query.
inline constexpr size_t kMaxFilters = 10;
inline constexpr size_t kMaxOrders = 4;
// What a query's filter values and cursor hold in all (list elements and
// fields, nested): a listen keeps them as long as it is open, and each
// candidate document is compared with them.
inline constexpr size_t kMaxQueryEntries = 100;
// The values a query's filters and cursor hold, with their entries
// (nested), counted up to just past `limit`.
size_t valueEntries(const QuerySpec& querySpec, size_t limit = kMaxQueryEntries);

// Checks a query before it runs: valid collection path (one segment for a
// collection group, which also needs a filter that selectsGroup()), at most
// kMaxFilters filters and kMaxOrders order-by fields, at most one field with
// range filters, cursor values not more than the order-by fields.
std::optional<Error> validate(const QuerySpec& querySpec);

// The filter a query's candidates are selected by in the store: its first
// equality or array-contains filter on a top-level field; none when it has
// no such filter.
const QueryFilter* anchor(const QuerySpec& querySpec);
// Whether two equality filters on one field ask for different values: such
// a query finds nothing, whatever is stored.
bool contradicts(const QuerySpec& querySpec);

// Whether a document path lies in the query's collection (any collection of
// the group for a collection-group query).
bool inTarget(const QuerySpec& querySpec, const QString& documentPath);
// What orders a document after its order-by values, and what a start-after
// id names: the document id, or its path in a collection group (ids repeat
// across the collections of a group).
// A view into documentPath.
QStringView orderId(const QuerySpec& querySpec, const QString& documentPath);
// The key listeners of a query are found by when a document changes: the
// collection path, or for a collection group a key no path can equal.
QString watchKey(const QuerySpec& querySpec);
// The keys a changed document reaches listeners by (besides its own path).
std::vector<QString> watchKeysOf(const QString& documentPath);

// Whether a filter selects the candidates of a collection-group query: an
// equality on a top-level field with a value that is no array or map (the
// index of collection groups holds only such values).
bool selectsGroup(const QueryFilter& filter);
// Whether a document passes the filters and has every order-by field.
bool matches(const QuerySpec& querySpec, const Map& fields);
// Document order of the query: negative, zero or positive.
int compare(const QuerySpec& querySpec, QStringView idA, const Map& a, QStringView idB, const Map& b);
// Whether a document lies after the start-after cursor (true without one).
bool afterCursor(const QuerySpec& querySpec, QStringView id, const Map& fields);
// The same for fields that may still be encoded: they are decoded only when
// the query looks at them (a whole collection in id order never does).
bool matches(const QuerySpec& querySpec, const SharedMap& fields);
int compare(const QuerySpec& querySpec, QStringView idA, const SharedMap& a, QStringView idB, const SharedMap& b);
bool afterCursor(const QuerySpec& querySpec, QStringView id, const SharedMap& fields);

// Filters, sorts, applies cursor and limit, in place.
void evaluate(const QuerySpec& querySpec, std::vector<StoredDocument>& documents);
// Sorts documents that already passed filters and cursor, and cuts to the limit.
void sortAndLimit(const QuerySpec& querySpec, std::vector<StoredDocument>& documents);
// The same order for any kind of document: the positions of `count`
// documents (`documentAt` gives a position's id and fields, once each; both
// stay valid until it returns) in
// the query's order, cut to its limit.
std::vector<size_t> sortedPositions(const QuerySpec& querySpec, size_t count,
                                    const std::function<std::pair<QStringView, const SharedMap*>(size_t)>& documentAt);

} // namespace docdb::query
