/*
 * Decides whether a write is acceptable and computes the document it leaves behind, without
 * storing anything itself. A write goes through validate() first, which checks path, size, value
 * ranges and sentinels in that order, and then through apply(), which repeats none of these checks
 * and tests only the precondition. apply() hands the fields one by one to an Applier, which turns
 * sentinels into real values and notes in the Outcome which paths received the server time. Errors
 * come back as optional values, where an empty one means the check passed. The path helpers at the
 * end of the checks work on plain strings and do not validate.
 */
#include "platform/docdb/Mutations.h"

namespace docdb::mutations {

namespace {

// A "/" needs no test here, because pathError() has already split the path at the slashes.
bool segmentValid(QStringView s)
{
    return !s.isEmpty() && s != u"." && s != u"..";
}

// Searches at any depth, so a sentinel in a map inside a list is found too. checkValues() uses it
// to refuse such lists, and Applier::write() to tell whether a map can be stored as it is.
bool containsSentinel(const Value& v)
{
    if (v.isSentinel())
        return true;
    if (v.isArray())
        return std::any_of(v.toArray().begin(), v.toArray().end(), containsSentinel);
    if (v.isMap())
        return std::any_of(v.toMap().begin(), v.toMap().end(),
                           [](const auto& e) { return containsSentinel(e.second); });
    return false;
}

// Adds the entries below `v` to `n`, not `v` itself, so a plain value adds nothing. Each nesting
// level passes the limit test before it recurses, which bounds the recursion by `limit` even for
// values whose depth has not been checked yet.
void addEntries(const Value& v, size_t limit, size_t& n)
{
    // The elements of a sentinel count like those of a list, since a union can put them into the
    // document.
    const Array* elements = v.isArray() ? &v.toArray() : v.isSentinel() ? &v.sentinelElements() : nullptr;
    if (elements) {
        for (const Value& e : *elements) {
            // After the limit is passed, each enclosing loop may still add one before it stops. A
            // result above `limit` therefore means "too many" and is not an exact count.
            if (++n > limit)
                return;
            addEntries(e, limit, n);
        }
    } else if (v.isMap()) {
        for (const auto& [key, e] : v.toMap()) {
            if (++n > limit)
                return;
            addEntries(e, limit, n);
        }
    }
}

std::optional<Error> invalid(const QString& message)
{
    return Error{Error::Code::InvalidArgument, message};
}

// Checks the values of a map: no sentinel inside arrays or sentinel
// elements; field delete only where allowed; keys not empty.
std::optional<Error> checkValues(const Map& fields, bool deleteAllowed)
{
    for (const auto& [key, v] : fields) {
        if (key.isEmpty())
            return invalid(QStringLiteral("Ein Feldname darf nicht leer sein."));
        // A sentinel is fine as the direct value of a field, at any map level. Its own elements
        // end up in a list, so they follow the rule for lists.
        if (v.isSentinel()) {
            if (v.sentinel() == Sentinel::Delete && !deleteAllowed)
                return invalid(QStringLiteral("Felder löschen ist nur beim Zusammenführen und Aktualisieren erlaubt."));
            for (const Value& e : v.sentinelElements())
                if (containsSentinel(e))
                    return invalid(QStringLiteral("Sonderwerte sind in Listen nicht erlaubt."));
        } else if (v.isArray()) {
            if (containsSentinel(v))
                return invalid(QStringLiteral("Sonderwerte sind in Listen nicht erlaubt."));
        } else if (v.isMap()) {
            // Maps are searched level by level instead of with containsSentinel(), because
            // sentinels are allowed in them and field deletes depend on the kind of write.
            if (auto e = checkValues(v.toMap(), deleteAllowed))
                return e;
        }
    }
    return std::nullopt;
}

// The values the database accepts: nesting of at most kMaxDepth maps and
// lists, timestamps from the year 1 to 9999 with nanoseconds 0 to
// 999 999 999, and strings (values and keys) that are valid Unicode. The
// decoder, the index order and the date conversions rely on it.
constexpr int kMaxDepth = 20;
constexpr int64_t kMinSeconds = -62135596800; // 0001-01-01T00:00:00Z
constexpr int64_t kMaxSeconds = 253402300799; // 9999-12-31T23:59:59Z

// `depth` is the number of maps and lists around `v`, with 0 for a direct field value. Sentinels
// are opened as well, so that their elements meet the same limits as stored values.
std::optional<Error> checkDomain(const Value& v, int depth)
{
    switch (v.kind()) {
    case Value::Kind::Timestamp: {
        const Timestamp t = v.toTimestamp();
        if (t.nanoseconds < 0 || t.nanoseconds > 999'999'999 || t.seconds < kMinSeconds || t.seconds > kMaxSeconds)
            return invalid(QStringLiteral("Zeitpunkte müssen zwischen dem Jahr 1 und dem Jahr 9999 liegen."));
        return std::nullopt;
    }
    case Value::Kind::String:
        if (!v.toString().isValidUtf16())
            return invalid(QStringLiteral("Texte müssen gültiges Unicode sein."));
        return std::nullopt;
    case Value::Kind::Array:
    case Value::Kind::Map:
        // Only containers are tested: with a limit of 20, a container at depth 19 is the twentieth
        // level and passes, one at depth 20 is refused. A plain value may still sit at depth 20,
        // inside the innermost container.
        if (depth >= kMaxDepth)
            return invalid(QStringLiteral("Werte dürfen höchstens %1 Ebenen tief verschachtelt sein.").arg(kMaxDepth));
        if (v.isArray()) {
            for (const Value& e : v.toArray())
                if (auto err = checkDomain(e, depth + 1))
                    return err;
        } else {
            for (const auto& [key, e] : v.toMap()) {
                if (!key.isValidUtf16())
                    return invalid(QStringLiteral("Texte müssen gültiges Unicode sein."));
                if (auto err = checkDomain(e, depth + 1))
                    return err;
            }
        }
        return std::nullopt;
    case Value::Kind::Sentinel:
        for (const Value& e : v.sentinelElements())
            if (auto err = checkDomain(e, depth))
                return err;
        return std::nullopt;
    default: return std::nullopt;
    }
}

// With `dottedKeys` the keys are paths, as in updates. In other writes a dot is an ordinary
// character of the field name and adds no depth.
std::optional<Error> checkDomain(const Map& fields, bool dottedKeys)
{
    for (const auto& [key, v] : fields) {
        if (!key.isValidUtf16())
            return invalid(QStringLiteral("Texte müssen gültiges Unicode sein."));
        // "a.b.c" in an update writes two maps deep; the maps of the path
        // count like nested ones.
        const int depth = dottedKeys ? int(key.count(QLatin1Char('.'))) : 0;
        // checkDomain() on the value tests the depth only for containers, so a plain value under
        // too long a path has to be refused here. "a.b.c" has two dots and thus depth 2; 21 dots
        // are one too many.
        if (depth > kMaxDepth)
            return invalid(QStringLiteral("Werte dürfen höchstens %1 Ebenen tief verschachtelt sein.").arg(kMaxDepth));
        if (auto e = checkDomain(v, depth))
            return e;
    }
    return std::nullopt;
}

// Writes the fields of one mutation. It keeps references to the server time and the path list, so
// both must outlive it; apply() passes its own Outcome's list.
class Applier {
public:
    Applier(const Timestamp& serverTime, QStringList& serverTimePaths)
        : m_serverTime(serverTime), m_paths(serverTimePaths)
    {
    }

    // Writes `v` into `target[key]`; `merge` merges nested maps into what is
    // there instead of replacing them.
    void write(Map& target, const QString& key, const Value& v, bool merge, const QString& path)
    {
        // `current` points into `target` and is read only before `target[key]` is assigned.
        auto it = target.find(key);
        const Value* current = it == target.end() ? nullptr : &it->second;
        if (v.isSentinel()) {
            switch (v.sentinel()) {
            case Sentinel::Delete:
                if (it != target.end())
                    target.erase(it);
                return;
            case Sentinel::ServerTimestamp:
                // The same server time goes into every such field of the write. The path is
                // recorded because the stored value is an ordinary timestamp that no longer shows
                // where it came from.
                target[key] = Value(m_serverTime);
                m_paths.append(path);
                return;
            // Anything that is not a list counts as an empty one and is replaced. The search runs
            // over the growing list, so repeated new elements go in once: [1, 2] united with [2,
            // 3, 3] gives [1, 2, 3].
            case Sentinel::ArrayUnion: {
                Array a = current && current->isArray() ? current->toArray() : Array{};
                for (const Value& e : v.sentinelElements())
                    if (std::find(a.begin(), a.end(), e) == a.end())
                        a.push_back(e);
                target[key] = Value(std::move(a));
                return;
            }
            // Removes every occurrence of each element: [1, 2, 1] without [1] gives [2]. The field
            // is written even if it was missing or no list, and then holds an empty list.
            case Sentinel::ArrayRemove: {
                Array a = current && current->isArray() ? current->toArray() : Array{};
                for (const Value& e : v.sentinelElements())
                    a.erase(std::remove(a.begin(), a.end(), e), a.end());
                target[key] = Value(std::move(a));
                return;
            }
            }
        }
        // Merging {a: {y: 3}} into {a: {x: 1, y: 2}} gives {a: {x: 1, y: 3}}; without merge, `a`
        // becomes {y: 3}. A map holding a sentinel must be written key by key in both cases, or
        // the sentinel itself would be stored.
        if (v.isMap()) {
            // Plain data that replaces what is there goes in as it is: one
            // copy of the map instead of a write per key.
            if (!(merge && current && current->isMap()) && !containsSentinel(v)) {
                target[key] = v;
                return;
            }
            // Without merge the nested map starts empty, so a union inside it sees no earlier
            // elements and a delete leaves its key out. The changes go into a copy that replaces
            // the old map once all keys are written.
            Map nested = merge && current && current->isMap() ? current->toMap() : Map{};
            for (const auto& [k, e] : v.toMap())
                write(nested, k, e, merge, path + QLatin1Char('.') + k);
            target[key] = Value(std::move(nested));
            return;
        }
        target[key] = v;
    }

    // Walks down to the map that holds the last segment and writes there. Siblings along the way
    // stay: "a.b" = 1 on {a: {c: 2}} gives {a: {b: 1, c: 2}}.
    void writeAtPath(Map& fields, const QString& dottedPath, const Value& v)
    {
        const QStringList segments = dottedPath.split(QLatin1Char('.'));
        Map* current = &fields;
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            Value& slot = (*current)[segments[i]];
            if (!slot.isMap()) {
                if (v.isSentinel() && v.sentinel() == Sentinel::Delete)
                    return; // nothing there to delete
                // A plain value in the way gives place to a map: "a.b" = 1 on {a: 5} gives {a: {b:
                // 1}}.
                slot = Value(Map{});
            }
            current = &slot.mapRef();
        }
        // No merge: a map written at a path replaces the one at that path. Unions and removals
        // still start from the list stored there, because write() looks it up in `*current`.
        write(*current, segments.last(), v, false, dottedPath);
    }

private:
    const Timestamp& m_serverTime;
    QStringList& m_paths;
};

} // namespace

std::optional<QString> pathError(const QString& path, bool document)
{
    if (path.isEmpty())
        return QStringLiteral("Der Pfad darf nicht leer sein.");
    // Paths are stored, indexed, kept by listens and sent with every
    // document: their length is bounded before anything else looks at them
    // (and the refusal does not repeat them).
    if (path.size() > kMaxPathLength)
        return QStringLiteral("Ein Pfad darf höchstens %1 Zeichen lang sein.").arg(kMaxPathLength);
    // The segments are views into `path`, which outlives them here.
    const auto segments = QStringView(path).split(u'/');
    for (const auto& s : segments)
        if (s.size() > kMaxIdLength)
            return QStringLiteral("Eine ID darf höchstens %1 Zeichen lang sein.").arg(kMaxIdLength);
    for (const auto& s : segments)
        if (!segmentValid(s))
            return QStringLiteral("Ungültiger Pfad „%1“: Abschnitte dürfen nicht leer, „.“ oder „..“ sein.").arg(path);
    // Collections and documents alternate, beginning with a collection: "a" and "a/b/c" name
    // collections, "a/b" a document.
    if (document != (segments.size() % 2 == 0))
        return document ? QStringLiteral("„%1“ ist kein Dokumentpfad.").arg(path)
                        : QStringLiteral("„%1“ ist kein Sammlungspfad.").arg(path);
    return std::nullopt;
}

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Without a slash, lastIndexOf() gives -1 and the whole path is returned.
QString lastSegment(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<Error> validateValue(const Value& value)
{
    return checkDomain(value, 0);
}

size_t entryCount(const Value& value, size_t limit)
{
    size_t n = 0;
    addEntries(value, limit, n);
    return n;
}

// For {a: [1, 2], b: 3} the result is 4: two fields and two list elements.
size_t entryCount(const Map& fields, size_t limit)
{
    size_t n = 0;
    for (const auto& [key, v] : fields) {
        if (++n > limit)
            break;
        addEntries(v, limit, n);
    }
    return n;
}

Error tooManyEntries()
{
    return Error{Error::Code::InvalidArgument,
                 QStringLiteral("Ein Dokument darf höchstens 20 000 Einträge enthalten (Felder und "
                                "Listenelemente, auch verschachtelte).")};
}

// The order matters. The entry count bounds the work of the later checks, and checkDomain() bounds
// the nesting before checkValues() recurses into the maps.
std::optional<Error> validate(const Mutation& m)
{
    if (auto e = pathError(m.path, true))
        return invalid(*e);
    if (entryCount(m.fields) > kMaxDocumentEntries)
        return tooManyEntries();
    if (auto e = checkDomain(m.fields, m.kind == Mutation::Kind::Update))
        return e;
    switch (m.kind) {
    case Mutation::Kind::Set: return checkValues(m.fields, false);
    case Mutation::Kind::Merge: return checkValues(m.fields, true);
    case Mutation::Kind::Update:
        for (const auto& [key, v] : m.fields) {
            // Splitting "a..b", ".a" or an empty key yields an empty segment, which could not name
            // a field.
            if (key.split(QLatin1Char('.')).contains(QString()))
                return invalid(QStringLiteral("Ungültiger Feldpfad „%1“.").arg(key));
            // The key was checked as a path above, so the value is wrapped under a placeholder
            // name to reuse checkValues() for it alone.
            if (auto e = checkValues(Map{{QStringLiteral("_"), v}}, true))
                return e;
        }
        return std::nullopt;
    case Mutation::Kind::Delete:
    case Mutation::Kind::Verify: return std::nullopt;
    }
    return std::nullopt;
}

// Works on its own `base` and returns the result, so the caller decides what to store. Fields of a
// Delete or Verify are ignored.
Outcome apply(const Mutation& m, std::optional<Map> base,
              const std::optional<Timestamp>& baseUpdateTime, const Timestamp& serverTime)
{
    Outcome out;
    const Precondition& pre = m.precondition;
    // UpdateTime also fails when there is no document or no known version, since an empty optional
    // equals no timestamp.
    const bool failed = (pre.kind == Precondition::Kind::Exists && !base)
        || (pre.kind == Precondition::Kind::Missing && base)
        || (pre.kind == Precondition::Kind::UpdateTime && (!base || baseUpdateTime != pre.updateTime));
    // The document goes back unchanged with the error, so after a failed precondition `fields`
    // holds the current state and not a result.
    if (failed) {
        out.error = Error::of(Error::Code::FailedPrecondition);
        out.fields = std::move(base);
        return out;
    }
    Applier applier(serverTime, out.serverTimePaths);
    switch (m.kind) {
    // `fields` stays empty, which stands for a deleted document. Deleting one that is already
    // missing succeeds unless a precondition forbids it.
    case Mutation::Kind::Delete: break;
    case Mutation::Kind::Verify: out.fields = std::move(base); break;
    case Mutation::Kind::Set:
    case Mutation::Kind::Merge: {
        const bool merge = m.kind == Mutation::Kind::Merge;
        // A merge into a missing document starts from nothing, like a set, and so creates it.
        Map fields = merge && base ? std::move(*base) : Map{};
        for (const auto& [k, v] : m.fields)
            applier.write(fields, k, v, merge, k);
        out.fields = std::move(fields);
        break;
    }
    case Mutation::Kind::Update: {
        if (!base) {
            out.error = Error::of(Error::Code::NotFound);
            return out;
        }
        Map fields = std::move(*base);
        for (const auto& [k, v] : m.fields)
            applier.writeAtPath(fields, k, v);
        out.fields = std::move(fields);
        break;
    }
    }
    return out;
}

// Unlike writeAtPath() it creates nothing on the way: if a segment is missing or is no map, the
// fields stay as they are.
void removeAtPath(Map& fields, const QString& dottedPath)
{
    const QStringList segments = dottedPath.split(QLatin1Char('.'));
    Map* current = &fields;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        auto it = current->find(segments[i]);
        if (it == current->end() || !it->second.isMap())
            return;
        current = &it->second.mapRef();
    }
    current->erase(segments.last());
}

} // namespace docdb::mutations
