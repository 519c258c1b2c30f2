#include "app/BrisvanerApp.h"

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "app/ShellSettings.h"
#include "core/Settings.h"
#include "core/theme/AppStyle.h"
#include "platform/auth/AuthClient.h"
#include "platform/functions/FunctionsClient.h"
#include "platform/host/Host.h"
#include "services/AuthService.h"
#include "services/PermissionManager.h"
#include "views/ContentView.h"
#include "views/menu/FeedbackView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSysInfo>
#include <cstdio>

namespace {

QString systemVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ')
        + QSysInfo::kernelVersion() + QLatin1Char(')');
}

// The feedback screen sends through the functions client of the running
// host, or through one of its own when a setting names another address.
void registerFeedbackScreen(functions::FunctionsClient* client)
{
    ShellScreens::registerBuilder(ShellScreen::Feedback, [client](const ScreenContext&) {
        FeedbackForm::Environment environment{
            [] { return auth::AuthClient::hasInstance() && auth::AuthClient::instance().currentUser().has_value(); },
            [](std::function<void(std::optional<QString>)> done) {
                auth::AuthClient::instance().getIdToken(false, [done](const auth::Result<QString>& result) {
                    done(result.ok() ? result.value : std::nullopt);
                });
            },
            [client](const QJsonObject& body, const QString& token, functions::FunctionsClient::Callback done) {
                if (!ShellSettings::mayCarryToken(client->baseUrl())) {
                    qInfo().noquote() << "⚠️ Feedback nicht gesendet: unsichere Adresse" << client->baseUrl().toString();
                    done({0, std::nullopt, QStringLiteral("insecure")});
                    return;
                }
                client->post(FeedbackForm::functionName, body, token, std::move(done));
            },
            QCoreApplication::applicationVersion(),
            QString(),
            systemVersion(),
        };
        return new FeedbackView(std::move(environment), ShellSettings::supportContact());
    });
}

std::optional<QString> uidOf(const AuthService& auth)
{
    return auth.currentUser() ? std::optional<QString>(auth.currentUser()->uid) : std::nullopt;
}

} // namespace

int BrisvanerApp::run(int argc, char** argv)
{
    // --version answers without a display.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--version") == 0 || qstrcmp(argv[i], "-v") == 0) {
            std::printf("Brisvaner %s\n", BRISVANER_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisvaner"));
    QApplication::setOrganizationName(QStringLiteral("Brisvaner"));
    QApplication::setApplicationVersion(QStringLiteral(BRISVANER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brisvaner – die App deiner Gemeinde"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hostOption(
        QStringLiteral("host"),
        QStringLiteral("Verbindet mit dem Server unter <adresse>, statt die Dienste in der App zu starten."),
        QStringLiteral("adresse"));
    parser.addOption(hostOption);
    parser.process(app);
    if (parser.isSet(hostOption)) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("Die Verbindung zu einem entfernten Server ist in dieser Version noch "
                                               "nicht möglich; ohne --host startet die App ihre Dienste selbst.")));
        return 2;
    }
    AppStyle::apply(app);

    // The embedded host: engines and listener under the user's data folder.
    host::Host host({});
    AppServices services([&host] {
        QString error;
        if (!host.start(&error)) {
            qInfo().noquote() << "🔥 Dienste konnten nicht starten:" << error;
            return;
        }
        host.connectClients();
        qInfo().noquote() << "✅ Dienste laufen unter" << host.baseUrl().toString();
    });
    AppDelegate delegate(services);
    delegate.didFinishLaunching();
    if (!auth::AuthClient::hasInstance())
        return 1;

    functions::FunctionsClient& hostFunctions = functions::FunctionsClient::instance();
    const QUrl functionsBase = ShellSettings::functionsBaseUrl(hostFunctions.baseUrl());
    registerFeedbackScreen(functionsBase == hostFunctions.baseUrl() ? &hostFunctions
                                                                     : new functions::FunctionsClient(functionsBase, &app));

    // The account objects of the whole run, made once the services run.
    AuthService authService;
    PermissionManager permissions;
    services.setPermissionManager(&permissions);

    RootController root(services, Settings::shared().value(ShellSettings::onboardingKey, false).toBool());
    QObject::connect(&Settings::shared(), &Settings::changed, &root, [&root](const QString& key) {
        if (key == ShellSettings::onboardingKey)
            root.setHasCompletedOnboarding(Settings::shared().value(key, false).toBool());
    });
    const auto followUser = [&] {
        delegate.setSignedInUser(uidOf(authService));
        root.setCurrentUserId(uidOf(authService));
    };
    QObject::connect(&authService, &AuthService::currentUserChanged, &root, followUser);
    followUser();

    MainWindow window(root, {
        [] { return ShellScreens::build(ShellScreen::Onboarding, {}); },
        [] { return ShellScreens::build(ShellScreen::SignIn, {}); },
        [&](ContentController*& controller) {
            auto* signedIn = new SignedInServices;
            controller = new ContentController(*signedIn);
            signedIn->attach(controller);
            const auto follow = [&authService, &permissions, controller] {
                controller->setUserId(uidOf(authService));
                const auto& profile = authService.userProfile();
                controller->setProfile(profile ? std::optional<ProfileSummary>({profile->fullName, profile->churchId})
                                               : std::nullopt);
                controller->setRights(permissions.canEditChurchDetails(), permissions.canManageMembers());
            };
            follow();
            QObject::connect(&authService, &AuthService::currentUserChanged, controller, follow);
            QObject::connect(&authService, &AuthService::userProfileChanged, controller, follow);
            QObject::connect(&permissions, &PermissionManager::canEditChurchDetailsChanged, controller, follow);
            QObject::connect(&permissions, &PermissionManager::canManageMembersChanged, controller, follow);
            auto* view = new ContentView(controller);
            signedIn->setParent(view); // after the controller, so it goes after it
            return view;
        },
    });
    window.show();
    return app.exec();
}
