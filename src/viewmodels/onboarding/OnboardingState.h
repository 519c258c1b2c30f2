#pragma once

#include "models/Church.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class AuthService;
class DatabaseService;
class StorageService;
class QWidget;

// How the new member signs in; chosen on the sign-in method page and read by
// the profile page.
enum class AuthMethod { email, google, phone };

// The content of one plain page of the onboarding.
struct OnboardingStep {
    QString icon;
    QString title;
    QString description;
    bool isLast = false;
};

// State and actions of the first-run flow: seven pages (welcome, sign-in
// method, profile, picture, congregation, features, done), the inputs of the
// pages and the results of their requests. The pages move on by themselves
// when their action succeeds; finishing stores "hasCompletedOnboarding". The
// state never looks at sign-ins made elsewhere, so a member who signs in
// part-way stays on the page shown. Main thread only.
class OnboardingState : public QObject {
    Q_OBJECT
public:
    static inline const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");
    static inline const QString expiredSignInMessage =
        QStringLiteral("Deine Anmeldung ist abgelaufen. Bitte melde dich erneut an.");
    static inline const QString signInToJoinMessage =
        QStringLiteral("Bitte melde dich zuerst an, um einer Gemeinde beizutreten.");
    // Picked pictures larger than this are not read.
    static constexpr qint64 maxPickedBytes = 30 * 1024 * 1024;

    static constexpr int authChoiceStep = 1;
    static constexpr int profileStep = 2;
    static constexpr int avatarStep = 3;
    static constexpr int churchStep = 4;

    static const QList<OnboardingStep>& steps();
    static int stepCount() { return int(steps().size()); }

    // What the member types; the pages write it as it is typed.
    struct Form {
        QString email, password, confirmPassword;
        QString firstName, lastName, username;
        QString responsiblePersonName, churchName, website, address, phoneNumber;
    };
    Form form;

    // `storage` defaults to the shared instance.
    OnboardingState(AuthService& auth, DatabaseService& database, StorageService* storage = nullptr,
                    QObject* parent = nullptr);

    // --- Container -------------------------------------------------------------
    int currentStep() const { return m_currentStep; }
    // Any page, as the page dots choose it; out-of-range indexes are ignored.
    void setCurrentStep(int step);
    bool isLastStep() const { return m_currentStep == stepCount() - 1; }
    bool showsSkip() const { return !isLastStep(); }
    // Pages 0, 4, 5 and 6; pages 1 to 3 carry their own actions.
    bool showsBottomButton() const { return m_currentStep == 0 || m_currentStep >= churchStep; }
    QString bottomButtonTitle() const;
    // "Weiter": one page on; "Starten" on the last page: finish().
    void advance();
    // Stores the flag and announces finished(); also the skip action.
    void finish();

    // Errors of the profile, picture and congregation pages; empty: none.
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool isLoading() const { return m_isLoading; }

    // --- Sign-in method page -------------------------------------------------
    AuthMethod chosenAuthMethod() const { return m_chosenAuthMethod; }
    void chooseEmail();
    // Signs in with Google from `window`; one page on when it worked, else
    // the reason under the cards (Google sign-in not set up, cancelled, ...),
    // as the sign-in screen says it.
    void signInWithGoogle(QWidget* window);
    QString googleError() const { return m_googleError; }
    // The phone card: asks the view to show the phone sheet.
    void requestPhoneSignIn() { emit phoneSheetRequested(); }
    // The phone sheet signed the member in.
    void phoneSignedIn();

    // --- Profile page --------------------------------------------------------
    // First and last name joined by a blank, trimmed.
    QString fullName() const;
    bool isAdminRole() const { return m_isAdminRole; }
    // The founder choice opens the set-up web site and falls back to member.
    void setAdminRole(bool admin);
    void handleProfileCreation();

    // --- Picture page --------------------------------------------------------
    const std::optional<QByteArray>& selectedAvatarData() const { return m_selectedAvatarData; }
    const QImage& selectedAvatarImage() const { return m_selectedAvatarImage; }
    // Decodes picked bytes off the main thread; bytes that are no picture,
    // none or too many keep the picture there is and say so in the error.
    void loadPickedAvatar(const QByteArray& bytes);
    // Uploads the picked picture as the member's avatar, then moves on;
    // without a picture or a signed-in member it moves on at once.
    void uploadAvatarAndProceed();

    // --- Congregation page ---------------------------------------------------
    const QList<Church>& availableChurches() const { return m_availableChurches; }
    bool isLoadingChurches() const { return m_isLoadingChurches; }
    QString churchSearchQuery() const { return m_churchSearchQuery; }
    void setChurchSearchQuery(const QString& query);
    const std::optional<QString>& selectedChurchId() const { return m_selectedChurchId; }
    // The loaded congregations whose name or address holds the trimmed query.
    QList<Church> filteredChurches() const;
    // The text of the empty list.
    QString emptyChurchesText() const;
    void loadAvailableChurches();
    // Marks the congregation and joins it; a failed join takes the mark back.
    void selectChurch(const QString& churchId);

signals:
    // Any state above changed.
    void changed();
    void currentStepChanged(int step);
    void phoneSheetRequested();
    // The flag is stored; the screen has done its work.
    void finished();

private:
    void nextStep();
    void startRequest();
    void fail(const QString& message);
    void setLoading(bool loading);
    void saveNames(const QString& uid, const QString& username);
    // The signed-in member's id when it names a profile document; else empty.
    QString profileUid() const;

    AuthService& m_auth;
    DatabaseService& m_database;
    StorageService* m_storage;

    int m_currentStep = 0;
    AuthMethod m_chosenAuthMethod = AuthMethod::email;
    bool m_isAdminRole = false;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    QString m_googleError;
    std::optional<QByteArray> m_selectedAvatarData;
    QImage m_selectedAvatarImage;
    std::optional<QString> m_selectedChurchId;
    std::optional<QString> m_joinedChurchId;
    QList<Church> m_availableChurches;
    bool m_isLoadingChurches = false;
    QString m_churchSearchQuery;
};
