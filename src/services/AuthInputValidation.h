#pragma once

#include <QString>

#include <optional>

// The input checks shared by the sign-in screens, the profile editor and the
// member lists.
class AuthInputValidation {
public:
    // A plausible e-mail address: after trimming, under 255 UTF-8 bytes and of
    // the form local@domain.tld without white space or a second "@".
    static bool isValidEmail(const QString& text);
    // The trimmed public user name, or nothing when it is empty or gives away
    // an e-mail address ("@") or a phone number ("+" and digits only).
    static std::optional<QString> publicUsername(const QString& text);
    // What to tell a member whose name is longer than the host keeps (chats
    // and bookings carry copies of it); nothing when it fits.
    static std::optional<QString> nameTooLong(const QString& name);
};
