#pragma once

// The sheets a chat room opens for its actions (forwarding, sharing an
// event or a location, the to-do list, a sender's contact card, a new chat)
// and the storage address the room's media may load from.

#include "models/UserProfile.h"

#include <QUrl>

#include <functional>
#include <optional>

// Registers the action sheets with ChatRoomSheets. `profile` gives the
// signed-in member's profile (absent while none is loaded).
void registerChatActionSheets(std::function<std::optional<UserProfile>()> profile);

// The address of the app's own file storage: message pictures, videos and
// files load by themselves only from below it.
void setChatStorageAddress(const QUrl& base);
