/*
 * Applies one member's choice of a poll answer to the raw option maps and returns the updated
 * list. The options function checks its input, finds the chosen option and then rewrites the voter
 * lists in a copy, leaving the input untouched. Failures go through fail, which pairs the empty
 * result with a German error text if the caller passed a place for it.
 */
#include "models/PollVoting.h"

#include <algorithm>

namespace PollVoting {

namespace {

const QString kVoterIds = QStringLiteral("voterIds");

QStringList votersOf(const docdb::Map& option)
{
    // A missing key, or a value that yields no string list, counts as no voters.
    const auto it = option.find(kVoterIds);
    return it == option.end() ? QStringList() : it->second.asStringList().value_or(QStringList());
}

std::optional<QList<docdb::Map>> fail(Failure failure, AppError* out)
{
    if (out)
        *out = error(failure);
    return std::nullopt;
}

} // namespace

AppError error(Failure failure)
{
    switch (failure) {
    case Failure::unavailable:
        return { QStringLiteral("PollVoting"), 0,
                 QStringLiteral("Diese Antwort ist nicht mehr verfügbar. Bitte öffne die Umfrage "
                                "erneut.") };
    case Failure::tooManyOptions:
        return { QStringLiteral("PollVoting"), 1,
                 QStringLiteral("Diese Umfrage enthält mehr als zehn Antworten und kann nicht "
                                "abgestimmt werden.") };
    }
    Q_UNREACHABLE();
}

std::optional<QList<docdb::Map>> options(const QList<docdb::Map>& options,
                                         const QString& selecting, const QString& userId,
                                         bool multiple, AppError* failure)
{
    if (userId.isEmpty() || options.isEmpty())
        return fail(Failure::unavailable, failure);
    const auto chosen = std::ranges::find_if(options, [&](const docdb::Map& option) {
        const auto id = option.find(QStringLiteral("id"));
        return id != option.end() && id->second.isString() && id->second.toString() == selecting;
    });
    if (chosen == options.end())
        return fail(Failure::unavailable, failure);
    // Exactly ten options still pass. An unknown answer in a longer poll has already been reported
    // as unavailable above.
    if (options.size() > 10)
        return fail(Failure::tooManyOptions, failure);

    const bool alreadyVoted = votersOf(*chosen).contains(userId);
    // Choosing an answer already held only withdraws that vote. In a single-choice poll, a member
    // on A who picks B has both flags false, so the loop removes them from A and appends them to
    // B.
    const bool keepOthers = multiple || alreadyVoted;
    QList<docdb::Map> result = options;
    for (qsizetype i = 0; i < result.size(); ++i) {
        QStringList voters = votersOf(result[i]);
        const bool isChosen = i == chosen - options.begin();
        if (isChosen || !keepOthers)
            voters.removeAll(userId);
        if (isChosen && !alreadyVoted)
            voters.append(userId);
        // Only this key is replaced, so the option's other keys survive; an option without it
        // gains a list.
        result[i].insert_or_assign(kVoterIds, docdb::Value(voters));
    }
    return result;
}

} // namespace PollVoting
