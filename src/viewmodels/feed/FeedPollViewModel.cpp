#include "viewmodels/feed/FeedPollViewModel.h"

#include "models/FeedPollDTO.h"

#include <QLocale>

#include <cmath>

QList<FeedPollOptionViewModel> FeedPollViewModel::optionsFrom(const FeedPollDTO& poll, const QString& userId)
{
    QList<FeedPollOptionViewModel> out;
    for (const FeedPollOptionDTO& option : poll.options)
        out.append({option.id, option.text, option.voterIds, !userId.isEmpty() && option.voterIds.contains(userId)});
    return out;
}

FeedPollViewModel FeedPollViewModel::from(const FeedPollDTO& poll, const QString& userId)
{
    return {poll.question, optionsFrom(poll, userId), poll.allowMultipleAnswers, poll.endsAt};
}

int FeedPollViewModel::totalVotes() const
{
    int total = 0;
    for (const auto& option : options)
        total += int(option.voterIds.size());
    return total;
}

int FeedPollViewModel::percentage(const FeedPollOptionViewModel& option) const
{
    const int total = totalVotes();
    if (total == 0)
        return 0;
    return int(std::floor(double(option.voterIds.size()) / total * 100.0 + 0.5));
}

QString FeedPollViewModel::votesText(int count)
{
    return QString::number(count) + QStringLiteral(" Stimme") + (count == 1 ? QString() : QStringLiteral("n"));
}

QString FeedPollViewModel::countLine(const FeedPollOptionViewModel& option) const
{
    if (totalVotes() == 0)
        return QStringLiteral("Noch keine Stimmen");
    return votesText(int(option.voterIds.size())) + QStringLiteral(" · ") + QString::number(percentage(option))
        + QLatin1Char('%');
}

QStringList FeedPollViewModel::footerParts(const QDateTime& now) const
{
    QStringList parts{votesText(totalVotes())};
    if (allowMultipleAnswers)
        parts << QStringLiteral("• Mehrfachauswahl erlaubt");
    if (endsAt)
        parts << QStringLiteral("• endet ") + formattedEndDate(*endsAt, now);
    return parts;
}

QString FeedPollViewModel::formattedEndDate(const QDateTime& date, const QDateTime& now)
{
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString time = german.toString(local.time(), QStringLiteral("HH:mm"));
    if (local.date() == today)
        return QStringLiteral("heute, ") + time + QStringLiteral(" Uhr");
    if (local.date() == today.addDays(1))
        return QStringLiteral("morgen, ") + time + QStringLiteral(" Uhr");
    return german.toString(local, QStringLiteral("dd.MM.yyyy, HH:mm")) + QStringLiteral(" Uhr");
}
