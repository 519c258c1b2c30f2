#pragma once

class AuthService;

// The gallery's account service: nobody is signed in and every sign-in is
// refused, so the sign-in screens show as a signed-out member sees them.
AuthService& galleryAuthService();
