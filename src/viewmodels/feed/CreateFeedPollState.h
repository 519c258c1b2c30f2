#pragma once

// The feed poll editor without a window: a question, two to ten answer
// rows, whether several answers may be chosen and an optional end time.
// It only composes; the composer keeps the poll until the post is shared.

#include "models/FeedPollDTO.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class CreateFeedPollState {
public:
    static constexpr int maxOptions = 10;

    // The end time starts one calendar day after `now`.
    explicit CreateFeedPollState(QDateTime now = QDateTime::currentDateTime());

    QString question;
    QStringList options{QString(), QString()};
    bool allowMultipleAnswers = false;
    bool hasEndDate = false;
    QDateTime endsAt;

    bool canSave() const;
    bool canAddOption() const { return options.size() < maxOptions; }
    bool canRemoveOptions() const { return options.size() >= 3; }
    void addOption();
    void removeOption(int index);
    void setOption(int index, const QString& text);
    // "Option 1", "Option 2", ...
    static QString placeholder(int index) { return QStringLiteral("Option %1").arg(index + 1); }
    // The poll with trimmed question and answers (empty rows dropped), new
    // option ids and no voters; the end time only with "Mit Endzeit".
    // Nothing while fewer than two answers are filled.
    std::optional<FeedPollDTO> createPoll() const;

private:
    QStringList filledOptions() const;
};
