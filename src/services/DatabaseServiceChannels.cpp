/*
 * Loads, watches, joins, changes and deletes channels, reporting back through callbacks. Every
 * public call first checks its ids, because they become document paths or query values. Joining
 * reads the channel, applies its join mode, and then updates the channel, its chat group and the
 * user's profile one after another. These are separate writes, not a transaction, so the order
 * decides what is already in place when a later one fails. Deleting works the same way, with the
 * channel first and its groups after it.
 */
#include "cache/AvatarCacheStore.h"
#include "core/NotificationCenter.h"
#include "services/DatabaseService.h"

#include <QDebug>

namespace {

const QString kChannelNotFound = QStringLiteral("Kanal nicht gefunden.");
const QString kAlreadyJoined = QStringLiteral("Du bist diesem Kanal bereits beigetreten.");

QString channelPath(const QString& channelId)
{
    return QStringLiteral("channels/") + channelId;
}

} // namespace

// Drops the error, so a refused id or a failed query looks to the caller like a church without
// channels. Use fetchChannelsReportingErrors where the difference matters.
void DatabaseService::fetchChannels(const QString& churchId, std::function<void(const QList<Channel>&)> completion)
{
    fetchChannelsReportingErrors(churchId, [completion](const QList<Channel>& channels, const std::optional<AppError>&) {
        completion(channels);
    });
}

// Calls the completion once on each path: with an empty list and an error, or with the channels
// and no error. A refused id is reported before this call returns.
void DatabaseService::fetchChannelsReportingErrors(
    const QString& churchId, std::function<void(const QList<Channel>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("fetchChannels", {churchId})) {
        completion({}, refused);
        return;
    }
    db().collection(QStringLiteral("channels"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .getDocuments([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error) {
                const AppError failure = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Laden der Kanäle: "), failure);
                completion({}, failure);
                return;
            }
            completion(decodeShown<Channel>(snapshot), std::nullopt);
        });
}

docdb::ListenerRegistration DatabaseService::listenToChannels(const QString& churchId,
                                                              std::function<void(const QList<Channel>&)> completion)
{
    // A refused id yields a default registration and the completion is not called.
    if (refuseIds("listenToChannels", {churchId}))
        return {};
    return db().collection(QStringLiteral("channels"))
        .whereEqualTo(QStringLiteral("churchId"), churchId)
        .addSnapshotListener([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // Errors are only logged. The completion is not called with an empty list, so a view
            // keeps showing the channels it last received.
            if (error) {
                logFailure(QStringLiteral("🔥 Fehler beim Lauschen auf Kanäle: "), databaseError(*error));
                return;
            }
            completion(decodeShown<Channel>(snapshot));
        });
}

// Every failure arrives as an empty optional: a refused id at once, otherwise whatever fails to
// decode as a channel. Callers cannot tell a missing channel from an unreachable one.
void DatabaseService::fetchChannel(const QString& channelId, std::function<void(const std::optional<Channel>&)> completion)
{
    if (auto refused = refuseIds("fetchChannel", {channelId})) {
        completion(std::nullopt);
        return;
    }
    db().document(channelPath(channelId))
        .getDocument([completion](const docdb::DocumentSnapshot& snapshot, const std::optional<docdb::Error>&) {
            completion(decode<Channel>(snapshot));
        });
}

// Decides from the stored channel whether the user may join and leaves the writing to
// performChannelJoin. The completion gets a success flag and a text for the user; being a member
// already also counts as false.
void DatabaseService::joinChannel(const QString& channelId, const QString& userId,
                                  const std::optional<QString>& inviteCode, JoinCompletion completion)
{
    if (auto refused = refuseIds("joinChannel", {channelId, userId})) {
        completion(false, refused->localizedDescription());
        return;
    }
    db().document(channelPath(channelId))
        .getDocument([this, channelId, userId, inviteCode, completion](const docdb::DocumentSnapshot& snapshot,
                                                                       const std::optional<docdb::Error>&) {
            const auto channel = decode<Channel>(snapshot);
            // The read error is not looked at separately, so a failed read gives the same "not
            // found" text as a missing channel.
            if (!channel) {
                completion(false, kChannelNotFound);
                return;
            }
            if (channel->memberIds.contains(userId)) {
                // Repairs a profile that lost the channel; the outcome is not awaited.
                db().document(QStringLiteral("profiles/") + userId)
                    .updateData({{QStringLiteral("joinedChannelIds"), docdb::Value::arrayUnion({channelId})}});
                completion(false, kAlreadyJoined);
                return;
            }
            // Only a public channel or a matching invite code gets past this switch. A channel
            // that requires approval ends here with a hint to send a request, and nothing is
            // written.
            switch (channel->effectiveJoinMode()) {
            case ChannelJoinMode::publicAccess:
                break;
            case ChannelJoinMode::requestApproval:
                completion(false, QStringLiteral("Bitte eine Beitrittsanfrage senden."));
                return;
            case ChannelJoinMode::inviteCode:
                // Both codes must be present and equal. A channel in this mode with no stored code
                // therefore admits nobody, instead of treating two absent codes as a match.
                if (!inviteCode || !channel->inviteCode || *inviteCode != *channel->inviteCode) {
                    completion(false, QStringLiteral("Falscher oder fehlender Einladungscode."));
                    return;
                }
                break;
            }
            performChannelJoin(channelId, userId, *channel, completion);
        });
}

// Carries out a join that joinChannel has already allowed; it checks no join mode or code itself,
// so calling it directly bypasses them.
void DatabaseService::performChannelJoin(const QString& channelId, const QString& userId, const Channel&,
                                         JoinCompletion completion)
{
    db().document(channelPath(channelId))
        .updateData({{QStringLiteral("memberIds"), docdb::Value::arrayUnion({userId})}},
                    [this, channelId, userId, completion](const std::optional<docdb::Error>& error) {
                        // The member list decides whether the join took place. If this write
                        // fails, group and profile are not touched and the user can simply try
                        // again.
                        if (error) {
                            completion(false, databaseError(*error).localizedDescription());
                            return;
                        }
                        // Started without waiting for its outcome; the message the user sees
                        // depends only on the channel and profile writes.
                        syncUserToChannelGroup(channelId, userId);
                        db().document(QStringLiteral("profiles/") + userId)
                            .updateData({{QStringLiteral("joinedChannelIds"), docdb::Value::arrayUnion({channelId})}},
                                        [completion](const std::optional<docdb::Error>& profileError) {
                                            if (!profileError) {
                                                completion(true, QStringLiteral("Erfolgreich beigetreten!"));
                                                return;
                                            }
                                            // Still a success, because the channel already lists
                                            // the user. A later joinChannel call finds the
                                            // membership and writes the missing profile entry.
                                            logFailure(QStringLiteral("⚠️ Fehler beim Updaten von joinedChannelIds: "),
                                                       databaseError(*profileError));
                                            completion(true, QStringLiteral("Erfolgreich beigetreten (Profil konnte "
                                                                            "nicht vollständig aktualisiert werden)."));
                                        });
                    });
}

// Adds the user to the chat group that belongs to the channel. It has no completion: if the lookup
// fails or the channel has no group, nothing happens and the join stands.
void DatabaseService::syncUserToChannelGroup(const QString& channelId, const QString& userId)
{
    db().collection(QStringLiteral("groups"))
        .whereEqualTo(QStringLiteral("channelId"), channelId)
        .getDocuments([this, userId](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error || snapshot.isEmpty())
                return;
            // Uses the first group found, on the assumption of one group per channel, whereas
            // deleteChannel removes every match.
            addMembersToGroup(snapshot.documents().front().id(), {userId}, {});
        });
}

// Replaces the stored list as a whole, so the caller must pass all writers, not just the added
// ones; an empty list leaves no writers.
void DatabaseService::updateChannelWriters(const QString& channelId, const QStringList& writerIds,
                                           ErrorCompletion completion)
{
    if (auto refused = refuseIds("updateChannelWriters", {channelId}, writerIds)) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(channelPath(channelId))
        .updateData({{QStringLiteral("writerIds"), writerIds}}, forward(std::move(completion)));
}

void DatabaseService::updateChannelLogo(const QString& channelId, const QString& logoUrl, ErrorCompletion completion)
{
    if (auto refused = refuseIds("updateChannelLogo", {channelId})) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(channelPath(channelId))
        .updateData({{QStringLiteral("logoUrl"), logoUrl}},
                    [channelId, completion](const std::optional<docdb::Error>& error) {
                        // Only after the new address is stored is the cached image dropped and the
                        // change announced, in that order, so that receivers are not told to
                        // refresh while the old image is still waiting in the cache. The cache is
                        // keyed by the channel id, not by the address, so a new address alone
                        // would not replace the image.
                        if (!error) {
                            AvatarCacheStore::shared().removeAvatar(channelId);
                            // Posted through the main thread, since the receivers of such a notice
                            // are typically views.
                            postToMainThread([channelId] {
                                NotificationCenter::shared().post(NotificationCenter::channelAvatarDidUpdate,
                                                                  {{QStringLiteral("channelId"), channelId}});
                            });
                        }
                        if (completion)
                            completion(toAppError(error));
                    });
}

// Deletes the channel document first and looks for its groups only once that has succeeded. An
// error from the lookup or the batch therefore means that the channel is already gone but its
// groups may remain.
void DatabaseService::deleteChannel(const QString& channelId, ErrorCompletion completion)
{
    if (auto refused = refuseIds("deleteChannel", {channelId})) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(channelPath(channelId))
        .deleteDocument([this, channelId, completion](const std::optional<docdb::Error>& error) {
            if (error) {
                completion(databaseError(*error));
                return;
            }
            db().collection(QStringLiteral("groups"))
                .whereEqualTo(QStringLiteral("channelId"), channelId)
                .getDocuments([this, completion](const docdb::QuerySnapshot& snapshot,
                                                 const std::optional<docdb::Error>& queryError) {
                    // A failed lookup is reported, never an empty batch as success.
                    if (queryError) {
                        completion(databaseError(*queryError));
                        return;
                    }
                    // Collects the groups in one batch with a single result to report. If the
                    // channel had no group, the batch is empty and its commit still brings the
                    // completion its answer.
                    docdb::WriteBatch batch = db().batch();
                    for (const auto& doc : snapshot.documents())
                        batch.deleteDocument(db().document(doc.path()));
                    batch.commit(forward(completion));
                });
        });
}
