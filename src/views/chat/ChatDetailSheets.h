#pragma once

class AuthService;

// Puts the conversation details, the member picker and the shared file area
// into the chat room, and empties the file clipboard whenever the signed-in
// user changes. `auth` gives the signed-in profile; it must outlive the rooms.
void registerChatDetailSheets(AuthService* auth);
