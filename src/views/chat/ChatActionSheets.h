#pragma once

// The sheets a chat room opens for its actions (forwarding, sharing an
// event or a location, the to-do list, a sender's contact card, a new chat)
// and the storage address the room's media may load from.

#include "models/UserProfile.h"
#include "viewmodels/chat/ChatRoomState.h"

#include <QUrl>

#include <functional>
#include <optional>

// Registers the action sheets with ChatRoomSheets. `profile` gives the
// signed-in member's profile (absent while none is loaded).
void registerChatActionSheets(std::function<std::optional<UserProfile>()> profile);

class AuthService;
class QWidget;

// The room context of `auth`'s signed-in account (shared services).
ChatRoomContext chatRoomContext(AuthService& auth);

// The context rooms opened outside a conversation list (from a notification)
// get; an empty function forgets it.
void setChatRoomContextProvider(std::function<ChatRoomContext()> provider);
// A room with that context; without one a notice that the chat cannot be
// opened (and a logged line).
QWidget* buildChatRoom(const QString& groupId, const QString& name, bool isDirect, QWidget* parent = nullptr);

// The address of the app's own file storage: message pictures, videos and
// files load by themselves only from below it.
void setChatStorageAddress(const QUrl& base);
