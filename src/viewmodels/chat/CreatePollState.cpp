/*
 * Starts a poll draft with two blank options and turns it into a Poll on request. canSave() and
 * createPoll() apply the same test, at least two options with text left after trimming, so they
 * agree on whether a poll can be made.
 */
#include "viewmodels/chat/CreatePollState.h"

#include <QUuid>

CreatePollState::CreatePollState(QDateTime now)
    : options {newOption(), newOption()}
{
    const QDateTime tomorrow = now.addDays(1);
    endsAt = tomorrow.isValid() ? tomorrow : now;
}

PollOption CreatePollState::newOption()
{
    return PollOption {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QString(), QStringList()};
}

bool CreatePollState::canSave() const
{
    if (question.trimmed().isEmpty())
        return false;
    int filled = 0;
    for (const PollOption& option : options) {
        if (!option.text.trimmed().isEmpty())
            ++filled;
    }
    return filled >= 2;
}

void CreatePollState::addOption()
{
    options << newOption();
}

void CreatePollState::removeOption(int index)
{
    if (index >= 0 && index < options.size())
        options.removeAt(index);
}

void CreatePollState::moveOption(int from, int to)
{
    if (from < 0 || from >= options.size() || to < 0 || to > options.size() || from == to || from + 1 == to)
        return;
    // Taking the option out moves the later ones down by one, so a target behind it is lowered
    // too: in A B C D, moving 0 to 3 gives B C A D.
    const PollOption moving = options.takeAt(from);
    options.insert(to > from ? to - 1 : to, moving);
}

std::optional<Poll> CreatePollState::createPoll() const
{
    Poll poll;
    poll.question = question.trimmed();
    for (const PollOption& option : options) {
        const QString text = option.text.trimmed();
        // Blank options are dropped; the kept ones retain their draft id.
        if (!text.isEmpty())
            poll.options << PollOption {option.id, text, QStringList()};
    }
    if (poll.options.size() < 2)
        return std::nullopt;
    poll.allowMultipleAnswers = allowMultipleAnswers;
    poll.hideVoters = false;
    if (hasEndDate)
        poll.endsAt = docdb::Timestamp::fromDateTime(endsAt);
    return poll;
}
