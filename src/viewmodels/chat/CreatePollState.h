#pragma once

// The chat's poll editor: a question, two to ten answers, multiple answers
// and an optional end time. It only composes; the room sends the poll.

#include "models/Message.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class CreatePollState {
public:
    static constexpr int maxOptions = 10;

    explicit CreatePollState(QDateTime now = QDateTime::currentDateTime());

    QString question;
    QList<PollOption> options;
    bool allowMultipleAnswers = false;
    bool hasEndDate = false;
    QDateTime endsAt;

    bool canSave() const;
    bool canAddOption() const { return options.size() < maxOptions; }
    bool canRemoveOptions() const { return options.size() >= 3; }
    bool canMoveOptions() const { return options.size() >= 3; }
    void addOption();
    void removeOption(int index);
    // Moves the option at `from` so that it stands before the option that
    // was at `to` (to == size: at the end).
    void moveOption(int from, int to);
    // "Option 1", "Option 2", ...
    static QString placeholder(int index) { return QStringLiteral("Option %1").arg(index + 1); }
    // The finished poll; absent while fewer than two answers are filled.
    std::optional<Poll> createPoll() const;

private:
    static PollOption newOption();
};
