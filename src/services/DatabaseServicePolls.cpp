/*
 * Records votes in polls that belong to chat messages or to feed posts. Both calls read the
 * document in a transaction, refuse an ended poll, let PollVoting work out the new options and
 * write them back. They differ in storage: a chat poll is a map inside the message, while a feed
 * poll is JSON text inside an attachment, so it is converted to database values for the vote and
 * back again afterwards.
 */
#include "models/FeedPollDTO.h"
#include "models/PollVoting.h"
#include "services/DatabaseService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The options as plain maps; nothing when the value is not a list of maps.
std::optional<QList<docdb::Map>> optionMaps(const docdb::Value* value)
{
    // A null pointer is accepted and counts as no list, so the result of get() can be passed
    // straight in.
    if (!value || !value->isArray())
        return std::nullopt;
    QList<docdb::Map> out;
    for (const docdb::Value& element : value->toArray()) {
        // One unsuitable element rejects the whole list. Skipping it would lose it, because the
        // list is later written back complete.
        if (!element.isMap())
            return std::nullopt;
        out.append(element.toMap());
    }
    return out;
}

// Converts JSON recursively so that feed polls can go through the same voting code as chat polls.
// Null and undefined both become an empty value, which optionMaps then rejects.
docdb::Value fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    // JSON has a single number type, so a 3 arrives as a double and not as an integer.
    case QJsonValue::Double:
        return json.toDouble();
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array: {
        docdb::Array out;
        for (const QJsonValue& element : json.toArray())
            out.push_back(fromJson(element));
        return out;
    }
    case QJsonValue::Object: {
        docdb::Map out;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.emplace(it.key(), fromJson(it.value()));
        return out;
    }
    default:
        return docdb::Value();
    }
}

// Counterpart of fromJson for writing the options back. Kinds without a case here, such as
// timestamps, become null.
QJsonValue toJson(const docdb::Value& value)
{
    switch (value.kind()) {
    case docdb::Value::Kind::Bool:
        return value.toBool();
    case docdb::Value::Kind::Integer:
    // Integers pass through double as well and stay exact up to 2^53; 9007199254740993 would come
    // out as 9007199254740992.
    case docdb::Value::Kind::Double:
        return value.toDouble();
    case docdb::Value::Kind::String:
        return value.toString();
    case docdb::Value::Kind::Array: {
        QJsonArray out;
        for (const docdb::Value& element : value.toArray())
            out.append(toJson(element));
        return out;
    }
    case docdb::Value::Kind::Map: {
        QJsonObject out;
        for (const auto& [key, element] : value.toMap())
            out.insert(key, toJson(element));
        return out;
    }
    default:
        return QJsonValue::Null;
    }
}

// Keeps the order of the options, so each stays at its place in the stored list.
docdb::Array toArray(const QList<docdb::Map>& maps)
{
    return docdb::Array(maps.cbegin(), maps.cend());
}

} // namespace

// Votes in the poll of a chat message. allowMultiple is only a fallback for polls that do not
// store the setting themselves.
void DatabaseService::voteInPoll(const QString& groupId, const QString& messageId, const QString& currentUserId,
                                 const QString& optionId, bool allowMultiple, ErrorCompletion completion)
{
    if (auto refused = refuseIds("voteInPoll", {groupId, messageId})) {
        if (completion)
            completion(*refused);
        return;
    }
    // Passing both ids to one arg() call replaces them together, so a %2 inside groupId would not
    // be taken for a placeholder.
    const docdb::DocumentReference messageRef =
        db().document(QStringLiteral("groups/%1/messages/%2").arg(groupId, messageId));
    // The clock is copied into the block, and without one the current UTC time is used.
    const auto clock = m_clock;
    runTransaction(
        [=](docdb::Transaction& transaction) -> std::optional<AppError> {
            const auto message = read(transaction, messageRef);
            if (message.error)
                return message.error;
            const docdb::Value* poll = message.value->get(QStringLiteral("poll"));
            const auto options = optionMaps(message.value->get(QStringLiteral("poll.options")));
            // A missing message, a message without a poll and unreadable options all give the same
            // answer.
            if (!message.value->exists() || !poll || !poll->isMap() || !options)
                return PollVoting::error(PollVoting::Failure::unavailable);
            const docdb::Value* endsAt = message.value->get(QStringLiteral("poll.endsAt"));
            const QDateTime now = clock ? clock() : QDateTime::currentDateTimeUtc();
            // The end itself no longer accepts votes: with endsAt 12:00:00, a vote at exactly
            // 12:00:00 is refused. A missing endsAt, or one that is not a timestamp, leaves the
            // poll open.
            if (endsAt && endsAt->isTimestamp() && endsAt->toTimestamp() <= docdb::Timestamp::fromDateTime(now))
                return error(QStringLiteral("Poll"), 410, QStringLiteral("Diese Umfrage ist bereits beendet."));
            const docdb::Value* multipleField = message.value->get(QStringLiteral("poll.allowMultipleAnswers"));
            // The stored setting wins if it is a bool; the caller's value applies when it is
            // absent or of another type.
            const bool multiple = multipleField ? multipleField->asBool().value_or(allowMultiple) : allowMultiple;

            AppError failure;
            // No result means the vote was refused, and the reason is then in failure.
            const auto voted = PollVoting::options(*options, optionId, currentUserId, multiple, &failure);
            if (!voted)
                return failure;
            // The complete list is written, including everyone else's votes, so it must stem from
            // the read in this same transaction. The other poll fields are not part of the update.
            transaction.updateData(messageRef, {{QStringLiteral("poll.options"), toArray(*voted)}});
            return std::nullopt;
        },
        [completion](const std::optional<AppError>& result) {
            if (result)
                logFailure(QStringLiteral("🔥 Fehler bei voteInPoll: "), *result);
            completion(result);
        });
}

// Votes in the poll of a feed post. Only the copy of the attachments read here is edited, and
// nothing is stored until the final update.
void DatabaseService::voteInFeedPoll(const QString& postId, const QString& currentUserId, const QString& optionId,
                                     ErrorCompletion completion)
{
    if (auto refused = refuseIds("voteInFeedPoll", {postId})) {
        if (completion)
            completion(*refused);
        return;
    }
    const docdb::DocumentReference postRef = db().document(QStringLiteral("posts/") + postId);
    const auto clock = m_clock;
    runTransaction(
        [=](docdb::Transaction& transaction) -> std::optional<AppError> {
            const auto post = read(transaction, postRef);
            if (post.error)
                return post.error;
            const AppError unavailable = PollVoting::error(PollVoting::Failure::unavailable);
            if (!post.value->exists())
                return unavailable;

            // The first attachment of type "poll" carries the poll as JSON text.
            // A post without one has nothing to vote on.
            const docdb::Value* attachmentsValue = post.value->get(QStringLiteral("attachments"));
            if (!attachmentsValue || !attachmentsValue->isArray())
                return unavailable;
            docdb::Array attachments = attachmentsValue->toArray();
            // Points into the local attachments array, so that array must not grow or be
            // reassigned before the new text has been stored through it.
            docdb::Map* pollAttachment = nullptr;
            for (docdb::Value& element : attachments) {
                // An element that is not a map fails the vote even after the poll has been found,
                // because the whole array is written back.
                if (!element.isMap())
                    return unavailable;
                const auto type = element.toMap().find(QStringLiteral("type"));
                if (!pollAttachment && type != element.toMap().end() && type->second.asString() == QStringLiteral("poll"))
                    pollAttachment = &element.mapRef();
            }
            if (!pollAttachment)
                return unavailable;
            // An attachment whose json is missing or not text cannot be voted on.
            const auto jsonText = (*pollAttachment)[QStringLiteral("json")].asString();
            if (!jsonText)
                return unavailable;

            QJsonParseError parseError;
            const QJsonDocument json = QJsonDocument::fromJson(jsonText->toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError)
                return error(QStringLiteral("JSON"), 3840,
                             QStringLiteral("Die Umfrage konnte nicht gelesen werden: ") + parseError.errorString());
            if (!json.isObject())
                return unavailable;
            // Only options is replaced in this object; its other keys go back into the text as
            // they were read.
            QJsonObject object = json.object();
            // An ended poll takes no more votes.
            const QJsonValue endsAtValue = object.value(QStringLiteral("endsAt"));
            if (endsAtValue.isString()) {
                // A date that cannot be parsed is treated like a missing one: the poll has no end.
                const auto endsAt = FeedPollDTO::parseDate(endsAtValue.toString());
                const QDateTime now = clock ? clock() : QDateTime::currentDateTimeUtc();
                if (endsAt && now > *endsAt)
                    return error(QStringLiteral("Poll"), 410, QStringLiteral("Diese Umfrage ist bereits beendet."));
            }
            // A missing options key becomes an empty value here, so it ends as an unavailable poll
            // and not as one without choices.
            const docdb::Value optionsValue = fromJson(object.value(QStringLiteral("options")));
            const auto options = optionMaps(&optionsValue);
            if (!options)
                return unavailable;
            // Unlike in a chat poll there is no caller's fallback: without the setting only one
            // answer is allowed.
            const bool multiple = object.value(QStringLiteral("allowMultipleAnswers")).toBool(false);

            AppError failure;
            const auto voted = PollVoting::options(*options, optionId, currentUserId, multiple, &failure);
            if (!voted)
                return failure;
            // From here the steps run backwards: options to JSON, JSON to compact text, and the
            // text into the attachment that pollAttachment points at.
            object.insert(QStringLiteral("options"), toJson(toArray(*voted)));
            (*pollAttachment)[QStringLiteral("json")] =
                QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
            // The poll text sits inside an array element, so the whole array is written, with the
            // other attachments unchanged from the read.
            transaction.updateData(postRef, {{QStringLiteral("attachments"), attachments}});
            return std::nullopt;
        },
        [completion](const std::optional<AppError>& result) {
            if (result)
                logFailure(QStringLiteral("🔥 Fehler bei voteInFeedPoll: "), *result);
            completion(result);
        });
}
