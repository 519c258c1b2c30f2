/*
 * Evaluates queries on documents in memory: which documents belong to a query, how they are
 * ordered, and where cursor and limit cut. validate() has to accept a query before the other
 * functions see it, because they index its order-by fields by cursor position and convert its
 * limit without checking again. evaluate() runs the whole path: it drops what does not match or
 * lies before the cursor, then sortAndLimit() sorts and cuts the rest. The overloads taking a
 * SharedMap fetch the fields only when the query looks at them. The watch keys link a changed
 * document to the queries whose collection it lies in.
 */
#include "platform/docdb/QueryMatcher.h"

#include "platform/docdb/Mutations.h"

#include <algorithm>

namespace docdb::query {

namespace {

// Range filters compare only values of one kind (numbers count as one).
int typeClass(const Value& v)
{
    return v.isNumber() ? int(Value::Kind::Integer) : int(v.kind());
}

// `v` is null when the document lacks the field, and then no filter holds.
bool filterHolds(const QueryFilter& f, const Value* v)
{
    if (!v)
        return false;
    using Op = QueryFilter::Op;
    if (f.op == Op::Equal)
        return *v == f.value;
    if (f.op == Op::ArrayContains)
        return v->isArray()
            && std::find(v->toArray().begin(), v->toArray().end(), f.value) != v->toArray().end();
    // compare() orders values of different kinds as well; without this test, "greater than 5"
    // could let in documents whose field holds another kind of value.
    if (typeClass(*v) != typeClass(f.value))
        return false;
    const auto c = docdb::compare(*v, f.value);
    switch (f.op) {
    case Op::Less: return c < 0;
    case Op::LessOrEqual: return c <= 0;
    case Op::Greater: return c > 0;
    case Op::GreaterOrEqual: return c >= 0;
    default: return false;
    }
}

// Makes an int of the ordering, so that descending order is a change of sign and 0 means a tie.
int sign(std::strong_ordering o)
{
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

bool lastDescending(const QuerySpec& querySpec)
{
    return !querySpec.orders.empty() && querySpec.orders.back().descending;
}

// The tie-break follows the last order-by field. With a descending last field, "b" comes before
// "a"; without order-by fields the ids ascend.
int compareIds(const QuerySpec& querySpec, QStringView a, QStringView b)
{
    const int c = sign(compareCodePoints(a, b));
    return lastDescending(querySpec) ? -c : c;
}

} // namespace

// Looks only at where the document lies, not at its fields or whether it exists.
bool inTarget(const QuerySpec& querySpec, const QString& documentPath)
{
    const QString parent = mutations::parentPath(documentPath);
    if (!querySpec.collectionGroup)
        return parent == querySpec.collectionPath;
    // The character before the match must be a slash: the group "posts" contains "a/b/posts/x" but
    // not "a/b/oldposts/x". The size comparison comes first, so that a top-level collection does
    // not lead to an index of -1.
    return parent.endsWith(querySpec.collectionPath)
        && (parent.size() == querySpec.collectionPath.size()
            || parent.at(parent.size() - querySpec.collectionPath.size() - 1) == QLatin1Char('/'));
}

// In a group two documents can have the same id, so the whole path decides there. The result is a
// view into `documentPath`, which must outlive it.
QStringView orderId(const QuerySpec& querySpec, const QString& documentPath)
{
    if (querySpec.collectionGroup)
        return documentPath;
    return QStringView(documentPath).mid(documentPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString watchKey(const QuerySpec& querySpec)
{
    // A leading "/" makes an empty first segment, which no valid path has.
    return querySpec.collectionGroup ? QLatin1Char('/') + querySpec.collectionPath : querySpec.collectionPath;
}

// A document is found under two keys, one for queries on its collection and one for queries on the
// group. "a/b/c/d" gives "a/b/c" and "/c", the same strings watchKey() builds for those queries.
std::vector<QString> watchKeysOf(const QString& documentPath)
{
    const QString parent = mutations::parentPath(documentPath);
    return {parent, QLatin1Char('/') + mutations::lastSegment(parent)};
}

bool selectsGroup(const QueryFilter& f)
{
    return f.op == QueryFilter::Op::Equal && !f.field.isEmpty() && !f.field.contains(QLatin1Char('.'))
        && !f.value.isArray() && !f.value.isMap() && !f.value.isSentinel();
}

// The first equality or list-contains filter on a top-level field, or null if there is none. The
// pointer leads into `querySpec.filters` and is valid only as long as that list is unchanged.
// Unlike selectsGroup(), it accepts lists and maps as values.
const QueryFilter* anchor(const QuerySpec& querySpec)
{
    for (const QueryFilter& f : querySpec.filters)
        if ((f.op == QueryFilter::Op::Equal || f.op == QueryFilter::Op::ArrayContains) && !f.field.contains(QLatin1Char('.')))
            return &f;
    return nullptr;
}

// True when two equality filters ask for different values of one field, such as a = 1 and a = 2,
// which no document can satisfy. False promises nothing: range filters that exclude each other are
// not noticed.
bool contradicts(const QuerySpec& querySpec)
{
    const auto& filters = querySpec.filters;
    for (size_t i = 0; i < filters.size(); ++i)
        for (size_t j = i + 1; j < filters.size(); ++j)
            if (filters[i].op == QueryFilter::Op::Equal && filters[j].op == QueryFilter::Op::Equal
                && filters[i].field == filters[j].field && docdb::compare(filters[i].value, filters[j].value) != 0)
                return true;
    return false;
}

// Each value counts 1 plus what it contains: the number 5 counts 1, the list [1, 2] counts 3.
// `limit` stops the count within one value, not the sum, so the result can be well above it.
size_t valueEntries(const QuerySpec& querySpec, size_t limit)
{
    size_t entries = 0;
    for (const auto& f : querySpec.filters)
        entries += 1 + mutations::entryCount(f.value, limit);
    if (querySpec.startAfter)
        for (const Value& v : *querySpec.startAfter)
            entries += 1 + mutations::entryCount(v, limit);
    return entries;
}

std::optional<Error> validate(const QuerySpec& querySpec)
{
    if (auto e = mutations::pathError(querySpec.collectionPath, false))
        return Error{Error::Code::InvalidArgument, *e};
    const auto tooLong = [](const QString& name) { return name.size() > mutations::kMaxIdLength; };
    // The cursor id gets the longer path limit because in a collection group it is a whole
    // document path.
    if ((querySpec.startAfterId && querySpec.startAfterId->size() > mutations::kMaxPathLength)
        || std::any_of(querySpec.filters.begin(), querySpec.filters.end(), [&](const auto& f) { return tooLong(f.field); })
        || std::any_of(querySpec.orders.begin(), querySpec.orders.end(), [&](const auto& o) { return tooLong(o.field); }))
        return Error{Error::Code::InvalidArgument,
                     QStringLiteral("Feldnamen und IDs einer Abfrage dürfen höchstens %1 Zeichen lang sein.")
                         .arg(mutations::kMaxIdLength)};
    // Every filter is checked on every candidate: their number bounds what
    // one query costs (the app asks with three at most).
    if (querySpec.filters.size() > kMaxFilters || querySpec.orders.size() > kMaxOrders)
        return Error{Error::Code::InvalidArgument,
                     QStringLiteral("Eine Abfrage hat höchstens %1 Filter und %2 Sortierfelder.")
                         .arg(kMaxFilters)
                         .arg(kMaxOrders)};
    if (querySpec.collectionGroup) {
        // pathError() accepts "a/b/c" as a collection path, so a group named by more than one
        // segment has to be refused separately.
        if (querySpec.collectionPath.contains(QLatin1Char('/')))
            return Error{Error::Code::InvalidArgument,
                         QStringLiteral("Eine Sammlungsgruppe wird mit einer einzelnen Sammlungs-ID benannt, nicht "
                                        "mit „%1“.").arg(querySpec.collectionPath)};
        if (!std::any_of(querySpec.filters.begin(), querySpec.filters.end(), selectsGroup))
            return Error{Error::Code::InvalidArgument,
                         QStringLiteral("Eine Abfrage über eine Sammlungsgruppe braucht einen Gleichheitsfilter mit "
                                        "einem einfachen Wert (keine Liste, keine Zuordnung) auf einem Feld der "
                                        "obersten Ebene.")};
    }
    // Comes before validateValue() below, so the values are known to be small before they are
    // checked in depth.
    if (valueEntries(querySpec) > kMaxQueryEntries)
        return Error{Error::Code::InvalidArgument,
                     QStringLiteral("Die Werte einer Abfrage dürfen zusammen höchstens %1 Einträge haben.")
                         .arg(kMaxQueryEntries)};
    // The one field that range filters may use; empty until the first of them is seen. Several on
    // the same field are fine, such as a > 3 and a < 10.
    QString rangeField;
    for (const auto& f : querySpec.filters) {
        if (f.field.isEmpty() || f.field.split(QLatin1Char('.')).contains(QString()))
            return Error{Error::Code::InvalidArgument, QStringLiteral("Ungültiger Feldpfad „%1“.").arg(f.field)};
        if (auto e = mutations::validateValue(f.value))
            return e;
        if (f.op == QueryFilter::Op::Equal || f.op == QueryFilter::Op::ArrayContains)
            continue;
        if (!rangeField.isEmpty() && rangeField != f.field)
            return Error{Error::Code::InvalidArgument,
                         QStringLiteral("Bereichsfilter sind nur auf einem Feld erlaubt.")};
        rangeField = f.field;
    }
    for (const auto& o : querySpec.orders)
        if (o.field.isEmpty() || o.field.split(QLatin1Char('.')).contains(QString()))
            return Error{Error::Code::InvalidArgument, QStringLiteral("Ungültiger Feldpfad „%1“.").arg(o.field)};
    // sortedPositions() converts the limit to an unsigned size, where a negative number would
    // become a huge one. Zero is allowed and gives an empty result.
    if (querySpec.limit && *querySpec.limit < 0)
        return Error{Error::Code::InvalidArgument, QStringLiteral("Die Anzahl darf nicht negativ sein.")};
    // afterCursor() reads `orders[i]` for each cursor value, so more values than order-by fields
    // would read past the end. Fewer are allowed and compare only the leading fields.
    if (querySpec.startAfter && querySpec.startAfter->size() > querySpec.orders.size())
        return Error{Error::Code::InvalidArgument,
                     QStringLiteral("Der Cursor hat mehr Werte als die Abfrage Sortierfelder.")};
    if (querySpec.startAfter)
        for (const Value& v : *querySpec.startAfter)
            if (auto e = mutations::validateValue(v))
                return e;
    return std::nullopt;
}

// All filters must hold. Having the order-by fields is a condition too, so ordering by a field
// also removes the documents without it.
bool matches(const QuerySpec& querySpec, const Map& fields)
{
    for (const auto& f : querySpec.filters)
        if (!filterHolds(f, valueAtPath(fields, f.field)))
            return false;
    for (const auto& o : querySpec.orders)
        if (!valueAtPath(fields, o.field))
            return false;
    return true;
}

// The order of two documents by one order-by field; a missing value sorts first.
static int compareOrderValues(const QueryOrder& o, const Value* va, const Value* vb)
{
    // If both values are missing the field is a tie. Descending reverses this rule as well, so a
    // missing value then sorts last.
    const int c = (va && vb) ? sign(docdb::compare(*va, *vb)) : (va ? 1 : (vb ? -1 : 0));
    return o.descending ? -c : c;
}

// The first order-by field that differs decides, and the id breaks ties. The result is negative
// when `a` comes first.
int compare(const QuerySpec& querySpec, QStringView idA, const Map& a, QStringView idB, const Map& b)
{
    for (const auto& o : querySpec.orders)
        if (const int c = compareOrderValues(o, valueAtPath(a, o.field), valueAtPath(b, o.field)))
            return c;
    return compareIds(querySpec, idA, idB);
}

// True for documents strictly after the cursor. Must agree with compare() on directions and ties,
// or a following page would repeat or skip documents.
bool afterCursor(const QuerySpec& querySpec, QStringView id, const Map& fields)
{
    if (!querySpec.startAfter && !querySpec.startAfterId)
        return true;
    const Array values = querySpec.startAfter.value_or(Array{});
    for (size_t i = 0; i < values.size(); ++i) {
        const QueryOrder& o = querySpec.orders[i];
        const Value* v = valueAtPath(fields, o.field);
        if (!v)
            return false;
        // With an ascending field and cursor value 30, a document with 31 is after it, one with 29
        // before it, and one with 30 goes on to the next value. For a descending field the sign is
        // turned, so that 29 is after it.
        int c = sign(docdb::compare(*v, values[i]));
        if (o.descending)
            c = -c;
        if (c != 0)
            return c > 0;
    }
    if (!querySpec.startAfterId)
        return false; // equal to the cursor values
    // Reached when the cursor values all tie, or when the cursor consists of an id alone. The
    // cursor document itself compares as 0 and is left out.
    return compareIds(querySpec, id, *querySpec.startAfterId) > 0;
}

void evaluate(const QuerySpec& querySpec, std::vector<StoredDocument>& documents)
{
    // Filters and cursor come before the limit, which counts only documents that remain in the
    // result.
    std::erase_if(documents, [&](const StoredDocument& d) {
        return !d.exists || !matches(querySpec, d.fields) || !afterCursor(querySpec, orderId(querySpec, d.path), d.fields);
    });
    sortAndLimit(querySpec, documents);
}

// Without filters and order-by fields every document matches, so the fields are not fetched.
bool matches(const QuerySpec& querySpec, const SharedMap& fields)
{
    return (querySpec.filters.empty() && querySpec.orders.empty()) || matches(querySpec, fields.get());
}

int compare(const QuerySpec& querySpec, QStringView idA, const SharedMap& a, QStringView idB, const SharedMap& b)
{
    return querySpec.orders.empty() ? compareIds(querySpec, idA, idB) : compare(querySpec, idA, a.get(), idB, b.get());
}

bool afterCursor(const QuerySpec& querySpec, QStringView id, const SharedMap& fields)
{
    return (!querySpec.startAfter && !querySpec.startAfterId) || afterCursor(querySpec, id, fields.get());
}

void sortAndLimit(const QuerySpec& querySpec, std::vector<StoredDocument>& documents)
{
    // The views and pointers lead into `documents`, which stays untouched until the positions are
    // known.
    const std::vector<size_t> order = sortedPositions(querySpec, documents.size(), [&](size_t i) {
        return std::pair<QStringView, const SharedMap*>(orderId(querySpec, documents[i].path), &documents[i].fields);
    });
    // Index scans mostly deliver the result in order: then only the limit cuts.
    bool inPlace = true;
    // `order` may be shorter than `documents` because of the limit. Five documents with limit 2
    // and order {0, 1} are in place and only lose the last three; order {2, 0} needs the rebuild
    // below.
    for (size_t i = 0; i < order.size() && inPlace; ++i)
        inPlace = order[i] == i;
    if (inPlace) {
        documents.erase(documents.begin() + qsizetype(order.size()), documents.end());
        return;
    }
    std::vector<StoredDocument> sorted;
    sorted.reserve(order.size());
    // Moving out is possible because each position occurs at most once in `order`.
    for (size_t position : order)
        sorted.push_back(std::move(documents[position]));
    documents = std::move(sorted);
}

// Returns the positions of the documents in query order, cut to the limit, and leaves the
// documents alone. What documentAt() refers to must stay valid during the call, since ids and
// values are kept as views and pointers.
std::vector<size_t> sortedPositions(const QuerySpec& querySpec, size_t count,
                                    const std::function<std::pair<QStringView, const SharedMap*>(size_t)>& documentAt)
{
    // The order-by values are looked up once per document, not per
    // comparison, into one array: values[position * orderCount + j].
    struct Key {
        QStringView id;
        // The place in the caller's list. The keys move while sorting but `values` does not, so
        // this also finds the key's row there.
        size_t position;
    };
    const size_t orderCount = querySpec.orders.size();
    std::vector<const Value*> values(count * orderCount);
    std::vector<Key> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto [id, fields] = documentAt(i);
        for (size_t j = 0; j < orderCount; ++j)
            values[i * orderCount + j] = valueAtPath(fields->get(), querySpec.orders[j].field);
        keys.push_back(Key{id, i});
    }
    // Gives the same order as compare(), but reads the values collected above.
    const auto less = [&](const Key& a, const Key& b) {
        for (size_t j = 0; j < orderCount; ++j)
            if (const int c = compareOrderValues(querySpec.orders[j], values[a.position * orderCount + j],
                                                 values[b.position * orderCount + j]))
                return c < 0;
        return compareIds(querySpec, a.id, b.id) < 0;
    };
    // Index scans and listener views deliver most documents in order already.
    if (!std::is_sorted(keys.begin(), keys.end(), less))
        std::sort(keys.begin(), keys.end(), less);
    // Cut after sorting, so that the first documents in query order remain and not the first ones
    // delivered.
    if (querySpec.limit && keys.size() > size_t(*querySpec.limit))
        keys.resize(size_t(*querySpec.limit));
    std::vector<size_t> positions;
    positions.reserve(keys.size());
    for (const Key& key : keys)
        positions.push_back(key.position);
    return positions;
}

} // namespace docdb::query
