#pragma once

#include "viewmodels/onboarding/OnboardingState.h"
#include "views/components/PicturePicker.h"

#include <QWidget>

#include <functional>

class AuthService;
class DatabaseService;
class PhoneAuthSheet;
class QAbstractButton;
class QLabel;
class QStackedWidget;
class StorageService;

namespace OnboardingUi {
class PageDots;
}

// The first-run flow of the window: seven pages one at a time, page dots,
// "Überspringen" at the top and the main button at the bottom. Pages 1 to 4
// (sign-in method, profile, picture, congregation) carry their own actions;
// the others show the step card. Its state lives in OnboardingState.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    // Asks for a picture file; an empty path when none was chosen.
    using AvatarPicker = PicturePicker::Chooser;

    OnboardingView(AuthService& auth, DatabaseService& database, StorageService* storage = nullptr,
                   QWidget* parent = nullptr);

    OnboardingState& state() { return *m_state; }
    // Replaces the file dialog of the picture page (tests, gallery).
    void setAvatarPicker(AvatarPicker picker) { m_picker = std::move(picker); }
    // Opens the picker and loads the chosen file into the state.
    void pickAvatar();

    // The page widget of a step, for tests and the gallery.
    QWidget* page(int step) const;
    QAbstractButton* skipButton() const { return m_skip; }
    QAbstractButton* bottomButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* stepCard(const OnboardingStep& step);
    QWidget* authChoicePage();
    QWidget* profilePage();
    QWidget* avatarPage();
    QWidget* churchPage();
    QWidget* scrollPage(QWidget* content);
    QWidget* boundField(const QString& placeholder, const QString& symbol, QString OnboardingState::Form::*member,
                          bool isSecure = false);
    void refresh();
    void refreshChurchList();
    void stepChanged(int step);
    void openPhoneSheet();

    OnboardingState* m_state;
    AuthService& m_auth;
    AvatarPicker m_picker;
    PhoneAuthSheet* m_phoneSheet = nullptr;
    // Everything refresh() brings up to date.
    std::vector<std::function<void()>> m_refreshers;
    QAbstractButton* m_skip = nullptr;
    QStackedWidget* m_pages = nullptr;
    OnboardingUi::PageDots* m_dots = nullptr;
    QAbstractButton* m_bottom = nullptr;
    QWidget* m_churchRows = nullptr;
    QStackedWidget* m_churchArea = nullptr;
    QLabel* m_emptyChurches = nullptr;
};
