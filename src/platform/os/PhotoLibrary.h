#pragma once

#include <QString>

#include <functional>
#include <optional>

// The desktop's photo library: the album folder "Brisvaner" inside the user's
// Pictures folder. Access is add-only: files are copied in under new names
// and nothing there is ever replaced, read back or deleted. On Linux adding is
// always allowed.
class PhotoLibrary {
public:
    enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Authorized, Limited };
    enum class ResourceType { Photo, Video };
    // Called on the main thread with nothing on success, else the German error text.
    using Completion = std::function<void(const std::optional<QString>& error)>;

    static PhotoLibrary& shared();

    AuthorizationStatus addOnlyAuthorizationStatus() const { return AuthorizationStatus::Authorized; }
    static bool isGranted(AuthorizationStatus status)
    {
        return status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Limited;
    }

    // Copies `file` into the album under a new name (its extension kept),
    // off the main thread; a photo must decode as an image. Never replaces a
    // file; a partly copied file never appears under its final name.
    void addAsset(const QString& file, ResourceType type, Completion completion);

    QString albumDirectory() const;
    // Tests: the folder that stands for the user's Pictures folder.
    void setPicturesDirectory(const QString& folder) { m_picturesDirectory = folder; }

private:
    PhotoLibrary();
    QString m_picturesDirectory;
};
