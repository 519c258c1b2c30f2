#pragma once

#include "viewmodels/profile/ProfileState.h"
#include "views/components/PicturePicker.h"

#include <QWidget>

#include <functional>

class CachedAsyncImage;
class QAbstractButton;
class QLabel;
class UploadProgressOverlay;

// A picture cut to a disc: a remote picture when its address parses, else
// (and until it has loaded) the fallback painter.
class RoundPicture : public QWidget {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRect&)>;
    RoundPicture(int diameter, Painter fallback, QWidget* parent = nullptr);
    // An address that does not parse as a URL shows the fallback.
    void setAddress(const std::optional<QString>& address);
    CachedAsyncImage* image() const { return m_image; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_diameter;
    CachedAsyncImage* m_image;
};

// "Mein Profil": the avatar with the camera badge, name and user name, the
// upload card or its failure text, "Profil bearbeiten", the e-mail and
// congregation card with the role badge, and "Abmelden".
class ProfileView : public QWidget {
    Q_OBJECT
public:
    // The editor's database defaults to the app's.
    ProfileView(AuthService& auth, PermissionManager& permissions, ProfileViewModel* viewModel = nullptr,
                docdb::Database* db = nullptr, QWidget* parent = nullptr);

    ProfileScreenState& state() { return *m_state; }
    // Replaces the file dialog (tests, gallery).
    void setPicturePicker(PicturePicker::Chooser chooser) { m_chooser = std::move(chooser); }
    // Replaces the sign-out confirmation: returns whether to sign out.
    void setSignOutConfirmation(std::function<bool()> confirm) { m_confirm = std::move(confirm); }
    // Replaces showing the editor (tests, gallery).
    void setEditorPresenter(std::function<void(QWidget*)> present) { m_presentEditor = std::move(present); }

    void pickPicture();
    void requestSignOut();
    void openEditor();

    QAbstractButton* cameraButton() const { return m_camera; }
    UploadProgressOverlay* progressCard() const { return m_progress; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* roleBadge() const { return m_badge; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ProfileScreenState* m_state;
    docdb::Database* m_db;
    PicturePicker::Chooser m_chooser;
    std::function<bool()> m_confirm;
    std::function<void(QWidget*)> m_presentEditor;
    RoundPicture* m_picture = nullptr;
    QAbstractButton* m_camera = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_username = nullptr;
    UploadProgressOverlay* m_progress = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_email = nullptr;
    QLabel* m_church = nullptr;
    QLabel* m_badge = nullptr;
};
