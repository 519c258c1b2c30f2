#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct FeedPollDTO;

// One answer as shown: its id, text, voters and whether the signed-in
// member is among them.
struct FeedPollOptionViewModel {
    QString id;
    QString text;
    QStringList voterIds;
    bool isSelectedByCurrentUser = false;

    bool operator==(const FeedPollOptionViewModel&) const = default;
};

// A feed poll as shown. Built by its owner (the post card marks the
// signed-in member's answers, the composer's preview marks none).
struct FeedPollViewModel {
    QString question;
    QList<FeedPollOptionViewModel> options;
    bool allowMultipleAnswers = false;
    std::optional<QDateTime> endsAt;

    // `userId` empty marks nothing.
    static FeedPollViewModel from(const FeedPollDTO& poll, const QString& userId);
    static QList<FeedPollOptionViewModel> optionsFrom(const FeedPollDTO& poll, const QString& userId);

    int totalVotes() const;
    // count / total * 100 rounded half up; 0 without votes.
    int percentage(const FeedPollOptionViewModel& option) const;
    bool hasEnded(const QDateTime& now) const { return endsAt && now > *endsAt; }

    // "3 Stimmen", "1 Stimme".
    static QString votesText(int count);
    // "1 Stimme · 50%", or "Noch keine Stimmen" while nobody voted.
    QString countLine(const FeedPollOptionViewModel& option) const;
    // The footer's texts in order: total, the multiple-answers note, the end.
    QStringList footerParts(const QDateTime& now) const;
    // "heute, 18:00 Uhr", "morgen, 09:30 Uhr" or "05.03.2026, 14:07 Uhr",
    // in local time.
    static QString formattedEndDate(const QDateTime& date, const QDateTime& now);
};
