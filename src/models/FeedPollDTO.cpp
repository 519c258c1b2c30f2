/*
 * Turns a feed poll into JSON text and back, and puts that text into a post's attachment entry or
 * picks it out of one. Writing runs from attachmentEntry through toJson to formatDate; reading
 * runs from fromAttachments through fromJson to parseDate. The methods share no mutable state, and
 * a failed read yields an empty optional instead of a partly filled poll. The key names and the
 * date form are spelled out separately for each direction, so both have to change together.
 */
#include "models/FeedPollDTO.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// Converting to UTC first is what makes the literal Z true. Milliseconds are dropped, so an end
// time of 14:07:00.500 comes back from parseDate as 14:07:00 and the poll no longer compares equal
// to the one written.
QString FeedPollDTO::formatDate(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> FeedPollDTO::parseDate(const QString& text)
{
    // The internet date-time form: seconds, no fraction, "Z" or an offset.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:\\d{2})$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern checks digit counts only, so values such as month 13, 30 February, hour 24 or
    // second 60 are refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time, Qt::UTC);
    const QString zone = match.captured(7);
    if (zone != QLatin1String("Z")) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        // The pattern alone would let an offset such as +99:99 through; up to 23:59 is accepted in
        // either direction.
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The offset says how far the written time is ahead of UTC, so it is subtracted:
        // 14:07:00+02:00 adds -7200 seconds and gives 12:07:00 UTC.
        result = result.addSecs(-sign * (hours * 3600 + minutes * 60));
    }
    return result;
}

QByteArray FeedPollDTO::toJson() const
{
    QJsonArray optionArray;
    for (const FeedPollOptionDTO& option : options) {
        optionArray.append(QJsonObject{
            {QStringLiteral("id"), option.id},
            {QStringLiteral("text"), option.text},
            {QStringLiteral("voterIds"), QJsonArray::fromStringList(option.voterIds)},
        });
    }
    QJsonObject object{
        {QStringLiteral("question"), question},
        {QStringLiteral("options"), optionArray},
        {QStringLiteral("allowMultipleAnswers"), allowMultipleAnswers},
    };
    if (endsAt)
        object.insert(QStringLiteral("endsAt"), formatDate(*endsAt));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<FeedPollDTO> FeedPollDTO::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue question = object.value(QStringLiteral("question"));
    const QJsonValue options = object.value(QStringLiteral("options"));
    const QJsonValue multiple = object.value(QStringLiteral("allowMultipleAnswers"));
    // A missing key gives an undefined value, which fails these type checks, so absence and a
    // wrong type take the same exit. An empty options array passes.
    if (!question.isString() || !options.isArray() || !multiple.isBool())
        return std::nullopt;

    FeedPollDTO poll;
    poll.question = question.toString();
    poll.allowMultipleAnswers = multiple.toBool();
    for (const QJsonValue& element : options.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject option = element.toObject();
        const QJsonValue id = option.value(QStringLiteral("id"));
        const QJsonValue text = option.value(QStringLiteral("text"));
        const QJsonValue voters = option.value(QStringLiteral("voterIds"));
        if (!id.isString() || !text.isString() || !voters.isArray())
            return std::nullopt;
        FeedPollOptionDTO out{id.toString(), text.toString(), {}};
        for (const QJsonValue& voter : voters.toArray()) {
            if (!voter.isString())
                return std::nullopt;
            out.voterIds.append(voter.toString());
        }
        poll.options.append(out);
    }
    const QJsonValue endsAt = object.value(QStringLiteral("endsAt"));
    if (endsAt.isString()) {
        // Without the check that follows, an unreadable end date would leave endsAt empty and the
        // poll would seem never to end.
        poll.endsAt = parseDate(endsAt.toString());
        if (!poll.endsAt)
            return std::nullopt;
    } else if (!endsAt.isUndefined() && !endsAt.isNull()) {
        return std::nullopt;
    }
    return poll;
}

QMap<QString, QString> FeedPollDTO::attachmentEntry() const
{
    return {{QStringLiteral("type"), QStringLiteral("poll")}, {QStringLiteral("json"), QString::fromUtf8(toJson())}};
}

std::optional<FeedPollDTO> FeedPollDTO::fromAttachments(
    const std::optional<QList<QMap<QString, QString>>>& attachments)
{
    if (!attachments)
        return std::nullopt;
    for (const auto& entry : *attachments) {
        if (entry.isEmpty() || entry.value(QStringLiteral("type"), QString()) != QLatin1String("poll")
            || !entry.contains(QStringLiteral("type")))
            continue;
        if (!entry.contains(QStringLiteral("json")))
            return std::nullopt;
        return fromJson(entry.value(QStringLiteral("json")).toUtf8());
    }
    return std::nullopt;
}
