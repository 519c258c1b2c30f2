#pragma once

class AuthService;

// Puts the conversation details, the member picker and the shared file area
// into the chat room, and empties the file clipboard whenever the signed-in
// user changes. `auth` gives the signed-in profile; it must outlive the rooms.
// Rooms opened outside a conversation list take its account.
void registerChatDetailSheets(AuthService* auth);
