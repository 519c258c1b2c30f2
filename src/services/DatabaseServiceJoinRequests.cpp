/*
 * Handles requests to join channels that admit members only on approval: sending one, listing the
 * open ones for an approver, and accepting or rejecting them. A request is one document per
 * channel and member whose status starts as "pending" and moves to "accepted" or "rejected".
 * Sending copies the possible approvers into the request, which lets the list find it by query;
 * the decision looks up the channel's creator and the admins of its chat group again. The writes
 * of an acceptance run in sequence, with the status last.
 */
#include "services/DatabaseService.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace {

const QString kChannelNotFound = QStringLiteral("Kanal nicht gefunden.");
const QString kAlreadyJoined = QStringLiteral("Du bist diesem Kanal bereits beigetreten.");
const QString kNotAllowed = QStringLiteral("Du darfst über diese Anfrage nicht entscheiden.");

QString requestPath(const QString& requestId)
{
    return QStringLiteral("channelJoinRequests/") + requestId;
}

} // namespace

// The checks are nested callbacks: first the channel, then an earlier request, then the channel's
// chat group, and only then the write. Completion gets a flag and a text meant for the user, so
// each refusal has to carry wording that can be shown as it is.
void DatabaseService::requestChannelJoin(const QString& channelId, const QString& userId, const QString& userName,
                                         const std::optional<QString>& userAvatarUrl, JoinCompletion completion)
{
    if (auto refused = refuseIds("requestChannelJoin", {channelId, userId})) {
        completion(false, refused->localizedDescription());
        return;
    }
    db().document(QStringLiteral("channels/") + channelId)
        .getDocument([this, userId, userName, userAvatarUrl, completion](const docdb::DocumentSnapshot& snapshot,
                                                                         const std::optional<docdb::Error>&) {
            const auto channel = decode<Channel>(snapshot);
            if (!channel || !channel->id) {
                completion(false, kChannelNotFound);
                return;
            }
            // Membership is checked before the join mode, so a member of an open channel is told
            // that they have already joined and not that no request is needed.
            if (channel->memberIds.contains(userId)) {
                completion(false, kAlreadyJoined);
                return;
            }
            if (channel->joinMode != QStringLiteral("request")) {
                completion(false, QStringLiteral("Dieser Kanal erfordert keine Anfrage."));
                return;
            }
            // Channel "c1" and user "u7" give "c1_u7". The fixed id means that a member has at
            // most one request per channel, and decideJoinRequest relies on exactly this form; the
            // two places must change together.
            const QString requestId = *channel->id + QLatin1Char('_') + userId;
            db().document(requestPath(requestId))
                .getDocument([this, channel = *channel, requestId, userId, userName, userAvatarUrl, completion](
                                 const docdb::DocumentSnapshot& existing, const std::optional<docdb::Error>&) {
                    // Only a pending or accepted request blocks a new one. After a rejection the
                    // code goes on and writes to the same document with status "pending", so the
                    // member can ask again. If no earlier request can be decoded, it goes on in
                    // the same way.
                    if (const auto earlier = decode<ChannelJoinRequest>(existing)) {
                        if (earlier->status == QStringLiteral("pending")) {
                            completion(false, QStringLiteral("Deine Anfrage wurde bereits gesendet."));
                            return;
                        }
                        if (earlier->status == QStringLiteral("accepted")) {
                            completion(false, kAlreadyJoined);
                            return;
                        }
                    }
                    db().collection(QStringLiteral("groups"))
                        .whereEqualTo(QStringLiteral("channelId"), *channel.id)
                        .getDocuments([this, channel, requestId, userId, userName, userAvatarUrl, completion](
                                          const docdb::QuerySnapshot& groups, const std::optional<docdb::Error>&) {
                            // The creator always comes first, joined by the admins of the first
                            // chat group linked to the channel. If there is no such group, or it
                            // cannot be decoded, the creator remains the only approver. Creator
                            // "a" and admins "a" and "b" give "a", "b" once duplicates are
                            // removed.
                            QStringList approvers{channel.createdBy};
                            if (!groups.isEmpty()) {
                                const auto& first = groups.documents().front();
                                if (const auto group = ChatGroup::fromDocument(first.id(), first.data()))
                                    approvers += group->adminIds.value_or(QStringList{});
                            }
                            approvers.removeDuplicates();

                            ChannelJoinRequest request;
                            request.channelId = *channel.id;
                            // Channel name, user name and picture are copied as they are now, so a
                            // list can show the request from this one document. Later renames do
                            // not reach it.
                            request.channelName = channel.name;
                            request.churchId = channel.churchId;
                            request.userId = userId;
                            request.userName = userName;
                            request.userAvatarUrl = userAvatarUrl;
                            request.status = QStringLiteral("pending");
                            request.createdAt = docdb::Timestamp::fromDateTime(now());
                            request.approverIds = approvers;
                            db().document(requestPath(requestId))
                                .setData(request.toDocument(), [completion](const std::optional<docdb::Error>& error) {
                                    if (error) {
                                        const AppError appError = databaseError(*error);
                                        logFailure(QStringLiteral("🔥 Beitrittsanfrage Fehler: "), appError);
                                        completion(false, appError.localizedDescription());
                                        return;
                                    }
                                    completion(true, QStringLiteral("Beitrittsanfrage gesendet. Du wirst benachrichtigt."));
                                });
                        });
                });
        });
}

void DatabaseService::fetchPendingJoinRequests(const QString& forUserId,
                                               std::function<void(const QList<ChannelJoinRequest>&)> completion)
{
    if (auto refused = refuseIds("fetchPendingJoinRequests", {forUserId})) {
        completion({});
        return;
    }
    // The lambda is a coroutine that is called at once and captures nothing. Its closure object is
    // gone at the end of this statement, so captures would dangle after the co_await, whereas
    // parameters live on in the coroutine itself. A failed load arrives at done as an empty list;
    // code that must tell the two apart awaits pendingJoinRequests directly.
    [](QCoro::Task<std::optional<QList<ChannelJoinRequest>>> task,
       std::function<void(const QList<ChannelJoinRequest>&)> done) -> QCoro::Task<void> {
        const auto requests = co_await task;
        done(requests.value_or(QList<ChannelJoinRequest>{}));
    }(pendingJoinRequests(forUserId), std::move(completion));
}

// The requests naming the member as approver, and those for the channels the
// member founded in their congregation. Each query asks only for documents the
// member may read, so the host answers them; a failure is logged and gives
// nothing (empty).
QCoro::Task<std::optional<QList<ChannelJoinRequest>>> DatabaseService::pendingJoinRequests(QString forUserId)
{
    // Returning std::nullopt keeps a failed load distinct from an empty list, which means that
    // nothing is pending.
    auto failed = [this](const AppError& error) {
        logFailure(QStringLiteral("🔥 Fehler beim Laden der Beitrittsanfragen: "), error);
        return std::nullopt;
    };
    // Signed out, or another account signed in, while it was on its way:
    // not sent (the host would refuse it).
    if (db().authUid() != forUserId)
        co_return std::nullopt;
    const QString requestsPath = QStringLiteral("channelJoinRequests");
    // This query finds requests by the approvers copied in when they were sent. Someone who became
    // an admin later is not in that copy and does not see older requests here.
    const auto named = co_await getDocuments(
        db().collection(requestsPath).whereArrayContains(QStringLiteral("approverIds"), forUserId));
    if (named.error)
        co_return failed(*named.error);
    QList<docdb::QuerySnapshot> snapshots{*named.value};

    // The profile is needed only for its churchId, which narrows the channel search below. If this
    // read fails the whole load fails, although the first query has already succeeded, so that a
    // partial list is not mistaken for the full one.
    const auto profile = co_await getDocument(db().document(QStringLiteral("profiles/") + forUserId));
    if (profile.error)
        co_return failed(*profile.error);
    const QString churchId = stringField(*profile.value, QStringLiteral("churchId")).value_or(QString());
    // Without a churchId the search for founded channels is skipped, and the result consists of
    // the requests from the first query.
    if (!churchId.isEmpty()) {
        const auto channels = co_await getDocuments(db().collection(QStringLiteral("channels"))
                                                        .whereEqualTo(QStringLiteral("churchId"), churchId)
                                                        .whereEqualTo(QStringLiteral("createdBy"), forUserId));
        if (channels.error)
            co_return failed(*channels.error);
        for (const auto& channel : channels.value->documents()) {
            // One query runs per founded channel, each waiting for the one before, so loading
            // takes longer the more channels the member has founded.
            const auto forChannel = co_await getDocuments(
                db().collection(requestsPath).whereEqualTo(QStringLiteral("channelId"), channel.id()));
            if (forChannel.error)
                co_return failed(*forChannel.error);
            snapshots.append(*forChannel.value);
        }
    }

    QList<ChannelJoinRequest> requests;
    QSet<QString> seen;
    for (const auto& snapshot : snapshots) {
        // The queries do not filter by status, so decided requests are dropped here. The same
        // request can come from both sources: a founder is normally also among its approvers, so
        // "c1_u7" may arrive twice and only its first appearance is kept.
        for (ChannelJoinRequest& request : decodeAll<ChannelJoinRequest>(snapshot)) {
            if (request.status != QStringLiteral("pending") || seen.contains(request.id.value_or(QString())))
                continue;
            seen.insert(request.id.value_or(QString()));
            requests.append(std::move(request));
        }
    }
    // A request without date counts as made now, one instant for the whole sort.
    const docdb::Timestamp sortNow = docdb::Timestamp::fromDateTime(now());
    // Newest first. The comparison must give consistent answers throughout the sort, which a clock
    // read anew in each comparison would not guarantee. Requests with equal times keep the order
    // in which they were collected.
    std::stable_sort(requests.begin(), requests.end(), [sortNow](const ChannelJoinRequest& a, const ChannelJoinRequest& b) {
        return a.createdAt.value_or(sortNow) > b.createdAt.value_or(sortNow);
    });
    co_return requests;
}

void DatabaseService::acceptChannelJoinRequest(const ChannelJoinRequest& request, const QString& reviewerId,
                                               JoinCompletion completion)
{
    // Accepting and rejecting differ only in the flag, so both go through the same checks of the
    // request and the reviewer.
    decideJoinRequest(request, reviewerId, true, std::move(completion));
}

void DatabaseService::rejectChannelJoinRequest(const ChannelJoinRequest& request, const QString& reviewerId,
                                               JoinCompletion completion)
{
    decideJoinRequest(request, reviewerId, false, std::move(completion));
}

// Checks the request, finds out whether the reviewer may decide, and carries the decision out. A
// rejection only changes the request. An acceptance first adds the member to the channel, then to
// its chat group and the member's profile, and marks the request last; if the channel update
// fails, the status stays "pending" and the request can be decided again.
void DatabaseService::decideJoinRequest(const ChannelJoinRequest& request, const QString& reviewerId, bool accept,
                                        JoinCompletion completion)
{
    if (!request.id) {
        completion(false, QStringLiteral("Anfrage-ID fehlt."));
        return;
    }
    if (auto refused = refuseIds(accept ? "acceptChannelJoinRequest" : "rejectChannelJoinRequest",
                                 {*request.id, request.channelId, request.userId, reviewerId})) {
        completion(false, refused->localizedDescription());
        return;
    }
    const QString requestId = *request.id;
    // This final step is shared by three paths: rejection for a deleted channel, normal rejection,
    // and the end of an acceptance. It copies what it needs, as it runs from callbacks long after
    // this method has returned.
    const auto markDecided = [this, requestId, reviewerId, accept, completion] {
        db().document(requestPath(requestId))
            .updateData({{QStringLiteral("status"), accept ? QStringLiteral("accepted") : QStringLiteral("rejected")},
                         {QStringLiteral("reviewedBy"), reviewerId},
                         {QStringLiteral("reviewedAt"), docdb::Value(docdb::Timestamp::fromDateTime(now()))}},
                        [accept, completion](const std::optional<docdb::Error>& error) {
                            if (error)
                                completion(false, databaseError(*error).localizedDescription());
                            else
                                completion(true, accept ? QStringLiteral("Anfrage angenommen.")
                                                        : QStringLiteral("Anfrage abgelehnt."));
                        });
    };
    // The request names its channel and member in its id; one that does not
    // is not decided.
    if (requestId != request.channelId + QLatin1Char('_') + request.userId) {
        // For channel "c1" and user "u7" only "c1_u7" passes. The fields decide who is added and
        // to which channel, while the id decides which document is marked, so a mismatch would
        // admit one member and close the request of another.
        completion(false, kNotAllowed);
        return;
    }
    // Who may decide is read from the channel and its chat group as they are
    // stored now; the requester-written "approverIds" only choose in whose
    // list the request shows.
    db().document(QStringLiteral("channels/") + request.channelId)
        .getDocument([this, request, reviewerId, accept, markDecided,
                      completion](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // A request whose channel was deleted can no longer be accepted,
            // but its approvers still reject it, so that it leaves their lists.
            if (!error && !snapshot.exists() && !accept
                && request.approverIds.value_or(QStringList{}).contains(reviewerId)) {
                // This applies only when the read succeeded and found no document. A failed read
                // does not prove that the channel is gone, and an acceptance would have nothing to
                // add the member to. With no channel left to ask, the approvers stored in the
                // request decide here.
                markDecided();
                return;
            }
            const auto channel = decode<Channel>(snapshot);
            if (!channel) {
                completion(false, kChannelNotFound);
                return;
            }
            db().collection(QStringLiteral("groups"))
                .whereEqualTo(QStringLiteral("channelId"), request.channelId)
                .getDocuments([this, request, reviewerId, accept, markDecided, completion,
                               owner = channel->createdBy](const docdb::QuerySnapshot& groups,
                                                           const std::optional<docdb::Error>&) {
                        // If no group is found or the first one cannot be decoded, the list stays
                        // empty and only the channel's creator may decide.
                        QStringList admins;
                        if (!groups.isEmpty()) {
                            const auto& first = groups.documents().front();
                            if (const auto group = ChatGroup::fromDocument(first.id(), first.data()))
                                admins = group->adminIds.value_or(QStringList{});
                        }
                        // Being the creator or an admin is enough. With owner "a" and admins "b"
                        // and "c", reviewer "b" passes and "d" is turned away before anything is
                        // written.
                        if (reviewerId != owner && !admins.contains(reviewerId)) {
                            completion(false, kNotAllowed);
                            return;
                        }
                        if (!accept) {
                            markDecided();
                            return;
                        }
                        // The channel's member list comes first because it is what
                        // requestChannelJoin checks for membership. If this write fails, the
                        // reviewer gets the error and none of the following steps run.
                        db().document(QStringLiteral("channels/") + request.channelId)
                            .updateData({{QStringLiteral("memberIds"), docdb::Value::arrayUnion({request.userId})}},
                                        [this, request, markDecided, completion](const std::optional<docdb::Error>& error) {
                                            if (error) {
                                                completion(false, databaseError(*error).localizedDescription());
                                                return;
                                            }
                                            // The sync is started without waiting for a result, so
                                            // the success text shown to the reviewer says nothing
                                            // about the chat group.
                                            syncUserToChannelGroup(request.channelId, request.userId);
                                            // The request is marked whatever becomes of the
                                            // profile update. The member is already in the channel
                                            // by now, and leaving the request open would keep it
                                            // in the approvers' lists.
                                            db().document(QStringLiteral("profiles/") + request.userId)
                                                .updateData({{QStringLiteral("joinedChannelIds"),
                                                              docdb::Value::arrayUnion({request.channelId})}},
                                                            [markDecided](const std::optional<docdb::Error>&) { markDecided(); });
                                        });
                });
        });
}
