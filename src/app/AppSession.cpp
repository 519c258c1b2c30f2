#include "app/AppSession.h"

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "app/RootController.h"
#include "app/ShellSettings.h"
#include "core/Settings.h"
#include "platform/auth/AuthClient.h"
#include "platform/functions/FunctionsClient.h"
#include "platform/net/RemoteServices.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "services/PermissionManager.h"
#include "sync/ChatMediaAutoSaver.h"
#include "viewmodels/feed/CreatePostState.h"
#include "viewmodels/feed/InlinePostCardState.h"
#include "views/admin/EditChurchView.h"
#include "views/admin/GemeindeManagementView.h"
#include "views/auth/AuthView.h"
#include "views/calendar/CalendarView.h"
#include "views/chat/ChatActionSheets.h"
#include "views/chat/ChatDetailSheets.h"
#include "views/conversations/MacConversationsView.h"
#include "views/feed/ChurchFeedExtrasManagement.h"
#include "views/feed/CreatePostView.h"
#include "views/feed/FeedRoutes.h"
#include "views/feed/FeedView.h"
#include "views/gemeinden/GemeindenView.h"
#include "views/menu/FeedbackView.h"
#include "views/onboarding/OnboardingView.h"
#include "views/profile/GemeindeInfoView.h"
#include "views/profile/ProfileView.h"
#include "views/shell/ContentView.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace {

QString systemVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ')
        + QSysInfo::kernelVersion() + QLatin1Char(')');
}

// The feedback screen sends through the functions client of the running
// host, or through one of its own when a setting names another address.
void registerFeedbackScreen(functions::FunctionsClient* client, const QString& supportContact)
{
    ShellScreens::registerBuilder(ShellScreen::Feedback, [client, supportContact](const ScreenContext&) {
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
        return new FeedbackView(std::move(environment), supportContact);
    });
}

std::optional<QString> uidOf(const AuthService& auth)
{
    return auth.currentUser() ? std::optional<QString>(auth.currentUser()->uid) : std::nullopt;
}

} // namespace

AppSession::AppSession(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_host(m_options.host)
{
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppSession::shutdown);
}

void AppSession::shutdown()
{
    // The leaving step reaches into this run's delegate.
    if (auth::AuthClient::hasInstance())
        auth::AuthClient::instance().setLeavingStep({});
    // Screens first (they stop their listeners), then what they used, then
    // the clients and engines beneath. The builders that reach into this
    // run's account objects go with them.
    m_window.reset();
    ShellScreens::clearBuilders();
    EditChurchView::setFeedExtrasBuilder({});
    InlinePostCardState::setDefaultUserProvider({});
    m_root.reset();
    m_permissions.reset();
    m_auth.reset();
    m_delegate.reset();
    m_services.reset();
    m_remote.reset();
    m_host.stop();
}

AppSession::~AppSession()
{
    shutdown();
}

MainWindow& AppSession::prepareWindow()
{
    if (!m_window)
        m_window = std::make_unique<MainWindow>(m_options.showSplash);
    return *m_window;
}

void AppSession::adoptWindow(std::unique_ptr<MainWindow> window)
{
    if (!m_window)
        m_window = std::move(window);
}

bool AppSession::start(QString* errorText)
{
    m_services = std::make_unique<AppServices>([this] {
        if (!m_options.hostUrl.isEmpty()) {
            net::RemoteServices::Options remote;
            remote.hostUrl = m_options.hostUrl;
            remote.tls = m_options.tls;
            remote.dataFolder =
                m_options.host.dataFolder.isEmpty() ? host::Host::defaultDataFolder() : m_options.host.dataFolder;
            m_remote = std::make_unique<net::RemoteServices>(remote);
            if (!m_remote->start(&m_startError)) {
                qInfo().noquote() << "🔥 Keine Verbindung zum Server möglich:" << m_startError;
                m_remote.reset();
                return;
            }
            m_remote->connectClients();
            ChatMediaAutoSaver::shared().setAllowedMediaHosts({m_remote->baseUrl().host()});
            setChatStorageAddress(m_remote->baseUrl());
            // The connection itself is made afterwards; the transport reports it.
            qInfo().noquote() << "📡 Verbinde mit" << m_remote->baseUrl().toString();
            return;
        }
        if (!m_host.start(&m_startError)) {
            qInfo().noquote() << "🔥 Dienste konnten nicht starten:" << m_startError;
            return;
        }
        m_host.connectClients();
        // Chat media are saved only from our own file storage.
        ChatMediaAutoSaver::shared().setAllowedMediaHosts({m_host.baseUrl().host()});
        setChatStorageAddress(m_host.baseUrl());
        qInfo().noquote() << "✅ Dienste laufen unter" << m_host.baseUrl().toString();
    });
    m_delegate = std::make_unique<AppDelegate>(*m_services);
    m_delegate->didFinishLaunching();
    if (!auth::AuthClient::hasInstance()) {
        if (errorText)
            *errorText = m_startError;
        return false;
    }
    // Every sign-out and change of account, whichever screen or refused
    // refresh causes it, first takes this device's push token out of the
    // leaving account's document, while that account may still write there.
    AppDelegate* delegate = m_delegate.get();
    auth::AuthClient::instance().setLeavingStep([delegate](const QString&, std::function<void()> done) {
        delegate->willSignOut(std::move(done));
    });

    functions::FunctionsClient& hostFunctions = functions::FunctionsClient::instance();
    const QUrl functionsBase = ShellSettings::functionsBaseUrl(hostFunctions.baseUrl());
    // Feedback sent to the running host is mailed to its support address.
    const bool toHost = functionsBase == hostFunctions.baseUrl();
    registerFeedbackScreen(toHost ? &hostFunctions : new functions::FunctionsClient(functionsBase, this),
                           ShellSettings::supportContact(toHost && !m_remote ? m_host.settings().supportAddress
                                                                             : QString()));

    // The account objects of the whole run, made once the services run.
    m_auth = std::make_unique<AuthService>();
    // Cards and notices carry the profile's name (the host takes no other
    // for the member), else the account's.
    DatabaseService::shared().setCurrentUserNameProvider([auth = m_auth.get()] {
        const QString profile = auth->userProfile() ? auth->userProfile()->fullName.trimmed() : QString();
        if (!profile.isEmpty())
            return profile;
        return auth->currentUser() ? auth->currentUser()->displayName.trimmed() : QString();
    });
    m_permissions = std::make_unique<PermissionManager>();
    m_services->setPermissionManager(m_permissions.get());
    registerScreens();
    // Every post card asks the account service who is signed in.
    InlinePostCardState::setDefaultUserProvider([auth = m_auth.get()] {
        const auto& user = auth->currentUser();
        return PostCardUser{auth->uid(), user && !user->displayName.isEmpty() ? std::optional<QString>(user->displayName) : std::nullopt,
                            auth->userProfile()};
    });
    // The post composer writes as the signed-in member, for their congregation.
    CreatePostState::setDefaultAccountProvider([auth = m_auth.get()] {
        const auto& user = auth->currentUser();
        const auto& profile = auth->userProfile();
        return ComposerAccount{auth->uid(),
                               user && !user->displayName.isEmpty() ? std::optional<QString>(user->displayName)
                                                                    : std::nullopt,
                               profile && profile->churchId ? *profile->churchId : QString()};
    });

    m_root = std::make_unique<RootController>(*m_services,
                                              Settings::shared().value(ShellSettings::onboardingKey, false).toBool());
    RootController* root = m_root.get();
    connect(&Settings::shared(), &Settings::changed, root, [root](const QString& key) {
        if (key == ShellSettings::onboardingKey)
            root->setHasCompletedOnboarding(Settings::shared().value(key, false).toBool());
    });
    AuthService* authService = m_auth.get();
    const auto followUser = [authService, delegate, root] {
        delegate->setSignedInUser(uidOf(*authService));
        root->setCurrentUserId(uidOf(*authService));
    };
    connect(authService, &AuthService::currentUserChanged, root, followUser);
    followUser();

    PermissionManager* permissions = m_permissions.get();
    RootFactory factory{
        [] { return ShellScreens::build(ShellScreen::Onboarding, {}); },
        [] { return ShellScreens::build(ShellScreen::SignIn, {}); },
        [authService, permissions](ContentController*& controller) {
            auto* signedIn = new SignedInServices;
            controller = new ContentController(*signedIn);
            signedIn->attach(controller);
            const auto follow = [authService, permissions, controller] {
                controller->setUserId(uidOf(*authService));
                const auto& profile = authService->userProfile();
                controller->setProfile(profile ? std::optional<ProfileSummary>({profile->fullName, profile->churchId})
                                               : std::nullopt);
                controller->setRights(permissions->canEditChurchDetails(), permissions->canManageMembers());
            };
            follow();
            QObject::connect(authService, &AuthService::currentUserChanged, controller, follow);
            QObject::connect(authService, &AuthService::userProfileChanged, controller, follow);
            QObject::connect(permissions, &PermissionManager::canEditChurchDetailsChanged, controller, follow);
            QObject::connect(permissions, &PermissionManager::canManageMembersChanged, controller, follow);
            auto* view = new ContentView(controller);
            signedIn->setParent(view); // after the controller, so it goes after it
            return view;
        },
    };
    prepareWindow().setRoot(*m_root, std::move(factory));
    // The menu bar's sign-out is the profile's: the account's sign-out,
    // which lets the delegate take the push token out first.
    m_window->setSignOut([authService] { authService->signOut(); });
    if (m_remote)
        m_window->showConnectionState(m_remote->transport());
    return true;
}

void AppSession::registerScreens()
{
    AuthService* auth = m_auth.get();
    registerChatDetailSheets(auth);
    ShellScreens::registerBuilder(ShellScreen::SignIn, [auth](const ScreenContext&) { return new AuthView(*auth); });
    ShellScreens::registerBuilder(ShellScreen::Onboarding, [auth](const ScreenContext&) {
        return new OnboardingView(*auth, DatabaseService::shared());
    });
    PermissionManager* permissions = m_permissions.get();
    ShellScreens::registerBuilder(ShellScreen::Calendar, [auth, permissions](const ScreenContext& context) {
        return new CalendarScreen(context.churchId, permissions, auth, DatabaseService::shared());
    });
    ShellScreens::registerBuilder(ShellScreen::Feed, [auth, permissions](const ScreenContext&) {
        return new FeedView(*auth, *permissions, 10);
    });
    ShellScreens::registerBuilder(ShellScreen::DirectChats, [auth, permissions](const ScreenContext&) {
        return new MacConversationsView(MacConversationsView::Kind::direct, *auth, *permissions);
    });
    ShellScreens::registerBuilder(ShellScreen::Communities, [auth, permissions](const ScreenContext&) {
        return new MacConversationsView(MacConversationsView::Kind::communities, *auth, *permissions);
    });
    ShellScreens::registerBuilder(ShellScreen::Profile, [auth, permissions](const ScreenContext&) {
        return new ProfileView(*auth, *permissions);
    });
    ShellScreens::registerBuilder(ShellScreen::CongregationManagement, [auth, permissions](const ScreenContext& context) {
        return new GemeindeManagementView(context.churchId, *auth, *permissions);
    });
    ShellScreens::registerBuilder(ShellScreen::Congregations, [auth](const ScreenContext&) {
        return new GemeindenView(*auth);
    });
    ShellScreens::registerBuilder(ShellScreen::CongregationInfo, [](const ScreenContext& context) {
        return new GemeindeInfoView(context.churchId);
    });
    registerChatActionSheets([auth] { return auth->userProfile(); });
    // The feed's "+" opens the composer; the congregation editor opens the
    // feed's tile forms.
    FeedRoutes::setCreatePostBuilder([](const QString& churchId, const QString& authorId, QWidget* parent) {
        return new CreatePostView(churchId, authorId, {}, parent);
    });
    // The tile forms are enabled by the member's right to edit the
    // congregation's details.
    EditChurchView::setFeedExtrasBuilder([permissions](const QString& churchId, bool newsletter, QWidget* parent) {
        ChurchFeedExtrasServices services;
        services.permissions = permissions;
        return new ChurchFeedExtrasManagement(churchId, newsletter, services, parent);
    });
}
