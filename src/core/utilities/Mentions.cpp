/*
 * Works from the member list, not from the text: each known name is searched for behind an "@".
 */
#include "core/utilities/Mentions.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Length in user-perceived characters (grapheme clusters), not UTF-16 units.
int characterCount(const QString& text)
{
    // An "e" followed by a combining accent counts as one. Empty text has no next boundary and
    // gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

QStringList extractMentionedUserIds(const QString& text, const QMap<QString, QString>& memberNames)
{
    std::vector<std::pair<int, QString>> members; // (name length, id), in id order for ties
    for (auto it = memberNames.cbegin(); it != memberNames.cend(); ++it) {
        if (!it.value().isEmpty())
            members.emplace_back(characterCount(it.value()), it.key());
    }
    // The sort must be stable, or members with equally long names would lose their id order.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    QStringList result;
    for (const auto& [length, id] : members) {
        const QString& name = memberNames[id];
        QString underscored = name;
        underscored.replace(QLatin1Char(' '), QLatin1Char('_'));
        // A plain substring test: with members "Anna" and "Anna Berg", the text "@Anna_Berg" lists
        // both, the longer name first.
        const bool mentioned = text.contains(QLatin1Char('@') + underscored)
            || text.contains(QLatin1Char('@') + name);
        if (mentioned && !result.contains(id))
            result.append(id);
    }
    return result;
}
