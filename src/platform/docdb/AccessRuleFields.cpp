/*
 * Stateless helpers that read document fields and judge a change by comparing the values before
 * and after it. The readers turn missing or wrongly typed fields into empty results. The "changed
 * only" checks strip the user's own part from both states and require the rest to be equal. Poll
 * votes occur in two forms, as arrays of option maps and as JSON text inside attachments, and each
 * form has its own checks. The "well formed" checks pass attachments that hold no poll, and the
 * "ended poll" checks return true for a change that came too late, so their results read the other
 * way round.
 */
#include "platform/docdb/AccessRuleFields.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace docdb::rulefields {

// A missing document, a missing key and a value that is not text all give an empty string, so the
// caller cannot tell them apart.
QString text(const Map* doc, const QString& key)
{
    if (!doc)
        return {};
    const auto it = doc->find(key);
    return it != doc->end() && it->second.isString() ? it->second.toString() : QString();
}

// Elements that are not text are dropped: ["a", 3, "b"] gives "a" and "b", so the result may be
// shorter than the stored list.
QStringList strings(const Map* doc, const QString& key)
{
    if (!doc)
        return {};
    const auto it = doc->find(key);
    if (it == doc->end() || !it->second.isArray())
        return {};
    QStringList out;
    for (const Value& v : it->second.toArray())
        if (v.isString())
            out << v.toString();
    return out;
}

bool lists(const Map* doc, const QString& key, const QString& value)
{
    const Value* list = field(doc, key);
    if (!list || !list->isArray())
        return false;
    const Array& elements = list->toArray();
    return std::any_of(elements.begin(), elements.end(),
                       [&](const Value& v) { return v.isString() && v.toString() == value; });
}

// The pointer leads into the document's own map and is valid only while that map lives and keeps
// the entry. A stored null gives a pointer to a null value, whereas a missing key gives nullptr.
const Value* field(const Map* doc, const QString& key)
{
    if (!doc)
        return nullptr;
    const auto it = doc->find(key);
    return it == doc->end() ? nullptr : &it->second;
}

bool flag(const Map* doc, const QString& key)
{
    const Value* v = field(doc, key);
    // A number or text is not converted; only a stored boolean true counts.
    return v && v->isBool() && v->toBool();
}

bool same(const Value* a, const Value* b)
{
    // Two missing values are the same, but a missing value differs from a stored null.
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

// Top-level keys whose value differs between the two states.
QSet<QString> changedKeys(const std::optional<Map>& before, const std::optional<Map>& after)
{
    // Collects the keys of both states, so that added and removed keys are found too: {a:1, b:2}
    // becoming {b:2, c:3} yields a and c. If one state is absent, as on creation, every key of the
    // other is reported.
    QSet<QString> keys;
    for (const auto* doc : {&before, &after})
        if (*doc)
            for (const auto& [k, v] : **doc)
                keys.insert(k);
    QSet<QString> changed;
    for (const QString& k : keys)
        if (!same(field(before, k), field(after, k)))
            changed.insert(k);
    return changed;
}

// An empty set of changes passes.
bool onlyKeys(const QSet<QString>& changed, const QSet<QString>& allowed)
{
    for (const QString& k : changed)
        if (!allowed.contains(k))
            return false;
    return true;
}

// A list changed by nothing but adding or removing `uid`, which it then
// holds at most once (a list stored with more before may keep them, never
// gain one).
bool listChangedOnlyBy(const Value* before, const Value* after, const QString& uid)
{
    // Copies the list without `uid` and counts the entries removed. A missing or null value counts
    // as an empty list, so the first entry may create the list and the last may go with it; any
    // other type makes the whole check fail.
    auto without = [&](const Value* v, int* own) -> std::optional<Array> {
        if (!v || v->isNull())
            return Array{};
        if (!v->isArray())
            return std::nullopt;
        Array out;
        for (const Value& e : v->toArray()) {
            if (e.isString() && e.toString() == uid)
                ++*own;
            else
                out.push_back(e);
        }
        return out;
    };
    int ownBefore = 0;
    int ownAfter = 0;
    const auto a = without(before, &ownBefore);
    const auto b = without(after, &ownAfter);
    // The other entries must keep their order, while the position of `uid` is free. With u as the
    // user, [x] to [u, x] passes and so does [u, u, u, x] to [u, u, x], but [x] to [u, u, x]
    // fails, as two is more than one and more than before.
    return a && b && *a == *b && (ownAfter <= 1 || ownAfter <= ownBefore);
}

// A map changed in no key but `uid`.
bool mapChangedOnlyAt(const Value* before, const Value* after, const QString& uid)
{
    // Works on a copy, so erasing the entry leaves the stored map alone. As with lists, missing
    // and null count as empty and another type fails the check.
    auto without = [&](const Value* v) -> std::optional<Map> {
        if (!v || v->isNull())
            return Map{};
        if (!v->isMap())
            return std::nullopt;
        Map out = v->toMap();
        out.erase(uid);
        return out;
    };
    const auto a = without(before);
    const auto b = without(after);
    return a && b && *a == *b;
}

// Judges the one entry only: a missing map, a value that is no map and a missing or null entry all
// pass. The length counts UTF-16 units, so an emoji outside the basic plane takes two.
bool entryIsShortText(const Value* map, const QString& key, int maxLength)
{
    if (!map || !map->isMap())
        return true;
    const auto it = map->toMap().find(key);
    if (it == map->toMap().end() || it->second.isNull())
        return true;
    return it->second.isString() && it->second.toString().size() <= maxLength;
}

bool shortTextOrNothing(const Value* value, int maxLength)
{
    return !value || value->isNull() || (value->isString() && value->toString().size() <= maxLength);
}

// Poll options (maps with "voterIds") changed in nothing but `uid`'s votes.
bool votesChangedOnlyBy(const Value* before, const Value* after, const QString& uid)
{
    // Unlike the list check, this one fails on missing options, because there must be a poll to
    // vote in. Texts, order and number of the options stay in the copy and so must match.
    auto normalised = [&](const Value* v) -> std::optional<Array> {
        if (!v || !v->isArray())
            return std::nullopt;
        Array out;
        for (const Value& option : v->toArray()) {
            if (!option.isMap())
                return std::nullopt;
            Map m = option.toMap();
            QStringList voters;
            if (const auto it = m.find(QStringLiteral("voterIds")); it != m.end())
                voters = it->second.asStringList().value_or(QStringList{});
            voters.removeAll(uid);
            // Written even when the option had no voters, so that a missing list equals one that
            // is empty after `uid` is taken out; the first vote on an option would otherwise look
            // like a foreign change.
            m[QStringLiteral("voterIds")] = Value(voters);
            out.push_back(Value(std::move(m)));
        }
        return out;
    };
    const auto a = normalised(before);
    const auto b = normalised(after);
    return a && b && *a == *b;
}

// A feed post's attachments changed in nothing but `uid`'s poll votes (the
// poll is a JSON text inside an attachment).
bool attachmentVotesChangedOnlyBy(const Value* before, const Value* after, const QString& uid)
{
    // Rebuilds each JSON object without the votes of `uid` and in compact form, so spacing does
    // not count as a difference in this comparison. Attachments that are not maps, and texts that
    // are not JSON objects, are kept as they are and must match exactly.
    auto normalised = [&](const Value* v) -> std::optional<Array> {
        if (!v || !v->isArray())
            return std::nullopt;
        Array out;
        for (const Value& attachment : v->toArray()) {
            if (!attachment.isMap()) {
                out.push_back(attachment);
                continue;
            }
            Map m = attachment.toMap();
            const auto json = m.find(QStringLiteral("json"));
            if (json != m.end() && json->second.isString()) {
                const QJsonDocument doc = QJsonDocument::fromJson(json->second.toString().toUtf8());
                if (doc.isObject()) {
                    QJsonObject poll = doc.object();
                    QJsonArray options;
                    for (const QJsonValue& o : poll.value(QStringLiteral("options")).toArray()) {
                        QJsonObject option = o.toObject();
                        QJsonArray voters;
                        for (const QJsonValue& voter : option.value(QStringLiteral("voterIds")).toArray())
                            if (voter.toString() != uid)
                                voters.append(voter);
                        option.insert(QStringLiteral("voterIds"), voters);
                        options.append(option);
                    }
                    // Set on both sides alike, so an object without options gains the same empty
                    // list before and after and still compares equal.
                    poll.insert(QStringLiteral("options"), options);
                    // The iterator points into the copy `m`, so the stored attachment is not
                    // modified.
                    json->second = QString::fromUtf8(QJsonDocument(poll).toJson(QJsonDocument::Compact));
                }
            }
            out.push_back(Value(std::move(m)));
        }
        return out;
    };
    const auto a = normalised(before);
    const auto b = normalised(after);
    // Past this test both values are arrays of equal length, since each attachment yields one
    // element. The unchecked dereferences below rely on it.
    if (!a || !b || !(*a == *b))
        return false;
    // A poll text a voter rewrites is written as the app writes it (compact),
    // so that no padding of its own counts against the post's author.
    const Array& was = before->toArray();
    const Array& is = after->toArray();
    for (size_t i = 0; i < is.size(); ++i) {
        const auto jsonOf = [](const Value& attachment) -> const Value* {
            if (!attachment.isMap())
                return nullptr;
            const auto it = attachment.toMap().find(QStringLiteral("json"));
            return it == attachment.toMap().end() ? nullptr : &it->second;
        };
        const Value* json = jsonOf(is[i]);
        const Value* old = i < was.size() ? jsonOf(was[i]) : nullptr;
        // A text left untouched is skipped, so one stored with other spacing does not block votes
        // on a different attachment.
        if (!json || !json->isString() || (old && *old == *json))
            continue;
        const QByteArray text = json->toString().toUtf8();
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        // Parsing and writing again must reproduce the text byte for byte: {"options": []} with
        // its space comes back as {"options":[]} and is refused.
        if (doc.isObject() && doc.toJson(QJsonDocument::Compact) != text)
            return false;
    }
    return true;
}

namespace {

// Voter lists of the options, or nothing when one is not a list of texts.
std::optional<std::vector<QStringList>> voterLists(const Value* options)
{
    // No options means no lists, so a document without a poll counts as well formed.
    if (!options || options->isNull())
        return std::vector<QStringList>{};
    if (!options->isArray())
        return std::nullopt;
    std::vector<QStringList> out;
    for (const Value& option : options->toArray()) {
        if (!option.isMap())
            return std::nullopt;
        const Map& m = option.toMap();
        const auto it = m.find(QStringLiteral("voterIds"));
        if (it == m.end() || it->second.isNull()) {
            // An option without voters still adds an empty list, so the result has one entry for
            // each option.
            out.emplace_back();
            continue;
        }
        const auto voters = it->second.asStringList();
        if (!voters)
            return std::nullopt;
        out.push_back(*voters);
    }
    return out;
}

// `here` holds the voters of the current option, `anywhere` those of the options before it. A name
// twice in one option fails in either mode; [["a"], ["a"]] passes only when multiple answers are
// allowed.
bool countsOnce(const std::vector<QStringList>& options, bool multiple)
{
    QSet<QString> anywhere;
    for (const QStringList& voters : options) {
        QSet<QString> here;
        for (const QString& voter : voters) {
            if (here.contains(voter))
                return false;
            here.insert(voter);
            if (!multiple && anywhere.contains(voter))
                return false;
        }
        anywhere.unite(here);
    }
    return true;
}

} // namespace

bool votesWellFormed(const Value* options, bool multiple)
{
    const auto lists = voterLists(options);
    return lists && countsOnce(*lists, multiple);
}

bool attachmentVotesWellFormed(const Value* attachments)
{
    if (!attachments || !attachments->isArray())
        return true;
    for (const Value& attachment : attachments->toArray()) {
        if (!attachment.isMap())
            continue;
        const Map& m = attachment.toMap();
        const auto json = m.find(QStringLiteral("json"));
        if (json == m.end() || !json->second.isString())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(json->second.toString().toUtf8());
        if (!doc.isObject())
            continue;
        const QJsonObject poll = doc.object();
        std::vector<QStringList> options;
        for (const QJsonValue& o : poll.value(QStringLiteral("options")).toArray()) {
            QStringList voters;
            for (const QJsonValue& voter : o.toObject().value(QStringLiteral("voterIds")).toArray()) {
                // One voter that is not text refuses the whole value, whereas attachments without
                // a readable JSON object are passed over.
                if (!voter.isString())
                    return false;
                voters << voter.toString();
            }
            options.push_back(voters);
        }
        // A missing or non-boolean setting counts as a single-answer poll, the stricter reading.
        if (!countsOnce(options, poll.value(QStringLiteral("allowMultipleAnswers")).toBool(false)))
            return false;
    }
    return true;
}

bool endedPollChanged(const Value* before, const Value* after, const Timestamp& now)
{
    if (!before || !before->isMap() || !after || !after->isMap())
        return false;
    const Map& was = before->toMap();
    const auto end = was.find(QStringLiteral("endsAt"));
    // The end is taken from the state before the change, so a write cannot reopen a poll by moving
    // its own endsAt. The poll counts as ended from the exact moment of endsAt; without a
    // timestamp there it never ends.
    if (end == was.end() || !end->second.isTimestamp() || now < end->second.toTimestamp())
        return false;
    const Map& is = after->toMap();
    for (const QString key : {QStringLiteral("options"), QStringLiteral("endsAt")}) {
        const auto a = was.find(key);
        const auto b = is.find(key);
        // Compares presence first, so adding or removing a key is a change and the iterators are
        // dereferenced only when both exist.
        if ((a == was.end()) != (b == is.end()) || (a != was.end() && !(a->second == b->second)))
            return true;
    }
    return false;
}

namespace {

// The poll JSON of an attachment, when it holds one.
std::optional<QJsonObject> attachmentPoll(const Value& attachment)
{
    // Any JSON object counts as a poll here; the caller looks for the keys it needs.
    if (!attachment.isMap())
        return std::nullopt;
    const Map& m = attachment.toMap();
    const auto json = m.find(QStringLiteral("json"));
    if (json == m.end() || !json->second.isString())
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(json->second.toString().toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

bool endedAttachmentPollChanged(const Value* before, const Value* after, const Timestamp& now)
{
    if (!before || !before->isArray() || !after || !after->isArray())
        return false;
    const Array& was = before->toArray();
    const Array& is = after->toArray();
    // Attachments are paired by index, up to the end of the shorter list.
    for (size_t i = 0; i < was.size() && i < is.size(); ++i) {
        const auto old = attachmentPoll(was[i]);
        if (!old || !old->value(QStringLiteral("endsAt")).isString())
            continue;
        const QDateTime end = QDateTime::fromString(old->value(QStringLiteral("endsAt")).toString(), Qt::ISODate);
        // endsAt is ISO text in this form. An unreadable date leaves the poll open, and so does
        // the exact moment of the end, as the end must lie before `now`.
        if (!end.isValid() || !(Timestamp::fromDateTime(end) < now))
            continue;
        const auto poll = attachmentPoll(is[i]);
        // A missing key reads as undefined, which differs from every stored value, so dropping
        // endsAt or the options is reported as well.
        if (poll
            && (poll->value(QStringLiteral("options")) != old->value(QStringLiteral("options"))
                || poll->value(QStringLiteral("endsAt")) != old->value(QStringLiteral("endsAt"))))
            return true;
    }
    return false;
}

QStringList segments(const QString& path)
{
    // Empty parts are kept, so a leading, trailing or doubled slash shows up as an empty segment
    // and changes the count: "a//b" gives three.
    return path.split(QLatin1Char('/'));
}

} // namespace docdb::rulefields
