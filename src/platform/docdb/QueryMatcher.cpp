#include "platform/docdb/QueryMatcher.h"

#include "platform/docdb/Mutations.h"

namespace docdb::query {

namespace {

// Range filters compare only values of one kind (numbers count as one).
int typeClass(const Value& v)
{
    return v.isNumber() ? int(Value::Kind::Integer) : int(v.kind());
}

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

int sign(std::strong_ordering o)
{
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

bool lastDescending(const QuerySpec& querySpec)
{
    return !querySpec.orders.empty() && querySpec.orders.back().descending;
}

int compareIds(const QuerySpec& querySpec, const QString& a, const QString& b)
{
    const int c = sign(compareCodePoints(a, b));
    return lastDescending(querySpec) ? -c : c;
}

} // namespace

std::optional<Error> validate(const QuerySpec& querySpec)
{
    if (auto e = mutations::pathError(querySpec.collectionPath, false))
        return Error{Error::Code::InvalidArgument, *e};
    QString rangeField;
    for (const auto& f : querySpec.filters) {
        if (f.field.isEmpty() || f.field.split(QLatin1Char('.')).contains(QString()))
            return Error{Error::Code::InvalidArgument, QStringLiteral("Ungültiger Feldpfad „%1“.").arg(f.field)};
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
    if (querySpec.limit && *querySpec.limit < 0)
        return Error{Error::Code::InvalidArgument, QStringLiteral("Die Anzahl darf nicht negativ sein.")};
    if (querySpec.startAfter && querySpec.startAfter->size() > querySpec.orders.size())
        return Error{Error::Code::InvalidArgument,
                     QStringLiteral("Der Cursor hat mehr Werte als die Abfrage Sortierfelder.")};
    return std::nullopt;
}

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

int compare(const QuerySpec& querySpec, const QString& idA, const Map& a, const QString& idB, const Map& b)
{
    for (const auto& o : querySpec.orders) {
        const Value* va = valueAtPath(a, o.field);
        const Value* vb = valueAtPath(b, o.field);
        const int c = (va && vb) ? sign(docdb::compare(*va, *vb)) : (va ? 1 : (vb ? -1 : 0));
        if (c != 0)
            return o.descending ? -c : c;
    }
    return compareIds(querySpec, idA, idB);
}

bool afterCursor(const QuerySpec& querySpec, const QString& id, const Map& fields)
{
    if (!querySpec.startAfter && !querySpec.startAfterId)
        return true;
    const Array values = querySpec.startAfter.value_or(Array{});
    for (size_t i = 0; i < values.size(); ++i) {
        const QueryOrder& o = querySpec.orders[i];
        const Value* v = valueAtPath(fields, o.field);
        if (!v)
            return false;
        int c = sign(docdb::compare(*v, values[i]));
        if (o.descending)
            c = -c;
        if (c != 0)
            return c > 0;
    }
    if (!querySpec.startAfterId)
        return false; // equal to the cursor values
    return compareIds(querySpec, id, *querySpec.startAfterId) > 0;
}

void evaluate(const QuerySpec& querySpec, std::vector<StoredDocument>& documents)
{
    std::erase_if(documents, [&](const StoredDocument& d) {
        return !d.exists || !matches(querySpec, d.fields) || !afterCursor(querySpec, mutations::lastSegment(d.path), d.fields);
    });
    sortAndLimit(querySpec, documents);
}

void sortAndLimit(const QuerySpec& querySpec, std::vector<StoredDocument>& documents)
{
    std::vector<std::pair<QString, size_t>> order; // id, position
    order.reserve(documents.size());
    for (size_t i = 0; i < documents.size(); ++i)
        order.emplace_back(mutations::lastSegment(documents[i].path), i);
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return compare(querySpec, a.first, documents[a.second].fields, b.first, documents[b.second].fields) < 0;
    });
    if (querySpec.limit && order.size() > size_t(*querySpec.limit))
        order.resize(size_t(*querySpec.limit));
    std::vector<StoredDocument> sorted;
    sorted.reserve(order.size());
    for (const auto& [id, i] : order)
        sorted.push_back(std::move(documents[i]));
    documents = std::move(sorted);
}

} // namespace docdb::query
