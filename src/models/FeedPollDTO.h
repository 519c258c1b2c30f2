#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One answer of a feed poll: its id (a UUID text), the answer text and the
// members who chose it, in the order they voted.
struct FeedPollOptionDTO {
    QString id;
    QString text;
    QStringList voterIds;

    bool operator==(const FeedPollOptionDTO&) const = default;
};

// A feed poll. It travels as JSON text in the "json" value of a post's
// attachment entry whose "type" is "poll". Dates are written as UTC
// date-times without fractional seconds ("2026-03-05T14:07:00Z"); "endsAt"
// is left out when the poll never ends, and a null reads the same.
struct FeedPollDTO {
    QString question;
    QList<FeedPollOptionDTO> options;
    bool allowMultipleAnswers = false;
    std::optional<QDateTime> endsAt;

    bool operator==(const FeedPollDTO&) const = default;

    // Compact JSON text, UTF-8.
    QByteArray toJson() const;
    // Strict: a missing or wrongly typed required key, at either level, or
    // an end date in another form fails the whole poll. Unknown keys are
    // ignored.
    static std::optional<FeedPollDTO> fromJson(const QByteArray& json);

    // The attachment entry {"type": "poll", "json": ...}.
    QMap<QString, QString> attachmentEntry() const;
    // The poll of a post: the first non-empty entry whose "type" is "poll";
    // nothing when it has no "json" or the text does not decode (no later
    // entry is tried).
    static std::optional<FeedPollDTO> fromAttachments(const std::optional<QList<QMap<QString, QString>>>& attachments);

    // Ended when `now` is strictly later than the end time.
    bool hasEnded(const QDateTime& now) const { return endsAt && now > *endsAt; }

    static QString formatDate(const QDateTime& date);
    static std::optional<QDateTime> parseDate(const QString& text);
};
