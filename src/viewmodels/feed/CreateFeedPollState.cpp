/*
 * Turns editable rows into a FeedPollDTO. The rows keep the text as typed, including empty ones;
 * filledOptions() trims and drops them, and both canSave() and createPoll() judge by its result.
 */
#include "viewmodels/feed/CreateFeedPollState.h"

#include <QUuid>

CreateFeedPollState::CreateFeedPollState(QDateTime now)
{
    const QDateTime tomorrow = now.addDays(1);
    // Falls back to `now` if the day added gives no valid time.
    endsAt = tomorrow.isValid() ? tomorrow : now;
}

QStringList CreateFeedPollState::filledOptions() const
{
    QStringList out;
    for (const QString& option : options) {
        const QString trimmed = option.trimmed();
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

bool CreateFeedPollState::canSave() const
{
    return !question.trimmed().isEmpty() && filledOptions().size() >= 2;
}

void CreateFeedPollState::addOption()
{
    if (canAddOption())
        options.append(QString());
}

void CreateFeedPollState::removeOption(int index)
{
    // Needs at least three rows, so two always remain.
    if (canRemoveOptions() && index >= 0 && index < options.size())
        options.removeAt(index);
}

void CreateFeedPollState::setOption(int index, const QString& text)
{
    if (index >= 0 && index < options.size())
        options[index] = text;
}

std::optional<FeedPollDTO> CreateFeedPollState::createPoll() const
{
    const QStringList texts = filledOptions();
    const QString trimmedQuestion = question.trimmed();
    // The same condition as canSave(), so a caller may skip asking first.
    if (texts.size() < 2 || trimmedQuestion.isEmpty())
        return std::nullopt;
    FeedPollDTO poll;
    poll.question = trimmedQuestion;
    for (const QString& text : texts)
        poll.options.append({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), text, {}});
    poll.allowMultipleAnswers = allowMultipleAnswers;
    if (hasEndDate) {
        // The stored form has whole seconds.
        QDateTime end = endsAt;
        // Drops the milliseconds: 14:30:15.250 becomes 14:30:15.000.
        end.setTime(QTime(end.time().hour(), end.time().minute(), end.time().second()));
        poll.endsAt = end;
    }
    return poll;
}
