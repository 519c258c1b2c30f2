/*
 * Manages group chats, direct chats and their members. Reads go through a one-time query or a
 * listener, both selecting the groups whose memberIds contain the user; changes go straight to the
 * group document, and a running listener is what brings them back to the screen. Direct chats
 * share the same collection but have an id computed from the two users, so that opening one finds
 * the existing chat before creating another. Leaving a channel spans three documents, which are
 * updated one after another.
 */
#include "cache/AvatarCacheStore.h"
#include "core/NotificationCenter.h"
#include "services/DatabaseService.h"

#include <QDebug>

namespace {

QString groupPath(const QString& groupId)
{
    return QStringLiteral("groups/") + groupId;
}

} // namespace

// Completion runs once on each path, and directly inside this call when the ids are refused or the
// account does not match. Callers must be ready for it before fetchGroups returns.
void DatabaseService::fetchGroups(
    const QString& userId, std::function<void(const QList<ChatGroup>&, const std::optional<AppError>&)> completion)
{
    if (auto refused = refuseIds("fetchGroups", {userId})) {
        completion({}, *refused);
        return;
    }
    // Signed out, or another account signed in, while the read was on its
    // way (a sign-out's last refresh): the host would refuse it, so it is
    // not sent, and nothing is logged.
    if (db().authUid() != userId) {
        completion({}, error(QStringLiteral("DatabaseService"), 401, QStringLiteral("Nicht angemeldet.")));
        return;
    }
    db().collection(QStringLiteral("groups"))
        .whereArrayContains(QStringLiteral("memberIds"), userId)
        .orderBy(QStringLiteral("lastMessageAt"), true)
        .getDocuments([completion](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (error) {
                const AppError appError = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Laden der Gruppen (fetchGroups): "), appError);
                completion({}, appError);
                return;
            }
            completion(decodeShown<ChatGroup>(snapshot), std::nullopt);
        });
}

docdb::ListenerRegistration DatabaseService::listenToGroups(const QString& userId,
                                                            std::function<void(const QList<ChatGroup>&)> completion)
{
    // When the id is refused, the caller gets a default registration and no callback, not even an
    // empty list.
    if (refuseIds("listenToGroups", {userId}))
        return {};
    return db().collection(QStringLiteral("groups"))
        .whereArrayContains(QStringLiteral("memberIds"), userId)
        .orderBy(QStringLiteral("lastMessageAt"), true)
        .addSnapshotListener([this, alive = std::weak_ptr<int>(m_lifetime), userId, completion](
                                 const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            // An error is only logged and completion is left out, so the receiver keeps the groups
            // it showed last instead of seeing them vanish.
            if (error) {
                logFailure(QStringLiteral("🔥 Fehler beim Lauschen auf Gruppen: "), databaseError(*error));
                return;
            }
            // The callback can arrive after the service is gone. The weak pointer to m_lifetime
            // tells whether this may still be used; the list is delivered either way. The check
            // comes first because resumeBrokenDeletions works on the service itself.
            if (!alive.expired())
                resumeBrokenDeletions(snapshot, userId);
            completion(decodeShown<ChatGroup>(snapshot));
        });
}

// The new id is returned at once, while the write is still under way, so having an id does not
// mean that the group is stored; only completion tells that. When the ids are refused, completion
// has already run with the error by the time the empty string is returned. Completion is called
// without a null check and must be set.
QString DatabaseService::createGroup(const ChatGroup& group, ErrorCompletion completion)
{
    if (auto refused = refuseIds("createGroup", {}, group.memberIds + group.adminIds.value_or(QStringList()))) {
        completion(*refused);
        return {};
    }
    return db().collection(QStringLiteral("groups"))
        .addDocument(group.toDocument(), [completion](const std::optional<docdb::Error>& error) {
            if (error) {
                const AppError appError = databaseError(*error);
                logFailure(QStringLiteral("🔥 Fehler beim Erstellen der Gruppe (createGroup): "), appError);
                completion(appError);
                return;
            }
            completion(std::nullopt);
        })
        .id();
}

// Gives both members the same document id whoever starts the chat: ("u2", "u1") and ("u1", "u2")
// both become "direct_u1_u2". The prefix, the separator and the way of comparing are part of the
// stored ids; changing one of them would make existing direct chats impossible to find and lead to
// second ones.
QString DatabaseService::directChatId(const QString& userA, const QString& userB)
{
    const bool ordered = docdb::compareCodePoints(userA, userB) <= 0;
    return QStringLiteral("direct_") + (ordered ? userA : userB) + QLatin1Char('_') + (ordered ? userB : userA);
}

// Opens the chat of two users, creating it if needed. Four steps follow one another: check the
// ids, read the chat, read the caller's profile, then either refresh the names or write a new
// chat. Each step starts in the callback of the one before, so the values needed later are copied
// into the lambdas.
void DatabaseService::createDirectChat(
    const QString& currentUserId, const UserProfile& targetUser,
    std::function<void(const std::optional<QString>&, const std::optional<AppError>&)> completion)
{
    // The id is optional, and the lines below dereference it without asking again, so this check
    // has to stay first.
    if (!targetUser.id || targetUser.id->isEmpty()) {
        completion(std::nullopt, error(QStringLiteral("DatabaseService"), 400, QStringLiteral("Ungültige Nutzer-ID")));
        return;
    }
    if (auto refused = refuseIds("createDirectChat", {currentUserId, *targetUser.id})) {
        completion(std::nullopt, *refused);
        return;
    }
    // The same id twice would give a chat such as "direct_u1_u1" with a single person entered as
    // both members.
    if (*targetUser.id == currentUserId) {
        completion(std::nullopt, error(QStringLiteral("DatabaseService"), 400,
                                       QStringLiteral("Du kannst keinen Chat mit dir selbst beginnen.")));
        return;
    }
    const QString targetId = *targetUser.id;
    const QString chatId = directChatId(currentUserId, targetId);
    const docdb::DocumentReference chatRef = db().document(groupPath(chatId));
    chatRef.getDocument([this, currentUserId, targetUser, targetId, chatId, chatRef, completion](
                            const docdb::DocumentSnapshot& chat, const std::optional<docdb::Error>& readError) {
        // Without a successful read it is unknown whether the chat exists. Going on could write a
        // fresh chat over one that already has messages and a summary.
        if (readError) {
            completion(std::nullopt, databaseError(*readError));
            return;
        }
        // Only two facts from the chat are carried on: whether it exists and which name it holds
        // for the caller. They are taken out here because the snapshot is passed by reference and
        // is not kept for the inner callback.
        db().document(QStringLiteral("profiles/") + currentUserId)
            .getDocument([this, currentUserId, targetUser, targetId, chatId, chatRef, exists = chat.exists(),
                          storedName = stringMap(chat.get(QStringLiteral("memberNames"))).value(currentUserId),
                          completion](const docdb::DocumentSnapshot& profile, const std::optional<docdb::Error>&) {
                const auto own = decode<UserProfile>(profile);
                // Without the caller's profile an existing chat keeps the name it has.
                const QString ownName = own ? own->fullName
                    : !storedName.isEmpty()  ? storedName
                                             : QStringLiteral("Unbekannt");
                // The other member's name comes from the profile passed in, the caller's from the
                // choice above. If the own profile cannot be decoded and the chat holds "Anna" for
                // the caller, "Anna" is written back; without a stored name it becomes
                // "Unbekannt".
                const QMap<QString, QString> names{{currentUserId, ownName}, {targetId, targetUser.fullName}};

                // For an existing chat only memberNames is sent, which brings changed names up to
                // date. The last message, its time and its readers must not be reset just because
                // someone opens the chat again.
                if (exists) {
                    docdb::Map nameMap;
                    for (auto it = names.cbegin(); it != names.cend(); ++it)
                        nameMap.emplace(it.key(), it.value());
                    chatRef.updateData({{QStringLiteral("memberNames"), nameMap}},
                                       [chatId, completion](const std::optional<docdb::Error>& error) {
                                           if (error)
                                               completion(std::nullopt, databaseError(*error));
                                           else
                                               completion(chatId, std::nullopt);
                                       });
                    return;
                }
                ChatGroup chat;
                // The pair's congregation: the member's own when the chosen
                // profile came without it (both belong to one).
                chat.churchId = targetUser.churchId.value_or(own ? own->churchId.value_or(QString()) : QString());
                chat.name = targetUser.fullName;
                // Both members must be listed here, as fetchGroups and listenToGroups find chats
                // through memberIds alone.
                chat.memberIds = QStringList{currentUserId, targetId};
                chat.isDirect = true;
                // The time is set although no message exists yet, because both group queries order
                // by lastMessageAt and the new chat needs a place in that order.
                chat.lastMessageAt = docdb::Timestamp::fromDateTime(now());
                chat.lastMessageText = QStringLiteral("Der Chat wurde gestartet.");
                chat.lastMessageSenderName = QString();
                chat.memberNames = names;
                chat.lastMessageSenderId = QString();
                // Both are entered as readers, so the opening text does not count as unread for
                // either of them.
                chat.lastMessageReadBy = QStringList{currentUserId, targetId};
                chat.isChannel = false;
                // The chat id is handed over even when the write fails. Callers must therefore
                // check the error and not conclude success from the id, unlike in the branch
                // above, which gives no id on failure.
                chatRef.setData(chat.toDocument(), [chatId, completion](const std::optional<docdb::Error>& error) {
                    completion(chatId, toAppError(error));
                });
            });
    });
}

void DatabaseService::addMembersToGroup(const QString& groupId, const QStringList& newMemberIds,
                                        ErrorCompletion completion)
{
    if (auto refused = refuseIds("addMembersToGroup", {groupId}, newMemberIds)) {
        if (completion)
            completion(*refused);
        return;
    }
    // Only the new ids are sent, to be merged into the stored list. The current members need not
    // be read first, and members added by someone else in the meantime are not overwritten by an
    // old list.
    docdb::Array ids(newMemberIds.cbegin(), newMemberIds.cend());
    db().document(groupPath(groupId))
        .updateData({{QStringLiteral("memberIds"), docdb::Value::arrayUnion(std::move(ids))}},
                    [completion](const std::optional<docdb::Error>& error) {
                        std::optional<AppError> result;
                        if (error) {
                            result = databaseError(*error);
                            logFailure(QStringLiteral("🔥 Fehler beim Hinzufügen von Mitgliedern: "), *result);
                        }
                        if (completion)
                            completion(result);
                    });
}

void DatabaseService::removeMemberFromGroup(const QString& groupId, const QString& memberId,
                                            ErrorCompletion completion)
{
    if (auto refused = refuseIds("removeMemberFromGroup", {groupId, memberId})) {
        if (completion)
            completion(*refused);
        return;
    }
    // Both lists change in the same update, so that a removed member does not stay behind as an
    // admin.
    db().document(groupPath(groupId))
        .updateData({{QStringLiteral("memberIds"), docdb::Value::arrayRemove({memberId})},
                     {QStringLiteral("adminIds"), docdb::Value::arrayRemove({memberId})}},
                    forward(std::move(completion)));
}

void DatabaseService::updateGroupDetails(const QString& groupId, const docdb::Map& updates,
                                         ErrorCompletion completion)
{
    if (auto refused = refuseIds("updateGroupDetails", {groupId})) {
        if (completion)
            completion(*refused);
        return;
    }
    // The conversation screen stores a new picture under "groupImageUrl";
    // either key means the cached picture is stale.
    bool pictureChanged = false;
    // This is worked out before the write because the callback does not keep the updates. Only a
    // text value under one of the two keys counts: {"avatarUrl": "x"} sets the flag, while an
    // update of other fields leaves it false.
    for (const char* key : {"avatarUrl", "groupImageUrl"}) {
        const auto it = updates.find(QString::fromLatin1(key));
        pictureChanged = pictureChanged || (it != updates.end() && it->second.isString());
    }
    db().document(groupPath(groupId))
        .updateData(updates, [groupId, pictureChanged, completion](const std::optional<docdb::Error>& error) {
            // The cached picture is dropped only once the write has succeeded; after a failure the
            // stored picture is still the old one. It is removed before the notification is
            // posted, so that receivers who reload in response do not get the old picture from the
            // cache.
            if (!error && pictureChanged) {
                AvatarCacheStore::shared().removeAvatar(groupId);
                postToMainThread([groupId] {
                    NotificationCenter::shared().post(NotificationCenter::groupAvatarDidUpdate,
                                                      {{QStringLiteral("groupId"), groupId}});
                });
            }
            if (completion)
                completion(toAppError(error));
        });
}

void DatabaseService::deleteGroup(const QString& groupId, ErrorCompletion completion)
{
    if (auto refused = refuseIds("deleteGroup", {groupId})) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(groupPath(groupId)).deleteDocument(forward(std::move(completion)));
}

// Removes the user from the group, then from the channel if one is given, then removes the channel
// from the user's profile. The updates are separate writes in this order and nothing is rolled
// back, so a failure part of the way leaves the earlier steps in place.
void DatabaseService::leaveGroupOrChannel(const QString& groupId, const std::optional<QString>& channelId,
                                          const QString& userId, ErrorCompletion completion)
{
    // A missing and an empty channel id both mean that only the group is left. The id joins the
    // check only when it is going to be used, so a plain group does not fail over it.
    QStringList channel;
    if (channelId && !channelId->isEmpty())
        channel << *channelId;
    if (auto refused = refuseIds("leaveGroupOrChannel", {groupId, userId}, channel)) {
        if (completion)
            completion(*refused);
        return;
    }
    db().document(groupPath(groupId))
        .updateData(
            {{QStringLiteral("memberIds"), docdb::Value::arrayRemove({userId})},
             {QStringLiteral("adminIds"), docdb::Value::arrayRemove({userId})}},
            [this, channelId, userId, completion](const std::optional<docdb::Error>& groupError) {
                // If the group update fails, nothing else is attempted, so channel and profile
                // still agree with the group.
                if (groupError) {
                    completion(databaseError(*groupError));
                    return;
                }
                if (!channelId || channelId->isEmpty()) {
                    completion(std::nullopt);
                    return;
                }
                db().document(QStringLiteral("channels/") + *channelId)
                    .updateData(
                        {{QStringLiteral("memberIds"), docdb::Value::arrayRemove({userId})},
                         {QStringLiteral("writerIds"), docdb::Value::arrayRemove({userId})}},
                        [this, channelId, userId, completion](const std::optional<docdb::Error>& channelError) {
                            // The profile is updated in any case; a failed channel
                            // update is still reported once that step is done.
                            db().document(QStringLiteral("profiles/") + userId)
                                .updateData(
                                    {{QStringLiteral("joinedChannelIds"), docdb::Value::arrayRemove({*channelId})}},
                                    [channelError, completion](const std::optional<docdb::Error>& profileError) {
                                        // The channel error takes precedence: if both updates
                                        // failed, only that one is logged and reported. The
                                        // profile error reaches the caller when the channel update
                                        // went through.
                                        if (channelError) {
                                            const AppError appError = databaseError(*channelError);
                                            logFailure(QStringLiteral("⚠️ Fehler beim Verlassen des Kanals: "),
                                                       appError);
                                            completion(appError);
                                        } else {
                                            completion(toAppError(profileError));
                                        }
                                    });
                        });
            });
}
